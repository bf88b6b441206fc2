#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/startup.h"

namespace platform {

namespace {

const DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// A handle the parent named but did not pass on can be a stale number that a file opened
// later is given; writes to the stream would then land in that file.
bool usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

void startup() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t crt = _get_osfhandle(fd);
    if (crt != -1 && crt != -2 && usable(reinterpret_cast<HANDLE>(crt)) &&
        usable(GetStdHandle(kStandard[fd])))
      continue;
    const int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null < 0) continue;
    if (null != fd) {
      _dup2(null, fd);
      _close(null);
    }
    SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
  // Windows has neither SIGPIPE nor a file size limit: a write to a closed pipe or past
  // the disk's end already fails with an error.
}

}  // namespace platform
