// The recorder's side of the calls caught at the link: each __wrap_NAME does what the C
// library's NAME does, through __real_NAME, and while a recording is on notes what it did to
// a file under the recorded directory. Paths are taken as the calls spell them, made
// absolute against the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tests/support/file_recorder.h"

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real___open_2(const char* path, int flags);
int __real_close(int fd);
ssize_t __real_pwrite(int fd, const void* data, size_t n, off_t offset);
int __real_ftruncate(int fd, off_t length);
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_mkdir(const char* path, mode_t mode);
}

namespace recorder {
namespace {

// What a descriptor was opened on. The inode stays the same when the path is renamed or removed
// meanwhile, so later writes still go to the right file in the record.
struct Open {
  std::string path;
  int inode = -1;  // -1 for a directory
};

// The one recording of the process, shared by the wrappers under `lock`. `names` follows the
// recorded creations, renames, links and removals, so a path leads to the inode it has at that
// moment. `inodes` is the next number to hand out, and `open` holds only descriptors opened under
// the root since start().
struct State {
  std::mutex lock;
  bool on = false;
  std::string root;
  Snapshot before;
  std::vector<Op> ops;
  std::map<std::string, int> names;  // as the run has left them so far
  int inodes = 0;
  std::map<int, Open> open;
};

// A static inside a function is built on first use, so a wrapped call made from another file's
// static constructor already finds it ready.
State& state() {
  static State s;
  return s;
}

// `path` absolute, without "." or empty components.
std::string absolute(const char* path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) whole = std::string(cwd) + "/" + whole;
  }
  std::string out;
  for (std::size_t at = 0; at <= whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." is resolved on the text alone, without looking at symbolic links: /a/./b/../c gives
    // /a/c, and at the top it has no effect.
    if (part == "..") {
      const std::size_t cut = out.find_last_of('/');
      out.erase(cut == std::string::npos ? 0 : cut);
      continue;
    }
    out += "/" + part;
  }
  return out.empty() ? "/" : out;
}

// The slash is part of the comparison, so with the root /r the path /r/x is under it and /r2/x is
// not.
bool under(const State& s, const std::string& path) {
  return path == s.root || path.compare(0, s.root.size() + 1, s.root + "/") == 0;
}

// Numbers regular files in the order the walk meets them. lstat() does not follow symbolic links,
// so these, like sockets and other special files, stay out of the snapshot.
void take(const std::string& dir, Snapshot* snap, int* inodes) {
  snap->dirs.insert(dir);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      take(path, snap, inodes);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char block[65536];
      for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
      std::fclose(f);
    }
    // The further name under this number is made with __real_link, since start() holds the lock
    // that the wrapped call would ask for.
    const int inode = (*inodes)++;
    (void)__real_link(path.c_str(), (snap->keep + "/" + std::to_string(inode)).c_str());
    snap->names[path] = inode;
    snap->contents[inode] = bytes;
  }
  closedir(d);
}

void push(State& s, Op op) {
  s.ops.push_back(std::move(op));
}

// After a successful open of `path` as `fd`, with `created` when the open made it.
void opened(int fd, const char* name, bool created, bool isdir) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  const std::string path = absolute(name);
  if (!s.on || !under(s, path)) return;
  Open o{path, -1};
  if (!isdir) {
    auto it = s.names.find(path);
    if (created || it == s.names.end()) {
      // The link in `keep` is made right away, so that the file outlives a later unlink() by the
      // run and lay() can still link to it.
      o.inode = s.inodes++;
      (void)__real_link(path.c_str(), (s.before.keep + "/" + std::to_string(o.inode)).c_str());
      s.names[path] = o.inode;
      Op op;
      op.kind = Op::kCreate;
      op.inode = o.inode;
      op.path = path;
      push(s, op);
    } else {
      o.inode = it->second;
    }
  }
  s.open[fd] = o;
}

// Call it with the lock held and drop the pointer before releasing it, as a close() in another
// thread erases the entry.
const Open* recorded(State& s, int fd) {
  if (!s.on) return nullptr;
  auto it = s.open.find(fd);
  return it == s.open.end() ? nullptr : &it->second;
}

// Serves both wrappers of open. glibc's fortified headers may call __open_2 when no mode is given;
// it takes none, hence `withmode`.
int openfile(const char* path, int flags, mode_t mode, bool withmode) {
  struct stat st;
  // Asked before the call, since afterwards a new file and one that was there look alike.
  const bool existed = lstat(path, &st) == 0;
  const int fd = withmode ? __real_open(path, flags, mode) : __real___open_2(path, flags);
  if (fd >= 0) {
    // The bookkeeping makes system calls of its own, so errno is put back to what the real call
    // left.
    const int keep = errno;
    struct stat now;
    const bool isdir = fstat(fd, &now) == 0 && S_ISDIR(now.st_mode);
    if (isdir || S_ISREG(now.st_mode)) opened(fd, path, (flags & O_CREAT) && !existed, isdir);
    errno = keep;
  }
  return fd;
}

}  // namespace

void start(const std::string& root, const std::string& keep) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.root = absolute(root.c_str());
  s.before = Snapshot();
  s.before.keep = keep;
  s.ops.clear();
  s.open.clear();
  s.inodes = 0;
  // The snapshot is complete before `on` is set. Descriptors opened earlier are not in `open`, and
  // writes through them go unrecorded, so a run has to open its files after this call.
  take(s.root, &s.before, &s.inodes);
  s.names = s.before.names;
  s.on = true;
}

void stop(Snapshot* before, std::vector<Op>* ops) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.on = false;
  s.open.clear();
  *before = std::move(s.before);
  *ops = std::move(s.ops);
}

std::string describe(const Op& op, const std::string& root) {
  auto shown = [&](const std::string& p) {
    return p.compare(0, root.size() + 1, root + "/") == 0 ? p.substr(root.size() + 1) : p;
  };
  const std::string at = " at " + std::to_string(op.offset);
  switch (op.kind) {
    case Op::kWrite:
      return "write " + shown(op.path) + at + ", " + std::to_string(op.data.size()) + " bytes";
    case Op::kTruncate:
      return "size of " + shown(op.path) + " set to " + std::to_string(op.offset);
    case Op::kSync:
      return "flush " + shown(op.path);
    case Op::kDirSync:
      return "flush directory " + shown(op.path);
    case Op::kCreate:
      return "create " + shown(op.path);
    case Op::kRename:
      return "rename " + shown(op.path) + " to " + shown(op.to);
    case Op::kLink:
      return "link " + shown(op.path) + " as " + shown(op.to);
    case Op::kUnlink:
      return "remove " + shown(op.path);
    case Op::kMkdir:
      return "make directory " + shown(op.path);
  }
  return "?";
}

}  // namespace recorder

using recorder::Op;
using recorder::state;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return recorder::openfile(path, flags, mode, true);
}

int __wrap___open_2(const char* path, int flags) {
  return recorder::openfile(path, flags, 0, false);
}

int __wrap_close(int fd) {
  {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // The entry goes before the real close: after that, another thread's open() may be given the
    // same number, and erasing then would drop the new entry.
    s.open.erase(fd);
  }
  return __real_close(fd);
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t n, off_t offset) {
  auto& s = state();
  struct stat st;
  // The size has to be read before the write, as isappend() later compares the write's end with
  // it.
  const bool sized = fstat(fd, &st) == 0;
  const ssize_t w = __real_pwrite(fd, data, n, offset);
  if (w <= 0) return w;
  const int keep = errno;
  std::lock_guard<std::mutex> hold(s.lock);
  if (const recorder::Open* o = recorder::recorded(s, fd); o && o->inode >= 0) {
    std::uint64_t size = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    const char* p = static_cast<const char*>(data);
    // Only the `w` bytes really written are recorded, cut at multiples of kBlock: 200 bytes at
    // 4000 in a file of 4000 become 96 bytes at 4000 and 104 at 4096, with old sizes 4000 and
    // 4096, so both pieces count as appends.
    for (std::uint64_t at = static_cast<std::uint64_t>(offset), end = at + w; at < end;) {
      const std::uint64_t stop = std::min(end, (at / recorder::kBlock + 1) * recorder::kBlock);
      Op op;
      op.kind = Op::kWrite;
      op.inode = o->inode;
      op.path = o->path;
      op.offset = at;
      op.oldsize = size;
      op.data.assign(p + (at - offset), stop - at);
      recorder::push(s, op);
      size = std::max(size, stop);
      at = stop;
    }
  }
  errno = keep;
  return w;
}

int __wrap_ftruncate(int fd, off_t length) {
  const int r = __real_ftruncate(fd, length);
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (const recorder::Open* o = recorder::recorded(s, fd); r == 0 && o && o->inode >= 0) {
    Op op;
    op.kind = Op::kTruncate;
    op.inode = o->inode;
    op.path = o->path;
    op.offset = static_cast<std::uint64_t>(length);
    recorder::push(s, op);
  }
  return r;
}

namespace {
// Called only after a flush that succeeded, as a failed one gives no promise that anything is on
// disk. Inode -1 marks a directory, whose path pending() compares with the parent of a changed
// name.
void synced(int fd) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (const recorder::Open* o = recorder::recorded(s, fd)) {
    Op op;
    op.kind = o->inode >= 0 ? Op::kSync : Op::kDirSync;
    op.inode = o->inode;
    op.path = o->path;
    recorder::push(s, op);
  }
}

// A change of names under the root, after the call made it.
void named(Op::Kind kind, const char* from, const char* to) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.on) return;
  Op op;
  op.kind = kind;
  op.path = recorder::absolute(from);
  if (to) op.to = recorder::absolute(to);
  // One end under the root is enough: a file renamed out of it must vanish from the images, and
  // does, since replay() finds its new parent among no recorded directories.
  if (!recorder::under(s, op.path) && !(to && recorder::under(s, op.to))) return;
  auto it = s.names.find(op.path);
  op.inode = it == s.names.end() ? -1 : it->second;
  switch (kind) {
    case Op::kRename:
      if (op.inode < 0) return;  // a directory, or a file from elsewhere: not modelled
      s.names.erase(op.path);
      s.names[op.to] = op.inode;
      break;
    case Op::kLink:
      if (op.inode < 0) return;
      s.names[op.to] = op.inode;
      break;
    case Op::kUnlink:
      if (op.inode < 0) return;
      // With the name gone, a file made later at this path gets a new number, by which replay()
      // tells the two apart. Descriptors still open keep the old one.
      s.names.erase(op.path);
      break;
    default:
      break;
  }
  recorder::push(s, op);
}
}  // namespace

int __wrap_fdatasync(int fd) {
  const int r = __real_fdatasync(fd);
  if (r == 0) synced(fd);
  return r;
}

int __wrap_fsync(int fd) {
  const int r = __real_fsync(fd);
  if (r == 0) synced(fd);
  return r;
}

int __wrap_rename(const char* from, const char* to) {
  const int r = __real_rename(from, to);
  if (r == 0) named(Op::kRename, from, to);
  return r;
}

int __wrap_link(const char* from, const char* to) {
  const int r = __real_link(from, to);
  if (r == 0) named(Op::kLink, from, to);
  return r;
}

int __wrap_unlink(const char* path) {
  const int r = __real_unlink(path);
  if (r == 0) named(Op::kUnlink, path, nullptr);
  return r;
}

int __wrap_mkdir(const char* path, mode_t mode) {
  const int r = __real_mkdir(path, mode);
  // A directory gets no number in `names`, so replay() goes by the path of this operation alone
  // and adds it to the image's directories.
  if (r == 0) named(Op::kMkdir, path, nullptr);
  return r;
}

}  // extern "C"
