// Reading the high number from TAVRO.HI, whatever bytes UTIHIGH left in it: the file read
// must give the number of its first 98 bytes, and the number reader must never overflow.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/launcher.h"
#include "tavro/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_highfile." + std::to_string(getpid());
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::optional<std::int64_t> read = tavro::readhighfile(path);
  std::remove(path.c_str());
  if (!read || *read != tavro::readnumber(bytes.substr(0, 98))) std::abort();
  return 0;
}
