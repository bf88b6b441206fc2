#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // glibc's posix_spawn reports a failed exec as its own result, so an exit status
  // here is always the program's own.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: the shell's convention, never 0.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

int processid() { return static_cast<int>(getpid()); }

}  // namespace platform
