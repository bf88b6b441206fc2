#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/directory.h"

namespace platform {

namespace {

bool dotordotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

#if defined(__linux__)

// The kernel's own records, read straight into a buffer, so a large area takes a few dozen
// calls; each name is passed on where it lies. The directory is opened with the flags
// opendir() uses. Most directories listed hold a handful of names, which a small block on the
// stack takes in one call; one that the kernel nearly fills asks for a block far larger than
// readdir()'s for the rest, which the heap gives.
Status eachentry(const std::string& dir, const std::function<void(std::string_view)>& each) {
  const int fd = open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return errnofailure(dir);
  constexpr std::size_t kSmallBlock = 4096;
  constexpr std::size_t kLargeBlock = 256 * 1024;
  alignas(struct dirent64) char small[kSmallBlock];
  std::unique_ptr<char[]> large;
  char* block = small;
  std::size_t room = kSmallBlock;
  Status s;
  while (true) {
    const ssize_t n = getdents64(fd, block, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s = errnofailure(dir);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(block + at);
      if (!dotordotdot(e->d_name)) each(std::string_view(e->d_name));
      at += e->d_reclen;
    }
    // The kernel stops short of a full block by less than one record when more follow.
    if (!large && static_cast<std::size_t>(n) > kSmallBlock / 2) {
      large.reset(new char[kLargeBlock]);
      block = large.get();
      room = kLargeBlock;
    }
  }
  close(fd);
  return s;
}

#else

Status eachentry(const std::string& dir, const std::function<void(std::string_view)>& each) {
  DIR* d = opendir(dir.c_str());
  if (!d) return errnofailure(dir);
  Status s;
  while (true) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) s = errnofailure(dir);
      break;
    }
    if (!dotordotdot(e->d_name)) each(std::string_view(e->d_name));
  }
  closedir(d);
  return s;
}

#endif

Status linknew(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  if (link(from.c_str(), to.c_str()) == 0) return Status();
  if (errno == EEXIST) {
    *taken = true;
    return Status();
  }
  return errnofailure(to);
}

}  // namespace platform
