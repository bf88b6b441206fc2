#include "platform/userdirs.h"

namespace platform {

// Windows sets both for every account: the roaming folder follows the user between
// machines, as settings should; the local one stays on this machine, as a message base should.
HostUserDirs hostuserdirs() {
  HostUserDirs dirs;
  dirs.config = absolutevariable("APPDATA");
  dirs.data = absolutevariable("LOCALAPPDATA");
  return dirs;
}

const char kNoUserDataDir[] = "none of XDG_DATA_HOME, HOME and LOCALAPPDATA is set";

}  // namespace platform
