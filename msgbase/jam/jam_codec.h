// The JAM message base's on-disk records as bytes: little-endian encode and decode of the
// fixed header, message headers, subfields and index records, and the base's CRC-32.
// Everything here works on byte buffers only and checks every length before it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/le_bytes.h"
#include "platform/status.h"

namespace jam {

using platform::Status;

constexpr std::size_t kFixedHeaderSize = 1024;
constexpr std::size_t kMessageHeaderSize = 76;
constexpr std::size_t kSubfieldHeaderSize = 8;
constexpr std::size_t kIndexRecordSize = 8;
constexpr std::uint32_t kNone = 0xffffffff;  // an absent CRC, password or index slot

// Message attribute bits.
constexpr std::uint32_t kLocal = 0x00000001;
constexpr std::uint32_t kPrivate = 0x00000004;
constexpr std::uint32_t kRead = 0x00000008;
constexpr std::uint32_t kSent = 0x00000010;
constexpr std::uint32_t kTypeLocal = 0x00800000;
constexpr std::uint32_t kTypeEcho = 0x01000000;
constexpr std::uint32_t kTypeNet = 0x02000000;
constexpr std::uint32_t kDeleted = 0x80000000;

// Subfield identifiers.
enum : std::uint16_t {
  kOAddress = 0,
  kDAddress = 1,
  kSenderName = 2,
  kReceiverName = 3,
  kMsgId = 4,
  kReplyId = 5,
  kSubject = 6,
  kPid = 7,
  kTrace = 8,
  kFtsKludge = 2000,
  kSeenBy = 2001,
  kPath = 2002,
  kFlags = 2003,
  kTzUtcInfo = 2004,
};

/// The base's CRC-32: each byte folded to lower case (A-Z only) first, seed ffffffff,
/// no final inversion. CRC of "" is ffffffff, the value the format uses for "none".
std::uint32_t crc(const std::string& text);

struct FixedHeader {
  std::uint32_t datecreated = 0;
  std::uint32_t modcounter = 0;
  std::uint32_t activemsgs = 0;
  std::uint32_t passwordcrc = kNone;
  std::uint32_t basemsgnum = 1;
  /// Kept as read: some software keeps its own data here.
  std::array<std::uint8_t, 1000> reserved{};
};

void encode(const FixedHeader& h, std::uint8_t out[kFixedHeaderSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, FixedHeader* h);

struct MessageHeader {
  std::uint16_t revision = 1;
  std::uint16_t reservedword = 0;
  std::uint32_t subfieldlen = 0;
  std::uint32_t timesread = 0;
  std::uint32_t msgidcrc = kNone;
  std::uint32_t replycrc = kNone;
  std::uint32_t replyto = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replynext = 0;
  std::uint32_t datewritten = 0;
  std::uint32_t datereceived = 0;
  std::uint32_t dateprocessed = 0;
  std::uint32_t messagenumber = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t offset = 0;
  std::uint32_t txtlen = 0;
  std::uint32_t passwordcrc = kNone;
  std::uint32_t cost = 0;
};

void encode(const MessageHeader& h, std::uint8_t out[kMessageHeaderSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, MessageHeader* h);

struct Subfield {
  std::uint16_t loid = 0;
  std::uint16_t hiid = 0;
  std::string data;  // no terminator: its length is DatLen
};

/// The bytes of all subfields, one after the other; their count is a header's SubfieldLen.
std::string encode(const std::vector<Subfield>& fields);
/// Splits `n` bytes of subfields; a subfield running past the end is refused.
Status decode(const std::uint8_t* bytes, std::size_t n, std::vector<Subfield>* fields);

/// A subfield in place: its data points into the bytes it was found in.
struct SubfieldView {
  std::uint16_t loid = 0;
  std::uint16_t hiid = 0;
  const char* data = nullptr;
  std::size_t size = 0;
};
/// Calls `visit` for each subfield of `n` bytes in turn, without copying any; a subfield
/// running past the end is refused (those before it have been visited). A template, so that
/// a walk through every header of a base makes no call a subfield.
template <typename Visit>
Status eachsubfield(const std::uint8_t* bytes, std::size_t n, Visit&& visit) {
  std::size_t at = 0;
  while (at < n) {
    if (n - at < kSubfieldHeaderSize)
      return Status::failure("subfield header runs past SubfieldLen");
    SubfieldView f;
    f.loid = msgbase::get16(bytes + at);
    f.hiid = msgbase::get16(bytes + at + 2);
    f.size = msgbase::get32(bytes + at + 4);
    at += kSubfieldHeaderSize;
    if (f.size > n - at) return Status::failure("subfield data runs past SubfieldLen");
    f.data = reinterpret_cast<const char*>(bytes + at);
    at += f.size;
    visit(f);
  }
  return Status();
}

struct IndexRecord {
  std::uint32_t usercrc = kNone;
  std::uint32_t hdroffset = kNone;
  bool empty() const { return usercrc == kNone && hdroffset == kNone; }
};

void encode(const IndexRecord& r, std::uint8_t out[kIndexRecordSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r);

}  // namespace jam
