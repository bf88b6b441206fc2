// The message text copy, cut into pieces of any sizes, against a plain byte-at-a-time
// statement of the rule: LF without CR before it becomes CR LF, the text ends at Ctrl-Z.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/import_file.h"

namespace {

std::string expected(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
    out += static_cast<char>(data[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size, so pieces split CR LF pairs at every place.
  std::size_t piece = data[0] % 16 + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  std::size_t n = size - 1;

  std::string out;
  std::vector<char> buffer(2 * piece);
  tavro::TextState state;
  for (std::size_t at = 0; at < n; at += piece) {
    std::size_t len = n - at < piece ? n - at : piece;
    std::size_t wrote = tavro::converttext(text + at, len, buffer.data(), &state);
    if (wrote > 2 * len) std::abort();
    out.append(buffer.data(), wrote);
  }
  if (out != expected(data + 1, n)) std::abort();
  return 0;
}
