/*
 * Shared steps for command-line programs that work on one conference's message base: reading the
 * arguments, looking up the conference, opening its base and reporting the outcome. Failures
 * travel as a Status to the caller, and fail() prints one and hands back the exit code. print()
 * ignores write errors, so flushoutput() has to follow the last print() to catch them.
 */
#include "msgbase/utility_common.h"

#include <cstdio>
#include <ctime>

#include "platform/file.h"

namespace msgbase {

Status readargs(int argc, char** argv, Args* args) {
  if (argc != 3) return Status::failure("usage: CONF FILE");
  if (!parseconf(argv[1], &args->conf))
    return Status::failure(std::string(argv[1]) + ": not a conference number");
  args->file = argv[2];
  if (args->file.empty() || args->file == "." || args->file == ".." ||
      args->file.find_first_of(platform::kPathSeparators) != std::string::npos)
    return Status::failure(args->file + ": not a file name in the current directory");
  return Status();
}

int fail(const char* prog, const Status& s, Exit code) {
  std::fprintf(stderr, "%s: %s\n", prog, s.message().c_str());
  return code;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

Status flushoutput() {
  // An earlier failed write may survive only as the stream's error flag, which a later successful
  // flush does not clear, so both are tested.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return platform::errnofailure("standard output");
  return Status();
}

Status loadconference(std::uint32_t conf, Config* config, Conference* c) {
  Status s = loadconfig(config);
  if (s.ok()) s = findconference(*config, conf, c);
  return s;
}

Status makeparent(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  // A bare name, or one directly under the root such as /area, needs no directory made.
  if (slash == std::string::npos || slash == 0) return Status();
  return platform::makedirectories(path.substr(0, slash));
}

Status openbase(const Config& config, const Conference& c, jam::Base::Access access,
                Creation creation, jam::Base* base) {
  if (creation == Creation::kOnFirstUse && !platform::pathexists(c.base + ".jhr")) {
    Status s = c.placed ? makeparent(c.base) : Status();
    if (s.ok())
      s = jam::create(c.base, static_cast<std::uint32_t>(std::time(nullptr)), config.lockwait_ms);
    if (!s.ok()) return s;
  }
  return base->open(c.base, access);
}

}  // namespace msgbase
