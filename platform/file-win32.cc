#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/lasterror-win32.h"
#include "platform/process.h"

namespace platform {

namespace {

HANDLE h(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// How long a read waits for a byte another process has locked.
constexpr ULONGLONG kLockedReadWaitMs = 10000;

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
DWORD piece(std::size_t n) {
  return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
}

// Windows refuses a directory in the way as it refuses any access; say what it is.
Status failureat(const std::string& path, DWORD code) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (code == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(path, std::strerror(EISDIR));
  return lasterrorfailure(path, code);
}

}  // namespace

namespace {

// Message bases are shared: others may read, write, and even delete or rename the file
// while it is open here, as the JAM convention asks of every program.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileA as `mode` asks, sharing the file as `share` allows; *error is its error code,
// or 0 when it opened.
HANDLE createhandle(const std::string& path, File::Mode mode, DWORD share, DWORD* error) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case File::Mode::kRead:
      access = GENERIC_READ;
      // Lets a directory open for reading, as it does on POSIX; isregular() tells it apart.
      flags |= FILE_FLAG_BACKUP_SEMANTICS;
      break;
    case File::Mode::kReadWrite:
      break;
    case File::Mode::kCreate:
      disposition = OPEN_ALWAYS;
      break;
    case File::Mode::kCreateNew:
      disposition = CREATE_NEW;
      break;
  }
  // A file is never written through a symbolic link or junction: the reparse point itself
  // is opened, seen by the caller and refused.
  if (mode != File::Mode::kRead) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE f = CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  *error = f == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return f;
}

}  // namespace

Status File::open(const std::string& path, Mode mode) {
  return openhandle(path, mode, false, 0);
}

// Another program that holds the file alone makes the open fail with a sharing violation
// until it lets go: that is waited for as a lock is.
Status File::openalone(const std::string& path, int timeout_ms) {
  Status s = openhandle(path, Mode::kCreate, true, timeout_ms);
  if (s.ok() && !regular_) {
    (void)close();  // nothing was written to it
    s = Status::failure(path, "not a regular file");
  }
  return s;
}

Status File::openhandle(const std::string& path, Mode mode, bool alone, int timeout_ms) {
  // A caller that cares how the file it had open ends closes it itself, before this.
  (void)close();
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  const DWORD share = alone ? 0 : kShareAll;
  DWORD e = 0;
  HANDLE f = createhandle(path, mode, share, &e);
  while (e == ERROR_SHARING_VIOLATION && alone && GetTickCount64() < deadline) {
    if (stopsignal() != 0) return Status::failure(path, "stopped while waiting for the lock");
    Sleep(5);
    f = createhandle(path, mode, share, &e);
  }
  if (e == ERROR_SHARING_VIOLATION && alone)
    return Status::failure(path, "locked by another process");
  if (f == INVALID_HANDLE_VALUE) return failureat(path, e);
  BY_HANDLE_FILE_INFORMATION info;
  if (mode != Mode::kRead && GetFileInformationByHandle(f, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(f);
    return Status::failure(path, "a symbolic link, not written through");
  }
  regular_ = GetFileType(f) == FILE_TYPE_DISK && GetFileInformationByHandle(f, &info) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  openedsize_ = regular_ ? (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                               info.nFileSizeLow
                         : 0;
  handle_ = reinterpret_cast<std::intptr_t>(f);
  path_ = path;
  return Status();
}

Status File::close() {
  if (handle_ == kClosed) return Status();
  BOOL closed = CloseHandle(h(handle_));
  handle_ = kClosed;
  regular_ = false;
  openedsize_ = 0;
  if (!closed) return lasterrorfailure(path_);
  return Status();
}

Status File::readsome(std::uint64_t offset, void* data, std::size_t n, std::size_t* got) const {
  *got = 0;
  char* p = static_cast<char*>(data);
  ULONGLONG deadline = 0;
  while (*got < n) {
    OVERLAPPED ov = at(offset + *got);
    DWORD r = 0;
    if (!ReadFile(h(handle_), p + *got, piece(n - *got), &r, &ov)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      // Windows keeps everyone else off a locked byte, readers too: a reader of a message
      // base waits, as JAM readers do here, for the writer to let go.
      if (e == ERROR_LOCK_VIOLATION) {
        if (deadline == 0) deadline = GetTickCount64() + kLockedReadWaitMs;
        if (GetTickCount64() < deadline) {
          Sleep(5);
          continue;
        }
      }
      return lasterrorfailure(path_, e);
    }
    if (r == 0) break;
    *got += r;
  }
  return Status();
}

Status File::writeat(std::uint64_t offset, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = at(offset + done);
    DWORD w = 0;
    if (!WriteFile(h(handle_), p + done, piece(n - done), &w, &ov)) return lasterrorfailure(path_);
    if (w == 0) return Status::failure(path_, "nothing written");
    done += w;
  }
  return Status();
}

Status File::size(std::uint64_t* bytes) const {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h(handle_), &s)) return lasterrorfailure(path_);
  *bytes = static_cast<std::uint64_t>(s.QuadPart);
  return Status();
}

Status File::truncate(std::uint64_t bytes) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(h(handle_), FileEndOfFileInfo, &end, sizeof end))
    return lasterrorfailure(path_);
  return Status();
}

Status File::sync() {
  if (!FlushFileBuffers(h(handle_))) return lasterrorfailure(path_);
  return Status();
}

// FlushFileBuffers() has no counterpart that only starts the writes.
void File::startwriting() {}

Status File::setmodifiednow() {
  // The precise clock came with Windows 8; before it the system time moves on at each tick.
  using Now = VOID(WINAPI*)(LPFILETIME);
  static const Now precise = reinterpret_cast<Now>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME now;
  if (precise) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  if (!SetFileTime(h(handle_), nullptr, nullptr, &now)) return lasterrorfailure(path_);
  return Status();
}

namespace {

// The volume serial and file index of `info`, and the time `t`.
std::string namewith(const BY_HANDLE_FILE_INFORMATION& info, const FILETIME& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%lx:%lx%08lx:%lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow),
                static_cast<unsigned long>(t.dwHighDateTime),
                static_cast<unsigned long>(t.dwLowDateTime));
  return text;
}

}  // namespace

Status File::identity(std::string* id) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h(handle_), &info)) return lasterrorfailure(path_);
  *id = namewith(info, info.ftLastWriteTime);
  return Status();
}

// The file index is never given to another file of the volume, and a rename keeps it.
Status File::durableidentity(std::string* id, std::int64_t* born) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h(handle_), &info)) return lasterrorfailure(path_);
  *id = namewith(info, info.ftCreationTime);
  // FILETIME counts 100 ns steps from 1601.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) |
      info.ftCreationTime.dwLowDateTime;
  *born = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  return Status();
}

// Our handles share deletion, so another program may rename a new file over an open one. The
// name is opened again, for no access and sharing everything, to compare the volume and file
// index it leads to with this handle's.
Status File::stillnamed(bool* same) const {
  BY_HANDLE_FILE_INFORMATION mine, named;
  if (!GetFileInformationByHandle(h(handle_), &mine)) return lasterrorfailure(path_);
  HANDLE f = CreateFileA(path_.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A file deleted while handles to it are open keeps its name, refusing opens, until the
    // last of them closes.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_ACCESS_DENIED)
      return lasterrorfailure(path_, e);
    *same = false;
    return Status();
  }
  const bool read = GetFileInformationByHandle(f, &named) != 0;
  const DWORD e = GetLastError();
  CloseHandle(f);
  if (!read) return lasterrorfailure(path_, e);
  *same = mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
          mine.nFileIndexHigh == named.nFileIndexHigh &&
          mine.nFileIndexLow == named.nFileIndexLow;
  return Status();
}

Status File::lockfirstbyte(int timeout_ms) {
  return lockbytes(0, 1, timeout_ms);
}

Status File::lockfirstbyteshared(int timeout_ms) {
  return lockbytes(0, 1, timeout_ms, Lock::kShared);
}

void File::unlockfirstbyte() {
  unlockbytes(0, 1);
}

namespace {

// A length of 0 asks for the whole file: every byte that a 64-bit offset can reach.
void lockrange(std::uint64_t length, DWORD* low, DWORD* high) {
  if (length == 0) length = ~std::uint64_t{0};
  *low = static_cast<DWORD>(length);
  *high = static_cast<DWORD>(length >> 32);
}

}  // namespace

Status File::lockbytes(std::uint64_t start, std::uint64_t length, int timeout_ms, Lock kind) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  DWORD low = 0, high = 0;
  lockrange(length, &low, &high);
  while (true) {
    OVERLAPPED ov = at(start);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h(handle_), flags, 0, low, high, &ov)) return Status();
    DWORD e = GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING)
      return lasterrorfailure(path_ + ": lock", e);
    if (GetTickCount64() >= deadline) return Status::failure(path_, "locked by another process");
    if (stopsignal() != 0) return Status::failure(path_, "stopped while waiting for the lock");
    Sleep(5);
  }
}

void File::unlockbytes(std::uint64_t start, std::uint64_t length) {
  DWORD low = 0, high = 0;
  lockrange(length, &low, &high);
  OVERLAPPED ov = at(start);
  UnlockFileEx(h(handle_), 0, low, high, &ov);
}

// Windows's message-base programs lock ranges with LockFileEx too.
Status File::lockregion(std::uint64_t start, std::uint64_t length, int timeout_ms) {
  return lockbytes(start, length, timeout_ms);
}

void File::unlockregion(std::uint64_t start, std::uint64_t length) {
  unlockbytes(start, length);
}

Status removefile(const std::string& path) {
  if (!DeleteFileA(path.c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return lasterrorfailure(path, e);
  }
  return Status();
}

Status replacefile(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failureat(to, GetLastError());
  return Status();
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH already puts the rename on disk, and NTFS logs
// creations itself: there is nothing left to flush.
Status syncdirectory(const std::string&) {
  return Status();
}

const char kPathSeparators[] = "\\/";
const char kHostFamily[] = "WIN";

bool isabsolutepath(const std::string& path) {
  // C:\dir, and \dir (the current drive's root) or \\server\share; slashes count too.
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!path.empty() && separator(path[0])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         separator(path[2]);
}

Status fullpath(const std::string& path, std::string* full) {
  // The system's own rule does what the POSIX version spells out: the current directory
  // (of the drive named) for a relative path, "." and ".." taken out, links not followed.
  char buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0) return lasterrorfailure(path);
  if (n >= sizeof buf) return Status::failure(path, "the full path is too long");
  // It keeps a trailing separator, which the POSIX spelling drops; a drive's root keeps it.
  *full = std::string(buf, n > 3 && (buf[n - 1] == '\\' || buf[n - 1] == '/') ? n - 1 : n);
  return Status();
}

bool pathexists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool holdsnothing(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return true;
  return !(d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         d.nFileSizeHigh == 0 && d.nFileSizeLow == 0;
}

bool issymboliclink(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status makedirectories(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
    std::string part = path.substr(0, at);
    // A drive ("C:") or a share's root is there to begin with.
    if (part.back() == ':' || part.find_first_not_of("/\\") == std::string::npos) continue;
    if (!CreateDirectoryA(part.c_str(), nullptr)) {
      DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return lasterrorfailure(part, e);
    }
  }
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lasterrorfailure(path);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return Status::failure(path, "not a directory");
  return Status();
}

}  // namespace platform
