#include "msgbase/unsent.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/echo_files.h"
#include "msgbase/format.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

namespace {

// One line of the list: "<posted> <number> <format> <tag> <base>", the tag "-" where the
// conference has none, the base last as it may hold blanks.
struct Entry {
  std::uint32_t posted = 0, number = 0;
  std::string format, tag, base;
};

std::string line(const Entry& e) {
  return std::to_string(e.posted) + " " + std::to_string(e.number) + " " + e.format + " " +
         (e.tag.empty() ? "-" : e.tag) + " " + e.base;
}

// A line that does not read whole (garbled by a kill while the list was written) is false.
bool parse(const std::string& text, Entry* e) {
  std::size_t at = 0;
  std::string words[4];
  for (std::string& w : words) {
    const std::size_t end = text.find(' ', at);
    if (end == std::string::npos || end == at) return false;
    w = text.substr(at, end - at);
    at = end + 1;
  }
  char* end = nullptr;
  const unsigned long posted = std::strtoul(words[0].c_str(), &end, 10);
  if (*end != '\0' || posted > 0xffffffffUL) return false;
  const unsigned long number = std::strtoul(words[1].c_str(), &end, 10);
  if (*end != '\0' || number == 0 || number > 0xffffffffUL || at >= text.size()) return false;
  e->posted = static_cast<std::uint32_t>(posted);
  e->number = static_cast<std::uint32_t>(number);
  e->format = words[2];
  e->tag = words[3] == "-" ? "" : words[3];
  e->base = text.substr(at);
  return true;
}

// The whole lines of a file that may be missing, each looked up at the cost of one; false for
// a file too large to read whole, which counts as one that holds every line, so that nothing
// is written again on its account.
bool readlines(const std::string& path, std::unordered_set<std::string>* lines) {
  lines->clear();
  if (path.empty() || !platform::pathexists(path)) return true;
  platform::File f;
  std::uint64_t size = 0;
  if (!f.open(path, platform::File::Mode::kRead).ok() || !f.size(&size).ok() || size > (1 << 20))
    return false;
  std::string text(size, '\0');
  if (!f.readat(0, text.data(), text.size()).ok()) return false;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines->insert(text.substr(at, end - at));
  return true;
}

// The bases that a pass has opened, each once.
struct Opened {
  bool tried = false;
  std::unique_ptr<ConferenceBase> base;  // none where it could not be opened
  bool busy = false;                     // another writer held its lock
};
using Bases = std::map<std::string, Opened>;

// What a pass makes of a listed message whose tag or line is missing.
enum class Listed { kDone, kUnsent, kBusy };

// A message is done with when its base no longer holds it, the tosser has marked it sent, or it
// was not written on this board: a packer that renumbered the base may have given its number
// to a message that came in from the network, which no tosser is to send out again. A base or
// message that cannot be read is taken for one that no longer holds it. A base that another
// writer holds is left for a later pass: that writer may be announcing this very message,
// listed a moment before its line, and a line written now would be a second one.
Listed look(const Entry& e, const Format& format, Bases* bases) {
  Opened& opened = (*bases)[e.format + " " + e.base];
  if (!opened.tried) {
    opened.tried = true;
    opened.base = format.make();
    if (!opened.base->open(e.base, Access::kRead).ok()) {
      opened.base.reset();
    } else if (!opened.base->lockforreading(0).ok()) {
      opened.base.reset();
      opened.busy = true;
    }
  }
  if (opened.busy) return Listed::kBusy;
  Shown m;
  if (!opened.base || !opened.base->read(e.number, Detail::kHeader, &m).ok() || m.deleted)
    return Listed::kDone;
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
                  std::uint32_t now) {
  const std::string path = unsentlist(config);
  if (path.empty()) return Status();
  Status s = platform::makeparent(path);
  if (s.ok())
    s = addline(path, line({now, number, conf.format->name, conf.tag, conf.base}),
                config.lockwait_ms);
  return s;
}

Status retag(const Config& config, std::uint32_t now) {
  Bases bases;
  return editlines(unsentlist(config), config.lockwait_ms, [&](std::vector<std::string>* lines) {
    // An empty list, the usual case once the tosser has run, costs no look at the other files.
    if (lines->empty()) return Status();
    std::unordered_set<std::string> tosslog, echomail;
    const bool haslog = readlines(config.echotoss, &tosslog);
    const bool hasjam = readlines(config.echomail, &echomail);
    std::vector<std::string> kept;
    const std::size_t first = lines->size() > kUnsentMost ? lines->size() - kUnsentMost : 0;
    for (std::size_t i = first; i < lines->size(); ++i) {
      Entry e;
      const Format* format = nullptr;
      // A clock set back leaves a message in the list for the week from its posting.
      if (!parse((*lines)[i], &e) || (now > e.posted && now - e.posted > kUnsentWait) ||
          !(format = findformat(e.format)))
        continue;
      const bool tag =
          haslog && !config.echotoss.empty() && !e.tag.empty() && tosslog.count(e.tag) == 0;
      const std::string jamline = e.base + " " + std::to_string(e.number);
      const bool jam = hasjam && format->announcement == Announcement::kEchomail &&
                       !config.echomail.empty() && echomail.count(jamline) == 0;
      const Listed listed = tag || jam ? look(e, *format, &bases) : Listed::kUnsent;
      if (listed == Listed::kDone) continue;
      if (listed == Listed::kBusy) {
        kept.push_back((*lines)[i]);
        continue;
      }
      Status s;
      if (tag) {
        s = logtoss(config.echotoss, e.tag, config.lockwait_ms);
        tosslog.insert(e.tag);
      }
      const std::uint64_t anywhere = ~std::uint64_t{0};
      if (s.ok() && jam) {
        s = announce(config.echomail, e.base, e.number, config.lockwait_ms, &anywhere,
                     [](std::uint64_t) {});
        echomail.insert(jamline);
      }
      if (!s.ok()) return s;
      kept.push_back((*lines)[i]);
    }
    *lines = std::move(kept);
    return Status();
  });
}

}  // namespace msgbase
