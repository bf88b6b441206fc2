/*
 * Packs wall-clock dates into 32-bit counts of seconds since 1970 and unpacks them, with plain
 * arithmetic instead of the C library's time zone handling. jamdate() goes through daysfromcivil()
 * and showdate() comes back through civilfromdays(), so the two day conversions must stay exact
 * inverses. tzutc() stands apart and only formats an offset.
 */
#include "msgbase/jam/jam_date.h"

#include <cstdio>

#include "msgbase/message.h"

namespace msgbase {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysfromcivil(int y, int m, int d) {
  // Years start in March here, so the leap day ends its year and shifts no later month; January 1
  // is day 306 of the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - static_cast<int>(era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysfromcivil.
void civilfromdays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

}  // namespace

std::uint32_t jamdate(int year, int month, int day, int hour, int minute, int second) {
  // Kept in the low 32 bits, which last until early 2106.
  return static_cast<std::uint32_t>(daysfromcivil(year, month, day) * 86400 + hour * 3600 +
                                    minute * 60 + second);
}

std::string showdate(std::uint32_t date) {
  std::string out;
  showdate(date, &out);
  return out;
}

void showdate(std::uint32_t date, std::string* out) {
  int y, m, d;
  civilfromdays(date / 86400, &y, &m, &d);
  const std::uint32_t t = date % 86400;
  datetime(static_cast<unsigned>(y), static_cast<unsigned>(m), static_cast<unsigned>(d), t / 3600,
           t / 60 % 60, t % 60, out);
}

std::string tzutc(long utcoffset) {
  // The sign comes off before the division: -12600 seconds is 210 minutes and prints as -0330.
  const long minutes = (utcoffset < 0 ? -utcoffset : utcoffset) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "TZUTC: %s%02ld%02ld", utcoffset < 0 ? "-" : "",
                minutes / 60 % 100, minutes % 60);
  return buf;
}

}  // namespace msgbase
