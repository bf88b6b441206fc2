/*
 * Turns errno into a failed Status; call before errno changes.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace platform {

Status errnofailure(const std::string& what) {
  return Status::failure(what, std::strerror(errno));
}

}  // namespace platform
