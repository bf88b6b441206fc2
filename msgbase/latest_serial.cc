#include "msgbase/latest_serial.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "msgbase/conference_base.h"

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

// The newest of ours among the latest messages of `base`. Another run may be appending this
// very message, unlocked as we read, or removing one; a message that cannot be read whole is
// passed by, since an older one of ours serves as well.
void latestin(const ConferenceBase& base, const std::string& address, std::uint32_t* latest) {
  for (std::int64_t n = base.highest(), seen = 0; n >= base.lowest() && seen < kLookBack;
       --n, ++seen) {
    Shown m;
    if (!base.read(static_cast<std::uint32_t>(n), Detail::kHeader, &m).ok() || m.deleted) continue;
    for (const std::string& k : m.kludges) {
      std::uint32_t serial = 0;
      if (k.compare(0, 7, "MSGID: ") == 0 && ourserial(k.substr(7), address, &serial)) {
        if (serial > *latest) *latest = serial;
        return;
      }
    }
  }
}

}  // namespace

Status latestserial(const Config& config, std::uint32_t* latest) {
  *latest = 0;
  for (const auto& [number, c] : config.conferences) {
    if (!c.echo || !baseexists(c)) continue;
    std::unique_ptr<ConferenceBase> base;
    Status s = openbase(config, c, Access::kRead, Creation::kNever, &base);
    if (!s.ok()) return Status::failure("rebuilding the MSGID serial: " + s.message());
    latestin(*base, config.address, latest);
  }
  return Status();
}

}  // namespace msgbase
