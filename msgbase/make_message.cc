#include "msgbase/make_message.h"

#include <cstdio>
#include <utility>

#include "msgbase/address.h"
#include "msgbase/jam/jam_date.h"

namespace msgbase {

void echolines(const Config& config, std::string* tearline, std::string* origin) {
  const std::string start = " * Origin: ", address = " (" + fourd(config.address) + ")";
  std::string text = config.origin;
  // The address is at most 23 characters, so some 40 are always left for the text.
  std::size_t room = kOriginLine - start.size() - address.size();
  if (text.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xc0) == 0x80) --room;
    text.resize(room);
    text.erase(text.find_last_not_of(" \t") + 1);
  }
  *tearline = "--- utiimprt " MSGBASE_VERSION;
  *origin = start + text + address;
}

Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, Message* m) {
  *m = Message();
  m->from = h.from;
  m->to = h.to;
  m->subject = h.subject;
  m->written = {h.year, h.month, h.day, h.hour, h.minute, 0};
  m->arrived = clock.now;
  m->arrivedoffset = clock.utcoffset;
  m->priv = h.priv;
  m->echo = c.echo;
  // The one place that decides whether the message goes out to the network: an echo area's
  // message that is neither kept here by its echo line nor private.
  m->outgoing = c.echo && h.echo && !h.priv;
  m->address = config.address;
  m->node = config.node;
  if (c.echo) {
    char id[16];
    std::snprintf(id, sizeof id, " %08lx", static_cast<unsigned long>(serial));
    m->msgid = config.address + id;
    m->pid = "utiimprt " MSGBASE_VERSION;
  }
  m->kludges.push_back(tzutc(clock.writtenoffset));
  return Status();
}

}  // namespace msgbase
