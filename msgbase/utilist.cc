// utilist CONF [N]: lists the messages of conference CONF one a line, or shows message N
// whole: its header, its subfields and its text. utilist -c CONF checks every message of
// the base and names each one that is damaged.
#include <string>
#include <vector>

#include "msgbase/check_base.h"
#include "msgbase/import_identity.h"
#include "msgbase/jam_date.h"
#include "msgbase/utilities.h"
#include "msgbase/utility_common.h"
#include "platform/startup.h"

using namespace msgbase;

namespace {

// Turns the command line into a ListArgs, loads the conference, opens its base for reading and
// passes both to the one task asked for. Listing and showing read an index record first and then
// the message it leads to, and share the helpers that turn attributes, subfields and numbers into
// text. A failure travels back as a Status to the main function, which picks the exit code by the
// stage that failed. Damage found by a check travels apart, through a bool, as the check itself
// has then succeeded.
const char kProg[] = "utilist";

enum class Task { kList, kShow, kCheck };

// `number` is set for kShow alone and stays 0 for the other tasks.
struct ListArgs {
  Task task = Task::kList;
  std::uint32_t conf = 0;
  std::uint32_t number = 0;
};

Status readlistargs(int argc, char** argv, ListArgs* args) {
  // "-c" counts as the option only with a word after it; alone it is read as the conference and
  // goes to parseconf().
  const bool check = argc == 3 && std::string(argv[1]) == "-c";
  if (argc != 2 && argc != 3) return Status::failure("usage: CONF [N] | -c CONF");
  const char* conf = check ? argv[2] : argv[1];
  if (!parseconf(conf, &args->conf))
    return Status::failure(std::string(conf) + ": not a conference number");
  args->task = check ? Task::kCheck : argc == 3 ? Task::kShow : Task::kList;
  if (args->task == Task::kShow && !parseconf(argv[2], &args->number))
    return Status::failure(std::string(argv[2]) + ": not a message number");
  return Status();
}

// Names the known bits in table order, taking each out of `rest`; what remains is shown as one hex
// number, so no set bit goes unseen. LOCAL with an unnamed bit 0x40 gives "LOCAL 00000040".
std::string flags(std::uint32_t attribute) {
  static const struct {
    std::uint32_t bit;
    const char* name;
  } kFlags[] = {{jam::kLocal, "LOCAL"},         {jam::kPrivate, "PRIVATE"},
                {jam::kRead, "READ"},           {jam::kSent, "SENT"},
                {jam::kTypeLocal, "TYPELOCAL"}, {jam::kTypeEcho, "TYPEECHO"},
                {jam::kTypeNet, "TYPENET"},     {jam::kDeleted, "DELETED"}};
  std::string out;
  std::uint32_t rest = attribute;
  for (const auto& f : kFlags) {
    if (!(attribute & f.bit)) continue;
    out += out.empty() ? "" : " ";
    out += f.name;
    rest &= ~f.bit;
  }
  if (rest) {
    // Room for the blank, eight hex digits and the closing zero: ten bytes at most.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%08x", out.empty() ? "" : " ", rest);
    out += buf;
  }
  return out;
}

std::string subfieldname(std::uint16_t loid) {
  static const struct {
    std::uint16_t id;
    const char* name;
  } kNames[] = {{jam::kOAddress, "OADDRESS"},     {jam::kDAddress, "DADDRESS"},
                {jam::kSenderName, "SENDERNAME"}, {jam::kReceiverName, "RECEIVERNAME"},
                {jam::kMsgId, "MSGID"},           {jam::kReplyId, "REPLYID"},
                {jam::kSubject, "SUBJECT"},       {jam::kPid, "PID"},
                {jam::kTrace, "TRACE"},           {jam::kFtsKludge, "FTSKLUDGE"},
                {jam::kSeenBy, "SEENBY2D"},       {jam::kPath, "PATH2D"},
                {jam::kFlags, "FLAGS"},           {jam::kTzUtcInfo, "TZUTCINFO"},
                {kImportIdentity, "IMPORTFILE"}};
  for (const auto& n : kNames)
    if (n.id == loid) return n.name;
  return "SUBFIELD " + std::to_string(loid);
}

// The first subfield of that id wins; a missing one and an empty one both give "".
std::string subfield(const jam::Message& m, std::uint16_t loid) {
  for (const jam::Subfield& f : m.subfields)
    if (f.loid == loid) return f.data;
  return "";
}

// Never cuts: "42" at width 6 gains four blanks, while a longer text pushes the later columns
// right. The comparison also keeps the unsigned subtraction from wrapping.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Stops at the first record or message that cannot be read; the lines before it are already
// printed.
Status listall(const jam::Base& base) {
  for (std::uint32_t i = 0; i < base.count(); ++i) {
    // Numbers run on from the base's first one: with basemsgnum 5 and a count of 3, they are 5, 6
    // and 7.
    const std::uint32_t number = base.fixed().basemsgnum + i;
    jam::IndexRecord r;
    jam::Message m;
    Status s = base.readindex(number, &r);
    if (!s.ok()) return s;
    std::string line = pad(std::to_string(number), 6) + "  ";
    // Must come before readmessage(): an empty record leads to no header, yet its number still
    // gets a line.
    if (r.empty()) {
      print(line + "(deleted)\n");
      continue;
    }
    s = base.readmessage(r, &m);
    if (!s.ok()) return s;
    print(line + showdate(m.header.datewritten).substr(0, 16) + "  " +
          pad(subfield(m, jam::kSenderName), 25) + "  " + pad(subfield(m, jam::kReceiverName), 25) +
          "  " + pad(subfield(m, jam::kSubject), 25) + "  " + flags(m.header.attribute) + "\n");
  }
  return Status();
}

// Each read runs only if those before it succeeded, and printing waits for the last, so a failure
// leaves no half-shown message.
Status showone(const jam::Base& base, std::uint32_t number) {
  jam::IndexRecord r;
  jam::Message m;
  std::string text;
  Status s = base.readindex(number, &r);
  if (s.ok() && r.empty())
    s = Status::failure(base.path() + ": message " + std::to_string(number) + " is deleted");
  if (s.ok()) s = base.readmessage(r, &m);
  if (s.ok()) s = base.readtext(m.header, &text);
  if (!s.ok()) return s;
  const jam::MessageHeader& h = m.header;
  std::string out = "Message       " + std::to_string(h.messagenumber) + "\n";
  out += "Attribute     " + hex(h.attribute) + " " + flags(h.attribute) + "\n";
  out += "DateWritten   " + showdate(h.datewritten) + "\n";
  out += "DateProcessed " + (h.dateprocessed ? showdate(h.dateprocessed) : "-") + "\n";
  out += "DateReceived  " + (h.datereceived ? showdate(h.datereceived) : "-") + "\n";
  out += "ReplyTo       " + std::to_string(h.replyto) + "\n";
  out += "MSGIDcrc      " + hex(h.msgidcrc) + "\n";
  // The one value here taken from the index record instead of the message header.
  out += "UserCRC       " + hex(r.usercrc) + "\n";
  out +=
      "Text          " + std::to_string(h.txtlen) + " bytes at " + std::to_string(h.offset) + "\n";
  for (const jam::Subfield& f : m.subfields)
    out += pad(subfieldname(f.loid), 13) + " " + f.data + "\n";
  out += "\n";
  // JAM text ends its lines in CR; each becomes one LF, so the length stays the same.
  for (char& c : text)
    if (c == '\r') c = '\n';
  if (!text.empty() && text.back() != '\n') text += '\n';
  print(out + text);
  return Status();
}

// Prints each fault and a last line with the verdict; main turns damage into its status.
Status checkall(const jam::Base& base, bool* damaged) {
  const std::vector<std::string> faults = checkbase(base);
  for (const std::string& f : faults) print(f + "\n");
  const std::string messages = std::to_string(base.count()) + " messages, ";
  const std::string found = faults.empty()       ? "no damage found"
                            : faults.size() == 1 ? "1 fault found"
                                                 : std::to_string(faults.size()) + " faults found";
  print(base.path() + ": " + messages + found + "\n");
  *damaged = !faults.empty();
  // Damage is a finding and no failure, so main still flushes the report before it sets the exit
  // code.
  return Status();
}

// Only kCheck writes `damaged`; the caller must set it beforehand for the other tasks.
Status work(const ListArgs& args, const jam::Base& base, bool* damaged) {
  switch (args.task) {
    case Task::kList:
      return listall(base);
    case Task::kShow:
      return showone(base, args.number);
    case Task::kCheck:
      return checkall(base, damaged);
  }
  return Status();
}

}  // namespace

int msgbase::utilistmain(int argc, char** argv) {
  platform::startup();
  ListArgs args;
  if (Status s = readlistargs(argc, argv, &args); !s.ok()) return fail(kProg, s, kUsage);
  Config config;
  Conference conf;
  if (Status s = loadconference(args.conf, &config, &conf); !s.ok()) return fail(kProg, s, kConfig);
  jam::Base base;
  if (Status s = openbase(config, conf, jam::Base::Access::kRead, Creation::kNever, &base); !s.ok())
    return fail(kProg, s, kBase);
  bool damaged = false;
  if (Status s = work(args, base, &damaged); !s.ok()) return fail(kProg, s, kBase);
  // Comes before the verdict: if the output cannot be flushed, kOutput is returned even where
  // damage was found.
  if (Status s = flushoutput(); !s.ok()) return fail(kProg, s, kOutput);
  // Damage shares its code with a base that cannot be opened or read; the printed verdict tells
  // them apart.
  return damaged ? kBase : kOk;
}
