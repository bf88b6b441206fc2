// Only the crash tests' copy of utiimprt is built with this file.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "msgbase/fault_point.h"

namespace msgbase {

void faultpoint(const char* step) {
  static const char* const at = std::getenv("TAVRO_TEST_KILL_AT");
  if (at && std::strcmp(at, step) == 0) std::raise(SIGKILL);
}

}  // namespace msgbase
