// A reader of JAM message bases written for the tests alone, from the format's public
// description, so that what our utilities write is checked by code that shares nothing with
// them. It checks the structure that lenient readers skip: signatures, numbers, counters,
// CRCs and that every byte of the files belongs to exactly one message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jamreader {

struct JamMessage {
  uint32_t number = 0, attribute = 0, datewritten = 0;
  std::vector<std::pair<uint16_t, std::string>> subfields;  // LoID and data, in stored order
  std::string text;

  /// The data of the first subfield with this LoID, or "" when there is none.
  std::string subfield(uint16_t loid) const;
};

struct JamBase {
  uint32_t basemsgnum = 0, activemsgs = 0;
  std::vector<JamMessage> messages;  // in index order
  std::vector<std::string> faults;   // one line for each rule the files break
};

/// Reads the base at `path` (without extension) and lists what is wrong with it.
JamBase readjam(const std::string& path);

/// JAM's CRC-32 of a name: bytes A-Z lowered, no final inversion.
uint32_t jamcrc(const std::string& bytes);

}  // namespace jamreader
