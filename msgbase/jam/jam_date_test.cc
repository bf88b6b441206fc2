/*
 * Checks known dates and round trips through jamdate() and showdate(), and the text tzutc() gives
 * for whole and half-hour offsets.
 */
#include "msgbase/jam/jam_date.h"

#include <gtest/gtest.h>

namespace msgbase {
namespace {

TEST(JamDate, DatesAndZones) {
  EXPECT_EQ(762512700u, jamdate(1994, 3, 1, 9, 5, 0));
  EXPECT_EQ("1994-03-01 09:05:00", showdate(762512700u));
  EXPECT_EQ("2000-02-29 23:59:59", showdate(jamdate(2000, 2, 29, 23, 59, 59)));
  // More than 2^31 seconds after 1970, so a signed 32-bit count would fail here.
  EXPECT_EQ("2079-12-31 00:00:00", showdate(jamdate(2079, 12, 31, 0, 0, 0)));
  const struct {
    long offset;
    const char* text;
  } kRows[] = {{3600, "TZUTC: 0100"},
               {-18000, "TZUTC: -0500"},
               {19800, "TZUTC: 0530"},
               {-12600, "TZUTC: -0330"},
               {0, "TZUTC: 0000"}};
  for (const auto& row : kRows) EXPECT_EQ(row.text, tzutc(row.offset));
}

}  // namespace
}  // namespace msgbase
