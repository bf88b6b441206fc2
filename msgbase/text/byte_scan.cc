#include "msgbase/text/byte_scan.h"

#include <cstdint>
#include <cstring>

namespace msgbase {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

std::uint64_t word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when a byte of `w` is zero: a borrow reaches a byte's top bit only from a zero
// byte, or from a borrow that a zero byte below started.
std::uint64_t zerobyte(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

// A word says whether the bytes sought are among its eight; the bytes then tell where.
template <typename Found, typename InWord>
std::size_t scan(const char* p, std::size_t n, Found found, InWord inword) {
  std::size_t i = 0;
  for (; i + 8 <= n && inword(word(p + i)) == 0; i += 8) {
  }
  while (i < n && !found(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace

std::size_t asciiprefix(const char* p, std::size_t n) {
  std::size_t i = 0;
  // Four words at once while they are all ASCII: a long ASCII text is the common case.
  for (; i + 32 <= n; i += 32)
    if ((word(p + i) | word(p + i + 8) | word(p + i + 16) | word(p + i + 24)) & kHighs) break;
  return i + scan(
                 p + i, n - i, [](unsigned char b) { return b >= 0x80; },
                 [](std::uint64_t w) { return w & kHighs; });
}

std::size_t linerun(const char* p, std::size_t n) {
  return scan(
      p, n, [](unsigned char b) { return b == '\0' || b == '\r' || b == '\n'; },
      [](std::uint64_t w) {
        return zerobyte(w) | zerobyte(w ^ (kOnes * '\r')) | zerobyte(w ^ (kOnes * '\n'));
      });
}

}  // namespace msgbase
