/*
 * Compares the stamp and the printed summary with exact strings, using fixed clock values so that
 * the results do not depend on when the tests run.
 */
#include "tavro/header.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace tavro {
namespace {

TEST(Header, StampShowsDateAndMinute) {
  struct Case {
    platform::WallClock now;
    const char* date;
    const char* time;
  };
  // These cover one-digit fields that need padding, a year ending in 00, midnight, and seconds of
  // 58 and 59 that must not round the minute up.
  const Case cases[] = {
      {{1994, 3, 1, 9, 5, 0}, "03/01/94", "09:05"},
      {{2000, 12, 31, 23, 59, 58}, "12/31/00", "23:59"},
      {{2026, 1, 9, 0, 0, 59}, "01/09/26", "00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    Header h = stampheader(c.now);
    EXPECT_EQ(h.date, c.date);
    EXPECT_EQ(h.time, c.time);
    EXPECT_EQ(h.read, "N");
  }
}

TEST(Header, SummaryOfAPrivateLocalMessage) {
  Options options;
  // All 25 letters must come out, neither cut nor padded.
  options.to = "abcdefghijklmnopqrstuvwxy";
  options.priv = true;
  options.echo = false;
  Header h = stampheader({1994, 3, 1, 9, 5, 0});
  // 32768 is one past the signed 16-bit maximum, so a narrowed number would show. Sender and
  // subject are left unset, so the text expected for them is the defaults of Options.
  finishheader(options, 32768, &h);
  EXPECT_EQ(e2e::printed([&](std::FILE* console) { printsummary(h, console); }),
            "To       : abcdefghijklmnopqrstuvwxy\n"
            "From     : Zefton Automessage\n"
            "Subject  : Automessage\n"
            "Number   : 32768\n"
            "Reference: 0\n"
            "Date     : 03/01/94\n"
            "Time     : 09:05\n"
            "Security : Private\n"
            "Network? : Local\n"
            "Received : N\n\n\n");
}

}  // namespace
}  // namespace tavro
