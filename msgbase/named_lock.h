// The lock of a base whose files another program may replace by name while we wait for it.
#pragma once

#include <functional>
#include <initializer_list>

#include "platform/file.h"

namespace msgbase {

using platform::Status;

/// Takes the lock of `lockfile` (its first byte, for writing), waiting at most `timeout_ms`,
/// and then makes sure that each of `files` is still the file its name names. A packer that
/// writes a base anew beside it lets go of its lock before it renames the new files over the
/// old ones, so a writer that waited for it may hold the lock of files that no longer have a
/// name, and anything appended there would be lost. Then the lock is let go, `reopen` opens the
/// base again by name (tried again while a name is missing, between the packer's removal of a
/// file and its rename of the new one), and the lock is taken again, all within the same wait.
/// A base that is still changing when the wait is over is refused as a locked one is. Where
/// the failure is the base's instead (a file that stays missing, files that open as no base,
/// a name that cannot be looked at), `*basefailed` says so: the caller refuses the base as
/// one that cannot be opened, not as one another program held.
Status lockbyname(int timeout_ms, platform::File* lockfile,
                  std::initializer_list<const platform::File*> files,
                  const std::function<Status()>& reopen, bool* basefailed);

}  // namespace msgbase
