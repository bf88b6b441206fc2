#include "platform/clock.h"

namespace platform {

std::tm localtm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

long utcoffset(std::time_t t) { return localtm(t).tm_gmtoff; }

}  // namespace platform
