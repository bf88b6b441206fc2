#include "programs/utility_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgbase/address.h"
#include "platform/file.h"
#include "programs/utilities.h"

namespace msgbase {

bool helporversion(const Usage& usage, int argc, char** argv, int* status) {
  if (argc != 2) return false;
  const std::string arg = argv[1];
  if (arg == "--help") {
    std::printf("usage: %s %s\n%s\n", usage.prog, usage.args, usage.does);
  } else if (arg == "--version") {
    std::printf("%s (tavro) %s\n", usage.prog, TAVRO_VERSION);
  } else {
    return false;
  }
  *status = flushoutput().ok() ? kOk : kOutput;
  return true;
}

Status readconf(const std::string& text, std::uint32_t* conf) {
  // An empty one is what a caller that was given no conference passes on.
  if (text.empty()) return Status::failure("CONF is empty: no conference number was given");
  if (!parseconf(text, conf)) return Status::failure(text + ": not a conference number");
  return Status();
}

Status readargs(int argc, char** argv, Args* args) {
  if (argc != 3) return Status::failure("usage: CONF FILE");
  if (Status s = readconf(argv[1], &args->conf); !s.ok()) return s;
  args->file = argv[2];
  if (args->file.empty() || args->file == "." || args->file == ".." ||
      args->file.find_first_of(platform::kPathSeparators) != std::string::npos)
    return Status::failure(args->file + ": not a file name in the current directory");
  return Status();
}

Failure failure(Exit code, const Status& s) {
  return s.ok() ? Failure() : Failure{code, s};
}

Failure usagefailure() {
  return {kUsage, Status(), true};
}

int finish(const Usage& usage, const Failure& f) {
  if (!f.why.ok()) std::fprintf(stderr, "%s: %s\n", usage.prog, f.why.message().c_str());
  if (f.usage) std::fprintf(stderr, "usage: %s %s\n", usage.prog, usage.args);
  return f.code;
}

namespace {

// The errno of the first write to standard output that failed, or 0. It is kept as it came:
// later calls may set errno to something else.
int writeerror = 0;

// Notes the failure of the write just made, if it failed.
void notewrite(bool failed) {
  if (failed) writeerror = errno != 0 ? errno : EIO;
}

}  // namespace

void print(const std::string& text) {
  if (writeerror != 0) return;
  errno = 0;
  notewrite(std::fwrite(text.data(), 1, text.size(), stdout) != text.size());
}

Status flushoutput() {
  if (writeerror == 0) {
    errno = 0;
    notewrite(std::fflush(stdout) != 0);
  }
  if (writeerror == 0 && std::ferror(stdout)) writeerror = EIO;
  if (writeerror != 0) return Status::failure("standard output", std::strerror(writeerror));
  return Status();
}

bool outputfailed() {
  return writeerror != 0;
}

bool outputclosed() {
  return writeerror == EPIPE;
}

Failure readcommandline(int argc, char** argv, Args* args, Config* config, Conference* c) {
  if (argc != 3) return usagefailure();
  if (Status s = readargs(argc, argv, args); !s.ok()) return {kUsage, s};
  return failure(kConfig, loadconference(args->conf, config, c));
}

namespace {

bool sharing = false;

}  // namespace

void startsharing() {
  sharing = true;
}

Shared* shared() {
  static Shared state;
  return sharing ? &state : nullptr;
}

Status loadconference(std::uint32_t conf, Config* config, Conference* c) {
  Shared* from = shared();
  Status s;
  if (from && from->config) {
    *config = *from->config;
  } else {
    s = loadconfig(config);
    if (s.ok() && from) from->config = *config;
  }
  if (s.ok()) s = findconference(*config, conf, c);
  // A conference of the tosser's configuration posts under its area's address and origin.
  if (s.ok() && !c->address.empty()) s = readaddress(c->address, &config->address, &config->node);
  if (s.ok() && !c->origin.empty()) config->origin = c->origin;
  return s;
}

}  // namespace msgbase
