#include "msgbase/import_identity.h"

#include <cstdio>

namespace msgbase {

namespace {

// A retry comes after the failed run, and at most a few other postings come in between;
// looking further back would make every append cost more on a busy base.
constexpr std::uint32_t kLatest = 64;

std::string hex(std::uint64_t v, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(v));
  return text;
}

// Everything of the identity but the digest, which costs a read of the whole file.
std::string fileof(const ImportFile& in) {
  return in.fileid() + " " + hex(in.size(), 1) + " ";
}

Status digestof(const std::string& path, std::uint64_t* digest) {
  ImportFile again;
  Status s = again.open(path);
  const char* data = nullptr;
  std::size_t n = 1;
  while (s.ok() && n > 0) s = again.next(&data, &n);
  if (s.ok()) *digest = again.digest();
  return s;
}

}  // namespace

// Point 7 of the list in msgbase/conference_base.h.
// A message carries the identity of the import file it came from: the digest of the file's
// bytes, its size, and the file's own name on the host (device, inode, modification time to
// the nanosecond and directory on POSIX; volume serial, file index and last-write time on
// Windows, whose file index is never reused). A retry is the same file left in place, so it
// has the same identity. Two runs that write byte-identical files (same text, same minute,
// even the same number in two directories) have files that differ in directory, device or
// inode; one run after another in one directory writes another number, and where a new file
// takes an old inode its modification time, which tavro stamps from the precise clock,
// differs too. The digest guards against a file rewritten in place with its old time put
// back. Only the latest messages are searched,
// in two reads, so an append costs the same in a base of any size; the digest is computed
// during the append's own pass over the file, and a second time only when the rest matches.
// The Squish frame and the *.MSG notes keep the identity where no tosser looks, as JAM's
// unknown subfield is: Squish past msg_length, in the frame's unused bytes, which readers and
// tossers never take as part of the message; *.MSG has no such place in a message file, so
// the area's notes, written before the file gets its number, keep it beside the message.
Status findimport(const ConferenceBase& base, const ImportFile& in, const std::string& path,
                  std::uint32_t* number) {
  *number = 0;
  Identities latest;
  Status s = base.latestidentities(kLatest, &latest);
  if (!s.ok()) return s;
  const std::string file = fileof(in);
  std::uint32_t candidate = 0;
  std::string stored;
  for (auto it = latest.rbegin(); it != latest.rend() && candidate == 0; ++it)
    if (it->second.size() == file.size() + 16 && it->second.compare(0, file.size(), file) == 0) {
      candidate = it->first;
      stored = it->second;
    }
  if (candidate == 0) return Status();
  std::uint64_t digest = 0;
  s = digestof(path, &digest);
  if (s.ok() && stored == file + hex(digest, 16)) *number = candidate;
  return s;
}

std::string identityof(const ImportFile& in) {
  return fileof(in) + hex(in.digest(), 16);
}

}  // namespace msgbase
