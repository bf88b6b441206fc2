// Child processes: finding a program by bare name and running it to its end.
#pragma once

#include <string>
#include <vector>

namespace platform {

/// Looks for the program `name` (bare, without directory or extension) in the current
/// directory first, then in each directory of PATH in order, trying in each place the
/// host's spellings of the name. Only regular files that can be executed count.
/// Returns the path to start, or an empty string when there is none.
std::string findprogram(const std::string& name);

/// Starts the program at `path` with the argument list {path, args...} and this program's
/// environment, and waits for it to end. The result is the launch result the caller reports:
///   0     the program ended normally with exit status 0;
///   N     it ended normally with exit status N (N != 0);
///   N     it was ended by a signal or an abnormal termination (never 0);
///   -1    no program could be started (nothing at `path`, not executable, no resources).
/// Standard output and standard error are flushed before the child starts.
int runprogram(const std::string& path, const std::vector<std::string>& args);

/// This process's id, for file names that must not clash with those of another run.
int processid();

}  // namespace platform
