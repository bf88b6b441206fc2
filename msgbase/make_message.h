// Building the stored form of a posted message: its header, subfields and attributes, and
// for echo areas the tearline and origin line that follow its text.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/config.h"
#include "msgbase/text/import_file.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/stored_message.h"

namespace msgbase {

struct Clock {
  std::uint32_t now = 0;   // seconds since 1970, UTC
  long utcoffset = 0;      // seconds east of UTC, now
  long writtenoffset = 0;  // seconds east of UTC in force when the message was written
};

/// Whether a message `h` posted into `c` is to go out to the network: an echo area's
/// message that is neither kept here by its echo line nor private.
bool echoed(const Conference& c, const ImportHeader& h);

/// The stored form of `h` posted into `c`. `serial` makes the MSGID of an echo area message.
Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, jam::Message* m);

/// `m`, made by makemessage() from `h`, as the Squish and *.MSG writers take it: the names
/// and subject, the dates as wall-clock times, the FTS-0001 attributes, the system's address
/// as the sender's, and the MSGID, PID and other kludges in the order of `m`'s subfields.
stored::Message storedmessage(const jam::Message& m, const ImportHeader& h, const Clock& clock,
                              const Config& config);

/// The text of `inner` followed, when `trailer` is not empty, by a CR unless the text already
/// ends in one, then by `trailer`.
class TrailedText : public jam::TextSource {
 public:
  TrailedText(jam::TextSource* inner, std::string trailer)
      : inner_(inner), trailer_(std::move(trailer)) {}
  Status next(const char** data, std::size_t* n) override;

 private:
  jam::TextSource* inner_;
  std::string trailer_;
  bool innerdone_ = false, trailed_ = false, lastcr_ = false;
};

/// The tearline and origin line of an echo area message. The origin line holds the address
/// without its domain and is at most kOriginLine characters: a longer origin text is cut
/// (never inside a UTF-8 character), the address stays whole.
std::string echotrailer(const Config& config);

constexpr std::size_t kOriginLine = 79;

}  // namespace msgbase
