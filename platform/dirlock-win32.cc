#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/dirlock.h"
#include "platform/lasterror-win32.h"
#include "platform/process.h"

namespace platform {

namespace {

HANDLE h(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The handle of a shared lock, for the programs that inherit it.
constexpr char kSharedLock[] = "TAVRO_DIRECTORY_LOCK";

std::string lockfile(const std::string& dir) {
  std::string path = dir;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + "TAVRO.LCK";
}

// The path the system gives an open handle, or "" where it gives none.
std::string finalpath(HANDLE f) {
  char path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleA(f, path, sizeof path, FILE_NAME_NORMALIZED);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

}  // namespace

DirectoryLock::~DirectoryLock() {
  if (handle_ == -1) return;
  const char* named = std::getenv(kSharedLock);
  if (named && std::to_string(handle_) == named) _putenv_s(kSharedLock, "");
  CloseHandle(h(handle_));
}

// The handle named must be open on the lock file of this same directory, which only its
// holder can have open.
bool DirectoryLock::held(const std::string& dir) {
  const char* named = std::getenv(kSharedLock);
  if (!named || *named == '\0') return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(named, &end, 10);
  if (*end != '\0') return false;
  const std::string shared = finalpath(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
  HANDLE d = CreateFileA(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (d == INVALID_HANDLE_VALUE) return false;
  const std::string wanted = finalpath(d);
  CloseHandle(d);
  return !shared.empty() && !wanted.empty() && lstrcmpiA(shared.c_str(), lockfile(wanted).c_str()) == 0;
}

Status DirectoryLock::acquire(const std::string& dir, int timeout_ms, Inherit inherit) {
  // A directory cannot be locked here, so a file in it carries the lock: opened by one
  // handle at a time, and removed by the system when the last copy of that handle closes,
  // even when the holder dies. A program started later with handles inherited holds a copy.
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = inherit == Inherit::kByChildren;
  const std::string path = lockfile(dir);
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    HANDLE f = CreateFileA(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &security, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      if (handle_ != -1) CloseHandle(h(handle_));
      handle_ = reinterpret_cast<std::intptr_t>(f);
      if (inherit == Inherit::kByChildren) _putenv_s(kSharedLock, std::to_string(handle_).c_str());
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
