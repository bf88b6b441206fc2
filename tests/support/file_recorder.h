// A record of what one run of our programs asks of the file system under one directory: every
// write with its offset and bytes, size change, flush, creation, rename, link, removal and
// directory flush, in order, starting from a snapshot of the files before the run. The crash
// images of a power loss are built from it (crash_images.h).
//
// The calls are caught at the link: a program linked with file_recorder.cmake's options has its
// calls of open(), pwrite(), fdatasync() and the rest go through the recorder first, which
// passes them on to the C library unchanged. Only a test program is linked so; the shipped ones
// never are.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace recorder {

/// The files and directories under a directory, each file by its inode (our own count, the
/// same file under two names having one).
struct Snapshot {
  std::map<std::string, int> names;     // path -> inode
  std::map<int, std::string> contents;  // inode -> bytes
  std::set<std::string> dirs;           // every directory, the top one included
  /// A directory outside the recorded one that holds a further name of every file the
  /// snapshot or the run had, "N" for inode N, so that crash images can be laid on the very
  /// files: what keeps a file's identity on the host, as a message's fingerprint, survives.
  std::string keep;
};

struct Op {
  enum Kind {
    kWrite,     // `data` at `offset` of `inode`; `oldsize` the file's size before it
    kTruncate,  // `inode` cut or extended to `offset`
    kSync,      // `inode`'s data and size flushed (fdatasync, fsync)
    kDirSync,   // the entries of the directory `path` flushed
    kCreate,    // `path` made, a new empty `inode`
    kRename,    // `path` renamed `to`, replacing what was there; `inode` is the file's
    kLink,      // `inode`, named `path`, given the further name `to`
    kUnlink,    // `path`, naming `inode`, removed
    kMkdir,     // the directory `path` made
  };
  Kind kind = kWrite;
  int inode = -1;
  std::string path, to;
  std::uint64_t offset = 0, oldsize = 0;
  std::string data;
};

/// Writes larger than this, and those that cross its multiples, are recorded as one write for
/// each block they touch, since a power loss may keep some blocks of one write and not others.
constexpr std::uint64_t kBlock = 4096;

/// Takes the snapshot of `root` (an absolute path) and records from now on what the calls
/// do to files under it, until stop(). `keep`, an empty directory on the same file system,
/// becomes Snapshot::keep.
void start(const std::string& root, const std::string& keep);
/// Ends the recording: the snapshot taken at start() and the operations since.
void stop(Snapshot* before, std::vector<Op>* ops);

/// The operation as a line, for failure messages: "write main.jdx at 24, 16 bytes".
std::string describe(const Op& op, const std::string& root);

}  // namespace recorder
