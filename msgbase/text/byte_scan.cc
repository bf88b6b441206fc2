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

// Whether a byte of `w` is below 14, which every NUL, CR and LF is: three operations a word
// tell the common word, inside a line, from one that needs a closer look. A borrow from a
// byte below 14 may mark bytes above it too, which matters not: only whether one is marked.
std::uint64_t below14(std::uint64_t w) {
  return (w - kOnes * 14) & ~w & kHighs;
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
  const auto sought = [](unsigned char b) { return b == '\0' || b == '\r' || b == '\n'; };
  const auto inword = [](std::uint64_t w) {
    return zerobyte(w) | zerobyte(w ^ (kOnes * '\r')) | zerobyte(w ^ (kOnes * '\n'));
  };
  std::size_t i = 0;
  // Four words at once pass while no byte is below 14; where one is (a tab, say), the words
  // are looked at one by one, and the bytes of the one that holds a byte sought.
  for (; i + 32 <= n; i += 32) {
    if ((below14(word(p + i)) | below14(word(p + i + 8)) | below14(word(p + i + 16)) |
         below14(word(p + i + 24))) == 0)
      continue;
    for (std::size_t j = i; j < i + 32; j += 8)
      if (inword(word(p + j)) != 0) {
        while (!sought(static_cast<unsigned char>(p[j]))) ++j;
        return j;
      }
  }
  return i + scan(p + i, n - i, sought, inword);
}

std::size_t printablerun(const char* p, std::size_t n) {
  // A byte below ' ' borrows into its top bit; one above '~' has its top bit set once one is
  // added, carrying or not.
  return scan(
      p, n, [](unsigned char b) { return b < ' ' || b > '~'; },
      [](std::uint64_t w) {
        return ((w - kOnes * ' ') & ~w & kHighs) | (((w + kOnes) | w) & kHighs);
      });
}

}  // namespace msgbase
