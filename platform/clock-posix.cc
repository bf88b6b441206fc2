/*
 * Reads local time through localtime_r, takes the UTC offset from its tm_gmtoff, and sleeps the
 * calling thread.
 */
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace platform {

std::tm localtm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

long utcoffset(std::time_t t) {
  return localtm(t).tm_gmtoff;
}

void sleepms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
