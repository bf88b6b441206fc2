/*
 * Runs one table of texts and limits through decimal(), checking the result and, on success, the
 * value and digit count. The rows cover texts without a leading digit, leading zeros, trailing
 * text and both sides of several limits.
 */
#include "msgbase/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace msgbase {
namespace {

TEST(Decimal, ReadsTheLeadingDigitsUpToTheLimit) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  // With kMax64 the limit's last digit is 5: a final 6 gives (limit - 6) / 10, one less than the
  // digits already read, so ...616 is refused without wrapping.
  struct Row {
    std::string text;
    std::uint64_t limit;
    bool ok;
    std::uint64_t value;
    std::size_t digits;
  } rows[] = {
      {"", 65535, true, 0, 0},
      {"x1", 65535, true, 0, 0},
      {"-1", 65535, true, 0, 0},
      {"+1", 65535, true, 0, 0},
      {" 1", 65535, true, 0, 0},
      {"0", 65535, true, 0, 1},
      {"42", 65535, true, 42, 2},
      {"42.msg", 65535, true, 42, 2},
      {"0000000000000000000065535", 65535, true, 65535, 25},
      {"65535/1", 65535, true, 65535, 5},
      {"65536", 65535, false, 0, 0},
      // Past the limit is past it, whatever follows the digits.
      {"70000x", 65535, false, 0, 0},
      {"7000x99999", 65535, true, 7000, 4},
      {"4294967295", 0xffffffffu, true, 0xffffffffu, 10},
      {"4294967296", 0xffffffffu, false, 0, 0},
      {"99999999999999999999", 0xffffffffu, false, 0, 0},
      {"18446744073709551615", kMax64, true, kMax64, 20},
      {"18446744073709551616", kMax64, false, 0, 0},
      {"18446744073709551620", kMax64, false, 0, 0},
      {"0", 0, true, 0, 1},
      {"1", 0, false, 0, 0},
      {"9", 9, true, 9, 1},
      {"10", 9, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " up to " + std::to_string(row.limit));
    // Neither preset is an expected result, so a success that leaves an output unwritten shows up.
    std::uint64_t value = 12345;
    std::size_t digits = 12345;
    ASSERT_EQ(row.ok, decimal(row.text, row.limit, &value, &digits));
    // The outputs are undefined after a refusal, so the zeros in those rows are never compared.
    if (!row.ok) continue;
    EXPECT_EQ(row.value, value);
    EXPECT_EQ(row.digits, digits);
  }
}

}  // namespace
}  // namespace msgbase
