#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dirlock.h"
#include "platform/process.h"

namespace platform {

namespace {

// The descriptor of a shared lock, for the programs that inherit it.
constexpr char kSharedLock[] = "TAVRO_DIRECTORY_LOCK";

}  // namespace

DirectoryLock::~DirectoryLock() {
  if (handle_ < 0) return;
  const char* named = std::getenv(kSharedLock);
  if (named && std::to_string(handle_) == named) unsetenv(kSharedLock);
  ::close(static_cast<int>(handle_));
}

// The descriptor named must be one of this same directory, and its lock this process's. A
// lock belongs to the open descriptor that took it, which every program inheriting it shares:
// a lock taken through it now would be taken for all of them at once. So the directory must be
// locked already, which a shared lock asked for through a descriptor of its own finds, and
// through this one, which a lock asked for through it finds. The shared request never holds
// off another run's, so two such looks at once do not fool each other.
bool DirectoryLock::held(const std::string& dir) {
  const char* named = std::getenv(kSharedLock);
  if (!named || *named == '\0') return false;
  char* end = nullptr;
  const long f = std::strtol(named, &end, 10);
  struct stat shared, wanted;
  if (*end != '\0' || f < 0 || f > 0x7fffffff || fstat(static_cast<int>(f), &shared) != 0 ||
      !S_ISDIR(shared.st_mode) || stat(dir.c_str(), &wanted) != 0 ||
      shared.st_dev != wanted.st_dev || shared.st_ino != wanted.st_ino)
    return false;
  const int probe = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return false;
  const bool locked = flock(probe, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(probe);
  return locked && flock(static_cast<int>(f), LOCK_EX | LOCK_NB) == 0;
}

Status DirectoryLock::acquire(const std::string& dir, int timeout_ms, Inherit inherit) {
  // The directory itself carries the lock, so nothing is created in it. A program started
  // later that inherits the descriptor holds the lock as long as it keeps it open.
  int f = ::open(dir.c_str(),
                 O_RDONLY | O_DIRECTORY | (inherit == Inherit::kByChildren ? 0 : O_CLOEXEC));
  if (f < 0) return errnofailure(dir);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (flock(f, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Status s = errnofailure(dir);
      ::close(f);
      return s;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(f);
      return Status::failure(dir, "another run holds this directory");
    }
    if (stopsignal() != 0) {
      ::close(f);
      return Status::failure(dir, "stopped while waiting for the lock");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = f;
  if (inherit == Inherit::kByChildren) setenv(kSharedLock, std::to_string(f).c_str(), 1);
  return Status();
}

}  // namespace platform
