#include "msgbase/text/import_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "msgbase/decimal.h"

namespace msgbase {

namespace {

constexpr std::size_t kHeadSize = 512;  // more than the longest valid header
const char kTerminator[3] = {'\xff', '\r', '\n'};

class Lines {
 public:
  Lines(const char* bytes, std::size_t n) : p_(bytes), n_(n) {}

  /// The next line without its CR LF, at most `max` bytes, with no CR, LF or NUL inside.
  Status take(std::size_t max, std::string* line) {
    ++number_;
    if (at_ >= n_) return fail("missing (the file ends before it)");
    const char* start = p_ + at_;
    const std::size_t room = n_ - at_;
    const void* lf = std::memchr(start, '\n', std::min(room, max + 2));
    const std::size_t len = lf ? static_cast<const char*>(lf) - start : room;
    if (!lf || len == 0 || start[len - 1] != '\r') {
      if (len > max) return fail("longer than " + std::to_string(max) + " bytes");
      return fail("does not end in CR LF");
    }
    line->assign(start, len - 1);
    if (line->find('\r') != std::string::npos) return fail("holds a lone CR");
    // Readers take a name as a C string: past a NUL they would see another name than the
    // one the index's CRC was made from.
    if (line->find('\0') != std::string::npos) return fail("holds a NUL byte");
    at_ += len + 1;
    return Status();
  }

  Status fail(const std::string& why) const {
    return Status::failure("line " + std::to_string(number_), why);
  }
  std::size_t at() const { return at_; }

 private:
  const char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  int number_ = 0;
};

bool digits(const std::string& s, std::size_t from, std::size_t count, int* value) {
  const std::string_view span = from <= s.size() ? std::string_view(s).substr(from, count) : "";
  std::uint64_t v = 0;
  std::size_t n = 0;
  if (span.size() != count || !decimal(span, std::numeric_limits<int>::max(), &v, &n) ||
      n != count)
    return false;
  *value = static_cast<int>(v);
  return true;
}

int daysin(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// At most ten digits, after an optional minus sign.
bool parsenumber(const std::string& s, std::int64_t* n) {
  const std::size_t sign = !s.empty() && s[0] == '-' ? 1 : 0;
  const std::string_view span = std::string_view(s).substr(sign);
  std::uint64_t v = 0;
  std::size_t count = 0;
  if (span.empty() || span.size() > 10 || !decimal(span, 9999999999, &v, &count) ||
      count != span.size())
    return false;
  *n = sign ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

bool parsedate(const std::string& s, ImportHeader* h) {
  int yy = 0;
  if (s.size() != 8 || s[2] != '/' || s[5] != '/' || !digits(s, 0, 2, &h->month) ||
      !digits(s, 3, 2, &h->day) || !digits(s, 6, 2, &yy))
    return false;
  h->year = yy < 80 ? 2000 + yy : 1900 + yy;
  return h->month >= 1 && h->month <= 12 && h->day >= 1 && h->day <= daysin(h->month, h->year);
}

bool parsetime(const std::string& s, ImportHeader* h) {
  return s.size() == 5 && s[2] == ':' && digits(s, 0, 2, &h->hour) && digits(s, 3, 2, &h->minute) &&
         h->hour <= 23 && h->minute <= 59;
}

}  // namespace

Status parseheader(const char* bytes, std::size_t n, ImportHeader* h) {
  Lines lines(bytes, n);
  std::string line;
  for (std::string* name : {&h->to, &h->from, &h->subject}) {
    Status s = lines.take(kMaxName, name);
    if (!s.ok()) return s;
  }
  struct Check {
    bool (*accept)(const std::string&, ImportHeader*);
    const char* expected;
  };
  static const Check kChecks[] = {
      {[](const std::string& s, ImportHeader* h) { return parsenumber(s, &h->number); },
       "expected a message number"},
      {[](const std::string& s, ImportHeader*) { return s == "0"; }, "expected 0"},
      {parsedate, "expected a date MM/DD/YY"},
      {parsetime, "expected a time HH:MM"},
      {[](const std::string& s, ImportHeader* h) {
         h->priv = s == "PRIVATE";
         return h->priv || s == "PUBLIC";
       },
       "expected PRIVATE or PUBLIC"},
      {[](const std::string& s, ImportHeader*) { return s == "N"; }, "expected N"},
      {[](const std::string& s, ImportHeader* h) {
         h->echo = s == "Y";
         return h->echo || s == "N";
       },
       "expected Y or N"},
      {[](const std::string& s, ImportHeader*) { return s == "TEXT:"; }, "expected TEXT:"},
  };
  for (const Check& c : kChecks) {
    Status s = lines.take(16, &line);
    if (!s.ok()) return s;
    if (!c.accept(line, h)) return lines.fail(c.expected);
  }
  h->textstart = lines.at();
  return Status();
}

std::size_t CrLfToCr::convert(char* p, std::size_t n) {
  std::size_t out = 0, at = 0;
  while (at < n) {
    const void* lf = std::memchr(p + at, '\n', n - at);
    const std::size_t end = lf ? static_cast<const char*>(lf) - p : n;
    if (end > at) {
      lastcr_ = p[end - 1] == '\r';
      std::memmove(p + out, p + at, end - at);
      out += end - at;
    }
    if (!lf) break;
    if (!lastcr_) p[out++] = '\n';
    lastcr_ = false;
    at = end + 1;
  }
  return out;
}

// A short import file, the usual case, is read in one read, and every later pass over its text
// (the survey of its charset, the dry run, the append) takes it from memory.
Status ImportFile::open(const std::string& path) {
  zerofrom_ = kNoBlock;
  path_ = path;
  whole_.reset();
  head_.clear();
  file_ = std::make_shared<platform::File>();
  Status s = platform::openregular(path, platform::File::Mode::kRead, file_.get());
  if (!s.ok()) return s;
  const std::uint64_t size = file_->openedsize();
  s = file_->durableidentity(&fileid_, &born_);
  if (!s.ok()) return s;
  size_ = size;
  char head[kHeadSize];
  std::size_t got = 0;
  if (size <= kWholeMost) {
    auto whole = std::make_shared<std::string>(size, '\0');
    s = file_->readsome(0, whole->data(), whole->size(), &got);
    whole->resize(got);
    whole_ = std::move(whole);
    size_ = got;
  } else {
    s = file_->readsome(0, head, sizeof head, &got);
  }
  if (!s.ok()) return s;
  s = parseheader(whole_ ? whole_->data() : head, got, &header_);
  if (!s.ok()) return Status::failure(path, s.message());
  if (!whole_) head_.assign(head, header_.textstart);
  char tail[3] = {};
  if (whole_ && size_ >= header_.textstart + 3)
    std::memcpy(tail, whole_->data() + size_ - 3, 3);
  else if (size_ >= header_.textstart + 3)
    s = file_->readat(size_ - 3, tail, 3);
  if (!s.ok()) return s;
  if (std::memcmp(tail, kTerminator, 3) != 0)
    return Status::failure(path, "does not end with the line of the byte 0xFF");
  return checkandstart(whole_ ? whole_->data() : head_.data());
}

Status ImportFile::openagain(const ImportFile& from) {
  zerofrom_ = kNoBlock;
  file_ = from.file_;
  path_ = from.path_;
  whole_ = from.whole_;
  head_ = from.head_;
  fileid_ = from.fileid_;
  born_ = from.born_;
  size_ = from.size_;
  header_ = from.header_;
  return checkandstart(whole_ ? whole_->data() : head_.data());
}

// The text's bounds, once the header and the last line are known good.
Status ImportFile::checkandstart(const char* head) {
  digest_ = Digest();
  convert_ = CrLfToCr();
  digest_.add(head, header_.textstart);
  at_ = header_.textstart;
  end_ = size_ - 3;
  buffersize_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(end_ - at_, 1, buffersize_));
  buffer_.reset(new char[buffersize_]);
  return Status();
}

Status ImportFile::next(const char** data, std::size_t* n) {
  *n = 0;
  while (*n == 0 && at_ < end_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffersize_, end_ - at_));
    Status s;
    if (whole_)
      std::memcpy(buffer_.get(), whole_->data() + at_, want);
    else
      s = file_->readat(at_, buffer_.get(), want);
    if (s.ok()) s = checkblocks(at_, buffer_.get(), want);
    if (!s.ok()) return s;
    at_ += want;
    if (digesting_ == Digesting::kMade) digest_.add(buffer_.get(), want);
    *n = ends_ == LineEnds::kKept ? want : convert_.convert(buffer_.get(), want);
  }
  *data = buffer_.get();
  return Status();
}

// A machine that lost power before the file system wrote a block of a new file may keep the
// file's size with that block as zeros. A text is not expected to hold NUL bytes at all (the
// few it may hold become '?'), let alone a whole 4 KiB block of them where the file system
// keeps one, so such a block tells a file that was cut short, which is refused. `zerofrom_`
// is the start of a block whose bytes so far, over the pieces read, were all NUL.
Status ImportFile::checkblocks(std::uint64_t at, const char* bytes, std::size_t n) {
  const std::uint64_t end = at + n;
  for (std::uint64_t pos = at; pos < end;) {
    const std::uint64_t block = pos - pos % kBlock;
    const std::size_t len = static_cast<std::size_t>(std::min(block + kBlock, end) - pos);
    const char* p = bytes + (pos - at);
    const bool zeros = p[0] == '\0' && std::memcmp(p, p + 1, len - 1) == 0;
    if (pos == block) {
      zerofrom_ = zeros ? block : kNoBlock;
    } else if (!zeros) {
      zerofrom_ = kNoBlock;
    }
    pos += len;
    if (zerofrom_ != kNoBlock && pos == block + kBlock)
      return Status::failure(path_, "the " + std::to_string(kBlock) + " bytes at offset " +
                                        std::to_string(block) +
                                        " are all NUL: the file was cut short by a crash");
  }
  return Status();
}

std::uint64_t ImportFile::digest() const {
  Digest whole = digest_;
  whole.add(kTerminator, sizeof kTerminator);
  return whole.value();
}

}  // namespace msgbase
