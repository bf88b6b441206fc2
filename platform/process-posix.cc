#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/directory.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// What this process has learnt of the directories it starts programs from. Only a
// directory's owner or root can make one found safe unsafe, or move where it really lies, and
// either could as well have done so before the first look; so a run that starts two programs
// from one directory, as tavro does, looks at it once. Only absolute paths are kept: what a
// relative one names moves with the current directory.
struct Seen {
  std::set<std::string> safe;                // directories checkplace() passed
  std::map<std::string, std::string> real;   // directory -> realpath() of it
};

Seen& seen() {
  static Seen s;
  return s;
}

bool absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// `st` is what stat() says of `path`, for the checks that follow.
bool isexecutable(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether a user other than this one or root owns what `st` describes, and so can change
// it as it likes.
bool ownedbyothers(const struct stat& st) {
  static const uid_t self = geteuid();
  return st.st_uid != self && st.st_uid != 0;
}

// Group write counts as write by others: a group's members come from several sources, and
// a user's own group lists none of them, so it cannot be shown that no one else is in it.
bool writablebyothers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether the file that `file` describes, in `dir`, is safe to start: neither the file nor
// its directory can be changed by another user. In a sticky directory others may add files
// but cannot replace one they do not own, so there only the directory's owner counts.
Status checkplace(const std::string& refused, const std::string& dir, const struct stat& file) {
  if (!seen().safe.count(dir)) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return errnofailure(refused + dir);
    if (ownedbyothers(st))
      return Status::failure(refused + "the directory " + dir + " belongs to another user");
    if (writablebyothers(st) && !(st.st_mode & S_ISVTX))
      return Status::failure(refused + "the directory " + dir +
                             " can be written by other users");
    if (absolute(dir)) seen().safe.insert(dir);
  }
  if (ownedbyothers(file))
    return Status::failure(refused + "the file belongs to another user");
  if (writablebyothers(file))
    return Status::failure(refused + "the file can be written by other users");
  return Status();
}

// Where the link `candidate`, in `dir`, really leads, as realpath() gives it, and what lstat()
// says of that. A link that names a file beside it, as a program's other names usually are,
// takes its directory's real path, looked up once, and the file itself; any other goes the
// whole way through realpath().
Status linktarget(const std::string& refused, const std::string& dir,
                  const std::string& candidate, std::string* target, struct stat* st) {
  char name[256];
  const ssize_t n = absolute(dir) ? readlink(candidate.c_str(), name, sizeof name) : -1;
  const std::string beside = n > 0 && static_cast<std::size_t>(n) < sizeof name
                                 ? std::string(name, static_cast<std::size_t>(n))
                                 : std::string();
  if (!beside.empty() && beside != "." && beside != ".." &&
      beside.find('/') == std::string::npos) {
    auto known = seen().real.find(dir);
    if (known == seen().real.end()) {
      char* real = realpath(dir.c_str(), nullptr);
      if (real) {
        known = seen().real.emplace(dir, real).first;
        std::free(real);
      }
    }
    if (known != seen().real.end()) {
      *target = known->second + (known->second == "/" ? "" : "/") + beside;
      if (lstat(target->c_str(), st) == 0 && !S_ISLNK(st->st_mode)) return Status();
    }
  }
  char* real = realpath(candidate.c_str(), nullptr);
  if (!real) return errnofailure(refused + "the link");
  *target = real;
  std::free(real);
  if (stat(target->c_str(), st) != 0) return errnofailure(refused + "the file");
  return Status();
}

// Whether the program found at `candidate`, in `dir`, is safe to start. A symbolic link is
// safe only when its own owner is, and what it leads to is safe in its own place too:
// otherwise anyone who may add a link beside the caller's programs could point it anywhere.
// `found` is what stat() said of it.
Status checkcandidate(const std::string& dir, const std::string& candidate,
                      const struct stat& found) {
  const std::string refused = candidate + ": refused: ";
  Status s = checkplace(refused, dir, found);
  struct stat st;
  if (!s.ok() || lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return s;
  if (ownedbyothers(st)) return Status::failure(refused + "the link belongs to another user");
  std::string target;
  s = linktarget(refused, dir, candidate, &target, &st);
  if (!s.ok()) return s;
  return checkplace(refused, parentdirectory(target), st);
}

// Where the search looked, for a caller that found nothing: a scheduler's PATH is often
// shorter than a login shell's.
Status notfound(const std::string& name, const std::vector<std::string>& spellings,
                const char* path) {
  std::string as;
  for (const std::string& s : spellings) as += (as.empty() ? "" : " or ") + s;
  return Status::failure(
      name, "not found as " + as + " in the current directory" +
                (path ? " or along PATH=" + std::string(path) : ", and PATH is not set"));
}

}  // namespace

Status findprogram(const std::string& name, std::string* path) {
  path->clear();
  // The name as given first, then in lower case: the utilities are spelled in capitals
  // by their callers, while programs on this host are usually installed in lower case.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> spellings{name};
  if (lower != name) spellings.push_back(lower);

  std::vector<std::string> dirs{"."};
  const char* searched = std::getenv("PATH");
  if (const char* path = searched) {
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
      struct stat st;
      if (!isexecutable(candidate, &st)) continue;
      Status safe = checkcandidate(dir, candidate, st);
      if (safe.ok()) *path = candidate;
      return safe;
    }
  }
  return notfound(name, spellings, searched);
}

bool isthisprogram(const std::string& path) {
  // The kernel's own link to the running program's file, whatever name started it; that file
  // stays the same for the life of the process.
  static struct stat self;
  static const bool known = stat("/proc/self/exe", &self) == 0;
  struct stat found;
  return known && stat(path.c_str(), &found) == 0 && self.st_dev == found.st_dev &&
         self.st_ino == found.st_ino;
}

namespace {

// The requests to stop that catchstopsignals() takes over.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the program: the first request to stop, and the child
// that runprogram() waits for (0 while there is none).
volatile sig_atomic_t stopped = 0;
volatile sig_atomic_t waitedfor = 0;
// The same for work done here in place of a program: whether it runs, the request to stop
// that came meanwhile, and where standard output and error were before it went quiet.
volatile sig_atomic_t workinghere = 0;
volatile sig_atomic_t cutshort = 0;
volatile sig_atomic_t savedout = -1;
volatile sig_atomic_t savederr = -1;

// Points standard output and error at the null device, keeping copies to put back. Only
// calls that are safe in a signal handler; where one fails the streams stay as they are.
void quieten() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int err = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (out >= 0 && err >= 0 && dup2(null, 1) >= 0 && dup2(null, 2) >= 0) {
    savedout = out;
    savederr = err;
  } else {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
  close(null);
}

void onstop(int signal) {
  // The program may be between a call and its look at errno.
  const int saved = errno;
  if (stopped == 0) stopped = signal;
  // A utility that is told to stop as well finishes or undoes its work before it ends.
  pid_t child = waitedfor;
  if (child > 0) kill(child, signal);
  // Work done here for a utility falls silent as that utility, ended by the signal, would.
  if (workinghere && cutshort == 0) {
    cutshort = signal;
    quieten();
  }
  errno = saved;
}

}  // namespace

void catchstopsignals() {
  struct sigaction action {};
  action.sa_handler = onstop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) {
    struct sigaction old;
    // One ignored by whoever started this program (nohup) stays ignored, for its children too.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  }
}

int stopsignal() {
  return stopped;
}

void startworkhere() {
  cutshort = 0;
  workinghere = 1;
}

int endworkhere() {
  workinghere = 0;
  // Streams that cannot be put back stay on the null device: the run's last lines are lost
  // then, and its exit code still tells how it ended.
  if (savedout >= 0) {
    dup2(savedout, 1);
    dup2(savederr, 2);
    close(savedout);
    close(savederr);
    savedout = -1;
    savederr = -1;
  }
  return cutshort;
}

int runprogram(const std::string& path, const std::vector<std::string>& args, int* endedby) {
  if (endedby) *endedby = 0;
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
  // the child, one system call each, which made every start measurably slower.
  // The child resets only those this program handles or ignores itself. With every signal
  // blocked until then, none can reach a handler of ours in the child while it shares our
  // memory, and a request to stop that comes meanwhile waits until the child is known.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  // The child writes here before the exec fails; the parent resumes only after that.
  volatile int execerror = 0;
  const char* file = path.c_str();
  char** vector = argv.data();
  pid_t pid = vfork();
  if (pid == 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal : kStopSignals) {
      struct sigaction now;
      if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == onstop)
        sigaction(signal, &fallback, nullptr);
    }
    // Ignored by this program so that a write fails instead of ending it; a utility
    // chooses for itself.
    sigaction(SIGPIPE, &fallback, nullptr);
    sigaction(SIGXFSZ, &fallback, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execve(file, vector, environ);
    execerror = errno;
    _exit(127);
  }
  if (pid > 0) {
    waitedfor = pid;
    // A request that came before the child was known is passed on now.
    if (stopped != 0) kill(pid, stopped);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return -1;
  int status;
  int waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  waitedfor = 0;
  if (waited < 0) return -1;
  // A failed exec is told apart from a program that ended with 127.
  if (execerror != 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: the shell's convention, never 0.
  if (!WIFSIGNALED(status)) return 255;
  if (endedby) *endedby = WTERMSIG(status);
  return 128 + WTERMSIG(status);
}

}  // namespace platform
