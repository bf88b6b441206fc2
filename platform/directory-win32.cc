#include <windows.h>

#include "platform/directory.h"
#include "platform/lasterror-win32.h"

namespace platform {

Status eachentry(const std::string& dir, const std::function<void(std::string_view)>& each) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return lasterrorfailure(dir);
  Status s;
  do {
    const std::string_view name = found.cFileName;
    if (name != "." && name != "..") each(name);
  } while (FindNextFileA(h, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) s = lasterrorfailure(dir);
  FindClose(h);
  return s;
}

// A hard link, as on POSIX: NTFS makes it in one step and refuses a name that exists.
Status linknew(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  if (CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) return Status();
  const DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) {
    *taken = true;
    return Status();
  }
  return lasterrorfailure(to, e);
}

}  // namespace platform
