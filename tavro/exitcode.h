// How a run of tavro ends: the process exit code that batch files and cron test.
#pragma once

namespace tavro {

enum ExitCode : int {
  kExitOk = 0,            // help shown, or the message posted
  kExitNoHighFile = 1,    // TAVRO.HI did not appear after UTIHIGH ran
  kExitNoText = 2,        // the message text cannot be opened or read
  kExitNoImportFile = 3,  // TAVRO.MSG cannot be created or written
  kExitImportFailed = 4,  // UTIIMPRT could not be started or reported failure
  kExitBusy = 5,          // another run holds the current directory
  kExitStopped = 128,     // plus N: stopped by signal N (SIGHUP 129, SIGINT 130, SIGTERM 143)
};

}  // namespace tavro
