#include "msgbase/latest_serial.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/squish/squish_base.h"

namespace msgbase {

namespace {

// The serial of a MSGID "<address> <8 hex digits>" of ours.
bool ourserial(const std::string& msgid, const std::string& address, std::uint32_t* serial) {
  if (msgid.size() != address.size() + 9 || msgid.compare(0, address.size() + 1, address + " "))
    return false;
  const std::string hex = msgid.substr(address.size() + 1);
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *serial = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  return true;
}

Status latestinjam(const jam::Base& base, const std::string& address, std::uint32_t* latest) {
  const std::int64_t first = std::int64_t{base.fixed().basemsgnum};
  for (std::int64_t n = base.highest(), seen = 0; n >= first && seen < kLookBack; --n, ++seen) {
    jam::IndexRecord r;
    jam::Message m;
    // Another run may be appending this very message, unlocked as we read; a message that
    // cannot be read whole is passed by, since an older one of ours serves as well.
    if (!base.readindex(static_cast<std::uint32_t>(n), &r).ok() || r.empty() ||
        !base.readmessage(r, &m).ok())
      continue;
    for (const jam::Subfield& f : m.subfields) {
      std::uint32_t serial = 0;
      if (f.loid == jam::kMsgId && ourserial(f.data, address, &serial)) {
        if (serial > *latest) *latest = serial;
        return Status();
      }
    }
  }
  return Status();
}

// The MSGID among the kludges of a Squish or *.MSG message, "" when it has none.
std::string msgidof(const std::vector<std::string>& kludges) {
  for (const std::string& k : kludges)
    if (k.compare(0, 7, "MSGID: ") == 0) return k.substr(7);
  return "";
}

// The newest of ours among the latest messages of a Squish base or a *.MSG area. A message
// that cannot be read, being appended as we read or removed, is passed by, as for JAM.
Status latestinother(const ConferenceBase& base, const std::string& address,
                     std::uint32_t* latest) {
  const bool squish = base.format == Format::kSquish;
  const std::uint32_t high = squish ? base.squish.highest() : base.msg.highest();
  for (std::uint32_t n = high, seen = 0; n >= 1 && seen < kLookBack; --n, ++seen) {
    std::vector<std::string> kludges;
    if (squish) {
      squish::Message m;
      if (!base.squish.readmessage(n, &m).ok()) continue;
      kludges = m.kludges;
    } else {
      msgdir::Message m;
      if (!base.msg.readmessage(n, &m).ok()) continue;
      kludges = m.kludges;
    }
    std::uint32_t serial = 0;
    if (ourserial(msgidof(kludges), address, &serial)) {
      if (serial > *latest) *latest = serial;
      return Status();
    }
  }
  return Status();
}

}  // namespace

Status latestserial(const Config& config, std::uint32_t* latest) {
  *latest = 0;
  for (const auto& [number, c] : config.conferences) {
    if (!c.echo || !baseexists(c)) continue;
    ConferenceBase base;
    Status s = openbase(config, c, Access::kRead, Creation::kNever, &base);
    if (s.ok())
      s = c.format == Format::kJam ? latestinjam(base.jam, config.address, latest)
                                   : latestinother(base, config.address, latest);
    if (!s.ok()) return Status::failure("rebuilding the MSGID serial: " + s.message());
  }
  return Status();
}

}  // namespace msgbase
