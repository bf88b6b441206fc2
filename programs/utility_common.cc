#include "programs/utility_common.h"

#include <cstdio>

#include "msgbase/address.h"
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

Failure failure(Exit code, const Status& s) {
  return s.ok() ? Failure() : Failure{code, s};
}

int finish(const char* prog, const Failure& f) {
  if (!f.why.ok()) std::fprintf(stderr, "%s: %s\n", prog, f.why.message().c_str());
  return f.code;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

Status flushoutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return platform::errnofailure("standard output");
  return Status();
}

Failure readcommandline(int argc, char** argv, Args* args, Config* config, Conference* c) {
  if (Status s = readargs(argc, argv, args); !s.ok()) return {kUsage, s};
  return failure(kConfig, loadconference(args->conf, config, c));
}

Status loadconference(std::uint32_t conf, Config* config, Conference* c) {
  Status s = loadconfig(config);
  if (s.ok()) s = findconference(*config, conf, c);
  // A conference of the tosser's configuration posts under its area's address and origin.
  if (s.ok() && !c->address.empty()) s = readaddress(c->address, &config->address, &config->node);
  if (s.ok() && !c->origin.empty()) config->origin = c->origin;
  return s;
}

}  // namespace msgbase
