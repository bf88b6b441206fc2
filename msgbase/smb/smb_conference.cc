#include "msgbase/smb/smb_conference.h"

#include <algorithm>
#include <map>
#include <set>

#include "msgbase/conference_base.h"
#include "msgbase/fts_message.h"
#include "msgbase/jam/jam_date.h"
#include "msgbase/le_bytes.h"
#include "msgbase/smb/smb_base.h"

namespace smb {

namespace {

using msgbase::Detail;

constexpr std::uint16_t kSent = 0x0004;  // in netattr
constexpr std::uint16_t kNetFido = 2;    // a SenderNetType

std::string text(const MessageHeader& h, std::uint16_t type) {
  const std::string* f = field(h, type);
  return f ? *f : std::string();
}

// The date written as its writer's wall clock, "YYYY-MM-DD HH:MM:SS".
std::string writtenat(const When& w) {
  if (w.time == 0) return "-";
  return msgbase::showdate(static_cast<std::uint32_t>(unixtime(w) + zoneminutes(w.zone) * 60));
}

// The attributes by name, and the network attribute SENT after them.
std::string smbflags(const MessageHeader& h) {
  static const msgbase::FlagName kFlags[] = {{kPrivate, "PRIVATE"},
                                             {kRead, "READ"},
                                             {kDelete, "DELETE"},
                                             {kModerated, "MODERATED"},
                                             {kValidated, "VALIDATED"}};
  std::string flags = msgbase::flagnames(h.attr, kFlags, sizeof kFlags / sizeof kFlags[0]);
  if (h.netattr & kSent) flags += flags.empty() ? "SENT" : " SENT";
  return flags;
}

}  // namespace

std::vector<std::string> kludgesof(const MessageHeader& h) {
  std::vector<std::string> first, rest;
  for (const HeaderField& f : h.hfields) {
    const std::string k = fieldkludge(f);
    if (k.empty()) continue;
    (f.type == kFtnMsgId || f.type == kFtnPid ? first : rest).push_back(k);
  }
  if (h.written.year == 0 && h.written.zone >= -1000 && h.written.zone <= 1000)
    first.push_back(msgbase::tzutc(h.written.zone * 60L));
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

namespace {

class SmbConference final : public msgbase::ConferenceBase {
 public:
  const msgbase::Format& format() const override { return kFormat; }
  Status open(const std::string& path, msgbase::Access access) override {
    return base_.open(path, access);
  }
  const std::string& path() const override { return base_.path(); }
  std::int64_t highest() const override { return base_.highest(); }
  std::int64_t lowest() const override { return 1; }

  // Numbers are never reused, so the index has gaps where messages were deleted.
  Status numbers(const std::function<Status(std::uint32_t)>& each) const override {
    Status s;
    for (std::uint32_t i = 0; s.ok() && i < base_.header().total_msgs; ++i) {
      IndexRecord r;
      s = base_.readindex(i, &r);
      if (s.ok()) s = each(r.number);
    }
    return s;
  }

  Status read(std::uint32_t number, Detail detail, msgbase::Shown* out) const override {
    IndexRecord r;
    Message m;
    Status s = find(number, &r);
    // A list needs no text, so a message whose text is not read here is listed too.
    if (s.ok()) s = detail == Detail::kWhole ? base_.readmessage(r, &m) : base_.readheader(r, &m);
    if (!s.ok()) return s;
    *out = msgbase::Shown();
    const MessageHeader& h = m.header;
    out->deleted = h.attr & kDelete;
    out->date = writtenat(h.written);
    out->from = text(h, kSender);
    out->to = text(h, kRecipient);
    out->subject = text(h, kSubject);
    out->flags = smbflags(h);
    out->kludges = kludgesof(h);
    if (detail != Detail::kWhole) return Status();
    out->head = "Message       " + std::to_string(number) + "\n";
    out->head += "Attribute     " + msgbase::hex8(h.attr) + " " + out->flags + "\n";
    out->head += "DateWritten   " + out->date + "\n";
    out->head += "From          " + out->from + "\n";
    out->head += "To            " + out->to + "\n";
    out->head += "Subject       " + out->subject + "\n";
    if (const std::string* id = field(h, kMessageId)) out->head += "Message-ID    " + *id + "\n";
    for (const std::string& k : out->kludges) out->head += "Kludge        " + k + "\n";
    // The other formats show lines ended by CR, the last one too.
    for (std::size_t i = 0; i < m.text.size(); ++i)
      if (!(m.text[i] == '\n' && i > 0 && m.text[i - 1] == '\r')) out->text += m.text[i];
    if (!out->text.empty() && out->text.back() != '\r') out->text += '\r';
    return Status();
  }

  // Each message as a reader reads it, and its index record against its header as Synchronet
  // keeps the two in step: numbers in order, the CRCs of names and subject, the attributes and
  // the time of the import. Then what Synchronet's checker also finds wrong: a header that no
  // index record points at, a header block marked used that holds none, and a message without
  // the hash records of its IDs and text.
  Status check(std::vector<std::string>* faults, std::size_t* messages,
               std::vector<msgbase::Counter>*) const override {
    faults->clear();
    *messages = 0;
    std::vector<HashRecord> hashes;
    const bool hashed = !(base_.header().attr & (kEmail | kNoHash));
    Status s = hashed ? base_.readhashes(&hashes) : Status();
    if (!s.ok()) return s;
    std::multimap<std::uint32_t, HashRecord> bynumber;
    for (const HashRecord& r : hashes) bynumber.emplace(r.number, r);
    std::set<std::uint64_t> indexed;  // the header offsets
    std::set<std::uint32_t> numbers;
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < base_.header().total_msgs; ++i) {
      IndexRecord r;
      Message m;
      s = base_.readindex(i, &r);
      if (!s.ok()) return s;
      ++*messages;
      indexed.insert(r.offset);
      numbers.insert(r.number);
      const std::string where = "message " + std::to_string(r.number) + ": ";
      // A number past last_msg is the status header's fault, which recount() tells.
      if (r.number <= previous)
        faults->push_back(where + "its index record is out of number order");
      previous = std::max(previous, r.number);
      // A text stored compressed is sound, only not read here: its IDs' hash records are still
      // looked for.
      if (s = base_.readmessage(r, &m); !s.ok() && !m.compressed) {
        faults->push_back(where + s.message());
        continue;
      }
      const IndexRecord want = indexof(m.header, r.offset);
      if (want.to != r.to || want.from != r.from || want.subj != r.subj)
        faults->push_back(where + "its index record's CRCs do not match its header");
      if (want.attr != r.attr || want.time != r.time)
        faults->push_back(where + "its index record's attributes or time do not match its header");
      if (!hashed) continue;
      std::vector<HashRecord> own;
      for (auto [at, end] = bynumber.equal_range(r.number); at != end; ++at)
        own.push_back(at->second);
      for (std::uint8_t source : Base::missinghashes(m.header, m.body, own))
        faults->push_back(where + "no hash record of its " +
                          (source == kMessageIdHash  ? "Message-ID"
                           : source == kFtnMsgIdHash ? "FidoNet MSGID"
                                                     : "text"));
    }
    std::string sha;
    std::vector<Stray> strays;
    s = base_.readheadermap(&sha);
    if (s.ok())
      s = base_.strays(
          base_.header().header_offset, sha,
          // A header that an index record points at is read above, and a
          // number it holds that is not the record's is reported there.
          [&indexed](const Stray& st) { return indexed.count(st.at) > 0; }, &strays);
    if (!s.ok()) return s;
    for (const Stray& st : strays) {
      const std::string at = ".shd offset " + std::to_string(st.at) + ": ";
      if (!st.header)
        faults->push_back(at + "a block marked used in the .sha, where no header starts");
      else
        faults->push_back(
            at + "a header numbered " + std::to_string(st.number) +
            " that no index record points at" +
            (numbers.count(st.number)
                 ? " (the index points at another one numbered " + std::to_string(st.number) + ")"
                 : ""));
    }
    return Status();
  }

  // total_msgs is the number of index records, which opening the base holds it to, and whose
  // surplus, past what it counts, the recovery of a killed append of ours cuts off; last_msg is
  // the number of the last message ever added, so it is only ever raised, to the highest
  // number in the index.
  bool keepscounters() const override { return true; }
  Status recount(std::vector<msgbase::Counter>* counters) const override {
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < base_.header().total_msgs; ++i) {
      IndexRecord r;
      Message m;
      Status s = base_.readindex(i, &r);
      if (s.ok() && r.number <= previous)
        s = Status::failure(base_.path(), "message " + std::to_string(r.number) +
                                              ": its index record is out of number order");
      if (s.ok()) s = base_.readheader(r, &m);
      if (!s.ok()) return s;
      previous = r.number;
    }
    const BaseHeader& h = base_.header();
    *counters = {{"status header", "total_msgs", h.total_msgs, h.total_msgs},
                 {"status header", "last_msg", h.last_msg, std::max(h.last_msg, previous)}};
    return Status();
  }
  Status repair(std::vector<msgbase::Counter>* counters) override {
    Status s = base_.reread_and_recover();
    if (s.ok()) s = recount(counters);
    if (s.ok() && (*counters)[1].stored != (*counters)[1].counted)
      s = base_.setlastmsg(static_cast<std::uint32_t>((*counters)[1].counted));
    return s;
  }

  Status lock(int timeout_ms) override { return base_.lock(timeout_ms); }
  Status recover() override { return base_.reread_and_recover(); }

  Status latestidentities(std::uint32_t most, msgbase::Identities* found) const override {
    return base_.latestidentities(most, found);
  }

  // Neither tearline nor origin goes into the text: Synchronet's tosser adds its own on export.
  Status append(msgbase::Message* m, msgbase::TextSource* text, const msgbase::Hooks& hooks,
                std::uint32_t* number) override {
    return base_.append(smbheader(*m), text, idhost(m->address), msgbase::numbered(hooks, number),
                        &m->identity, hooks.alongside, hooks.record);
  }

 private:
  Status find(std::uint32_t number, IndexRecord* r) const {
    bool found = false;
    Status s = base_.find(number, r, &found);
    if (s.ok() && !found) s = Status::failure(base_.path(), "no message " + std::to_string(number));
    return s;
  }

  Base base_;
};

std::unique_ptr<msgbase::ConferenceBase> make() {
  return std::make_unique<SmbConference>();
}

}  // namespace

// Synchronet's tosser finds new messages by the export pointer it keeps for each sub.
const msgbase::Format kFormat = {"smb",  msgbase::Announcement::kNone, false, ".shd", create, make,
                                 nullptr};

MessageHeader smbheader(const msgbase::Message& m) {
  MessageHeader h;
  h.attr = m.priv ? kPrivate : 0;
  h.hfields = {{kRecipient, m.to}, {kSender, m.from}, {kSubject, m.subject}};
  // Synchronet's tosser exports every new message of a sub but those that came from FidoNet,
  // and does not look at the sent mark. An echo area's message that is to stay here is marked
  // sent, and its sender given as this system's FidoNet node, which it is, so that the tosser
  // passes it by.
  if (m.echo && !m.outgoing) {
    h.netattr = kSent;
    std::uint8_t node[8];
    msgbase::put16(node, m.node.zone);
    msgbase::put16(node + 2, m.node.net);
    msgbase::put16(node + 4, m.node.node);
    msgbase::put16(node + 6, m.node.point);
    std::uint8_t fido[2];
    msgbase::put16(fido, kNetFido);
    h.hfields.push_back({kSenderNetType, std::string(reinterpret_cast<char*>(fido), 2)});
    h.hfields.push_back({kSenderNetAddr, std::string(reinterpret_cast<char*>(node), 8)});
  }
  if (!m.msgid.empty()) h.hfields.push_back({kFtnMsgId, m.msgid});
  if (!m.pid.empty()) h.hfields.push_back({kFtnPid, m.pid});
  // Without a TZUTC, the zone in force now is the best there is.
  std::int16_t zone = static_cast<std::int16_t>(m.arrivedoffset / 60);
  for (const std::string& k : m.kludges) {
    if (k.compare(0, 6, "TZUTC:") == 0) {
      std::string value = k.substr(6);
      value.erase(0, value.find_first_not_of(' '));
      if (tzutczone(value, &zone)) continue;
    }
    h.hfields.push_back(kludgefield(k));
  }
  h.written = moment(m.written, zone);
  h.imported = m.arrived;
  h.importedzone = static_cast<std::int16_t>(m.arrivedoffset / 60);
  return h;
}

std::string idhost(const std::string& address) {
  const std::string host = address.substr(0, address.find('@'));
  return host.empty() ? "localhost" : host;
}

}  // namespace smb
