#include "msgbase/named_lock.h"

#include <algorithm>
#include <chrono>

#include "msgbase/fault_point.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace msgbase {

namespace {

// Whether every one of `files` is still the file its name names; a failure to look is one.
Status allnamed(std::initializer_list<const platform::File*> files, bool* same) {
  *same = true;
  for (const platform::File* f : files) {
    Status s = f->stillnamed(same);
    if (!s.ok() || !*same) return s;
  }
  return Status();
}

bool anymissing(std::initializer_list<const platform::File*> files) {
  return std::any_of(files.begin(), files.end(),
                     [](const platform::File* f) { return !platform::pathexists(f->path()); });
}

}  // namespace

Status lockbyname(int timeout_ms, platform::File* lockfile,
                  std::initializer_list<const platform::File*> files,
                  const std::function<Status()>& reopen, bool* basefailed) {
  *basefailed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max<int>(0, static_cast<int>(ms.count()));
  };
  faultpoint("locking");
  // Even a wait of no time at all opens the base again once: the lock it then takes is worth
  // as much as the first.
  for (bool reopened = false;; reopened = true) {
    Status s = lockfile->lockfirstbyte(left());
    if (!s.ok()) return s;
    bool same = true;
    s = allnamed(files, &same);
    if (s.ok() && same) return s;
    lockfile->unlockfirstbyte();
    *basefailed = !s.ok();
    if (!s.ok()) return s;
    if (reopened && left() == 0)
      return Status::failure(lockfile->path(), "locked by another process");
    while (!(s = reopen()).ok()) {
      *basefailed = true;
      if (!anymissing(files) || left() == 0 || platform::stopsignal() != 0) return s;
      platform::sleepms(std::min(5, left()));
    }
    *basefailed = false;
  }
}

}  // namespace msgbase
