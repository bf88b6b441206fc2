// The Synchronet message base's on-disk records as bytes: little-endian encode and decode of
// the base header, message headers with their data and header fields, index records and hash
// records; the index's name and subject CRCs; the hash records of a message; and the form of
// its dates. Everything works on byte buffers and checks every length before it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace smb {

using platform::Status;

constexpr std::size_t kBaseHeaderSize = 32;
constexpr std::size_t kFixedSize = 70;  // a message header without its fields
constexpr std::size_t kDataFieldSize = 10;
constexpr std::size_t kIndexSize = 20;
constexpr std::size_t kHashSize = 64;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kMaxHeader = 65535;
constexpr std::uint16_t kVersion = 0x0310;
constexpr std::uint16_t kOldestVersion = 0x0110;

// Base attributes.
constexpr std::uint16_t kEmail = 0x0001;
constexpr std::uint16_t kHyperAlloc = 0x0002;
constexpr std::uint16_t kNoHash = 0x0004;
constexpr std::uint16_t kFileDirectory = 0x0008;

// Message attributes, as the header and the index keep them.
constexpr std::uint16_t kPrivate = 0x0001;
constexpr std::uint16_t kRead = 0x0002;
constexpr std::uint16_t kDelete = 0x0010;
constexpr std::uint16_t kModerated = 0x0080;
constexpr std::uint16_t kValidated = 0x0100;
// Bits that make a header a vote, a poll or a file rather than a message.
constexpr std::uint16_t kNotMessage = 0x0800 | 0x1000 | 0x2000 | 0x8000;

// Data field types and translation words.
constexpr std::uint16_t kTextBody = 0x00;
constexpr std::uint16_t kTextTail = 0x02;
constexpr std::uint16_t kPlainText = 0x0000;

// Header field types.
enum : std::uint16_t {
  kSender = 0x00,
  kSenderNetType = 0x02,
  kSenderNetAddr = 0x03,
  kRecipient = 0x30,
  kSubject = 0x60,
  kEditor = 0x68,
  kColumns = 0x6a,
  kFtnKludge = 0xa0,
  kFtnArea = 0xa1,
  kFtnMsgId = 0xa4,
  kFtnReply = 0xa5,
  kFtnPid = 0xa6,
  kFtnFlags = 0xa7,
  kFtnTid = 0xa8,
  kFtnChrs = 0xa9,
  kFtnBbsId = 0xaa,
  kOtherHeader = 0xb0,
  kMessageId = 0xb1,
  kUnused = 0xff,
};

struct BaseHeader {
  std::uint16_t version = kVersion;
  std::uint32_t last_msg = 0;
  std::uint32_t total_msgs = 0;
  std::uint32_t header_offset = kBaseHeaderSize;
  std::uint32_t max_crcs = 0;
  std::uint32_t max_msgs = 0;
  std::uint16_t max_age = 0;
  std::uint16_t attr = 0;
};

void encode(const BaseHeader& h, std::uint8_t out[kBaseHeaderSize]);
/// Refuses what is no message base this code can append to: a wrong id or length, a
/// version before 0x0110, a header offset inside the base header, a file base.
Status decode(const std::uint8_t* bytes, std::size_t n, BaseHeader* h);

/// A moment as a header keeps it. `year` 0 is the form every Synchronet version reads: `time`
/// is seconds since 1970, UTC. A non-zero year is the later wall-clock form, `time` holding the
/// month, day, hour, minute and second at the writer's site.
struct When {
  std::uint16_t year = 0;
  std::uint32_t time = 0;
  std::int16_t zone = 0;  // minutes east of UTC, or one of the coded zones
};

/// `w` as seconds since 1970, UTC, in either form; the wall-clock form taken in its zone
/// when the zone is given in minutes, else as UTC.
std::int64_t unixtime(const When& w);
/// A zone as minutes east of UTC, the coded ones (U.S. and daylight saving) decoded.
int zoneminutes(std::int16_t zone);
/// The wall-clock time `wall` in the zone `zone` (minutes east of UTC) as a moment, in the
/// form every version reads.
When moment(const platform::WallClock& wall, std::int16_t zone);

struct DataField {
  std::uint16_t type = kTextBody;
  std::uint32_t offset = 0;  // from the header's data offset
  std::uint32_t length = 0;  // in the .sdt, translation word included
};

struct HeaderField {
  std::uint16_t type = kUnused;
  std::string data;
};

struct MessageHeader {
  std::uint16_t type = 0;
  std::uint16_t version = kVersion;
  std::uint16_t attr = 0;
  std::uint32_t auxattr = 0;
  std::uint16_t netattr = 0;
  When written;
  std::uint32_t imported = 0;  // seconds since 1970, UTC
  std::int16_t importedzone = 0;
  std::uint32_t number = 0;
  std::uint32_t thread_back = 0, thread_next = 0, thread_first = 0;
  std::uint16_t delivery_attempts = 0, votes = 0;
  std::uint32_t thread_id = 0;
  std::array<std::uint8_t, 8> priority{};  // kept as read
  std::uint32_t offset = 0;                // of the data in the .sdt
  std::vector<DataField> dfields;
  std::vector<HeaderField> hfields;
};

/// The record's length without its padding: fixed part, data fields and header fields.
std::size_t recordlength(const MessageHeader& h);
/// The record's bytes, zero-padded to whole blocks. Refuses a record longer than 65535
/// bytes, which its length field cannot tell.
Status encode(const MessageHeader& h, std::string* out);
/// Refuses a wrong id, a version before 0x0110, and fields that run past the record's
/// length or past `n`.
Status decode(const std::uint8_t* bytes, std::size_t n, MessageHeader* h);
/// The data of the last header field of `type`, or null: readers take the last one.
const std::string* field(const MessageHeader& h, std::uint16_t type);

struct IndexRecord {
  std::uint16_t to = 0, from = 0, subj = 0, attr = 0;
  std::uint32_t offset = 0, number = 0, time = 0;
};

void encode(const IndexRecord& r, std::uint8_t out[kIndexSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r);

/// The index record of message `h` stored at `offset` in a base that is not the mail base.
IndexRecord indexof(const MessageHeader& h, std::uint32_t offset);

/// The index's CRC of a name: A-Z folded to lower case, trailing white space (and ffh)
/// taken off.
std::uint16_t namecrc(const std::string& name);
/// The index's CRC of a subject: every leading "RE:" (any case, spaces after it) taken off,
/// then as a name.
std::uint16_t subjectcrc(const std::string& subject);

// Hash record sources and flags.
enum : std::uint8_t { kBodyHash = 0, kMessageIdHash = 1, kFtnMsgIdHash = 2 };
constexpr std::uint8_t kAllDigests = 0x0f;  // CRC-16, CRC-32, MD5 and SHA-1 are valid
constexpr std::uint8_t kStrippedCtrlA = 0x20;
constexpr std::uint8_t kStrippedSpace = 0x40;

struct HashRecord {
  std::uint32_t number = 0, time = 0, length = 0;
  std::uint8_t source = 0, flags = 0;
  std::uint16_t crc16 = 0;
  std::uint32_t crc32 = 0;
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 20> sha1{};
  bool samehash(const HashRecord& o) const;  // source, length, flags and every digest
};

void encode(const HashRecord& r, std::uint8_t out[kHashSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, HashRecord* r);

/// The hash records of message `h` with the body text `body`, made at `now`, in the order a
/// base keeps them: its Message-ID, its FidoNet MSGID, its body, each only when there.
std::vector<HashRecord> hashesof(const MessageHeader& h, const std::string& body,
                                 std::uint32_t now);

/// A body as its hash record takes it: every ^A with the byte after it, and every space,
/// tab, CR and LF, taken out.
std::string hashedbody(const std::string& body);
/// A body as the CRC history takes it: trailing bytes up to 20h taken off.
std::uint32_t historycrc(const std::string& body);

/// The header field that keeps the FidoNet kludge `kludge` (without ^A): MSGID, REPLY, PID,
/// TID, FLAGS, CHRS and BBSID have their own, the rest is kept whole as an X-FTN kludge.
/// TZUTC has no field: it is the zone of the date written.
HeaderField kludgefield(const std::string& kludge);
/// The kludge a header field keeps, "" for a field that keeps none.
std::string fieldkludge(const HeaderField& f);
/// The zone of a TZUTC kludge's value ("0100", "-0500"), minutes east of UTC; false when
/// it is no such value.
bool tzutczone(const std::string& value, std::int16_t* zone);

}  // namespace smb
