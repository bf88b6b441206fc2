#include <time.h>
#include <windows.h>

#include "platform/clock.h"

namespace platform {

std::tm localtm(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

long utcoffset(std::time_t t) {
  // The C runtime here has no tm_gmtoff: read the local fields back as if they were UTC,
  // and the difference from `t` is the offset.
  std::tm tm = localtm(t);
  return static_cast<long>(_mkgmtime(&tm) - t);
}

void sleepms(int ms) {
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace platform
