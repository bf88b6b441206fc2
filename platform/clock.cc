/*
 * Turns localtm()'s fields into calendar numbers: tm_year 94 becomes 1994, tm_mon 0 becomes 1.
 */
#include "platform/clock.h"

namespace platform {

WallClock localclock(std::time_t t) {
  std::tm tm = localtm(t);
  WallClock c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  return c;
}

}  // namespace platform
