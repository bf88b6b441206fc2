// What a message is, told apart from the way any one format stores it: the description the
// Squish and *.MSG writers take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace stored {

using platform::Status;

// The FTS-0001 attribute word; Squish keeps it as the low half of its own attributes.
constexpr std::uint16_t kPrivate = 0x0001;
constexpr std::uint16_t kCrash = 0x0002;
constexpr std::uint16_t kRead = 0x0004;
constexpr std::uint16_t kSent = 0x0008;
constexpr std::uint16_t kKillSent = 0x0080;
constexpr std::uint16_t kLocal = 0x0100;

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const Address& o) const {
    return zone == o.zone && net == o.net && node == o.node && point == o.point;
  }
};

struct Message {
  std::string from, to, subject;
  platform::WallClock written;  // when the sender wrote it, the writer's wall clock
  platform::WallClock arrived;  // when it was put into this base
  std::uint16_t attributes = 0;
  Address orig, dest;
  /// Kludge lines without their leading ^A and without a line end, e.g. "PID: tavro 1.0".
  std::vector<std::string> kludges;
};

/// Refuses what no format could store as given: a name longer than 35 bytes, a subject
/// longer than 71, a NUL in any of them, or a kludge that is empty or holds a NUL, ^A, CR
/// or LF. Both formats cut these fields at a NUL, so a longer value would be lost silently.
Status checkmessage(const Message& m);

/// The date as a DOS stamp the way both formats store it: the date word (day, month, years
/// since 1980) in the low half, the time word (seconds / 2, minutes, hours) in the high half.
/// A date before 1980 or after 2107 gives 0, the format's "no date".
std::uint32_t dosstamp(const platform::WallClock& c);

/// The date as FTS-0001 writes it: "DD Mon YY  HH:MM:SS".
std::string ftsdate(const platform::WallClock& c);

}  // namespace stored
