// utilist CONF [N]: lists the messages of conference CONF one a line, or shows message N
// whole: its header, its subfields or kludges and its text. utilist -c CONF checks every
// message of the base and names each one that is damaged, and each counter out of step with
// them; utilist --repair CONF puts those counters right. Every format is read alike.
// utilist alone lists the conferences, and where the configuration took each of their values.
#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/text/stored_text.h"
#include "msgbase/text/terminal_text.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"

using namespace msgbase;

namespace {

const Usage kAbout = {"utilist", "[CONF [N]] | -c CONF | --repair CONF",
                      "Lists the conferences, or the messages of conference CONF one a line, "
                      "shows message N whole, checks every message of conference CONF, or "
                      "puts its base's counters right."};

enum class Task { kList, kShow, kCheck, kRepair, kConferences };

struct ListArgs {
  Task task = Task::kList;
  std::uint32_t conf = 0;
  std::uint32_t number = 0;
};

Failure readlistargs(int argc, char** argv, ListArgs* args) {
  const std::string option = argc == 3 ? argv[1] : "";
  const bool check = option == "-c", repair = option == "--repair";
  if (argc > 3) return usagefailure();
  if (argc == 1) {
    args->task = Task::kConferences;
    return {};
  }
  const char* conf = check || repair ? argv[2] : argv[1];
  if (Status s = readconf(conf, &args->conf); !s.ok()) return {kUsage, s};
  args->task = check       ? Task::kCheck
               : repair    ? Task::kRepair
               : argc == 3 ? Task::kShow
                           : Task::kList;
  if (args->task == Task::kShow && !parseconf(argv[2], &args->number))
    return {kUsage, Status::failure(std::string(argv[2]) + ": not a message number")};
  return {};
}

std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// One line a message: the number, then the date to the minute, sender, receiver, subject
// and flags, the names and the subject in columns of the terminal's. The lines are gathered
// into one buffer and written a batch at a time, and the message is read into the same
// fields each time, so that a long listing allocates nothing from one line to the next.
Status listall(const ConferenceBase& base, const TerminalText& shown) {
  constexpr std::size_t kBatch = 64 * 1024;
  Shown m;
  std::string lines;
  lines.reserve(2 * kBatch);
  Status s = base.numbers([&](std::uint32_t number) {
    // Once the reader has gone, the rest of the list would go nowhere.
    if (outputfailed()) return flushoutput();
    Status s = base.read(number, Detail::kLine, &m);
    if (!s.ok()) return s;
    char digits[16];
    const std::size_t n = std::to_chars(digits, digits + sizeof digits, number).ptr - digits;
    lines.append(digits, n);
    if (n < 6) lines.append(6 - n, ' ');
    lines.append("  ", 2);
    if (m.deleted) {
      lines += "(deleted)\n";
    } else {
      lines.append(m.date, 0, 16);
      for (const std::string* field : {&m.from, &m.to, &m.subject}) {
        lines.append("  ", 2);
        shown.appendpadded(*field, 25, &lines);
      }
      lines.append("  ", 2);
      lines += m.flags;
      lines += '\n';
    }
    if (lines.size() >= kBatch) {
      print(lines);
      lines.clear();
    }
    return Status();
  });
  // What was listed before a fault is shown before it.
  print(lines);
  return s;
}

// Prints the lines of a message's head, an empty line and its text, with CR line ends turned
// into LF and a last line end where the text has none.
Status showone(const ConferenceBase& base, std::uint32_t number, const TerminalText& shown) {
  Shown m;
  Status s = base.read(number, Detail::kWhole, &m);
  if (s.ok() && m.deleted)
    s = Status::failure(base.path() + ": message " + std::to_string(number) + " is deleted");
  if (!s.ok()) return s;
  for (char& c : m.text)
    if (c == '\r') c = '\n';
  if (!m.text.empty() && m.text.back() != '\n') m.text += '\n';
  print(shown.show(m.head + "\n" + m.text));
  return Status();
}

std::string repaircommand(std::uint32_t conf) {
  return "`utilist --repair " + std::to_string(conf) + "`";
}

// The counters of `counters` out of step, one fault line each.
std::vector<std::string> drifted(const std::vector<Counter>& counters) {
  std::vector<std::string> faults;
  for (const Counter& c : counters)
    if (c.stored != c.counted)
      faults.push_back(c.where + ": " + c.name + " is " + std::to_string(c.stored) +
                       ", while the base holds " + std::to_string(c.counted));
  return faults;
}

// Prints each fault and a last line with the verdict on the base's messages; the caller
// turns damage into its status. The counters are judged only when every message could be
// read, as a damaged one may or may not have been counted; one out of step names the cure.
Status checkall(const ConferenceBase& base, std::uint32_t conf, bool* damaged) {
  std::vector<std::string> faults;
  std::size_t messages = 0;
  std::vector<Counter> counters;
  Status s = base.check(&faults, &messages, &counters);
  if (!s.ok()) return s;
  bool drift = false;
  if (faults.empty() && base.keepscounters()) {
    if (counters.empty())
      if (Status counted = base.recount(&counters); !counted.ok())
        faults.push_back(counted.message());
    const std::vector<std::string> out = drifted(counters);
    faults.insert(faults.end(), out.begin(), out.end());
    drift = !out.empty();
  }
  for (const std::string& f : faults) print(f + "\n");
  const std::string found = faults.empty()       ? "no damage found"
                            : faults.size() == 1 ? "1 fault found"
                                                 : std::to_string(faults.size()) + " faults found";
  print(base.path() + ": " + std::to_string(messages) +
        (messages == 1 ? " message, " : " messages, ") + found +
        (drift ? "; " + repaircommand(conf) + " puts the counters right" : "") + "\n");
  *damaged = !faults.empty();
  return Status();
}

// A base whose counters disagree so far that it does not open for reading (a Squish header
// whose num_msg and high_msg differ, or that counts more index records than there are) is
// recounted as a repair would recount it. Where that finds counters out of step, the check
// names them and the cure; otherwise `unreadable` stands as the verdict.
Failure checkcounters(const Config& config, std::uint32_t number, const Conference& conf,
                      const Status& unreadable) {
  std::unique_ptr<ConferenceBase> base;
  std::vector<Counter> counters;
  if (!openbase(config, conf, Access::kRepair, Creation::kNever, &base).ok() ||
      !base->keepscounters() || !base->lockforreading(config.lockwait_ms).ok() ||
      !base->recount(&counters).ok())
    return {kBase, unreadable};
  std::vector<std::string> faults = drifted(counters);
  if (faults.empty()) return {kBase, unreadable};
  faults.insert(faults.begin(), unreadable.message());
  for (const std::string& f : faults) print(f + "\n");
  print(base->path() + ": " + std::to_string(faults.size()) + " faults found; " +
        repaircommand(number) + " puts the counters right\n");
  if (Status s = flushoutput(); !s.ok()) return {kOutput, s};
  return {kBase, Status()};
}

// Recounts the whole base under its lock and sets each counter that is out of step, printing
// what it changed. What cannot be recounted, a damaged message for one, is left as it is.
Failure repairbase(const Config& config, ConferenceBase* base) {
  if (!base->keepscounters()) {
    print(base->path() + ": a " + base->format().name +
          " base keeps no counters, so nothing needed repair\n");
    return {};
  }
  if (Status s = base->lock(config.lockwait_ms); !s.ok())
    return {base->lockfailedonbase() ? kBase : kLocked, s};
  std::vector<Counter> counters;
  // Another program half-way through its append holds the base as a lock would.
  if (Status s = base->repair(&counters); !s.ok()) return {base->busy() ? kLocked : kBase, s};
  bool changed = false;
  for (const Counter& c : counters) {
    if (c.stored == c.counted) continue;
    print(base->path() + ": " + c.where + ": " + c.name + " " + std::to_string(c.stored) + " -> " +
          std::to_string(c.counted) + "\n");
    changed = true;
  }
  if (!changed) print(base->path() + ": the counters are right, nothing needed repair\n");
  return {};
}

// The message count of the conference's base, or why there is none to give; `unreadable`
// tells of a base that is there but cannot be read.
std::string countof(const Config& config, const Conference& c, bool* unreadable) {
  if (!baseexists(c)) return "no base yet";
  std::unique_ptr<ConferenceBase> base;
  std::size_t count = 0;
  Status s = openbase(config, c, Access::kRead, Creation::kNever, &base);
  if (s.ok())
    s = base->numbers([&count](std::uint32_t) {
      ++count;
      return Status();
    });
  if (!s.ok()) {
    *unreadable = true;
    return "unreadable: " + s.message();
  }
  return count == 1 ? "1 message" : std::to_string(count) + " messages";
}

// Where a value came from: a place in the tosser's files, else this configuration.
std::string source(const std::string& from) {
  return from.empty() ? "msgbase.conf" : from;
}

// One line a conference: number, kind, tag, format, base and message count; then the source
// of each of its values, indented. Conference 0 is shown in its default place when the
// configuration leaves it out.
Status listconferences(const Config& config, bool* unreadable) {
  std::map<std::uint32_t, Conference> all = config.conferences;
  Conference main;
  if (!all.count(0) && findconference(config, 0, &main).ok()) all[0] = main;
  for (const auto& [number, c] : all) {
    print(pad(std::to_string(number), 6) + "  " + pad(c.echo ? "echo" : "local", 5) + "  " +
          pad(c.tag.empty() ? "-" : c.tag, 20) + "  " + pad(c.format->name, 6) + "  " + c.base +
          "  " + countof(config, c, unreadable) + "\n");
    print("        " + std::string(c.placed ? "its default place" : "from " + source(c.from)) +
          "\n");
    if (!c.echo) continue;
    print("        address " + (c.address.empty() ? config.address : c.address) + " from " +
          source(c.addressfrom) + "\n");
    print("        origin " + (c.origin.empty() ? config.origin : c.origin) + " from " +
          source(c.originfrom) + "\n");
  }
  return Status();
}

Status perform(const ListArgs& args, const ConferenceBase& base, const TerminalText& shown,
               bool* damaged) {
  switch (args.task) {
    case Task::kList:
      return listall(base, shown);
    case Task::kShow:
      return showone(base, args.number, shown);
    case Task::kCheck:
      return checkall(base, args.conf, damaged);
    case Task::kRepair:
    case Task::kConferences:
      break;
  }
  return Status();
}

Failure listconference(int argc, char** argv) {
  ListArgs args;
  if (Failure f = readlistargs(argc, argv, &args); f.code) return f;
  Config config;
  if (args.task == Task::kConferences) {
    bool unreadable = false;
    if (Status s = loadconfig(&config); !s.ok()) return {kConfig, s};
    if (Status s = listconferences(config, &unreadable); !s.ok()) return {kBase, s};
    // Like a listing, the list of the conferences ends quietly where its reader closed the pipe.
    if (Status s = flushoutput(); !s.ok()) return outputclosed() ? Failure() : Failure{kOutput, s};
    return {unreadable ? kBase : kOk, Status()};
  }
  Conference conf;
  if (Failure f = failure(kConfig, loadconference(args.conf, &config, &conf)); f.code) return f;
  std::unique_ptr<ConferenceBase> base;
  const Access access = args.task == Task::kRepair ? Access::kRepair : Access::kRead;
  if (Status s = openbase(config, conf, access, Creation::kNever, &base); !s.ok())
    return args.task == Task::kCheck ? checkcounters(config, args.conf, conf, s) : Failure{kBase, s};
  if (args.task == Task::kRepair) {
    Failure f = repairbase(config, base.get());
    if (Status s = flushoutput(); !s.ok() && !f.code) return {kOutput, s};
    return f;
  }
  // The check reads the base under its lock, shared with other readers, so that an append
  // in progress, whose index record may stand before its counters, is not taken for damage.
  if (args.task == Task::kCheck)
    if (Status s = base->lockforreading(config.lockwait_ms); !s.ok()) return {kLocked, s};
  // The sysop reads names and texts in the terminal's charset, which under cron, with no
  // locale, is UTF-8.
  TerminalText shown;
  if (Status s = shown.prepare(charsetsof(config, conf).stored, terminalcharset()); !s.ok())
    return {kConfig, s};
  bool damaged = false;
  // A write that failed ends the work, and then it is the output's failure.
  if (Status s = perform(args, *base, shown, &damaged); !s.ok() && !outputfailed())
    return {kBase, s};
  if (Status s = flushoutput(); !s.ok()) {
    // A reader that has seen enough, as head has, closes the pipe: a listing ends there, and
    // only a check's verdict is lost with the rest.
    if (outputclosed() && args.task != Task::kCheck) return {};
    return {kOutput, s};
  }
  return {damaged ? kBase : kOk, Status()};
}

}  // namespace

int msgbase::utilistmain(int argc, char** argv) {
  if (int status = 0; helporversion(kAbout, argc, argv, &status)) return status;
  return finish(kAbout, listconference(argc, argv));
}
