// Serialising the runs that work in one directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

/// An exclusive lock on a directory that serialises runs working in it. It leaves nothing
/// behind in the directory and is released when the object goes, unless programs started
/// meanwhile share it (Inherit::kByChildren): then when the last of them ends as well.
class DirectoryLock {
 public:
  enum class Inherit {
    kNo,          // the programs this process starts do not hold the lock
    kByChildren,  // they hold it too, so that it lasts while one of them runs
  };

  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Takes the lock of `dir`, waiting at most `timeout_ms` for another holder to let go;
  /// a request to stop (stopsignal()) ends the wait.
  Status acquire(const std::string& dir, int timeout_ms, Inherit inherit = Inherit::kNo);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace platform
