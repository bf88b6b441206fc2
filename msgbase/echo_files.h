// The two small files that echo postings share beside the bases: the serial behind each
// MSGID, and echomail.jam, the list by which a tosser learns which bases to scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace msgbase {

using platform::Status;

/// The next MSGID serial kept in the file `path`: the later of `now` and the last serial
/// plus one, taken under the file's own lock. Serials therefore never repeat, also for many
/// posts in one second, and nobody waits for the clock. When the file is missing or empty,
/// `rebuild` gives the last serial instead, from what the bases hold.
Status nextserial(const std::string& path, std::uint32_t now, int timeout_ms,
                  const std::function<Status(std::uint32_t* last)>& rebuild, std::uint32_t* serial);

/// Adds the line "<tag>" to the toss log at `path` unless the log has that line already.
Status logtoss(const std::string& path, const std::string& tag, int timeout_ms);

/// Appends the line "<base> <number>" and a newline to echomail.jam at `path`; a line that
/// could not be written whole is taken back.
Status announce(const std::string& path, const std::string& base, std::uint32_t number,
                int timeout_ms);

}  // namespace msgbase
