#include "msgbase/jam/jam_conference.h"

#include <utility>

#include "msgbase/conference_base.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_date.h"
#include "platform/file.h"

namespace jam {

namespace {

using msgbase::Detail;
using msgbase::Shown;

// Of the latest messages, those whose headers lie within this many bytes at the end of the
// .jhr are looked through for an import identity.
constexpr std::size_t kIdentityWindow = 64 * 1024;

Subfield field(std::uint16_t loid, std::string data) {
  Subfield f;
  f.loid = loid;
  f.data = std::move(data);
  return f;
}

void flags(std::uint32_t attribute, std::string* out) {
  static const msgbase::FlagName kFlags[] = {{kLocal, "LOCAL"},         {kPrivate, "PRIVATE"},
                                             {kRead, "READ"},           {kSent, "SENT"},
                                             {kTypeLocal, "TYPELOCAL"}, {kTypeEcho, "TYPEECHO"},
                                             {kTypeNet, "TYPENET"},     {kDeleted, "DELETED"}};
  msgbase::flagnames(attribute, kFlags, sizeof kFlags / sizeof kFlags[0], out);
}

std::string flags(std::uint32_t attribute) {
  std::string out;
  flags(attribute, &out);
  return out;
}

std::string subfieldname(std::uint16_t loid) {
  static const struct {
    std::uint16_t id;
    const char* name;
  } kNames[] = {{kOAddress, "OADDRESS"},
                {kDAddress, "DADDRESS"},
                {kSenderName, "SENDERNAME"},
                {kReceiverName, "RECEIVERNAME"},
                {kMsgId, "MSGID"},
                {kReplyId, "REPLYID"},
                {kSubject, "SUBJECT"},
                {kPid, "PID"},
                {kTrace, "TRACE"},
                {kFtsKludge, "FTSKLUDGE"},
                {kSeenBy, "SEENBY2D"},
                {kPath, "PATH2D"},
                {kFlags, "FLAGS"},
                {kTzUtcInfo, "TZUTCINFO"},
                {kImportIdentity, "IMPORTFILE"}};
  for (const auto& n : kNames)
    if (n.id == loid) return n.name;
  return "SUBFIELD " + std::to_string(loid);
}

std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The full view's lines of a message before its text.
std::string head(const Message& m, const IndexRecord& r) {
  using msgbase::hex8;
  const MessageHeader& h = m.header;
  std::string out = "Message       " + std::to_string(h.messagenumber) + "\n";
  out += "Attribute     " + hex8(h.attribute) + " " + flags(h.attribute) + "\n";
  out += "DateWritten   " + msgbase::showdate(h.datewritten) + "\n";
  out += "DateProcessed " + (h.dateprocessed ? msgbase::showdate(h.dateprocessed) : "-") + "\n";
  out += "DateReceived  " + (h.datereceived ? msgbase::showdate(h.datereceived) : "-") + "\n";
  out += "ReplyTo       " + std::to_string(h.replyto) + "\n";
  out += "MSGIDcrc      " + hex8(h.msgidcrc) + "\n";
  out += "UserCRC       " + hex8(r.usercrc) + "\n";
  out +=
      "Text          " + std::to_string(h.txtlen) + " bytes at " + std::to_string(h.offset) + "\n";
  for (const Subfield& f : m.subfields) out += pad(subfieldname(f.loid), 13) + " " + f.data + "\n";
  return out;
}

class JamConference final : public msgbase::ConferenceBase {
 public:
  const msgbase::Format& format() const override { return kFormat; }
  Status open(const std::string& path, msgbase::Access access) override {
    writable_ = false;
    Status s = base_.open(path, access);
    writable_ = s.ok() && access != msgbase::Access::kRead;
    return s;
  }
  // The files opened for writing serve the append as they are: it reads their state again
  // under the lock. A base that cannot be written is read as open(kRead) reads it, and the
  // append opens it again, to fail as it would have.
  Status openbeforewriting(const std::string& path) override {
    if (Status s = open(path, msgbase::Access::kWrite); s.ok()) return s;
    return open(path, msgbase::Access::kRead);
  }
  bool keepforwriting() override { return writable_; }
  const std::string& path() const override { return base_.path(); }
  std::int64_t highest() const override { return base_.highest(); }
  std::int64_t lowest() const override { return base_.fixed().basemsgnum; }

  // Every slot of the index, deleted ones too. The caller reads them in order, as they lie
  // in the files.
  Status numbers(const std::function<Status(std::uint32_t)>& each) const override {
    Status s;
    base_.readahead(true);
    for (std::uint32_t i = 0; s.ok() && i < base_.count(); ++i)
      s = each(base_.fixed().basemsgnum + i);
    base_.readahead(false);
    return s;
  }

  // A listing reads every message into the same `out`, whose fields keep their room from one
  // message to the next; its line needs only the three subfields it shows.
  Status read(std::uint32_t number, Detail detail, Shown* out) const override {
    msgbase::clear(out);
    IndexRecord r;
    Status s = base_.readindex(number, &r);
    if (!s.ok() || r.empty()) {
      out->deleted = s.ok();
      return s;
    }
    Message m;
    const std::uint8_t* fields = nullptr;
    s = base_.readheader(r, &m.header, &fields);
    if (!s.ok()) return s;
    const MessageHeader& h = m.header;
    msgbase::showdate(h.datewritten, &out->date);
    if (out->flagsof != h.attribute) {
      flags(h.attribute, &out->flags);
      out->flagsof = h.attribute;
    }
    // The first of each name counts. readheader() has split the subfields already, so these
    // walks fail only where it did not.
    bool from = false, to = false, subject = false;
    const auto first = [](const SubfieldView& f, bool* seen, std::string* into) {
      if (*seen) return;
      into->assign(f.data, f.size);
      *seen = true;
    };
    s = eachsubfield(fields, h.subfieldlen, [&](const SubfieldView& f) {
      if (f.loid == kSenderName) first(f, &from, &out->from);
      if (f.loid == kReceiverName) first(f, &to, &out->to);
      if (f.loid == kSubject) first(f, &subject, &out->subject);
      if (detail == Detail::kLine) return;
      const std::string data(f.data, f.size);
      if (f.loid == kMsgId) out->kludges.push_back("MSGID: " + data);
      if (f.loid == kPid) out->kludges.push_back("PID: " + data);
      if (f.loid == kFtsKludge) out->kludges.push_back(data);
    });
    if (!s.ok() || detail != Detail::kWhole) return s;
    s = decode(fields, h.subfieldlen, &m.subfields);
    if (s.ok()) s = base_.readtext(h, &out->text);
    if (s.ok()) out->head = head(m, r);
    return s;
  }

  // The walk of a sound base counts its active messages, so that a check needs no recount.
  Status check(std::vector<std::string>* faults, std::size_t* messages,
               std::vector<msgbase::Counter>* counters) const override {
    std::uint32_t active = 0;
    *faults = walk(&active);
    *messages = base_.count();
    counters->clear();
    if (faults->empty()) *counters = activemsgs(active);
    return Status();
  }

  // ActiveMsgs is the one count the fixed header keeps; BaseMsgNum is checked against every
  // header's MessageNumber by the check, and ModCounter counts changes, not messages.
  bool keepscounters() const override { return true; }
  Status recount(std::vector<msgbase::Counter>* counters) const override {
    std::uint32_t active = 0;
    const std::vector<std::string> faults = walk(&active);
    // A damaged message may or may not be one to count.
    if (!faults.empty())
      return Status::failure(base_.path(),
                             faults.front() + (faults.size() > 1 ? ", and more faults" : ""));
    *counters = activemsgs(active);
    return Status();
  }
  // What a killed append of ours left is finished first, as the next import would.
  Status repair(std::vector<msgbase::Counter>* counters) override {
    Status s = base_.reread_and_recover();
    if (s.ok()) s = recount(counters);
    if (s.ok() && counters->at(0).stored != counters->at(0).counted)
      s = base_.setactive(static_cast<std::uint32_t>(counters->at(0).counted));
    return s;
  }

  Status lock(int timeout_ms) override { return base_.lock(timeout_ms); }
  bool lockfailedonbase() const override { return base_.basefailed(); }
  Status lockforreading(int timeout_ms) override { return base_.lockshared(timeout_ms); }
  Status recover() override { return base_.reread_and_recover(); }

  Status unfinished(msgbase::Unfinished* u) const override {
    *u = msgbase::Unfinished();
    u->takenback = base_.takenback();
    if (base_.recovered() == 0) return Status();
    IndexRecord r;
    Message m;
    u->marked = base_.recoveredmark(&u->mark);
    Status s = base_.readindex(base_.recovered(), &r);
    if (s.ok()) s = base_.readmessage(r, &m);
    if (!s.ok()) return s;
    const std::uint32_t a = m.header.attribute;
    u->number = m.header.messagenumber;
    u->outgoing = (a & kTypeEcho) && !(a & kSent);
    return Status();
  }
  void marknote(std::uint64_t mark) override { base_.marknote(mark); }
  Status endrecovery() override { return base_.endrecovery(); }

  Status latestidentities(std::uint32_t most, msgbase::Identities* found) const override {
    return base_.latestsubfields(most, kIdentityWindow, kImportIdentity, found);
  }

  // The tearline and origin line follow the text. The import identity joins the subfields
  // once the text has ended, which is before the base encodes them.
  Status append(msgbase::Message* m, TextSource* text, const msgbase::Hooks& hooks,
                std::uint32_t* number) override {
    Message jm = jammessage(*m);
    msgbase::TrailedText trailed(text, msgbase::trailer(*m));
    msgbase::EndedText identified(&trailed, [&] {
      if (!m->identity.empty()) jm.subfields.push_back(field(kImportIdentity, m->identity));
      return Status();
    });
    Status s = base_.append(
        &jm, &identified,
        [&](std::uint32_t n, msgbase::Told* unsynced) {
          return hooks.committed ? hooks.committed(n, unsynced) : Status();
        },
        hooks.alongside, hooks.record);
    *number = jm.header.messagenumber;
    return s;
  }

 private:
  // Every message read as a reader reads it, through windows of the files.
  std::vector<std::string> walk(std::uint32_t* active) const {
    base_.readahead(true);
    std::vector<std::string> faults = jam::check(base_, active);
    base_.readahead(false);
    return faults;
  }

  std::vector<msgbase::Counter> activemsgs(std::uint32_t active) const {
    return {{"fixed header", "ActiveMsgs", base_.fixed().activemsgs, active}};
  }

  Base base_;
  bool writable_ = false;  // whether open() opened the files for writing
};

std::unique_ptr<msgbase::ConferenceBase> make() {
  return std::make_unique<JamConference>();
}

}  // namespace

const msgbase::Format kFormat = {
    "jam", msgbase::Announcement::kEchomail, false, ".jhr", create, make, nullptr};

Message jammessage(const msgbase::Message& m) {
  Message out;
  MessageHeader& h = out.header;
  const platform::WallClock& w = m.written;
  h.datewritten = msgbase::jamdate(w.year, w.month, w.day, w.hour, w.minute, w.second);
  h.dateprocessed = static_cast<std::uint32_t>(m.arrived + m.arrivedoffset);
  h.attribute = kLocal | (m.priv ? kPrivate : 0);
  out.subfields = {field(kSenderName, m.from), field(kReceiverName, m.to),
                   field(kSubject, m.subject)};
  if (m.echo) {
    // A message that is not to leave the board is marked as sent already, so a tosser that
    // exports the local, unsent messages of the area passes it by.
    h.attribute |= kTypeEcho | (m.outgoing ? 0 : kSent);
    h.msgidcrc = crc(m.msgid);
    out.subfields.push_back(field(kOAddress, m.address));
    out.subfields.push_back(field(kMsgId, m.msgid));
    out.subfields.push_back(field(kPid, m.pid));
  } else {
    h.attribute |= kTypeLocal;
  }
  for (const std::string& k : m.kludges) out.subfields.push_back(field(kFtsKludge, k));
  return out;
}

}  // namespace jam
