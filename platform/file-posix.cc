#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"

namespace platform {

namespace {

// The absolute path of the current directory, however long it is.
Status currentdirectory(std::string* dir) {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return errnofailure("current directory");
    buf.resize(buf.size() * 2);
  }
  *dir = buf.c_str();
  return Status();
}

int fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

Status File::open(const std::string& path, Mode mode) {
  // A caller that cares how the file it had open ends closes it itself, before this.
  (void)close();
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  // A file is never written through a symbolic link: whoever made the link chose where the
  // bytes would go.
  if (mode != Mode::kRead) flags |= O_NOFOLLOW;
  int f;
  do {
    f = ::open(path.c_str(), flags, 0666);
  } while (f < 0 && errno == EINTR);
  if (f < 0 && errno == ELOOP && mode != Mode::kRead && issymboliclink(path))
    return Status::failure(path, "a symbolic link, not written through");
  if (f < 0) return errnofailure(path);
  struct stat st;
  regular_ = fstat(f, &st) == 0 && S_ISREG(st.st_mode);
  openedsize_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Non-blocking only so that the open of a FIFO cannot hang; reads and writes block as usual.
  // A regular file never blocks either way, and it is what nearly every open finds.
  if (!regular_) fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
  handle_ = f;
  path_ = path;
  return Status();
}

Status File::close() {
  if (handle_ == kClosed) return Status();
  int r = ::close(fd(handle_));
  handle_ = kClosed;
  regular_ = false;
  openedsize_ = 0;
  // Not retried on EINTR: the descriptor is gone either way on this host.
  if (r != 0) return errnofailure(path_);
  return Status();
}

Status File::readsome(std::uint64_t offset, void* data, std::size_t n, std::size_t* got) const {
  *got = 0;
  char* p = static_cast<char*>(data);
  while (*got < n) {
    ssize_t r = pread(fd(handle_), p + *got, n - *got, static_cast<off_t>(offset + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errnofailure(path_);
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return Status();
}

Status File::writeat(std::uint64_t offset, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd(handle_), p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errnofailure(path_);
    }
    if (w == 0) return Status::failure(path_, "nothing written");
    done += static_cast<std::size_t>(w);
  }
  return Status();
}

Status File::size(std::uint64_t* bytes) const {
  struct stat st;
  if (fstat(fd(handle_), &st) != 0) return errnofailure(path_);
  *bytes = static_cast<std::uint64_t>(st.st_size);
  return Status();
}

Status File::truncate(std::uint64_t bytes) {
  if (ftruncate(fd(handle_), static_cast<off_t>(bytes)) != 0) return errnofailure(path_);
  return Status();
}

// The files we flush are read back through their data and size only, which fdatasync puts
// on disk; it skips the modification time, an extra journal write on every flush.
Status File::sync() {
  if (fdatasync(fd(handle_)) != 0) return errnofailure(path_);
  return Status();
}

// Only starts the writes, and promises nothing about the disk: fdatasync() is still what
// puts the file there.
void File::startwriting() {
  (void)sync_file_range(fd(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status File::setmodifiednow() {
  // The kernel's own stamp, as UTIME_NOW would give, is the coarse clock of the last tick.
  struct timespec times[2];
  if (clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return errnofailure(path_);
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (futimens(fd(handle_), times) != 0) return errnofailure(path_);
  return Status();
}

// The directory is part of it: a file system that counts whole seconds and hands a new file
// the inode just freed gives a file in another directory the inode and time of one deleted
// a moment before.
Status File::identity(std::string* id) const {
  struct stat st, dir;
  if (fstat(fd(handle_), &st) != 0) return errnofailure(path_);
  const std::string parent = parentdirectory(path_);
  if (stat(parent.c_str(), &dir) != 0) return errnofailure(parent);
  char text[128];
  std::snprintf(text, sizeof text, "%llx:%llx:%llx.%09ld:%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(dir.st_ino));
  *id = text;
  return Status();
}

// A file renamed in its directory keeps its inode and birth time, so a file set aside under
// another name there keeps its name here too; the directory is part of it, as in identity().
// A file system without birth times gets the file's modification time in their place: a new
// file may take the number of one just removed, and the time it was written, though a power
// cut may take it back, tells the two apart. Not its change time, which the renaming that
// sets a file aside moves on.
Status File::durableidentity(std::string* id, std::int64_t* born) const {
  struct statx sx {};
  if (statx(fd(handle_), "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME | STATX_BTIME, &sx) != 0)
    return errnofailure(path_);
  struct stat dir;
  const std::string parent = parentdirectory(path_);
  if (stat(parent.c_str(), &dir) != 0) return errnofailure(parent);
  const bool hasbirth = (sx.stx_mask & STATX_BTIME) != 0;
  const struct statx_timestamp& t = hasbirth ? sx.stx_btime : sx.stx_mtime;
  char text[128];
  std::snprintf(text, sizeof text, "%llx:%llx:%llx:%llx:%c%llx.%09u",
                static_cast<unsigned long long>(sx.stx_dev_major),
                static_cast<unsigned long long>(sx.stx_dev_minor),
                static_cast<unsigned long long>(sx.stx_ino),
                static_cast<unsigned long long>(dir.st_ino), hasbirth ? 'b' : 'm',
                static_cast<unsigned long long>(t.tv_sec), t.tv_nsec);
  *id = text;
  *born = hasbirth ? t.tv_sec : -1;
  return Status();
}

// The path is looked at as open() found it, a link not followed: open() for writing refused
// one, so a link there now is another file in the name's place.
Status File::stillnamed(bool* same) const {
  struct stat mine, named;
  if (fstat(fd(handle_), &mine) != 0) return errnofailure(path_);
  if (lstat(path_.c_str(), &named) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return errnofailure(path_);
    *same = false;
    return Status();
  }
  *same = mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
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

// Tries `attempt` until it works, the time is up or a stop was asked for. It returns 0, or
// the errno of its failure: one that says the lock is held by another is waited out.
Status retrylock(const std::string& path, int timeout_ms, bool (*held)(int),
                 const std::function<int()>& attempt) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (int e = attempt()) {
    if (!held(e) && e != EINTR) {
      errno = e;
      return errnofailure(path + ": lock");
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return Status::failure(path, "locked by another process");
    if (stopsignal() != 0) return Status::failure(path, "stopped while waiting for the lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Status();
}

}  // namespace

// A classic POSIX record lock, which the host gives to the process: it excludes, and is
// excluded by, the open-file-description locks that other programs take on the same bytes.
Status File::lockbytes(std::uint64_t start, std::uint64_t length, int timeout_ms, Lock kind) {
  struct flock lk {};
  lk.l_type = kind == Lock::kShared ? F_RDLCK : F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(start);
  lk.l_len = static_cast<off_t>(length);
  return retrylock(
      path_, timeout_ms, [](int e) { return e == EACCES || e == EAGAIN; },
      [&] { return fcntl(fd(handle_), F_SETLK, &lk) == 0 ? 0 : errno; });
}

void File::unlockbytes(std::uint64_t start, std::uint64_t length) {
  struct flock lk {};
  lk.l_type = F_UNLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(start);
  lk.l_len = static_cast<off_t>(length);
  fcntl(fd(handle_), F_SETLK, &lk);
}

#if defined(__linux__)

Status File::lockregion(std::uint64_t start, std::uint64_t length, int timeout_ms) {
  return lockbytes(start, length, timeout_ms);
}

void File::unlockregion(std::uint64_t start, std::uint64_t length) {
  unlockbytes(start, length);
}

#else

// Elsewhere the message-base programs lock with flock(), which holds the whole file and
// belongs to the open file, not the process. The range is not looked at.
Status File::lockregion(std::uint64_t, std::uint64_t, int timeout_ms) {
  return retrylock(
      path_, timeout_ms, [](int e) { return e == EWOULDBLOCK; },
      [this] { return flock(fd(handle_), LOCK_EX | LOCK_NB) == 0 ? 0 : errno; });
}

void File::unlockregion(std::uint64_t, std::uint64_t) {
  flock(fd(handle_), LOCK_UN);
}

#endif

Status File::openalone(const std::string& path, int timeout_ms) {
  Status s = openregular(path, Mode::kCreate, this);
  if (s.ok()) s = lockregion(0, 0, timeout_ms);
  if (!s.ok()) (void)close();  // nothing was written to it
  return s;
}

Status removefile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return errnofailure(path);
  return Status();
}

Status replacefile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return errnofailure(to);
  return Status();
}

Status syncdirectory(const std::string& dir) {
  int f = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return errnofailure(dir);
  int r = fsync(f);
  ::close(f);
  if (r != 0) return errnofailure(dir);
  return Status();
}

const char kPathSeparators[] = "/";
const char kHostFamily[] = "UNIX";

bool isabsolutepath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

Status fullpath(const std::string& path, std::string* full) {
  std::string whole = path;
  if (!isabsolutepath(path)) {
    Status s = currentdirectory(&whole);
    if (!s.ok()) return s;
    whole += "/" + path;
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    at = end + 1;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  full->clear();
  for (const std::string& part : parts) {
    *full += '/';
    *full += part;
  }
  if (full->empty()) full->push_back('/');
  return Status();
}

bool pathexists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool holdsnothing(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0);
}

bool issymboliclink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Status makedirectories(const std::string& path) {
  struct stat st;
  // Nearly always there already: one call says so.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errnofailure(part);
  }
  if (stat(path.c_str(), &st) != 0) return errnofailure(path);
  if (!S_ISDIR(st.st_mode)) return Status::failure(path, "not a directory");
  return Status();
}

}  // namespace platform
