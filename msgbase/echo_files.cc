#include "msgbase/echo_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "msgbase/fault_point.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

namespace {

// A file made here gets its directory entry flushed at once: a line flushed into a file whose
// name a power loss then takes away would be lost all the same.
Status openlocked(const std::string& path, int timeout_ms, platform::File* f) {
  const bool made = !platform::pathexists(path);
  Status s = platform::openregular(path, platform::File::Mode::kCreate, f);
  if (s.ok() && made) s = platform::syncdirectory(platform::parentdirectory(path));
  if (s.ok()) s = f->lockfirstbyte(timeout_ms);
  return s;
}

constexpr std::uint64_t kMostText = 1 << 20;

// A power loss may keep an append's new size with zeros for its data. No line of these text
// files holds a NUL, so a run of them at the end is such an append, and it is cut off before
// anything is added: a line glued onto NULs is one a tosser cannot read. `size` is the file's
// size, and then its sound size; `last` gets the last byte kept, or a line end when none is.
Status cutzeros(platform::File* f, std::uint64_t* size, char* last) {
  const std::uint64_t was = *size;
  *last = '\n';
  char block[4096];
  while (*size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof block));
    Status s = f->readat(*size - n, block, n);
    if (!s.ok()) return s;
    std::size_t kept = n;
    while (kept > 0 && block[kept - 1] == '\0') --kept;
    *size -= n - kept;
    if (kept > 0) {
      *last = block[kept - 1];
      break;
    }
  }
  return *size == was ? Status() : f->truncate(*size);
}

// Reads the whole of a text file that is at most kMostText bytes; `*text` stays empty and
// `*whole` false for a larger one.
Status readtext(const platform::File& f, std::uint64_t size, std::string* text, bool* whole) {
  *whole = size <= kMostText;
  text->clear();
  if (!*whole) return Status();
  text->resize(size);
  return f.readat(0, text->data(), text->size());
}

// The text of a file of `size` bytes as readtext() reads it, with the zeros at its end cut off
// as cutzeros() cuts them; a file within kMostText is read once for both.
Status readsound(platform::File* f, std::uint64_t* size, std::string* text, bool* whole) {
  char last = 0;
  Status s = *size > kMostText ? cutzeros(f, size, &last) : Status();
  if (s.ok()) s = readtext(*f, *size, text, whole);
  if (!s.ok() || !*whole) return s;
  const std::size_t kept = text->find_last_not_of('\0') + 1;  // 0 when all are zeros
  if (kept == text->size()) return Status();
  text->resize(kept);
  *size = kept;
  return f->truncate(kept);
}

// Where the line `line` (with its line end) stands in `text` at the start of a line, at or
// after `from`; npos when nowhere.
std::size_t findline(const std::string& text, const std::string& line, std::size_t from = 0) {
  for (std::size_t at = text.find(line, from); at != std::string::npos;
       at = text.find(line, at + 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string::npos;
}

// Appends `line` at `size`, the end of the file, and puts it on disk unless `flush` is false;
// a line written in part is taken back. The write's own failure is what is reported, whether
// or not that succeeds.
Status appendline(platform::File* f, std::uint64_t size, const std::string& line,
                  bool flush = true) {
  Status s = f->writeat(size, line.data(), line.size());
  if (s.ok() && flush) s = f->sync();
  if (!s.ok()) (void)f->truncate(size);
  return s;
}

}  // namespace

Status nextserial(const std::string& path, std::uint32_t now, int timeout_ms,
                  const std::function<Status(std::uint32_t* last)>& rebuild, std::uint32_t* serial,
                  platform::File* written) {
  platform::File& f = *written;
  Status s = openlocked(path, timeout_ms, &f);
  char text[16] = {};
  std::size_t got = 0;
  if (s.ok()) s = f.readsome(0, text, sizeof text - 1, &got);
  if (!s.ok()) return s;
  unsigned long last = 0;
  // A file of NULs is a new one whose first write a power loss kept only as its size, before
  // any message carried that serial: it is rebuilt as a missing one is.
  if (std::all_of(text, text + got, [](char c) { return c == '\0'; })) got = 0;
  if (got > 0) {
    char* end = nullptr;
    last = std::strtoul(text, &end, 16);
    if (end != text + 8 || *end != '\n') return Status::failure(path, "not a serial file");
  } else {
    std::uint32_t rebuilt = 0;
    if (s = rebuild(&rebuilt); !s.ok()) return s;
    last = rebuilt;
  }
  std::uint32_t next = now;
  if (last + 1 > next && last != 0xffffffff) next = static_cast<std::uint32_t>(last + 1);
  char line[16];
  std::snprintf(line, sizeof line, "%08lx\n", static_cast<unsigned long>(next));
  // The caller flushes the file before any message can carry the serial: after a machine
  // failure a serial file fallen back to an older value would hand out a MSGID again once
  // postings outran the clock. Another process may take the next serial meanwhile; its own
  // flush puts a later one on disk.
  s = f.writeat(0, line, 9);
  f.unlockfirstbyte();
  if (s.ok()) *serial = next;
  return s;
}

// Point 6 of the list in msgbase/conference_base.h.
// The line is flushed, here or by the caller: a machine that fails after utiimprt has said
// the message is posted must not lose the tosser's news of it while the message itself
// survives. Telling a retry from a first try needs no flush: a killed process's writes are in
// the file all the same. They need not be on disk, though: a killed run leaves its line to the
// caller's flush, so a retry that finds the line flushes it. After a power loss the mark may
// not have reached the disk while the line did, or the other way round, so a line that is not
// at the mark is looked for in the whole file.
Status announce(const std::string& path, const std::string& base, std::uint32_t number,
                int timeout_ms, const std::uint64_t* tried,
                const std::function<void(std::uint64_t at)>& starting, platform::File* unsynced) {
  platform::File own;
  platform::File& f = unsynced ? *unsynced : own;
  std::uint64_t size = 0;
  char last = '\n';
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  if (s.ok()) s = cutzeros(&f, &size, &last);
  if (!s.ok()) return s;
  std::string line = base + " " + std::to_string(number) + "\n";
  if (tried) {
    bool found = false;
    if (*tried <= size && line.size() <= size - *tried) {
      std::string there(line.size(), '\0');
      s = f.readat(*tried, there.data(), there.size());
      found = s.ok() && there == line;
    }
    std::string text;
    bool whole = false;
    if (s.ok() && !found) s = readtext(f, size, &text, &whole);
    if (s.ok() && !found) found = findline(text, line) != std::string::npos;
    if (s.ok() && found && !unsynced) s = f.sync();
    if (!s.ok() || found) return s;
  }
  // A last line cut short (by someone else, or a power loss) gets its end first.
  if (last != '\n') line = "\n" + line;
  starting(size);
  faultpoint("marked");
  s = appendline(&f, size, line, unsynced == nullptr);
  faultpoint("line");
  return s;
}

Status unannounce(const std::string& path, const std::string& base, std::uint32_t number,
                  int timeout_ms) {
  if (!platform::pathexists(path)) return Status();
  platform::File f;
  std::uint64_t size = 0;
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  std::string text;
  bool whole = false;
  if (s.ok()) s = readtext(f, size, &text, &whole);
  if (!s.ok()) return s;
  const std::string line = base + " " + std::to_string(number) + "\n";
  const std::size_t first = findline(text, line);
  if (first == std::string::npos) return Status();
  std::string kept = text.substr(0, first);
  for (std::size_t at = first; at != std::string::npos;) {
    const std::size_t next = findline(text, line, at + line.size());
    kept.append(text, at + line.size(),
                (next == std::string::npos ? text.size() : next) - at - line.size());
    at = next;
  }
  // Only the part from the first such line on is written again.
  s = f.writeat(first, kept.data() + first, kept.size() - first);
  if (s.ok()) s = f.truncate(kept.size());
  if (s.ok()) s = f.sync();
  return s;
}

Status logtoss(const std::string& path, const std::string& tag, int timeout_ms) {
  // A tosser that has read the log empties or removes it; until then each tag stands once.
  return addline(path, tag, timeout_ms);
}

Status addline(const std::string& path, const std::string& line, int timeout_ms,
               platform::File* unsynced) {
  platform::File own;
  platform::File& f = unsynced ? *unsynced : own;
  std::uint64_t size = 0;
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  std::string text;
  bool whole = false;
  if (s.ok()) s = readsound(&f, &size, &text, &whole);
  if (s.ok() && !whole) s = Status::failure(path, "larger than 1 MiB");
  if (s.ok() && ("\n" + text).find("\n" + line + "\n") == std::string::npos) {
    // A last line without its line end (written by someone else) gets one first.
    const std::string add = (size > 0 && text.back() != '\n' ? "\n" : "") + line + "\n";
    s = appendline(&f, size, add, unsynced == nullptr);
  }
  // A file left open only to be flushed holds no other writer of it back meanwhile.
  if (unsynced) unsynced->unlockfirstbyte();
  return s;
}

Status editlines(const std::string& path, int timeout_ms,
                 const std::function<Status(std::vector<std::string_view>* lines)>& edit) {
  if (!platform::pathexists(path)) return Status();
  platform::File f;
  std::uint64_t size = 0;
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  std::string text;
  bool whole = false;
  if (s.ok()) s = readsound(&f, &size, &text, &whole);
  if (s.ok() && !whole) s = Status::failure(path, "larger than 1 MiB");
  if (!s.ok()) return s;
  // A last line without its end is one that a kill cut short, and goes.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  const std::string_view all = text;
  for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string_view::npos; at = end + 1)
    lines.push_back(all.substr(at, end - at));
  if (s = edit(&lines); !s.ok()) return s;
  std::string kept;
  kept.reserve(text.size());
  for (std::string_view line : lines) {
    kept += line;
    kept += '\n';
  }
  if (kept == text) return Status();
  // Written over in place, the file would lose a line that moves to where a line it drops
  // stood, should the power fail before the new text is all on disk but after the cut is. So
  // the new text goes after the old first and is put on disk there, then at the start, and
  // only then is the rest cut off: at every moment each line kept is whole somewhere in the
  // file. A loss in between leaves lines twice and one garbled where the two texts meet,
  // which the next edit finds cut short or matching nothing.
  s = f.writeat(size, kept.data(), kept.size());
  if (s.ok()) s = f.sync();
  if (s.ok()) s = f.writeat(0, kept.data(), kept.size());
  if (s.ok()) s = f.sync();
  if (s.ok()) s = f.truncate(kept.size());
  if (s.ok()) s = f.sync();
  return s;
}

}  // namespace msgbase
