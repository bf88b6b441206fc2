// Serialising the runs that work in one directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

/// An exclusive lock on a directory that serialises runs working in it. It leaves nothing
/// behind in the directory and is released when the object goes.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Takes the lock of `dir`, waiting at most `timeout_ms` for another holder to let go.
  Status acquire(const std::string& dir, int timeout_ms);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace platform
