// A stored message of a *.MSG area as bytes: the 190-byte header, the text after it, and the
// names of the files that hold the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace msgdir {

using platform::Status;

constexpr std::size_t kHeaderSize = 190;
/// Numbers are 16-bit words wherever a message refers to another.
constexpr std::uint32_t kMaxNumber = 65535;

struct Header {
  std::string from, to, subject;  // up to the first NUL of their fields
  std::string datetime;           // "DD Mon YY  HH:MM:SS"
  std::uint16_t timesread = 0;
  std::uint16_t destnode = 0;
  std::uint16_t orignode = 0;
  std::uint16_t cost = 0;
  std::uint16_t orignet = 0;
  std::uint16_t destnet = 0;
  /// Bytes 176 to 183 as two DOS stamps, the way most writers use them; FTS-0001 has the
  /// zones and points of both addresses there instead, which some writers put.
  std::uint32_t datewritten = 0;
  std::uint32_t datearrived = 0;
  std::uint16_t replyto = 0;
  std::uint16_t attribute = 0;
  std::uint16_t nextreply = 0;
};

/// Strings longer than their fields (35, 35, 71 and 19 bytes) are cut to fit; the writer
/// refuses them before it gets here.
void encode(const Header& h, std::uint8_t out[kHeaderSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, Header* h);

/// The text after the header: its leading ^A lines as kludges (without ^A and CR), the rest
/// as it is, both up to the first NUL.
void splittext(const std::uint8_t* bytes, std::size_t n, std::vector<std::string>* kludges,
               std::string* text);

/// The name of message `number`'s file: "N.msg", in lower case as the tools on case-sensitive
/// hosts look for it.
std::string filename(std::uint32_t number);
/// The number that a file named `name` holds: decimal digits without a leading zero, then
/// ".msg" in any case, as areas copied from DOS may spell it. 0 for any other name. It is
/// asked of every name in an area, so it neither copies nor allocates.
std::uint32_t filenumber(std::string_view name);

}  // namespace msgdir
