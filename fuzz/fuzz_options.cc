// The option passes on any argument list: the input's NUL bytes separate the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* console = std::fopen("/dev/null", "w");
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  tavro::Options options;
  tavro::readoptions(args, &options, console);
  // Whatever the arguments, each header text is one line within its limit and the
  // conference is a number.
  for (const std::string* text : {&options.to, &options.from, &options.subject}) {
    if (text->size() > tavro::kTextLimit || text->find_first_of("\r\n") != std::string::npos)
      std::abort();
  }
  if (options.confset && options.confid != std::to_string(tavro::readnumber(options.confid)))
    std::abort();
  return 0;
}
