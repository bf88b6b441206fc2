#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/dirlock.h"
#include "platform/process.h"

namespace platform {

DirectoryLock::~DirectoryLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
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
  return Status();
}

}  // namespace platform
