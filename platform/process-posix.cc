#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

bool isexecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findprogram(const std::string& name) {
  // The name as given first, then in lower case: the utilities are spelled in capitals
  // by their callers, while programs on this host are usually installed in lower case.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> spellings{name};
  if (lower != name) spellings.push_back(lower);

  std::vector<std::string> dirs{"."};
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    std::size_t start = 0;
    while (true) {
      std::size_t end = all.find(':', start);
      // An empty element of PATH means the current directory, as the shell reads it.
      std::string dir = all.substr(start, end == std::string::npos ? end : end - start);
      dirs.push_back(dir.empty() ? "." : dir);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    for (const std::string& spelling : spellings) {
      std::string candidate = dir;
      if (candidate.back() != '/') candidate += '/';
      candidate += spelling;
      if (isexecutable(candidate)) return candidate;
    }
  }
  return std::string();
}

int runprogram(const std::string& path, const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A scheduler may hand on SIGCHLD ignored; then a child is reaped as it ends and its
  // status is lost, so that a utility that ran would read as one that never started.
  struct sigaction chld {};
  if (sigaction(SIGCHLD, nullptr, &chld) == 0 && chld.sa_handler == SIG_IGN)
    signal(SIGCHLD, SIG_DFL);

  // vfork, not posix_spawn: glibc's posix_spawn resets the disposition of every signal in
  // the child, one system call each, which made a start a tenth of a millisecond slower.
  // This program installs no handlers, so there is nothing to reset; with every signal
  // blocked until the exec, none can reach the child while it shares our memory.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  // The child writes here before the exec fails; the parent resumes only after that.
  volatile int execerror = 0;
  const char* file = path.c_str();
  char** vector = argv.data();
  pid_t pid = vfork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execve(file, vector, environ);
    execerror = errno;
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A failed exec is told apart from a program that ended with 127.
  if (execerror != 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: the shell's convention, never 0.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

int processid() {
  return static_cast<int>(getpid());
}

}  // namespace platform
