// Failures of Windows calls, reported in the same words as on POSIX where the two agree.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

/// A failure "what: why" for the Windows error `code`. Codes with a C runtime equivalent
/// (a missing file, a full disk, a refused access...) read as strerror() reads them on
/// POSIX, so a sysop sees one message for one fault on every host.
Status lasterrorfailure(const std::string& what, unsigned long code);

/// The same for GetLastError().
Status lasterrorfailure(const std::string& what);

}  // namespace platform
