// The system clock, read as local wall-clock time.
#pragma once

#include <ctime>

namespace platform {

struct WallClock {
  int year = 0;    // e.g. 1994
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
};

/// The C library's broken-down local time at `t`, read without shared state.
std::tm localtm(std::time_t t);

/// The local wall-clock time at `t`.
WallClock localclock(std::time_t t);

/// The offset of local time from UTC at `t`, in seconds east of UTC (e.g. +3600 for CET).
long utcoffset(std::time_t t);

/// Waits `ms` milliseconds.
void sleepms(int ms);

}  // namespace platform
