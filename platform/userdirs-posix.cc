#include "platform/userdirs.h"

namespace platform {

// A POSIX user's folders are the XDG ones, under HOME unless a variable moves them: nothing
// of the host's own comes after them.
HostUserDirs hostuserdirs() {
  return HostUserDirs();
}

const char kNoUserDataDir[] = "neither XDG_DATA_HOME nor HOME is set";

}  // namespace platform
