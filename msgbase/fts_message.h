// What Squish and *.MSG share: both keep a message in FTS-0001 terms, with its kludges at the
// start of the text, so both translate a posting and show a stored message alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/message.h"
#include "msgbase/stored_message.h"

namespace msgbase {

/// `m` as the Squish and *.MSG writers take it: the names and subject, the dates as wall-clock
/// times, the FTS-0001 attributes, the system's address as the sender's, and the MSGID, PID
/// and the other kludges in that order.
stored::Message ftsmessage(const Message& m);

/// What a Squish or *.MSG message `number` shows, from its fields as stored.
struct FtsFields {
  std::uint32_t attribute = 0;
  std::uint32_t written = 0, arrived = 0;  // DOS stamps
  std::string from, to, subject;
  std::vector<std::string> kludges;
  std::string text;
};
void ftsshown(std::uint32_t number, FtsFields f, Detail detail, Shown* out);
/// What a listing's line shows of such a message, from its attributes, DOS date stamp, names
/// and subject, set in the room that the fields of `out` have; the rest of `out` is emptied.
void ftsline(std::uint32_t attribute, std::uint32_t written, const std::string& from,
             const std::string& to, const std::string& subject, Shown* out);

/// What a Squish or *.MSG append runs once the message is there: it learns the number and
/// runs `hooks.committed`, which gets no file to put on disk.
std::function<Status(std::uint32_t number)> numbered(const Hooks& hooks, std::uint32_t* number);

}  // namespace msgbase
