/*
 * Turns a recorded run into the distinct directory contents that a power cut could leave, and puts
 * one of them on disk for a test. For each count of finished operations, images() asks pending()
 * which of them were not yet durable, gives every operation a fate (kept, lost or zeroed) and has
 * replay() rebuild names and bytes from the snapshot; key() then weeds out contents already seen.
 * The fates are indexed like the operations, so both lists must have the same length. lay() comes
 * afterwards and relies on the files that the recorder kept linked by inode number.
 */
#include "tests/support/crash_images.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unordered_map>

namespace crashimages {
namespace {

using recorder::Op;

// What became of one operation in an image.
enum Fate : char { kKeep, kLose, kZeros };
using Fates = std::vector<Fate>;

bool isflush(const Op& op) {
  return op.kind == Op::kSync || op.kind == Op::kDirSync;
}

bool isname(const Op& op) {
  return op.kind == Op::kCreate || op.kind == Op::kRename || op.kind == Op::kLink ||
         op.kind == Op::kUnlink || op.kind == Op::kMkdir;
}

// A write that straddles the old end is an append too: with an old size of 24, 16 bytes at 20
// reach 36 and append, while 16 bytes at 8 end at 24 and only overwrite.
bool isappend(const Op& op) {
  return op.kind == Op::kWrite && op.offset + op.data.size() > op.oldsize;
}

std::string parent(const std::string& path) {
  return path.substr(0, path.find_last_of('/'));
}

// The directories whose entries `op` changes.
std::vector<std::string> dirsof(const Op& op) {
  switch (op.kind) {
    case Op::kRename:
      return {parent(op.path), parent(op.to)};
    case Op::kLink:
      return {parent(op.to)};
    default:
      return {parent(op.path)};
  }
}

// Takes away the name that `op` renames or removes, where it still names the file `op` saw
// there: a lost earlier operation may have left another file under it, or none.
void dropname(const Op& op, std::map<std::string, int>* names) {
  if (auto it = names->find(op.path); it != names->end() && it->second == op.inode)
    names->erase(it);
}

// Names and bytes are kept apart by inode, so a write is applied to `contents` even when the name
// of its file was lost, and reaches the image only if some name still leads to it.
Image replay(const recorder::Snapshot& before, const std::vector<Op>& ops, std::size_t done,
             const Fates& fates) {
  std::map<std::string, int> names = before.names;
  std::map<int, std::string> contents = before.contents;
  Image image;
  image.dirs = before.dirs;
  for (std::size_t i = 0; i < done; ++i) {
    const Op& op = ops[i];
    if (fates[i] == kLose) continue;
    std::string& bytes = contents[op.inode];
    switch (op.kind) {
      case Op::kWrite: {
        const std::uint64_t end = op.offset + op.data.size();
        if (bytes.size() < end) bytes.resize(end, '\0');
        if (fates[i] == kZeros) {
          // Only bytes past the old size become zeros: with an old size of 24, 16 bytes at 20
          // leave 20 to 23 as they were and zero 24 to 35.
          const std::uint64_t from = std::max(op.offset, op.oldsize);
          if (from < end) std::fill(bytes.begin() + from, bytes.begin() + end, '\0');
        } else {
          bytes.replace(op.offset, op.data.size(), op.data);
        }
        break;
      }
      case Op::kTruncate:
        bytes.resize(op.offset, '\0');
        break;
      case Op::kCreate:
        names[op.path] = op.inode;
        break;
      case Op::kRename:
        dropname(op, &names);
        names[op.to] = op.inode;
        break;
      case Op::kLink:
        names[op.to] = op.inode;
        break;
      case Op::kUnlink:
        dropname(op, &names);
        break;
      case Op::kMkdir:
        image.dirs.insert(op.path);
        break;
      case Op::kSync:
      case Op::kDirSync:
        break;
    }
  }
  // A file whose directory did not survive cannot be reached, so it is left out, as is one that
  // the run renamed to a place outside the recorded root.
  for (const auto& [path, inode] : names)
    if (image.dirs.count(parent(path))) {
      image.files[path] = contents[inode];
      image.inodes[path] = inode;
    }
  return image;
}

// The operations before `done` that a power loss may lose in `model`, each with whether it
// is a write (as opposed to a name or size).
struct Pending {
  std::vector<std::size_t> writes, others;
};

Pending pending(const std::vector<Op>& ops, std::size_t done, Model model) {
  Pending p;
  if (model == Model::kExt4Ordered) {
    // Any flush, of a file or a directory, settles all that came before it in this model, so only
    // what follows the last one within `done` is at risk.
    std::size_t from = 0;
    for (std::size_t i = 0; i < done; ++i)
      if (isflush(ops[i])) from = i + 1;
    for (std::size_t i = from; i < done; ++i) {
      if (ops[i].kind == Op::kWrite)
        p.writes.push_back(i);
      else if (!isflush(ops[i]))
        p.others.push_back(i);
    }
    return p;
  }
  for (std::size_t i = 0; i < done; ++i) {
    const Op& op = ops[i];
    if (isflush(op)) continue;
    bool durable = true;
    if (isname(op)) {
      for (const std::string& dir : dirsof(op)) {
        bool flushed = false;
        for (std::size_t j = i + 1; j < done && !flushed; ++j)
          flushed = ops[j].kind == Op::kDirSync && ops[j].path == dir;
        durable = durable && flushed;
      }
    } else {
      durable = false;
      // A write or size change needs a later flush of the same inode, not of the same path, so a
      // rename in between does not matter.
      for (std::size_t j = i + 1; j < done && !durable; ++j)
        durable = ops[j].kind == Op::kSync && ops[j].inode == op.inode;
    }
    if (durable) continue;
    (op.kind == Op::kWrite ? p.writes : p.others).push_back(i);
  }
  return p;
}

// Each path ends in a NUL, which no path can contain, and each file's length precedes its bytes,
// so two different images cannot run together into one key.
std::string key(const Image& image) {
  std::string k;
  for (const std::string& d : image.dirs) k += "d" + d + '\0';
  for (const auto& [path, bytes] : image.files)
    k += "f" + path + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  return k;
}

// Losing write `w` in ext4: with an append, every later append to the same file goes too, as
// appends persist as a prefix.
void loseext4(const std::vector<Op>& ops, const Pending& p, std::size_t w, Fates* fates) {
  (*fates)[w] = kLose;
  if (!isappend(ops[w])) return;
  for (std::size_t i : p.writes)
    if (i > w && isappend(ops[i]) && ops[i].inode == ops[w].inode) (*fates)[i] = kLose;
}

}  // namespace

std::vector<Image> images(const recorder::Snapshot& before, const std::vector<Op>& ops, Model model,
                          std::size_t most, const std::string& root) {
  constexpr int kRandomMixes = 6;
  std::vector<Image> out;
  std::unordered_map<std::size_t, std::size_t> seen;  // hash of content -> index in out
  // Replays one choice of fates and keeps the image if its content is new. `how` stays that of the
  // first route to a content, while `ended` is also taken over from later routes, as long as the
  // list is not full.
  auto offer = [&](std::size_t done, const Fates& fates, const std::string& what) {
    if (out.size() >= most) return;
    Image image = replay(before, ops, done, fates);
    const std::size_t h = std::hash<std::string>()(key(image));
    const bool ended = done == ops.size();
    if (auto it = seen.find(h); it != seen.end()) {
      out[it->second].ended = out[it->second].ended || ended;
      return;
    }
    image.ended = ended;
    image.how = (done == 0 ? std::string("before the first operation")
                           : "after operation " + std::to_string(done) + " (" +
                                 recorder::describe(ops[done - 1], root) + ")") +
                ": " + what;
    seen[h] = out.size();
    out.push_back(std::move(image));
  };
  const auto shown = [&](std::size_t i) { return recorder::describe(ops[i], root); };

  // The images that each operation's own losses give, then the random mixes.
  for (std::size_t done = ops.size() + 1; done-- > 0;) {
    const Pending p = pending(ops, done, model);
    const Fates kept(ops.size(), kKeep);
    offer(done, kept, "all kept");
    Fates lost = kept;
    for (std::size_t i : p.writes) lost[i] = kLose;
    for (std::size_t i : p.others) lost[i] = kLose;
    offer(done, lost, "all unflushed lost");
    if (model == Model::kPosix) {
      Fates zeros = kept;
      for (std::size_t i : p.writes)
        if (isappend(ops[i])) zeros[i] = kZeros;
      offer(done, zeros, "every unflushed append as zeros");
    }
    for (std::size_t w : p.writes) {
      Fates f = kept;
      if (model == Model::kExt4Ordered) {
        loseext4(ops, p, w, &f);
      } else {
        f[w] = kLose;
      }
      offer(done, f, "lost: " + shown(w));
      if (model == Model::kPosix && isappend(ops[w])) {
        f = kept;
        f[w] = kZeros;
        offer(done, f, "as zeros: " + shown(w));
      }
    }
    for (std::size_t at = 0; at < p.others.size(); ++at) {
      Fates f = kept;
      // Names and sizes persist in order on ext4: losing one loses those after it.
      const std::size_t last = model == Model::kExt4Ordered ? p.others.size() : at + 1;
      for (std::size_t i = at; i < last; ++i) f[p.others[i]] = kLose;
      offer(done, f, "lost: " + shown(p.others[at]) + (last > at + 1 ? " and what followed" : ""));
    }
  }
  for (std::size_t done = ops.size() + 1; done-- > 0;) {
    const Pending p = pending(ops, done, model);
    if (p.writes.empty() && p.others.empty()) continue;
    for (int mix = 0; mix < kRandomMixes; ++mix) {
      // The seed depends only on the moment, the mix and the model, so a failing mix comes back in
      // the next run: moment 2, mix 3 and POSIX, which counts as 1, give 262 + 21 + 1 = 284.
      std::mt19937 random(static_cast<unsigned>(done * 131 + mix * 7 + int(model)));
      Fates f(ops.size(), kKeep);
      if (model == Model::kExt4Ordered) {
        std::map<int, std::size_t> cut;  // inode -> how many of its pending appends persist
        std::map<int, std::size_t> appends;
        for (std::size_t i : p.writes)
          if (isappend(ops[i])) ++appends[ops[i].inode];
        for (const auto& [inode, n] : appends) cut[inode] = random() % (n + 1);
        for (std::size_t i : p.writes) {
          if (!isappend(ops[i])) {
            if (random() % 2) f[i] = kLose;
          } else if (cut[ops[i].inode] > 0) {
            // The count is used up in write order, so the survivors form a prefix: with three
            // appends and a cut of 1, the first stays and the other two go.
            --cut[ops[i].inode];
          } else {
            f[i] = kLose;
          }
        }
        const std::size_t keep = random() % (p.others.size() + 1);
        for (std::size_t at = keep; at < p.others.size(); ++at) f[p.others[at]] = kLose;
      } else {
        for (std::size_t i : p.writes) {
          const unsigned r = random() % 4;
          // An overwrite is kept or lost with even odds; an append is kept half the time and
          // otherwise lost or zeroed, a quarter each.
          f[i] = r < 2 ? kKeep : r == 3 && isappend(ops[i]) ? kZeros : kLose;
        }
        for (std::size_t i : p.others) f[i] = random() % 2 ? kKeep : kLose;
      }
      offer(done, f, "random mix " + std::to_string(mix));
    }
  }
  return out;
}

void lay(const Image& image, const std::string& root, const std::string& keep) {
  namespace fs = std::filesystem;
  auto kept = [&](const std::string& path) {
    return keep + "/" + std::to_string(image.inodes.at(path));
  };
  std::vector<fs::path> gone;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string path = e.path().string();
    if (e.is_directory()) {
      if (!image.dirs.count(path)) gone.push_back(e.path());
      continue;
    }
    std::error_code same;
    // A file at a wanted path but of another inode must go too, so that the link made below can
    // restore its identity. An error in the comparison counts as a difference.
    if (!image.files.count(path) || !fs::equivalent(path, kept(path), same))
      gone.push_back(e.path());
  }
  for (const fs::path& p : gone) fs::remove_all(p);
  for (const std::string& d : image.dirs) fs::create_directories(d);
  for (const auto& [path, bytes] : image.files) {
    if (!fs::exists(path)) fs::create_hard_link(kept(path), path);
    // Mode "r+b" rewrites the file in place, where a new file would have another identity. The
    // name under `keep` is the same file and changes with it, so each call writes all the bytes
    // anew, and resize_file() cuts off the tail of a longer earlier image.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) continue;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    fs::resize_file(path, bytes.size());
  }
}

}  // namespace crashimages
