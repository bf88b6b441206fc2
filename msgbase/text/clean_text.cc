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

void CleanText::plain(char c) {
  if (c == '\0') {
    ++nuls_;
    c = '?';
  }
  out_.push_back(c);
  atstart_ = c == '\r' || c == '\n';
}

void CleanText::take(char c) {
  if (!atstart_) return plain(c);
  if (held_.empty() && c == '\x01') {
    out_.push_back('@');
    atstart_ = false;
    return;
  }
  if (area_ == AreaKind::kEcho && (!held_.empty() || mayimitate(c))) {
    if (held_ == kTear && tearend(c)) {
      out_ += "-+-";
      held_.clear();
      return plain(c);
    }
    const std::string line = held_ + c;
    bool prefix = std::string(kTear).compare(0, line.size(), line) == 0;
    for (const Imitation& i : kEchoLines) {
      if (line == i.line) {
        out_ += i.stored;
        held_.clear();
        atstart_ = false;
        return;
      }
      prefix = prefix || std::string(i.line).compare(0, line.size(), line) == 0;
    }
    if (prefix) {
      held_ = line;
      return;
    }
  }
  // Not the start of an imitation: the held bytes and `c` are plain text.
  atstart_ = false;
  out_ += held_;
  held_.clear();
  plain(c);
}

Status CleanText::next(const char** data, std::size_t* n) {
  out_.clear();
  while (out_.empty() && !done_) {
    const char* piece = nullptr;
    std::size_t got = 0;
    Status s = inner_->next(&piece, &got);
    if (!s.ok()) return s;
    out_.reserve(got);
    for (std::size_t i = 0; i < got;) {
      if (atstart_) {
        take(piece[i++]);
        continue;
      }
      // Inside a line only a NUL or a line end matters: copy up to it.
      const std::size_t end = i + linerun(piece + i, got - i);
      out_.append(piece + i, end - i);
      i = end;
      if (i < got) plain(piece[i++]);
    }
    if (got == 0) {
      done_ = true;
      out_ += held_ == kTear ? "-+-" : held_;
      held_.clear();
    }
  }
  *data = out_.data();
  *n = out_.size();
  return Status();
}

}  // namespace msgbase
