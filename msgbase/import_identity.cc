#include "msgbase/import_identity.h"

#include <algorithm>
#include <cstdio>

#include "msgbase/digest.h"

namespace msgbase {

namespace {

// How far from the number its posting took a retry looks for its message: a packer that
// renumbers moves it down by the messages it took out before it, and in a *.MSG area a
// tosser may have taken the number first, so the message got one of the next few.
constexpr std::uint32_t kBelow = 1024, kAbove = 8;

std::string hex(std::uint64_t v, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(v));
  return text;
}

// Everything of the identity but the digest, which costs a read of the whole file.
std::string fileof(const ImportFile& in) {
  return in.fileid() + " " + hex(in.size(), 1) + " ";
}

std::uint64_t digestof(const std::string& text) {
  Digest d;
  d.add(text.data(), text.size());
  return d.value();
}

// What no tosser or packer changes of a message, as every format shows it: the names, the
// subject and the minute it was written.
std::uint64_t namesof(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& minute) {
  return digestof(from + '\0' + to + '\0' + subject + '\0' + minute);
}

std::string minuteof(const platform::WallClock& w) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", w.year, w.month, w.day, w.hour,
                w.minute);
  return text;
}

// How surely message `number` of `base` is the one that `p` recorded: not at all; by the
// names, subject and minute alone; or by its MSGID too.
enum class Match { kNo, kNames, kMsgid };

Match holds(const ConferenceBase& base, std::int64_t number, const Posting& p) {
  if (number < base.lowest() || number > base.highest() || number <= 0) return Match::kNo;
  Shown s;
  if (!base.read(static_cast<std::uint32_t>(number), Detail::kHeader, &s).ok() || s.deleted)
    return Match::kNo;
  if (namesof(s.from, s.to, s.subject, s.date.substr(0, 16)) != p.names) return Match::kNo;
  if (p.msgid == 0) return Match::kNames;
  for (const std::string& k : s.kludges)
    if (k.compare(0, 7, "MSGID: ") == 0)
      return digestof(k.substr(7)) == p.msgid ? Match::kMsgid : Match::kNo;
  return Match::kNames;
}

// The number that `p`'s message has in the base now, or 0: the one it took first, then
// those below it and the few above it, each read at the same cost in a base of any size.
// Away from its number, the names, subject and minute may be another message's, the same
// posting made a minute before: they are enough only for a posting known to be committed.
std::uint32_t lookup(const ConferenceBase& base, const Posting& p) {
  const std::int64_t n = p.number;
  if (holds(base, n, p) != Match::kNo) return p.number;
  auto found = [&](std::int64_t at) {
    const Match m = holds(base, at, p);
    return m == Match::kMsgid || (m == Match::kNames && p.committed);
  };
  const std::int64_t top = std::min<std::int64_t>(n - 1, base.highest());
  const std::int64_t bottom = std::max<std::int64_t>(base.lowest(), n - kBelow);
  for (std::int64_t at = top; at >= bottom; --at)
    if (found(at)) return static_cast<std::uint32_t>(at);
  for (std::int64_t at = n + 1; at <= n + kAbove; ++at)
    if (found(at)) return static_cast<std::uint32_t>(at);
  return 0;
}

}  // namespace

// Point 7 of the list in msgbase/conference_base.h.
// Each posting leaves a line in the base's import record (see msgbase/import_record.h) that
// names its import file by what a power loss cannot take back (the file's device, inode and
// birth time on POSIX, its volume serial, file index and creation time on Windows; its size
// and the digest of its bytes), and its message by what a tosser or packer leaves of it: the
// number, the MSGID, the names, subject and minute. A retry is the same file left in place,
// or set aside under another name in its directory, so it has the same name; a new run writes
// a new file, which is born anew, so a byte-identical text is a new posting. The record is
// read from its end, and only back to about when the file was born, so a new file costs a
// read or two; the digest comes from the pass that surveyed the text, and is looked at only
// when the file's name is found.
// The message is looked for where its posting put it and, for a base a packer renumbered,
// below that. A posting whose commit line is in the record and whose message is not was
// posted and taken out since; one with only its first line was cut short before or just after
// its commit, and is taken as never posted unless the message is found: silently where its
// number is still free or a later posting of ours took it, saying so where nothing tells.
Status findimport(const ConferenceBase& base, const ImportRecord& record, const ImportFile& in,
                  std::uint64_t digest, Earlier* earlier) {
  *earlier = Earlier();
  std::vector<Posting> found;
  Status s = findpostings(record, digestof(fileof(in)), in.born(), &found);
  if (!s.ok() || found.empty()) return s;
  const auto latest = std::find_if(found.begin(), found.end(),
                                   [digest](const Posting& p) { return p.content == digest; });
  if (latest == found.end()) return s;
  earlier->number = lookup(base, *latest);
  if (earlier->number != 0) {
    earlier->kind = Earlier::Kind::kIn;
  } else if (latest->committed) {
    earlier->kind = Earlier::Kind::kGone;
    earlier->number = latest->number;
  } else if (latest->number <= base.highest()) {
    // Another message has the number now, or a packer took the base's first numbers away:
    // only a later posting of ours that took the number tells that this one never got it.
    bool taken = false;
    s = takenafter(record, *latest, &taken);
    if (s.ok() && !taken) {
      earlier->kind = Earlier::Kind::kUnknown;
      earlier->number = latest->number;
    }
  }
  return s;
}

std::string identityof(const ImportFile& in, std::uint64_t digest) {
  return fileof(in) + hex(digest, 16);
}

Posting postingof(const ImportFile& in, std::uint64_t digest, const Message& m,
                  std::uint32_t number, std::int64_t now) {
  Posting p;
  p.file = digestof(fileof(in));
  p.content = digest;
  p.number = number;
  p.msgid = m.msgid.empty() ? 0 : digestof(m.msgid);
  p.names = namesof(m.from, m.to, m.subject, minuteof(m.written));
  p.at = now;
  return p;
}

}  // namespace msgbase
