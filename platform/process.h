// Child processes: finding a program by bare name and running it to its end.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

/// Looks for the program `name` (bare, without directory or extension) in the current
/// directory first, then in each directory of PATH in order, trying in each place the
/// host's spellings of the name. Only regular files that can be executed count. `path` is
/// the program to start, or empty when there is none; the failure then names the spellings
/// tried and the PATH searched. The first program found is checked
/// before it is taken: when the program's file or the directory it is in can be changed by
/// a user other than this one or the administrator, the search ends there, `path` is
/// empty, and the failure says why.
Status findprogram(const std::string& name, std::string* path);

/// Whether the file at `path` is the very file this program was started from, by identity
/// and not by name: the same device and inode on POSIX, the same volume and file ID on
/// Windows, so that a link to it counts and a copy of it does not. False when either file
/// cannot be looked at.
bool isthisprogram(const std::string& path);

/// Starts the program at `path` with the argument list {path, args...} and this program's
/// environment, and waits for it to end. The result is the launch result the caller reports:
///   0     the program ended normally with exit status 0;
///   N     it ended normally with exit status N (N != 0);
///   N     it was ended by a signal or an abnormal termination (never 0);
///   -1    no program could be started (nothing at `path`, not executable, no resources).
/// Standard output and standard error are flushed before the child starts. The child starts
/// with the default handling of SIGPIPE and SIGXFSZ, which these programs ignore for
/// themselves, and of each request to stop that catchstopsignals() caught; every other
/// signal it gets as this program has it. Where given, `endedby` gets the number of the
/// signal that ended the program, or 0 when none did (always 0 on Windows, which has none).
int runprogram(const std::string& path, const std::vector<std::string>& args,
               int* endedby = nullptr);

/// From now on the requests to stop (SIGTERM, SIGINT and SIGHUP; on Windows the console's
/// Ctrl-C, Ctrl-Break and close events) do not end this program at once. The first one is
/// kept for stopsignal(), and one that comes while runprogram() waits is passed on to the
/// child, which runprogram() still waits for. A signal that was ignored when this program
/// started stays ignored.
void catchstopsignals();

/// Mark the start and the end of work that this program does in place of a program it
/// would otherwise start and wait for. A request to stop that comes in between ends that
/// work's say on the console as it would end the program: on POSIX, standard output and
/// standard error lead to the null device from then on, until endworkhere() puts them
/// back. The work itself goes on, but File::lockfirstbyte() gives up its wait.
/// endworkhere() gives the number of the request that came in between, or 0.
void startworkhere();
int endworkhere();

/// The number of the first request to stop that has come (SIGTERM is 15; on Windows
/// Ctrl-C is 2, Ctrl-Break 21 and closing the console 1), or 0 while none has.
int stopsignal();

}  // namespace platform
