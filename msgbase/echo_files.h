// The two small files that echo postings share beside the bases: the serial behind each
// MSGID, and echomail.jam, the list by which a tosser learns which bases to scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"

namespace msgbase {

using platform::Status;

/// The next MSGID serial kept in the file `path`: the later of `now` and the last serial
/// plus one, taken under the file's own lock. Serials therefore never repeat, also for many
/// posts in one second, and nobody waits for the clock. When the file is missing or empty,
/// `rebuild` gives the last serial instead, from what the bases hold. The new serial is in
/// the file, unlocked, but not yet on disk: `written` receives the open file, which the caller
/// puts on disk before any message that carries the serial is committed.
Status nextserial(const std::string& path, std::uint32_t now, int timeout_ms,
                  const std::function<Status(std::uint32_t* last)>& rebuild, std::uint32_t* serial,
                  platform::File* written);

/// Takes every line "<base> <number>" out of echomail.jam at `path`: the message it names was
/// taken back after a power loss, and its number is the next posting's.
Status unannounce(const std::string& path, const std::string& base, std::uint32_t number,
                  int timeout_ms);

/// Adds the line "<tag>" to the toss log at `path` unless the log has that line already.
Status logtoss(const std::string& path, const std::string& tag, int timeout_ms);

/// Adds `line` and a line end to the text file at `path`, made when missing, unless the file
/// has that line already; the line is on disk before addline() returns, unless `unsynced` is
/// given: it then receives the file, still open but no longer locked, for the caller to put
/// on disk together with its own writes.
Status addline(const std::string& path, const std::string& line, int timeout_ms,
               platform::File* unsynced = nullptr);

/// Under the lock of the text file at `path`, gives its whole lines (without their ends) to
/// `edit`, and writes back, on disk, what `edit` leaves, when that differs. No file, no edit.
/// The lines are views of the file's text, which lasts until editlines() returns; `edit` may
/// leave views of its own text that lasts as long.
Status editlines(const std::string& path, int timeout_ms,
                 const std::function<Status(std::vector<std::string_view>* lines)>& edit);

/// Appends the line "<base> <number>" and a newline to echomail.jam at `path`, once: when
/// `tried` is given, it is where a run cut short may have begun to write the same line (any
/// value where none is known), and a line found there whole, or elsewhere in the file at the
/// start of a line, is not written again. NUL bytes at the end of the file (an append that a
/// power loss kept as zeros) are cut off first. `starting` learns where the line goes just before
/// it is written. A line that could not be written whole is taken back. The line is put on disk
/// before announce() returns, unless `unsynced` is given: it then receives the file, still
/// open (and locked once the line is written), for the caller to put on disk together with its
/// own writes.
Status announce(const std::string& path, const std::string& base, std::uint32_t number,
                int timeout_ms, const std::uint64_t* tried,
                const std::function<void(std::uint64_t at)>& starting,
                platform::File* unsynced = nullptr);

/// What the announcement of a committed message writes and leaves open, for the base to put
/// on disk together with its own last writes: the message's entry in the list of unsent
/// messages and its echomail.jam line.
struct Told {
  platform::File listed, line;
};

}  // namespace msgbase
