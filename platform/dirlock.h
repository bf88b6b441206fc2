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
  /// a request to stop (stopsignal()) ends the wait. A lock the programs started meanwhile
  /// share is named to them, and to this process, in the environment (see held()).
  Status acquire(const std::string& dir, int timeout_ms, Inherit inherit = Inherit::kNo);

  /// Whether this process holds the lock of `dir` already: one that it took itself with
  /// Inherit::kByChildren, or that the run which started it shares with it. A utility that
  /// such a run starts, or runs in its own process, must not wait for that lock.
  static bool held(const std::string& dir);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace platform
