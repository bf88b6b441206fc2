// A reader of the FidoNet packets a tosser sends out (FTS-0001 type 2 with its packed
// messages), so that a test sees exactly what the network receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace tosser {

struct Packed {
  int orignet = 0, orignode = 0, destnet = 0, destnode = 0;
  std::string date;  // the 19-byte FTS-0001 date, e.g. "15 Jul 26  09:05:00"
  std::string to, from, subject;
  std::string text;  // the whole text as packed, lines ending in CR
  // The same text in its parts:
  std::string area;                  // the tag of the AREA: line
  std::vector<std::string> kludges;  // ^A lines, without the ^A, in order
  std::string body;                  // from the first line after the kludges to the origin line
  std::vector<std::string> seenby;   // SEEN-BY: lines, without the "SEEN-BY: "
  std::string path;                  // the ^APATH: line's value (also left out of `kludges`)
};

struct Packet {
  int orignet = 0, orignode = 0, destnet = 0, destnode = 0, origzone = 0, destzone = 0;
  std::vector<Packed> messages;
};

/// Parses the bytes of a packet; a failure says what is malformed and where.
platform::Status readpacket(const std::string& bytes, Packet* packet);

/// Reads every message of the *.pkt files in `dir`, in the order of their names, and takes
/// each file away once read, so that the next look shows only what came since.
platform::Status takepackets(const std::string& dir, std::vector<Packed>* messages);

}  // namespace tosser
