// The formats a conference's base can be kept in, one row each: the word the configuration
// names it by, how an echo posting is made known to the tosser, and how its base is found,
// created and opened. Nothing else in the system tells the formats apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace msgbase {

class ConferenceBase;

/// How the tosser learns of a posting that is to leave the board.
enum class Announcement {
  kEchomail,  // a line in echomail.jam naming the base and the message, once it is committed
  kTossLog,   // the area's tag in the toss log, before the message is appended
  kNone,      // the format's own tosser finds new messages by itself
};

struct Format {
  const char* name;  // the configuration's word, e.g. "jam"
  Announcement announcement;
  /// Whether a base is a directory of its own, rather than files named by the base's path.
  bool directory;
  /// What the base's path is followed by in the name of the file that tells the base is
  /// there, e.g. ".jhr"; "" for a directory.
  const char* marker;
  /// Creates an empty base at `path` unless it is there, dated `now` (seconds since 1970);
  /// nullptr where the sysop makes it.
  platform::Status (*create)(const std::string& path, std::uint32_t now, int timeout_ms);
  /// A closed base of this format.
  std::unique_ptr<ConferenceBase> (*make)();
  /// The tosser's program that rewrites a base whole, named to the sysop when a base stays
  /// half written by another program (ConferenceBase::busy()); nullptr for a format whose bases
  /// are never left so.
  const char* packer;
};

/// Every format, the default first.
const std::vector<const Format*>& formats();

/// The format named `name`, or nullptr.
const Format* findformat(const std::string& name);

/// The format of a conference whose configuration names none.
const Format* defaultformat();

}  // namespace msgbase
