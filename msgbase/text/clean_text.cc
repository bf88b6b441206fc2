#include "msgbase/text/clean_text.h"

#include "msgbase/text/byte_scan.h"

namespace msgbase {

namespace {

struct Imitation {
  const char* line;  // as the text has it
  const char* stored;
};

// A tearline is "---" ending the line or followed by a blank: that is handled apart, since
// it needs the byte after it.
const Imitation kEchoLines[] = {{"SEEN-BY:", "SEEN+BY:"}, {" * Origin:", " + Origin:"}};
const char kTear[] = "---";

bool tearend(char c) {
  return c == '\r' || c == '\n' || c == ' ';
}

// Whether a line beginning with `c` may imitate a control line of an echo area: most lines
// are told apart by their first byte.
bool mayimitate(char c) {
  if (c == kTear[0]) return true;
  for (const Imitation& i : kEchoLines)
    if (c == i.line[0]) return true;
  return false;
}

}  // namespace

// Whether a line that begins with `c` needs a closer look than the bytes inside a line get.
bool CleanText::special(char c) const {
  return c == '\x01' || c == '\0' || c == '\r' || c == '\n' ||
         (area_ == AreaKind::kEcho && mayimitate(c));
}

// A byte kept extends the run of unchanged bytes while there is one; the first change, or a
// kept byte that does not follow on, starts the copy.
void CleanText::keep(std::size_t from, std::size_t to) {
  if (from == to) return;
  if (!copied_) {
    if (keptfrom_ == keptto_ || from == keptto_) {
      if (keptfrom_ == keptto_) keptfrom_ = from;
      keptto_ = to;
      return;
    }
    out_.assign(piece_ + keptfrom_, keptto_ - keptfrom_);
    copied_ = true;
  }
  out_.append(piece_ + from, to - from);
}

void CleanText::put(const char* bytes, std::size_t n) {
  if (!copied_) {
    out_.assign(piece_ + keptfrom_, keptto_ - keptfrom_);
    copied_ = true;
  }
  out_.append(bytes, n);
}

void CleanText::plain(std::size_t at) {
  const char c = piece_[at];
  if (c == '\0') {
    ++nuls_;
    put("?", 1);
  } else {
    keep(at, at + 1);
  }
  atstart_ = c == '\r' || c == '\n';
}

void CleanText::take(std::size_t at) {
  const char c = piece_[at];
  if (!atstart_) return plain(at);
  if (held_.empty() && c == '\x01') {
    put("@", 1);
    atstart_ = false;
    return;
  }
  if (area_ == AreaKind::kEcho && (!held_.empty() || mayimitate(c))) {
    if (held_ == kTear && tearend(c)) {
      put("-+-", 3);
      held_.clear();
      heldhere_ = 0;
      return plain(at);
    }
    const std::string line = held_ + c;
    bool prefix = std::string(kTear).compare(0, line.size(), line) == 0;
    for (const Imitation& i : kEchoLines) {
      if (line == i.line) {
        put(i.stored, std::string(i.stored).size());
        held_.clear();
        heldhere_ = 0;
        atstart_ = false;
        return;
      }
      prefix = prefix || std::string(i.line).compare(0, line.size(), line) == 0;
    }
    if (prefix) {
      held_ = line;
      ++heldhere_;
      return;
    }
  }
  // Not the start of an imitation: the held bytes and `c` are plain text. Held bytes all of
  // this piece stand just before `c`; some of an earlier one are gone from it.
  atstart_ = false;
  if (heldhere_ == held_.size())
    keep(at - heldhere_, at);
  else
    put(held_);
  held_.clear();
  heldhere_ = 0;
  plain(at);
}

Status CleanText::next(const char** data, std::size_t* n) {
  while (!done_) {
    const char* piece = nullptr;
    std::size_t got = 0;
    Status s = inner_->next(&piece, &got);
    if (!s.ok()) return s;
    piece_ = got > 0 ? piece : "";
    keptfrom_ = keptto_ = heldhere_ = 0;
    copied_ = false;
    out_.clear();
    for (std::size_t i = 0; i < got;) {
      // Most lines begin with a byte that no rule looks at, and go whole with their line end.
      if (atstart_ && (!held_.empty() || special(piece[i]))) {
        take(i++);
        continue;
      }
      atstart_ = false;
      // Inside a line only a NUL or a line end matters: keep everything up to it.
      const std::size_t end = i + linerun(piece + i, got - i);
      if (end < got && piece[end] != '\0') {
        keep(i, end + 1);
        atstart_ = true;
        i = end + 1;
        continue;
      }
      keep(i, end);
      i = end;
      if (i < got) plain(i++);
    }
    if (got == 0) {
      done_ = true;
      if (!held_.empty()) put(held_ == kTear ? "-+-" : held_);
      held_.clear();
    }
    if (copied_ && !out_.empty()) {
      *data = out_.data();
      *n = out_.size();
      return Status();
    }
    if (!copied_ && keptto_ > keptfrom_) {
      *data = piece_ + keptfrom_;
      *n = keptto_ - keptfrom_;
      return Status();
    }
  }
  *data = "";
  *n = 0;
  return Status();
}

}  // namespace msgbase
