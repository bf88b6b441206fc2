#include "msgbase/unsent.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/decimal.h"
#include "msgbase/echo_files.h"
#include "msgbase/format.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

namespace {

// One line of the list: "<posted> <number> <format> <tag> <base>", the tag "-" where the
// conference has none, the base last as it may hold blanks. Its words are views of the line
// or of the conference it is made from.
struct Entry {
  std::uint32_t posted = 0, number = 0;
  std::string_view format, tag, base;
};

std::string line(const Entry& e) {
  std::string text = std::to_string(e.posted) + " " + std::to_string(e.number) + " ";
  text += e.format;
  text += ' ';
  text += e.tag.empty() ? "-" : e.tag;
  text += ' ';
  text += e.base;
  return text;
}

// A line that does not read whole (garbled by a kill while the list was written) is false.
bool parse(std::string_view text, Entry* e) {
  std::size_t at = 0;
  std::string_view words[4];
  for (std::string_view& w : words) {
    const std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos || end == at) return false;
    w = text.substr(at, end - at);
    at = end + 1;
  }
  if (!number32(words[0], &e->posted) || !number32(words[1], &e->number) || e->number == 0 ||
      at >= text.size())
    return false;
  e->format = words[2];
  e->tag = words[3] == "-" ? std::string_view() : words[3];
  e->base = text.substr(at);
  return true;
}

// Lines, each looked up at the cost of one: views held in a table of at least twice as many
// places, each at the place its hash names or the first free one after it. A long list beside
// a long echomail.jam costs one read of each and no allocation a line.
class LineSet {
 public:
  void reserve(std::size_t n) {
    std::size_t places = 16;
    while (places < 2 * n) places *= 2;
    if (places > slots_.size()) rehash(places);
  }
  bool has(std::string_view line) const {
    if (slots_.empty()) return false;
    for (std::size_t i = hash(line);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].data() == nullptr) return false;
      if (slots_[i] == line) return true;
    }
  }
  // `line` must stay where it is while the set is in use.
  void add(std::string_view line) {
    if (has(line)) return;
    reserve(count_ + 1);
    std::size_t i = hash(line);
    while (slots_[i].data() != nullptr) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = line.data() ? line : std::string_view("", 0);
    ++count_;
  }

 private:
  std::size_t hash(std::string_view line) const {
    return std::hash<std::string_view>()(line) & (slots_.size() - 1);
  }
  void rehash(std::size_t places) {
    std::vector<std::string_view> old(places);
    old.swap(slots_);
    count_ = 0;
    for (std::string_view line : old)
      if (line.data() != nullptr) add(line);
  }
  std::vector<std::string_view> slots_;  // a view without data is a free place
  std::size_t count_ = 0;
};

// The whole lines of a file that may be missing, as views of `text`, which holds the file;
// false for a file too large to read whole, which counts as one that holds every line, so that
// nothing is written again on its account.
bool readlines(const std::string& path, std::string* text, LineSet* lines) {
  *lines = LineSet();
  text->clear();
  if (path.empty() || !platform::pathexists(path)) return true;
  platform::File f;
  std::uint64_t size = 0;
  if (!f.open(path, platform::File::Mode::kRead).ok() || !f.size(&size).ok() || size > (1 << 20))
    return false;
  text->resize(size);
  if (!f.readat(0, text->data(), text->size()).ok()) return false;
  const std::string_view all = *text;
  lines->reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
  for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string_view::npos; at = end + 1)
    lines->add(all.substr(at, end - at));
  return true;
}

// The bases that a pass has opened, each once.
struct Opened {
  bool tried = false;
  std::unique_ptr<ConferenceBase> base;
  // Another writer held its lock, or it could not be opened: for a later pass either way.
  bool later = false;
};
using Bases = std::map<std::string, Opened>;

// What a pass makes of a listed message whose tag or line is missing.
enum class Listed { kDone, kUnsent, kLater };

// For a message that cannot be read: done with where the base's numbers, listed whole, lack
// it; a base that cannot list them says nothing of the message either way.
Listed unreadable(const ConferenceBase& base, std::uint32_t number) {
  bool holds = false;
  const Status s = base.numbers([&](std::uint32_t n) {
    holds = holds || n == number;
    return Status();
  });
  return s.ok() && !holds ? Listed::kDone : Listed::kLater;
}

// A message is done with when its base no longer holds it, the tosser has marked it sent, or it
// was not written on this board: a packer that renumbered the base may have given its number
// to a message that came in from the network, which no tosser is to send out again. That its
// base no longer holds it is known only from a base that was read: one that cannot be opened
// (a file of it missing for a packer's rename, a share away, too many open files) or a message
// the base still numbers but that cannot be read says nothing of the message, which stays for
// a later pass and ages out of the list after the week like any other. So does a base that
// another writer holds: that writer may be announcing this very message, listed a moment before
// its line, and a line written now would be a second one.
Listed look(const Entry& e, const Format& format, Bases* bases) {
  std::string key(e.format);
  key += ' ';
  key += e.base;
  Opened& opened = (*bases)[key];
  if (!opened.tried) {
    opened.tried = true;
    opened.base = format.make();
    if (!opened.base->open(std::string(e.base), Access::kRead).ok() ||
        !opened.base->lockforreading(0).ok()) {
      opened.base.reset();
      opened.later = true;
    }
  }
  if (opened.later) return Listed::kLater;
  Shown m;
  if (!opened.base->read(e.number, Detail::kHeader, &m).ok())
    return unreadable(*opened.base, e.number);
  if (m.deleted) return Listed::kDone;
  const std::string flags = " " + m.flags + " ";
  return flags.find(" LOCAL ") != std::string::npos && flags.find(" SENT ") == std::string::npos
             ? Listed::kUnsent
             : Listed::kDone;
}

}  // namespace

std::string unsentlist(const Config& config) {
  const std::string& beside = config.echotoss.empty() ? config.echomail : config.echotoss;
  return beside.empty() ? "" : beside + ".unsent";
}

Status keepunsent(const Config& config, const Conference& conf, std::uint32_t number,
                  std::uint32_t now, platform::File* unsynced) {
  const std::string path = unsentlist(config);
  if (path.empty()) return Status();
  Status s = platform::makeparent(path);
  if (s.ok())
    s = addline(path, line({now, number, conf.format->name, conf.tag, conf.base}),
                config.lockwait_ms, unsynced);
  return s;
}

Status retag(const Config& config, std::uint32_t now) {
  const std::string path = unsentlist(config);
  // An empty or missing list, the usual case once the tosser has run, costs one look at its
  // size and no look at the other files. A line another posting adds meanwhile is that
  // posting's own pass to see.
  if (path.empty() || platform::holdsnothing(path)) return Status();
  Bases bases;
  return editlines(path, config.lockwait_ms, [&](std::vector<std::string_view>* lines) {
    if (lines->empty()) return Status();
    std::string logtext, jamtext;
    LineSet tosslog, echomail;
    const bool haslog = readlines(config.echotoss, &logtext, &tosslog);
    const bool hasjam = readlines(config.echomail, &jamtext, &echomail);
    // The tags and lines written by this pass, which the sets then hold views of.
    std::vector<std::unique_ptr<std::string>> written;
    std::vector<std::string_view> kept;
    std::string jamline;
    const std::size_t first = lines->size() > kUnsentMost ? lines->size() - kUnsentMost : 0;
    // Lines passed over for their age, their place or their garbling; the list is written
    // again for them only once enough have gathered, and at once for a message done with.
    std::size_t stale = first;
    bool done = false;
    for (std::size_t i = first; i < lines->size(); ++i) {
      Entry e;
      const Format* format = nullptr;
      // A clock set back leaves a message in the list for the week from its posting.
      if (!parse((*lines)[i], &e) || (now > e.posted && now - e.posted > kUnsentWait) ||
          !(format = findformat(std::string(e.format)))) {
        ++stale;
        continue;
      }
      const bool tag =
          haslog && !config.echotoss.empty() && !e.tag.empty() && !tosslog.has(e.tag);
      jamline.assign(e.base);
      jamline += ' ';
      jamline += std::to_string(e.number);
      const bool jam = hasjam && format->announcement == Announcement::kEchomail &&
                       !config.echomail.empty() && !echomail.has(jamline);
      const Listed listed = tag || jam ? look(e, *format, &bases) : Listed::kUnsent;
      if (listed == Listed::kDone) {
        done = true;
        continue;
      }
      if (listed == Listed::kLater) {
        kept.push_back((*lines)[i]);
        continue;
      }
      Status s;
      if (tag) {
        s = logtoss(config.echotoss, std::string(e.tag), config.lockwait_ms);
        written.push_back(std::make_unique<std::string>(e.tag));
        tosslog.add(*written.back());
      }
      const std::uint64_t anywhere = ~std::uint64_t{0};
      if (s.ok() && jam) {
        s = announce(config.echomail, std::string(e.base), e.number, config.lockwait_ms,
                     &anywhere, [](std::uint64_t) {});
        written.push_back(std::make_unique<std::string>(jamline));
        echomail.add(*written.back());
      }
      if (!s.ok()) return s;
      kept.push_back((*lines)[i]);
    }
    if (done || stale >= kUnsentSlack) *lines = std::move(kept);
    return Status();
  });
}

}  // namespace msgbase
