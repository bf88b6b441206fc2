// The one command line that Windows hands a program in place of an argument vector.
#pragma once

#include <string>
#include <vector>

namespace platform {

/// `path` and `args` joined into a command line that the Microsoft C runtime's start-up
/// splits back into exactly {path, args...}.
std::string commandline(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform
