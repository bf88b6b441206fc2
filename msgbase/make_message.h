// Building the stored form of a posted message: its header, subfields and attributes, and
// for echo areas the tearline and origin line that follow its text.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/config.h"
#include "msgbase/import_file.h"
#include "msgbase/jam_base.h"

namespace msgbase {

struct Clock {
  std::uint32_t now = 0;  // seconds since 1970, UTC
  long utcoffset = 0;     // seconds east of UTC
};

/// The stored form of `h` posted into `c`. `serial` makes the MSGID of an echo area message.
/// Fails for an echo area when the system's address or origin is not configured.
Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, jam::Message* m);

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

/// The tearline and origin line of an echo area message.
std::string echotrailer(const Config& config);

}  // namespace msgbase
