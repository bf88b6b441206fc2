/*
 * Turns a Windows error code into a failed Status, trying the C runtime's wording first, then the
 * system's own message, then the bare number.
 */
#include "platform/lasterror-win32.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Several codes fold into one errno value, so a sharing violation and a denied access both read as
// EACCES; 0 means no counterpart and sends the caller on to FormatMessageA.
int errnumber(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    default:
      return 0;
  }
}

}  // namespace

Status lasterrorfailure(const std::string& what, unsigned long code) {
  if (int e = errnumber(code)) return Status::failure(what, std::strerror(e));
  char text[512];
  // No insert arguments are passed, so placeholders such as %1 must stay unexpanded. The result is
  // the length without the terminator, or 0 on failure.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  // The system's texts end in a full stop and a line end; the message is one line.
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' '))
    --n;
  if (n == 0) return Status::failure(what, "Windows error " + std::to_string(code));
  return Status::failure(what, std::string(text, n));
}

// Call this straight after the failing call, as later Windows calls on the thread can overwrite
// its error code.
Status lasterrorfailure(const std::string& what) {
  return lasterrorfailure(what, GetLastError());
}

}  // namespace platform
