#include "msgbase/make_message.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "msgbase/address.h"
#include "msgbase/jam/jam_date.h"

namespace msgbase {

namespace {

jam::Subfield field(std::uint16_t loid, std::string data) {
  jam::Subfield f;
  f.loid = loid;
  f.data = std::move(data);
  return f;
}

}  // namespace

std::string echotrailer(const Config& config) {
  const std::string start = " * Origin: ", address = " (" + fourd(config.address) + ")";
  std::string origin = config.origin;
  // The address is at most 23 characters, so some 40 are always left for the text.
  std::size_t room = kOriginLine - start.size() - address.size();
  if (origin.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(origin[room]) & 0xc0) == 0x80) --room;
    origin.resize(room);
    origin.erase(origin.find_last_not_of(" \t") + 1);
  }
  return "--- utiimprt " MSGBASE_VERSION "\r" + start + origin + address + "\r";
}

bool echoed(const Conference& c, const ImportHeader& h) {
  return c.echo && h.echo && !h.priv;
}

Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, jam::Message* m) {
  jam::MessageHeader& hd = m->header;
  hd = jam::MessageHeader();
  hd.datewritten = jamdate(h.year, h.month, h.day, h.hour, h.minute, 0);
  hd.dateprocessed = static_cast<std::uint32_t>(clock.now + clock.utcoffset);
  hd.attribute = jam::kLocal | (h.priv ? jam::kPrivate : 0);
  m->subfields = {field(jam::kSenderName, h.from), field(jam::kReceiverName, h.to),
                  field(jam::kSubject, h.subject)};
  if (c.echo) {
    // A message that is not to be echoed, and a private one, which has no place in the
    // network, is marked as sent already, so a tosser that exports the local, unsent
    // messages of the area passes it by.
    hd.attribute |= jam::kTypeEcho | (echoed(c, h) ? 0 : jam::kSent);
    char id[16];
    std::snprintf(id, sizeof id, " %08lx", static_cast<unsigned long>(serial));
    const std::string msgid = config.address + id;
    hd.msgidcrc = jam::crc(msgid);
    m->subfields.push_back(field(jam::kOAddress, config.address));
    m->subfields.push_back(field(jam::kMsgId, msgid));
    m->subfields.push_back(field(jam::kPid, "utiimprt " MSGBASE_VERSION));
  } else {
    hd.attribute |= jam::kTypeLocal;
  }
  m->subfields.push_back(field(jam::kFtsKludge, tzutc(clock.writtenoffset)));
  return Status();
}

stored::Message storedmessage(const jam::Message& m, const ImportHeader& h, const Clock& clock,
                              const Config& config) {
  stored::Message out;
  for (const jam::Subfield& f : m.subfields) {
    switch (f.loid) {
      case jam::kSenderName:
        out.from = f.data;
        break;
      case jam::kReceiverName:
        out.to = f.data;
        break;
      case jam::kSubject:
        out.subject = f.data;
        break;
      case jam::kMsgId:
        out.kludges.push_back("MSGID: " + f.data);
        break;
      case jam::kPid:
        out.kludges.push_back("PID: " + f.data);
        break;
      case jam::kFtsKludge:
        out.kludges.push_back(f.data);
        break;
      default:
        break;
    }
  }
  out.written = {h.year, h.month, h.day, h.hour, h.minute, 0};
  out.arrived = platform::localclock(static_cast<std::time_t>(clock.now));
  const std::uint32_t a = m.header.attribute;
  out.attributes = static_cast<std::uint16_t>((a & jam::kLocal ? stored::kLocal : 0) |
                                              (a & jam::kPrivate ? stored::kPrivate : 0) |
                                              (a & jam::kSent ? stored::kSent : 0));
  unsigned zone = 0, net = 0, node = 0, point = 0;
  // The address was checked when the configuration was read; a point is optional.
  if (std::sscanf(config.address.c_str(), "%u:%u/%u.%u", &zone, &net, &node, &point) >= 3)
    out.orig = {static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
                static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
  return out;
}

Status TrailedText::next(const char** data, std::size_t* n) {
  if (!innerdone_) {
    Status s = inner_->next(data, n);
    if (!s.ok() || *n > 0) {
      if (s.ok()) lastcr_ = (*data)[*n - 1] == '\r';
      return s;
    }
    innerdone_ = true;
    if (!trailer_.empty() && !lastcr_) trailer_.insert(0, "\r");
  }
  *n = trailed_ ? 0 : trailer_.size();
  *data = trailer_.data();
  trailed_ = true;
  return Status();
}

}  // namespace msgbase
