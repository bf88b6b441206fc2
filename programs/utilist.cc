// utilist CONF [N]: lists the messages of conference CONF one a line, or shows message N
// whole: its header, its subfields or kludges and its text. utilist -c CONF checks every
// message of the base and names each one that is damaged. All three formats are read.
#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/check_base.h"
#include "msgbase/conference_base.h"
#include "msgbase/import_identity.h"
#include "msgbase/jam/jam_date.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"
#include "platform/directory.h"
#include "platform/startup.h"

using namespace msgbase;

namespace {

const char kProg[] = "utilist";

enum class Task { kList, kShow, kCheck };

struct ListArgs {
  Task task = Task::kList;
  std::uint32_t conf = 0;
  std::uint32_t number = 0;
};

Status readlistargs(int argc, char** argv, ListArgs* args) {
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

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// The names of the bits of `attribute` in `names`, and what is left as hex digits.
template <std::size_t N>
std::string flagnames(std::uint32_t attribute, const FlagName (&names)[N]) {
  std::string out;
  std::uint32_t rest = attribute;
  for (const FlagName& f : names) {
    if (!(attribute & f.bit)) continue;
    out += out.empty() ? "" : " ";
    out += f.name;
    rest &= ~f.bit;
  }
  if (rest) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%08x", out.empty() ? "" : " ", rest);
    out += buf;
  }
  return out;
}

std::string flags(std::uint32_t attribute) {
  static const FlagName kFlags[] = {{jam::kLocal, "LOCAL"},         {jam::kPrivate, "PRIVATE"},
                                    {jam::kRead, "READ"},           {jam::kSent, "SENT"},
                                    {jam::kTypeLocal, "TYPELOCAL"}, {jam::kTypeEcho, "TYPEECHO"},
                                    {jam::kTypeNet, "TYPENET"},     {jam::kDeleted, "DELETED"}};
  return flagnames(attribute, kFlags);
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

std::string subfield(const jam::Message& m, std::uint16_t loid) {
  for (const jam::Subfield& f : m.subfields)
    if (f.loid == loid) return f.data;
  return "";
}

std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The columns of a list line after the number: the date to the minute, sender, receiver,
// subject and flags.
std::string listed(const std::string& date, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& flags) {
  return date.substr(0, 16) + "  " + pad(from, 25) + "  " + pad(to, 25) + "  " + pad(subject, 25) +
         "  " + flags + "\n";
}

Status listall(const jam::Base& base) {
  for (std::uint32_t i = 0; i < base.count(); ++i) {
    const std::uint32_t number = base.fixed().basemsgnum + i;
    jam::IndexRecord r;
    jam::Message m;
    Status s = base.readindex(number, &r);
    if (!s.ok()) return s;
    std::string line = pad(std::to_string(number), 6) + "  ";
    if (r.empty()) {
      print(line + "(deleted)\n");
      continue;
    }
    s = base.readmessage(r, &m);
    if (!s.ok()) return s;
    print(line + listed(showdate(m.header.datewritten), subfield(m, jam::kSenderName),
                        subfield(m, jam::kReceiverName), subfield(m, jam::kSubject),
                        flags(m.header.attribute)));
  }
  return Status();
}

// Prints the lines of a message's `head`, an empty line and its text, with CR line ends
// turned into LF and a last line end where the text has none.
void printwhole(const std::string& head, std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  if (!text.empty() && text.back() != '\n') text += '\n';
  print(head + "\n" + text);
}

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
  out += "UserCRC       " + hex(r.usercrc) + "\n";
  out +=
      "Text          " + std::to_string(h.txtlen) + " bytes at " + std::to_string(h.offset) + "\n";
  for (const jam::Subfield& f : m.subfields)
    out += pad(subfieldname(f.loid), 13) + " " + f.data + "\n";
  printwhole(out, text);
  return Status();
}

// Prints each fault and a last line with the verdict on the `messages` of the base at
// `path`; main turns damage into its status.
Status report(const std::string& path, std::size_t messages, const std::vector<std::string>& faults,
              bool* damaged) {
  for (const std::string& f : faults) print(f + "\n");
  const std::string found = faults.empty()       ? "no damage found"
                            : faults.size() == 1 ? "1 fault found"
                                                 : std::to_string(faults.size()) + " faults found";
  print(path + ": " + std::to_string(messages) + " messages, " + found + "\n");
  *damaged = !faults.empty();
  return Status();
}

Status checkall(const jam::Base& base, bool* damaged) {
  return report(base.path(), base.count(), checkbase(base), damaged);
}

// The FTS-0001 attributes that Squish and *.MSG keep.
std::string ftsflags(std::uint32_t attribute) {
  static const FlagName kFlags[] = {{stored::kLocal, "LOCAL"}, {stored::kPrivate, "PRIVATE"},
                                    {stored::kCrash, "CRASH"}, {stored::kRead, "READ"},
                                    {stored::kSent, "SENT"},   {stored::kKillSent, "KILLSENT"}};
  return flagnames(attribute, kFlags);
}

// A DOS date stamp as "YYYY-MM-DD HH:MM:SS"; "-" for none.
std::string dosdate(std::uint32_t stamp) {
  if (stamp == 0) return "-";
  const unsigned d = stamp & 0xffff, t = stamp >> 16;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (d >> 9), (d >> 5) & 15,
                d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2);
  return buf;
}

// What the list and the full view show of a Squish or *.MSG message.
struct Shown {
  std::uint32_t attribute = 0;
  std::uint32_t written = 0, arrived = 0;  // DOS stamps
  std::string from, to, subject;
  std::vector<std::string> kludges;
  std::string text;
};

Status readshown(const ConferenceBase& base, std::uint32_t number, Shown* out) {
  if (base.format == Format::kSquish) {
    squish::Message m;
    Status s = base.squish.readmessage(number, &m);
    if (!s.ok()) return s;
    *out = {m.xmsg.attr, m.xmsg.date_written, m.xmsg.date_arrived, m.xmsg.from,
            m.xmsg.to,   m.xmsg.subj,         m.kludges,           m.text};
    return Status();
  }
  msgdir::Message m;
  Status s = base.msg.readmessage(number, &m);
  if (!s.ok()) return s;
  *out = {m.header.attribute,
          m.header.datewritten,
          m.header.datearrived,
          m.header.from,
          m.header.to,
          m.header.subject,
          m.kludges,
          m.text};
  return Status();
}

// The numbers of the messages, in order: Squish numbers have no gaps, a *.MSG area's are its
// file names.
Status numbers(const ConferenceBase& base, std::vector<std::uint32_t>* out) {
  out->clear();
  if (base.format == Format::kSquish) {
    for (std::uint32_t n = 1; n <= base.squish.highest(); ++n) out->push_back(n);
    return Status();
  }
  std::vector<std::string> names;
  Status s = platform::listdirectory(base.msg.dir(), &names);
  for (const std::string& name : names)
    if (std::uint32_t n = msgdir::filenumber(name); n != 0) out->push_back(n);
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return s;
}

Status listother(const ConferenceBase& base) {
  std::vector<std::uint32_t> all;
  Status s = numbers(base, &all);
  for (std::size_t i = 0; s.ok() && i < all.size(); ++i) {
    Shown m;
    s = readshown(base, all[i], &m);
    if (s.ok())
      print(pad(std::to_string(all[i]), 6) + "  " +
            listed(dosdate(m.written), m.from, m.to, m.subject, ftsflags(m.attribute)));
  }
  return s;
}

Status showother(const ConferenceBase& base, std::uint32_t number) {
  Shown m;
  Status s = readshown(base, number, &m);
  if (!s.ok()) return s;
  std::string out = "Message       " + std::to_string(number) + "\n";
  out += "Attribute     " + hex(m.attribute) + " " + ftsflags(m.attribute) + "\n";
  out += "DateWritten   " + dosdate(m.written) + "\n";
  out += "DateArrived   " + dosdate(m.arrived) + "\n";
  out += "From          " + m.from + "\n";
  out += "To            " + m.to + "\n";
  out += "Subject       " + m.subject + "\n";
  for (const std::string& k : m.kludges) out += "Kludge        " + k + "\n";
  printwhole(out, m.text);
  return Status();
}

// Every message read as a reader would read it, each fault named.
Status checkother(const ConferenceBase& base, bool* damaged) {
  std::vector<std::uint32_t> all;
  Status s = numbers(base, &all);
  if (!s.ok()) return s;
  std::vector<std::string> faults;
  for (std::uint32_t n : all) {
    Shown m;
    if (Status read = readshown(base, n, &m); !read.ok())
      faults.push_back("message " + std::to_string(n) + ": " + read.message());
  }
  return report(basepath(base), all.size(), faults, damaged);
}

Status work(const ListArgs& args, const ConferenceBase& any, bool* damaged) {
  if (any.format != Format::kJam) {
    switch (args.task) {
      case Task::kList:
        return listother(any);
      case Task::kShow:
        return showother(any, args.number);
      case Task::kCheck:
        return checkother(any, damaged);
    }
  }
  const jam::Base& base = any.jam;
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

Failure run(int argc, char** argv) {
  ListArgs args;
  if (Status s = readlistargs(argc, argv, &args); !s.ok()) return {kUsage, s};
  Config config;
  Conference conf;
  if (Failure f = failure(kConfig, loadconference(args.conf, &config, &conf)); f.code) return f;
  ConferenceBase base;
  if (Status s = openbase(config, conf, Access::kRead, Creation::kNever, &base); !s.ok())
    return {kBase, s};
  bool damaged = false;
  if (Status s = work(args, base, &damaged); !s.ok()) return {kBase, s};
  if (Status s = flushoutput(); !s.ok()) return {kOutput, s};
  return {damaged ? kBase : kOk, Status()};
}

}  // namespace

int msgbase::utilistmain(int argc, char** argv) {
  platform::startup();
  return finish(kProg, run(argc, argv));
}
