// The import file parser on any bytes: the header parse on its own, then the whole file
// read through in pieces of any size, whose text must be the bytes between "TEXT:" and the
// terminator with each CR LF turned into CR.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "msgbase/text/import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;
  msgbase::ImportHeader h;
  const bool parsed = msgbase::parseheader(bytes, n, &h).ok();

  static const std::string path = "/tmp/fuzz_importfile." + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(bytes, 1, n, f);
  std::fclose(f);
  msgbase::ImportFile in(piece);
  if (in.open(path).ok()) {
    if (!parsed || in.header().textstart + 3 > n) std::abort();
    std::string text;
    const char* p = nullptr;
    std::size_t got = 0;
    do {
      if (!in.next(&p, &got).ok()) std::abort();
      text.append(p, got);
    } while (got > 0);
    std::string want;
    const std::size_t end = n - 3;
    for (std::size_t i = in.header().textstart; i < end; ++i)
      if (!(bytes[i] == '\n' && i > in.header().textstart && bytes[i - 1] == '\r'))
        want += bytes[i];
    if (text != want) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
