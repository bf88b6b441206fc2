// Binary files reached through the host's own handles: positioned reads and writes,
// size, truncation, flush to disk, and the one-byte lock by which message bases are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

class File {
 public:
  enum class Mode {
    kRead,       // an existing file, read only
    kReadWrite,  // an existing file, read and write
    kCreate,     // read and write; created empty when missing, kept when present
    kCreateNew,  // read and write; created empty, a failure when the name exists
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// Opens `path` shareable with other processes (never an exclusive open). Opening never
  /// waits on a FIFO or device. Every mode but kRead refuses a symbolic link (on Windows any
  /// reparse point) as the last component of `path`. Failures name the path.
  Status open(const std::string& path, Mode mode);
  bool isopen() const { return handle_ != kClosed; }
  const std::string& path() const { return path_; }
  /// Closes the file; the result tells whether the host reported a failure on closing.
  Status close();

  /// Reads exactly `n` bytes at `offset`; a short read (end of file) is a failure.
  Status readat(std::uint64_t offset, void* data, std::size_t n) const;
  /// Reads up to `n` bytes at `offset`; `got` is how many arrived (0 at the end of the file).
  Status readsome(std::uint64_t offset, void* data, std::size_t n, std::size_t* got) const;
  /// Writes exactly `n` bytes at `offset`; a short write is a failure.
  Status writeat(std::uint64_t offset, const void* data, std::size_t n);
  /// Makes the `n` bytes at `data` the whole content of the file.
  Status writewhole(const void* data, std::size_t n);
  Status size(std::uint64_t* bytes) const;
  /// The size of a regular file when open() found it. Whatever was written to it since, here
  /// or by another process, is not in it: where that may have happened, ask size().
  std::uint64_t openedsize() const { return openedsize_; }
  Status truncate(std::uint64_t bytes);
  /// Puts the file's data, and its size, on disk before returning.
  Status sync();
  /// Sets the file's modification time to the present time as the host's precise realtime
  /// clock reads it, to the nanosecond where the host counts them, instead of the file
  /// system's own clock, which may move on only every few milliseconds.
  Status setmodifiednow();
  /// Whether the open file is a regular file (not a directory, FIFO or device), as open()
  /// found it.
  bool isregular() const { return regular_; }
  /// Names the open file itself rather than its path, as printable text: its device, inode,
  /// modification time to the nanosecond and the inode of the directory it was opened in on
  /// POSIX; its volume serial, file index and last-write time on Windows, whose file index
  /// is never given to another file. Another file at the same path or in another directory,
  /// or this one rewritten, gets another name.
  Status identity(std::string* id) const;
  /// Names the open file by what stays with it through a power loss, as printable text: its
  /// device, inode, the inode of its directory and its birth time on POSIX (its modification
  /// time where the host keeps no birth time, as a rename moves the change time on); its volume
  /// serial, file index and creation time on Windows. Unlike identity(), the name leaves out the
  /// modification time wherever there is a birth time, as a file's data may reach the disk
  /// without it. `born` gets the birth time in seconds since 1970, or -1 where the host keeps
  /// none.
  Status durableidentity(std::string* id, std::int64_t* born) const;

  /// Whether the open file is still the file its path names: `same` is false where another
  /// file has taken the name since open(), as a packer's rename of a new file over it does, or
  /// where the name is gone.
  Status stillnamed(bool* same) const;

  /// Locks the first byte of the file for writing, trying again until `timeout_ms` have
  /// passed, or until a request to stop that this program caught (stopsignal()) has come.
  /// Other processes that honour the same lock wait or fail; the lock goes with close() or
  /// unlockfirstbyte().
  Status lockfirstbyte(int timeout_ms);
  void unlockfirstbyte();
  /// Locks the first byte for reading, as lockfirstbyte() does for writing: any number of
  /// readers may hold it at once, and it waits for, and holds off, a writer's lock. The file
  /// may be open for reading only.
  Status lockfirstbyteshared(int timeout_ms);
  /// The same for the `length` bytes at `start`, or with `length` 0 for the whole file, as far
  /// as it may ever grow.
  enum class Lock { kExclusive, kShared };
  Status lockbytes(std::uint64_t start, std::uint64_t length, int timeout_ms,
                   Lock kind = Lock::kExclusive);
  void unlockbytes(std::uint64_t start, std::uint64_t length);
  /// Locks the `length` bytes at `start` (0: the whole file) for writing as the message-base
  /// programs of this host lock a range: on Linux and Windows the bytes, as lockbytes() does;
  /// on the BSDs and macOS, where those programs take flock() on the whole file for any range,
  /// the whole file that way.
  Status lockregion(std::uint64_t start, std::uint64_t length, int timeout_ms);
  void unlockregion(std::uint64_t start, std::uint64_t length);
  /// Opens the regular file `path` for reading and writing, creating it if missing, for this
  /// process alone, as those programs hold a file that no one else may use meanwhile, waiting
  /// at most `timeout_ms` for another that holds it: without sharing on Windows, where an open
  /// fails while another has the file so; on POSIX with lockregion() on the whole file.
  Status openalone(const std::string& path, int timeout_ms);

 private:
  friend Status syncall(std::initializer_list<File*> files);
  // Windows: opens shared with every other handle, or else `alone`, then waiting
  // `timeout_ms` for another's hold.
  Status openhandle(const std::string& path, Mode mode, bool alone, int timeout_ms);
  // Asks the host to start writing the file's changed data to disk, without waiting.
  void startwriting();

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  std::string path_;
  bool regular_ = false;
  std::uint64_t openedsize_ = 0;
};

/// Opens `path` as File::open() does and refuses what is not a regular file (a directory, a
/// FIFO, a device) with "PATH: not a regular file", leaving `file` closed then.
Status openregular(const std::string& path, File::Mode mode, File* file);

/// Reads the whole of the regular file `path` into `text`; a file larger than `limit` bytes is
/// refused with "PATH: larger than ...", which names the limit in MiB.
Status readsmallfile(const std::string& path, std::uint64_t limit, std::string* text);

/// Puts the data and size of every open file of `files` on disk, as File::sync() does for
/// each, having first asked the host to start writing all of them: one file's flush then
/// finds the others' writes under way, or done, instead of starting them one after another.
/// Closed files and null pointers are passed by. Every file is flushed even when one fails; the
/// first failure is returned.
Status syncall(std::initializer_list<File*> files);

/// Deletes the file `path`; a missing file is not an error.
Status removefile(const std::string& path);

/// Creates and opens a new file beside `finalname` under the name `finalname` + "." + a
/// unique part + ".tmp", which `temp` receives. The creation is exclusive and never goes
/// through a symbolic link; a name that is taken is passed by for a fresh unique part. A
/// failure names the directory and `finalname`'s last component.
Status createtemporary(const std::string& finalname, File* file, std::string* temp);

/// Removes every file that createtemporary() can have made for any of `finalnames`, which
/// lie in one directory; the directory is listed once. Only for a caller that knows that no
/// live writer can be using them.
Status remove_temporaries(const std::vector<std::string>& finalnames);

/// Renames `from` to `to` in one step, replacing an existing `to`.
Status replacefile(const std::string& from, const std::string& to);

/// Puts the directory entry changes of `dir` (creations, renames) on disk, where the host needs it.
Status syncdirectory(const std::string& dir);

/// The characters that end a directory's name in a path: "/" on POSIX, "\\/" on Windows.
extern const char kPathSeparators[];

/// How FidoNet software names the host's family in its configuration files: "UNIX" on
/// POSIX, "WIN" on Windows.
extern const char kHostFamily[];

/// Whether `path` names its place without reference to the current directory.
bool isabsolutepath(const std::string& path);

/// `path` spelt absolutely: taken from the current directory when relative, with "." and
/// empty components dropped and each ".." taking away the component before it. Links are
/// not followed, so the result is the spelling a sysop would write, not the file's real path.
Status fullpath(const std::string& path, std::string* full);

/// Whether anything (a file, a directory, ...) is at `path`.
bool pathexists(const std::string& path);

/// Whether `path` holds nothing to read: nothing is there (or it cannot be looked at), or an
/// empty regular file is; in one look at the path.
bool holdsnothing(const std::string& path);

/// Whether `path` itself is a symbolic link (on Windows a reparse point).
bool issymboliclink(const std::string& path);

/// Creates the directory `path` and any of its parents that are missing.
Status makedirectories(const std::string& path);

}  // namespace platform
