// What the three utilities share: their exit statuses, their arguments, reporting a failure,
// and finding the base of a conference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "msgbase/conference_base.h"
#include "msgbase/config.h"

namespace msgbase {

/// The exit statuses of utihigh, utiimprt and utilist.
enum Exit : int {
  kOk = 0,
  kUsage = 1,   // bad arguments
  kConfig = 2,  // the configuration is unreadable or wrong, or the conference is unknown
  kFile = 3,    // the hand-off file cannot be read, written, or is malformed
  kBase = 4,    // the base cannot be opened or created, or is damaged
  kLocked = 5,  // another program held the base's lock for the whole lock wait
  kWrite = 6,   // writing the message, its MSGID serial, echomail.jam or toss log line failed;
                // before the commit the base is put back as it was, after it the message
                // stays and the next import into the base finishes what failed
  kOutput = 7,  // utilist: standard output could not be written (a full disk, a closed pipe)
};

/// What a utility tells of itself: its name, the arguments of its usage line, and what it
/// does, in one sentence.
struct Usage {
  const char* prog;
  const char* args;
  const char* does;
};

/// With the one argument --help, prints the usage line and what the utility does; with
/// --version, its name and version; either on standard output. Gives back whether it did,
/// and then the exit status in `status`.
bool helporversion(const Usage& usage, int argc, char** argv, int* status);

struct Args {
  std::uint32_t conf = 0;
  std::string file;
};

/// Reads "CONF FILE": CONF plain decimal digits, FILE a bare name in the current directory.
Status readargs(int argc, char** argv, Args* args);

/// Reads a conference argument, with a failure that says what is wrong with it.
Status readconf(const std::string& text, std::uint32_t* conf);

/// How a utility's work ended: kOk, or the exit status it fails with and, unless the status
/// says all there is to say, why; a wrong number of arguments is told by the usage line.
struct Failure {
  Exit code = kOk;
  Status why;
  bool usage = false;
};

/// No failure when `s` is ok, else one with `code`.
Failure failure(Exit code, const Status& s);

/// The arguments do not fit the usage line.
Failure usagefailure();

/// Prints "prog: why" on standard error once, when `f` has a reason, or the usage line, and
/// gives back its code.
int finish(const Usage& usage, const Failure& f);

/// Writes `text` to standard output; after a failed write nothing more is written.
void print(const std::string& text);

/// Flushes standard output; a failure to write any of what was printed is reported.
Status flushoutput();

/// Whether a write to standard output has failed; whether it failed as the reader closed
/// the pipe.
bool outputfailed();
bool outputclosed();

/// Reads the command line "CONF FILE", the configuration, and conference CONF in it (kUsage,
/// kConfig).
Failure readcommandline(int argc, char** argv, Args* args, Config* config, Conference* c);

/// Reads the configuration and finds conference `conf` in it. Where the utilities share what
/// they read (startsharing()), the configuration is read by the first of them alone.
Status loadconference(std::uint32_t conf, Config* config, Conference* c);

/// What one utility hands on to the next where they share what they read: the configuration
/// as read, and the base that utihigh opened.
struct Shared {
  std::optional<Config> config;
  std::unique_ptr<ConferenceBase> base;
};

/// The shared state, or nullptr in a process whose utilities share nothing.
Shared* shared();

}  // namespace msgbase
