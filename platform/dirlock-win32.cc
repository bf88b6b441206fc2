#include <windows.h>

#include "platform/dirlock.h"
#include "platform/lasterror-win32.h"
#include "platform/process.h"

namespace platform {

namespace {

HANDLE h(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

DirectoryLock::~DirectoryLock() {
  if (handle_ != -1) CloseHandle(h(handle_));
}

Status DirectoryLock::acquire(const std::string& dir, int timeout_ms, Inherit inherit) {
  // A directory cannot be locked here, so a file in it carries the lock: opened by one
  // handle at a time, and removed by the system when the last copy of that handle closes,
  // even when the holder dies. A program started later with handles inherited holds a copy.
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = inherit == Inherit::kByChildren;
  std::string path = dir;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  path += "TAVRO.LCK";
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    HANDLE f = CreateFileA(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &security, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      if (handle_ != -1) CloseHandle(h(handle_));
      handle_ = reinterpret_cast<std::intptr_t>(f);
      return Status();
    }
    DWORD e = GetLastError();
    // A holder's file is busy; one being removed as its holder lets go refuses access
    // for a moment. Anything else is a fault of the directory itself.
    if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) return lasterrorfailure(dir, e);
    if (GetTickCount64() >= deadline) {
      if (e == ERROR_ACCESS_DENIED) return lasterrorfailure(dir, e);
      return Status::failure(dir, "another run holds this directory");
    }
    if (stopsignal() != 0) return Status::failure(dir, "stopped while waiting for the lock");
    Sleep(10);
  }
}

}  // namespace platform
