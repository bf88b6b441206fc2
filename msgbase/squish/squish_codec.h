// The Squish message base's on-disk records as bytes: little-endian encode and decode of the
// base header, frame headers, the XMSG message header, control information and index
// records, and the hash of a receiver's name. Everything works on byte buffers only and
// checks every length before it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/stored_message.h"
#include "platform/status.h"

namespace squish {

using platform::Status;

constexpr std::size_t kBaseHeaderSize = 256;
constexpr std::size_t kFrameHeaderSize = 28;
constexpr std::size_t kXmsgSize = 238;
constexpr std::size_t kIndexRecordSize = 12;
constexpr std::uint32_t kFrameId = 0xafae4453;
constexpr std::uint32_t kNone = 0xffffffff;  // a blank index record's UMSGID and hash
constexpr std::uint32_t kMaxMessages = 1000000;

// Frame types.
enum : std::uint16_t { kNormalFrame = 0, kFreeFrame = 1, kLzssFrame = 2, kUpdateFrame = 3 };

// Attribute bits beyond the FTS-0001 word.
constexpr std::uint32_t kScanned = 0x00010000;
constexpr std::uint32_t kUmsgidValid = 0x00020000;

struct BaseHeader {
  std::uint16_t len = kBaseHeaderSize;
  std::uint16_t rsvd1 = 0;
  std::uint32_t num_msg = 0;
  std::uint32_t high_msg = 0;
  std::uint32_t skip_msg = 0;
  std::uint32_t high_water = 0;
  std::uint32_t uid = 1;
  std::array<std::uint8_t, 80> base{};
  std::uint32_t begin_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_frame = kBaseHeaderSize;
  std::uint32_t max_msg = 0;
  std::uint16_t keep_days = 0;
  std::uint16_t sz_sqhdr = kFrameHeaderSize;
  /// Kept as read, like `base`.
  std::array<std::uint8_t, 124> rsvd2{};
};

void encode(const BaseHeader& h, std::uint8_t out[kBaseHeaderSize]);
/// Decodes and checks the header the way a base is checked when it is opened: the counts
/// agree with each other and with the next UMSGID, every frame offset lies within the data,
/// and the frame header size is 28 (any other size is a different version of the format).
Status decode(const std::uint8_t* bytes, std::size_t n, BaseHeader* h);
/// The same, checking only what tells the version of the format: the header's length and the
/// frame header size. For a repair, which sets the counts from the frames.
Status decodeversion(const std::uint8_t* bytes, std::size_t n, BaseHeader* h);

struct FrameHeader {
  std::uint32_t id = kFrameId;
  std::uint32_t next_frame = 0;
  std::uint32_t prev_frame = 0;
  std::uint32_t frame_length = 0;
  std::uint32_t msg_length = 0;
  std::uint32_t clen = 0;
  std::uint16_t frame_type = kNormalFrame;
  std::uint16_t rsvd = 0;
};

void encode(const FrameHeader& h, std::uint8_t out[kFrameHeaderSize]);
/// Refuses a wrong id; the links and lengths are the caller's to check against the base.
Status decode(const std::uint8_t* bytes, std::size_t n, FrameHeader* h);

struct Xmsg {
  std::uint32_t attr = 0;
  std::string from, to, subj;  // up to the first NUL of their fields
  stored::Address orig, dest;
  std::uint32_t date_written = 0;  // DOS stamps, see stored::dosstamp()
  std::uint32_t date_arrived = 0;
  std::int16_t utc_ofs = 0;
  std::uint32_t replyto = 0;
  std::array<std::uint32_t, 9> replies{};
  std::uint32_t umsgid = 0;
  std::string ftsc_date;
};

/// Strings longer than their fields (35, 35, 71 and 19 bytes) are cut to fit; the writer
/// refuses them before it gets here.
void encode(const Xmsg& x, std::uint8_t out[kXmsgSize]);
/// Of an XMSG of kXmsgSize bytes, only what a listing's line shows: attr, from, to, subj and
/// date_written, each set in the room that `x` has.
void decodeline(const std::uint8_t* bytes, Xmsg* x);
Status decode(const std::uint8_t* bytes, std::size_t n, Xmsg* x);

struct IndexRecord {
  std::uint32_t ofs = 0;
  std::uint32_t umsgid = kNone;
  std::uint32_t hash = kNone;
  bool blank() const { return ofs == 0 && umsgid == kNone && hash == kNone; }
};

void encode(const IndexRecord& r, std::uint8_t out[kIndexRecordSize]);
Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r);

/// The index's hash of a receiver's name: its bytes up to the first NUL, A-Z folded to lower
/// case, bytes from 0x80 up taken as unsigned; bit 31 is left clear for the READ flag.
std::uint32_t hash(const std::string& to);

/// The control information that holds `kludges`: each one after a ^A, nothing between them
/// and no terminator.
std::string control(const std::vector<std::string>& kludges);
/// The kludges of `n` bytes of control information, which end at the first NUL if any.
std::vector<std::string> kludges(const std::uint8_t* bytes, std::size_t n);

}  // namespace squish
