// The folders a host gives each user for settings and for data of their own, beyond the
// XDG variables and HOME, which the utilities read on every host.
#pragma once

#include <string>

namespace platform {

struct HostUserDirs {
  std::string config;  // settings: %APPDATA% on Windows; "" where the host has none
  std::string data;    // data: %LOCALAPPDATA% on Windows; "" where the host has none
};

/// The value of the environment variable `name` when it is an absolute path, else "": a
/// relative one would name a different folder in each directory a program is run from.
std::string absolutevariable(const char* name);

/// The host's own user folders, as absolute paths; a folder whose variable is unset or not
/// an absolute path is "".
HostUserDirs hostuserdirs();

/// What a program looked at for its data folder and found unset, to finish the sentence
/// "no place for its base (...)": "neither XDG_DATA_HOME nor HOME is set" on POSIX.
extern const char kNoUserDataDir[];

}  // namespace platform
