#include "msgbase/import_record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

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

// The value of each hex digit, either case, and kNotHex for any other byte.
constexpr std::uint8_t kNotHex = 0xff;
struct HexDigits {
  std::uint8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
                                        : kNotHex;
  }
};
constexpr HexDigits kHex;

// The `width` hex digits at `p`, the fields' fixed width, as encode() writes them.
bool hexat(const char* p, int width, std::uint64_t* value) {
  std::uint64_t v = 0;
  std::uint8_t bad = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint8_t d = kHex.value[static_cast<unsigned char>(p[i])];
    bad |= d & 0xf0;
    v = v << 4 | (d & 0x0f);
  }
  *value = v;
  return bad == 0;
}

// Where each field of a line begins, after its blank, and its hex digits.
struct Field {
  std::size_t at;
  int width;
};
constexpr Field kFile = {2, 16}, kContent = {19, 16}, kNumber = {36, 8}, kMsgid = {45, 16},
                kNames = {62, 16}, kAt = {79, 16}, kCheck = {96, 16};

bool fieldat(const char* line, Field f, std::uint64_t* value) {
  return line[f.at - 1] == ' ' && hexat(line + f.at, f.width, value);
}

// Every field stands at a place of its own, so a line is read by place: a look reads back
// every line of the last hour, and a general parser cost more than the rest of the posting.
// This reads what every look needs, the kind and the import file; only whole() tells whether
// they are what was written.
bool decodefile(const char* line, Posting* p) {
  if (line[kLine - 1] != '\n' || (line[0] != 'P' && line[0] != 'C') ||
      !fieldat(line, kFile, &p->file))
    return false;
  p->committed = line[0] == 'C';
  return true;
}

// The time of a line whose file decodefile() read.
bool decodetime(const char* line, Posting* p) {
  std::uint64_t at = 0;
  if (!fieldat(line, kAt, &at)) return false;
  p->at = static_cast<std::int64_t>(at);
  return true;
}

// A line that a power loss left torn, or as zeros, fails its digest.
bool whole(const char* line) {
  std::uint64_t check = 0;
  return fieldat(line, kCheck, &check) && check == digestof(line, kBody);
}

// The rest of a line whose file and time decodefile() and decodetime() read.
bool decoderest(const char* line, Posting* p) {
  std::uint64_t number = 0;
  if (!fieldat(line, kContent, &p->content) || !fieldat(line, kNumber, &number) ||
      !fieldat(line, kMsgid, &p->msgid) || !fieldat(line, kNames, &p->names))
    return false;
  p->number = static_cast<std::uint32_t>(number);
  return true;
}

bool decode(const char* line, Posting* p) {
  return decodefile(line, p) && decodetime(line, p) && whole(line) && decoderest(line, p);
}

}  // namespace

namespace {

// Visits the lines of the record `f` from its end, newest first, over at most kRecordWindow
// lines, until `each` returns false or, after a batch of lines read at one cost, `more` does.
// A closed `f` is a missing record.
Status readback(const platform::File& f, const std::function<bool(const char* line)>& each,
                const std::function<bool()>& more) {
  if (!f.isopen()) return Status();
  std::uint64_t size = 0;
  Status s = f.size(&size);
  std::uint64_t end = size - size % kLine;
  // No larger than the record, and not cleared first: every byte looked at is read into it.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(end, kBatch * kLine));
  std::unique_ptr<char[]> lines(new char[room]);
  std::size_t seen = 0;
  bool going = true;
  while (s.ok() && end > 0 && seen < kRecordWindow && going) {
    const std::uint64_t from = end > room ? end - room : 0;
    s = f.readat(from, lines.get(), static_cast<std::size_t>(end - from));
    for (std::uint64_t at = end; s.ok() && at > from && seen < kRecordWindow && going;) {
      at -= kLine;
      ++seen;
      going = each(lines.get() + (at - from));
    }
    going = going && more();
    end = from;
  }
  return s;
}

}  // namespace

Status findpostings(const ImportRecord& record, std::uint64_t file, std::int64_t born,
                    std::vector<Posting>* found) {
  found->clear();
  // A clock set back puts older times after newer ones, and one behind the file system's
  // makes every posting look older than the file: so the look stops only after a whole batch,
  // read at one cost, holds no posting as new as the file, and every posting in the batches
  // read is looked at. A line that a power loss left torn or zero-filled is passed by.
  bool dated = false, newer = false;
  return readback(
      record.file(),
      [&](const char* line) {
        Posting p;
        if (!decodefile(line, &p)) return true;
        const bool mine = p.file == file;
        // Of another file's lines, only the batch's first whole one and its first whole one
        // as new as the file tell the look anything, so only they cost a digest, and once a
        // batch has one as new, the others' times are not read.
        if (!mine && dated && newer) return true;
        if (!decodetime(line, &p)) return true;
        const bool isnew = born < 0 || p.at >= born - kClockSlack;
        if (!mine && dated && !isnew) return true;
        if (!whole(line) || (mine && !decoderest(line, &p))) return true;
        dated = true;
        newer = newer || isnew;
        if (mine) found->push_back(p);
        return true;
      },
      [&] {
        const bool older = dated && !newer;
        dated = newer = false;
        return !older;
      });
}

Status takenafter(const ImportRecord& record, const Posting& p, bool* taken) {
  *taken = false;
  return readback(
      record.file(),
      [&](const char* line) {
        Posting q;
        if (!decode(line, &q)) return true;
        if (q.file == p.file && q.content == p.content && q.at == p.at &&
            q.committed == p.committed && q.number == p.number)
          return false;
        *taken = *taken || (q.number == p.number && q.file != p.file);
        return true;
      },
      [] { return true; });
}

// One that cannot be written is only read, as before a posting finds that out.
Status ImportRecord::look(const std::string& path) {
  writable_ = platform::openregular(path, platform::File::Mode::kReadWrite, &file_).ok();
  if (writable_ || !platform::pathexists(path)) return Status();
  return platform::openregular(path, platform::File::Mode::kRead, &file_);
}

Status ImportRecord::open(const std::string& path) {
  Status s;
  std::uint64_t size = 0;
  if (!writable_) {
    const bool made = !platform::pathexists(path);
    s = platform::openregular(path, platform::File::Mode::kCreate, &file_);
    if (s.ok()) size = file_.openedsize();
    if (s.ok() && made) s = platform::syncdirectory(platform::parentdirectory(path));
    writable_ = s.ok();
  } else {
    s = file_.size(&size);
  }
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
