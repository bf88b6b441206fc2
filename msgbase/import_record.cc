#include "msgbase/import_record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "msgbase/digest.h"
#include "platform/directory.h"

namespace msgbase {

namespace {

using platform::Status;

// Each line has one length, so that the record is read back from its end without a search
// for line starts, and a torn line is known by its place alone: "P" (or "C" for committed),
// six fields in hex, a digest of what comes before it, spaces, and a line end.
constexpr std::size_t kLine = kRecordLine;
constexpr std::size_t kBody = 95;
constexpr std::size_t kChecked = kBody + 17;
// Lines read back at once.
constexpr std::size_t kBatch = 512;

std::uint64_t digestof(const char* p, std::size_t n) {
  Digest d;
  d.add(p, n);
  return d.value();
}

void encode(const Posting& p, char* line) {
  char text[kLine + 1];
  std::snprintf(text, sizeof text,
                "%c %016" PRIx64 " %016" PRIx64 " %08" PRIx32 " %016" PRIx64 " %016" PRIx64
                " %016" PRIx64,
                p.committed ? 'C' : 'P', p.file, p.content, p.number, p.msgid, p.names,
                static_cast<std::uint64_t>(p.at));
  std::snprintf(text + kBody, sizeof text - kBody, " %016" PRIx64, digestof(text, kBody));
  std::memset(text + kChecked, ' ', kLine - kChecked);
  text[kLine - 1] = '\n';
  std::memcpy(line, text, kLine);
}

// The value of the `width` hex digits at `p`, where they are all hex digits.
bool hexat(const char* p, int width, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const char c = p[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  *value = v;
  return true;
}

// A line that a power loss left torn, or as zeros, fails its digest. Every field has its
// place, so a look back through thousands of lines reads each at a few instructions a byte.
bool decode(const char* line, Posting* p) {
  if (line[kLine - 1] != '\n' || (line[0] != 'P' && line[0] != 'C')) return false;
  // Where each field after the kind starts, and its digits; a space stands before each.
  struct Field {
    std::size_t at;
    int width;
  };
  constexpr Field kFields[] = {{2, 16}, {19, 16}, {36, 8}, {45, 16}, {62, 16}, {79, 16}, {96, 16}};
  std::uint64_t v[7];
  for (std::size_t i = 0; i < 7; ++i)
    if (line[kFields[i].at - 1] != ' ' || !hexat(line + kFields[i].at, kFields[i].width, &v[i]))
      return false;
  if (v[6] != digestof(line, kBody)) return false;
  p->committed = line[0] == 'C';
  p->file = v[0];
  p->content = v[1];
  p->number = static_cast<std::uint32_t>(v[2]);
  p->msgid = v[3];
  p->names = v[4];
  p->at = static_cast<std::int64_t>(v[5]);
  return true;
}

}  // namespace

namespace {

// Visits the lines of the record at `path` from its end, newest first, over at most
// kRecordWindow lines, until `each` returns false or, after a batch of lines read at one
// cost, `more` does; a line that a power loss left torn or zero-filled is passed by.
Status readback(const std::string& path, const std::function<bool(const Posting&)>& each,
                const std::function<bool()>& more) {
  if (!platform::pathexists(path)) return Status();
  platform::File f;
  Status s = platform::openregular(path, platform::File::Mode::kRead, &f);
  std::uint64_t size = 0;
  if (s.ok()) s = f.size(&size);
  std::uint64_t end = size - size % kLine;
  std::vector<char> lines(kBatch * kLine);
  std::size_t seen = 0;
  bool going = true;
  while (s.ok() && end > 0 && seen < kRecordWindow && going) {
    const std::uint64_t from = end > lines.size() ? end - lines.size() : 0;
    s = f.readat(from, lines.data(), static_cast<std::size_t>(end - from));
    for (std::uint64_t at = end; s.ok() && at > from && seen < kRecordWindow && going;) {
      at -= kLine;
      ++seen;
      Posting p;
      if (decode(lines.data() + (at - from), &p)) going = each(p);
    }
    going = going && more();
    end = from;
  }
  return s;
}

}  // namespace

Status findpostings(const std::string& path, std::uint64_t file, std::int64_t born,
                    std::vector<Posting>* found) {
  found->clear();
  // A clock set back puts older times after newer ones, and one behind the file system's
  // makes every posting look older than the file: so the look stops only after a whole batch,
  // read at one cost, holds no posting as new as the file, and every posting in the batches
  // read is looked at.
  bool dated = false, newer = false;
  return readback(
      path,
      [&](const Posting& p) {
        dated = true;
        newer = newer || born < 0 || p.at >= born - kClockSlack;
        if (p.file == file) found->push_back(p);
        return true;
      },
      [&] {
        const bool older = dated && !newer;
        dated = newer = false;
        return !older;
      });
}

Status takenafter(const std::string& path, const Posting& p, bool* taken) {
  *taken = false;
  return readback(
      path,
      [&](const Posting& q) {
        if (q.file == p.file && q.content == p.content && q.at == p.at &&
            q.committed == p.committed && q.number == p.number)
          return false;
        *taken = *taken || (q.number == p.number && q.file != p.file);
        return true;
      },
      [] { return true; });
}

Status ImportRecord::open(const std::string& path) {
  const bool made = !platform::pathexists(path);
  Status s = platform::openregular(path, platform::File::Mode::kCreate, &file_);
  if (s.ok() && made) s = platform::syncdirectory(platform::parentdirectory(path));
  std::uint64_t size = 0;
  if (s.ok()) s = file_.size(&size);
  if (s.ok() && size >= kRecordTrimmed) s = trim(path, size);
  return s;
}

// The latest lines are put whole on disk under a name of their own before they take the
// record's name, and the directory is flushed after: a power loss leaves the old record or
// the new one, and both hold every line a look reads.
Status ImportRecord::trim(const std::string& path, std::uint64_t size) {
  const std::size_t keep = kRecordWindow * kLine;
  std::vector<char> latest(keep);
  Status s = file_.readat(size - size % kLine - keep, latest.data(), keep);
  platform::File cut;
  std::string temp;
  if (s.ok()) s = platform::createtemporary(path, &cut, &temp);
  if (s.ok()) s = cut.writeat(0, latest.data(), keep);
  if (s.ok()) s = cut.sync();
  if (s.ok()) s = file_.close();
  if (s.ok()) s = platform::replacefile(temp, path);
  if (s.ok()) s = platform::syncdirectory(platform::parentdirectory(path));
  if (s.ok()) {
    file_ = std::move(cut);
    return s;
  }
  (void)cut.close();
  if (!temp.empty()) (void)platform::removefile(temp);
  return s;
}

Status ImportRecord::add(const Posting& p) {
  std::uint64_t size = 0;
  Status s = file_.size(&size);
  char line[kLine];
  encode(p, line);
  if (s.ok()) s = file_.writeat(size - size % kLine, line, kLine);
  return s;
}

}  // namespace msgbase
