// What a machine that loses power during a recorded run may leave on disk, in two models of
// the file system:
//  - ext4 with ordered data: names and sizes set by truncation persist in the order they were
//    changed; everything before the last flush of any file is on disk; of a file's writes
//    since then, its appends persist as a prefix and its overwrites in any subset.
//  - POSIX, as strictly as the standard allows: each block of an unflushed write may be lost,
//    and an unflushed append may keep its size with zeros for data; a name, or a removal, is
//    lost unless its directory was flushed after it.
// At each operation of the run the images are: all kept, all lost, each single unflushed write
// lost (and, for POSIX, each append zero-filled), each single unflushed name lost, and a fixed
// number of seeded random mixes. Images of the same content are one.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/file_recorder.h"

namespace crashimages {

enum class Model { kExt4Ordered, kPosix };

struct Image {
  std::map<std::string, std::string> files;  // path -> bytes
  std::map<std::string, int> inodes;         // path -> the recorder's inode
  std::set<std::string> dirs;
  /// How it came about, for failure messages: the last operation done and what was lost.
  std::string how;
  /// Whether the run had done all its operations: it had ended, and told its caller so.
  bool ended = false;
};

/// The distinct images of a power loss during the run of `ops` from `before`, at most `most`
/// of them; `root` only shortens the paths in Image::how.
std::vector<Image> images(const recorder::Snapshot& before, const std::vector<recorder::Op>& ops,
                          Model model, std::size_t most, const std::string& root);

/// Makes the directory `root` hold exactly what `image` holds, each file being the file of
/// its inode, kept under `keep` by the recorder (Snapshot::keep).
void lay(const Image& image, const std::string& root, const std::string& keep);

}  // namespace crashimages
