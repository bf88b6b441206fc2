/*
 * Starts programs by fork and execve and collects what they leave behind. run() passes the
 * standard streams through files in a scratch directory that lasts for the call, so a child can
 * write much output with no reader to drain a pipe. Arguments and environment are built before the
 * fork, and the output is read only after waitpid().
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/scratch.h"

extern char** environ;

namespace e2e {

std::string bindir() {
  return TAVRO_BINARY_DIR;
}

std::string programname(const std::string& name) {
  return name;
}

Run run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Scratch io;
  std::string outpath = io.path("out"), errpath = io.path("err"), inpath = io.path("in");
  io.write("in", options.input);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (options.env.count(key) ||
        std::find(options.unset.begin(), options.unset.end(), key) != options.unset.end())
      continue;
    env.push_back(kv);
  }
  // Inherited entries of these names were left out above, so the child finds each name once.
  for (const auto& kv : options.env) env.push_back(kv.first + "=" + kv.second);
  // The pointers lead into the strings of `env`, which must stay unchanged until execve().
  std::vector<char*> envp;
  for (std::string& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvs{program};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inpath.c_str(), O_RDONLY);
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // _exit() skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Run r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by SIGTERM (15) gives 143.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = io.read("out");
  r.err = io.read("err");
  return r;
}

bool sendsignal(int pid, int signal) {
  return kill(pid, signal) == 0;
}

bool asroot() {
  return geteuid() == 0;
}

}  // namespace e2e
