// Building a posted message once, for every format: its names, dates, attributes and
// kludges, and for echo areas the tearline and origin line that follow its text.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/config.h"
#include "msgbase/message.h"
#include "msgbase/text/import_file.h"
#include "msgbase/text_source.h"

namespace msgbase {

/// The message `h` posted into `c`. `serial` makes the MSGID of an echo area message.
Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, Message* m);

/// The tearline and origin line of an echo area message, without their CRs. The origin line
/// holds the address without its domain and is at most kOriginLine characters: a longer
/// origin text is cut (never inside a UTF-8 character), the address stays whole.
void echolines(const Config& config, std::string* tearline, std::string* origin);

constexpr std::size_t kOriginLine = 79;

}  // namespace msgbase
