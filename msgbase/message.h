// A message as this system posts it and reads it back, told apart from the way any one format
// stores it: each format translates a Message into its own terms when it appends, and tells
// what it holds as a Shown when it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/stored_message.h"
#include "platform/clock.h"

namespace msgbase {

struct Clock {
  std::uint32_t now = 0;   // seconds since 1970, UTC
  long utcoffset = 0;      // seconds east of UTC, now
  long writtenoffset = 0;  // seconds east of UTC in force when the message was written
};

/// One posting, built once. Whether it is to leave the board is decided here, in `outgoing`;
/// no format decides it again from what it stores.
struct Message {
  std::string from, to, subject;
  platform::WallClock written;  // the sender's wall clock
  std::uint32_t arrived = 0;    // when it is put into the base, seconds since 1970, UTC
  long arrivedoffset = 0;       // seconds east of UTC at `arrived`
  bool priv = false;
  bool echo = false;       // posted into an echo area
  bool outgoing = false;   // an echo area's message for the network; otherwise stored as sent
  std::string address;     // this system's address, as configured; the sender's in an echo area
  stored::Address node;    // the same address as numbers
  std::string msgid, pid;  // in an echo area, without their kludge names
  /// The other kludge lines, without ^A and line end, e.g. "TZUTC: 0100".
  std::vector<std::string> kludges;
  /// In an echo area, the tearline and origin line, without their CR, in the stored charset.
  std::string tearline, origin;
  /// The import file's identity, known once the text has ended; each format keeps it where
  /// no tosser looks.
  std::string identity;
};

/// What a format that keeps them in the text stores after the text of `m`: its tearline and
/// origin line, each ended by a CR; "" when it has neither.
std::string trailer(const Message& m);

/// How much of a stored message is read: what a listing's line shows of it (its date, names,
/// subject and flags), its header and kludges, or its text too.
enum class Detail { kLine, kHeader, kWhole };

/// What a reader is shown of one stored message, the same for every format.
struct Shown {
  bool deleted = false;  // a slot the format keeps for a removed message
  std::string date;      // when written, "YYYY-MM-DD HH:MM:SS", or "-" for none
  std::string from, to, subject;
  std::string flags;                 // the names of its attribute bits
  /// The attribute that `flags` names, where the format keeps it: a listing reads every
  /// message into the same Shown, and most messages of an area carry the same attributes,
  /// whose names are then worked out once. clear() keeps the two together.
  std::optional<std::uint32_t> flagsof;
  std::vector<std::string> kludges;  // e.g. "MSGID: 2:250/1 0000abcd"
  std::string head;                  // the full view's lines before the text
  std::string text;                  // only when the whole message was asked for
};

/// The name of one attribute bit, as the views show it.
struct FlagName {
  std::uint32_t bit;
  const char* name;
};

/// Empties every field of `m`, keeping the room they took for the next message read into it.
void clear(Shown* m);

/// The names of the bits of `attribute` among the `n` `names`, and what is left as hex digits.
std::string flagnames(std::uint32_t attribute, const FlagName* names, std::size_t n);
/// The same names in `*out`, in the room it has.
void flagnames(std::uint32_t attribute, const FlagName* names, std::size_t n, std::string* out);

/// A date and time as the views show them, "YYYY-MM-DD HH:MM:SS"; the year has four digits
/// and the other fields two.
std::string datetime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                     unsigned second);
void datetime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
              unsigned second, std::string* out);

/// `v` as eight hex digits.
std::string hex8(std::uint32_t v);

}  // namespace msgbase
