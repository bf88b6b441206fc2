#include "msgbase/echo_files.h"

#include <cstdio>
#include <cstdlib>

#include "msgbase/fault_point.h"
#include "platform/file.h"

namespace msgbase {

namespace {

Status openlocked(const std::string& path, int timeout_ms, platform::File* f) {
  Status s = platform::openregular(path, platform::File::Mode::kCreate, f);
  if (s.ok()) s = f->lockfirstbyte(timeout_ms);
  return s;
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
// caller's flush, so a retry that finds the line flushes it.
Status announce(const std::string& path, const std::string& base, std::uint32_t number,
                int timeout_ms, const std::uint64_t* tried,
                const std::function<void(std::uint64_t at)>& starting, platform::File* unsynced) {
  platform::File own;
  platform::File& f = unsynced ? *unsynced : own;
  std::uint64_t size = 0;
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  if (!s.ok()) return s;
  const std::string line = base + " " + std::to_string(number) + "\n";
  if (tried && *tried <= size && line.size() <= size - *tried) {
    std::string there(line.size(), '\0');
    s = f.readat(*tried, there.data(), there.size());
    if (s.ok() && there == line && !unsynced) s = f.sync();
    if (!s.ok() || there == line) return s;
  }
  starting(size);
  faultpoint("marked");
  s = appendline(&f, size, line, unsynced == nullptr);
  faultpoint("line");
  return s;
}

Status logtoss(const std::string& path, const std::string& tag, int timeout_ms) {
  platform::File f;
  std::uint64_t size = 0;
  Status s = openlocked(path, timeout_ms, &f);
  if (s.ok()) s = f.size(&size);
  if (s.ok() && size > (1 << 20)) s = Status::failure(path, "larger than 1 MiB");
  std::string text(size, '\0');
  if (s.ok()) s = f.readat(0, text.data(), text.size());
  if (!s.ok()) return s;
  // A tosser that has read the log empties or removes it; until then each tag stands once.
  if (("\n" + text).find("\n" + tag + "\n") != std::string::npos) return Status();
  // A last line without its line end (written by someone else) gets one first.
  const std::string line = (size > 0 && text.back() != '\n' ? "\n" : "") + tag + "\n";
  return appendline(&f, size, line);
}

}  // namespace msgbase
