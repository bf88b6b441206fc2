#include "msgbase/text/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace msgbase {
namespace {

// The scans against a plain loop over the bytes: the byte sought, or a near miss of it, at
// every place of texts of every length up to 80 that start at every place in a word.
TEST(ByteScan, FindsWhatAPlainLoopFinds) {
  const struct {
    const char* name;
    std::size_t (*scan)(const char*, std::size_t);
    bool (*sought)(unsigned char);
    std::string background;  // bytes that are never sought, repeated
    std::string planted;     // bytes put in one at a time, sought or not
  } kRows[] = {
      {"asciiprefix", asciiprefix, [](unsigned char b) { return b >= 0x80; },
       std::string("a\x7f\x01 ~\0\r\n", 8), "\x80\xff\xc3\x7f\x00"},
      {"linerun", linerun, [](unsigned char b) { return b == '\0' || b == '\r' || b == '\n'; },
       "ab \x01\x0b\x0c\x0e\x8d\x8a\x80\xff\x7f", std::string("\0\r\n\x8d\x8a\x01\x09\x0b", 8)},
      {"printablerun", printablerun, [](unsigned char b) { return b < ' ' || b > '~'; }, "a ~}!Z09",
       std::string("\x1f\x7f\x80\xff\0 ~\x7e\x20\x9f", 10)},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t n = 0; n <= 80; ++n) {
        std::string buffer(start + n, ' ');
        for (std::size_t i = 0; i < buffer.size(); ++i)
          buffer[i] = row.background[i % row.background.size()];
        for (std::size_t at = 0; at <= n; ++at) {
          for (char planted : row.planted) {
            std::string text = buffer;
            if (at < n) text[start + at] = planted;
            const char* p = text.data() + start;
            std::size_t plain = 0;
            while (plain < n && !row.sought(static_cast<unsigned char>(p[plain]))) ++plain;
            ASSERT_EQ(plain, row.scan(p, n))
                << "start " << start << ", length " << n << ", byte " << at << " is "
                << static_cast<int>(static_cast<unsigned char>(planted));
            if (at == n) break;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace msgbase
