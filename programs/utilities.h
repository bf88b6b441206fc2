// The message base utilities as functions: the one executable of the suite calls one of
// them by the name it was started by, and tavro calls them in its own process when the
// utility it finds is that executable.
#pragma once

namespace msgbase {

/// Each runs its utility with the arguments `argv` (argv[0] its own name) and gives back the
/// exit status that utility's process ends with. The process has been through
/// platform::startup() already.
int utihighmain(int argc, char** argv);
int utiimprtmain(int argc, char** argv);
int utilistmain(int argc, char** argv);

/// From now on the utilities run in this process hand on what they read to the next: tavro's
/// process, which runs utihigh and then utiimprt for one posting, reads the configuration
/// once and opens the conference's base once. A process that runs one utility shares nothing.
void startsharing();

}  // namespace msgbase
