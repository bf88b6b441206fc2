/*
 * Checks a Squish base for consistency by reading it in three ways and comparing the results.
 * faults() first steps through the .sqd from frame to frame by their lengths, which gives the map
 * of real frames. walk() then follows the message and free chains against that map, and the index
 * records are compared last with the message chain and the message headers. The order matters, as
 * each stage relies on what the one before collected. Faults gather in one list, so a single
 * damaged link may be reported by several checks.
 */
#include "tests/support/squish_check.h"

#include <fstream>
#include <iterator>
#include <map>

#include "msgbase/squish/squish_codec.h"

namespace squishcheck {

namespace {

using namespace squish;

// Unlike e2e::slurp(), this tells a file that cannot be opened from an empty one.
bool readfile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Does no bounds check of its own: callers pass decode() the number of bytes left from `offset`.
const std::uint8_t* at(const std::string& bytes, std::uint64_t offset) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
}

std::string frame(std::uint64_t offset) {
  return "frame at " + std::to_string(offset);
}

// Walks one chain from `first`, checking the links against the frames found on the
// physical walk; `chain` gets its frames in order.
void walk(const char* name, std::uint32_t first, std::uint32_t last, std::uint16_t type,
          const std::map<std::uint32_t, FrameHeader>& frames, std::vector<std::uint32_t>* chain,
          std::vector<std::string>* out) {
  // The first frame must have prev_frame 0, and an empty chain must have both ends 0.
  std::uint32_t prev = 0;
  for (std::uint32_t f = first; f != 0;) {
    auto it = frames.find(f);
    if (it == frames.end()) {
      out->push_back(std::string(name) + " chain: " + frame(f) + " is not a frame");
      return;
    }
    // Without a repeat a chain cannot be longer than the map, so with 3 frames a fourth entry
    // proves a loop. Without this test the walk would never end.
    if (chain->size() > frames.size()) {
      out->push_back(std::string(name) + " chain: runs in a loop");
      return;
    }
    // A wrong type or back link is noted, but the walk goes on along next_frame.
    if (it->second.frame_type != type)
      out->push_back(std::string(name) + " chain: " + frame(f) + " has type " +
                     std::to_string(it->second.frame_type));
    if (it->second.prev_frame != prev)
      out->push_back(std::string(name) + " chain: " + frame(f) + ": prev_frame " +
                     std::to_string(it->second.prev_frame) + ", not " + std::to_string(prev));
    chain->push_back(f);
    prev = f;
    f = it->second.next_frame;
  }
  if (prev != last)
    out->push_back(std::string(name) + " chain: ends at " + std::to_string(prev) +
                   ", the header says " + std::to_string(last));
}

}  // namespace

// Only an unreadable file or base header ends the check early; other faults are added to the list,
// which stays empty when none is found.
std::vector<std::string> faults(const std::string& path) {
  std::vector<std::string> out;
  std::string sqd, sqi;
  if (!readfile(path + ".sqd", &sqd)) return {path + ".sqd: cannot be read"};
  if (!readfile(path + ".sqi", &sqi)) return {path + ".sqi: cannot be read"};
  BaseHeader h;
  Status s = decode(at(sqd, 0), sqd.size(), &h);
  if (!s.ok()) return {"base header: " + s.message()};
  if (h.len != kBaseHeaderSize) out.push_back("base header: len is not 256");
  if (sqd.size() != h.end_frame)
    out.push_back(".sqd: " + std::to_string(sqd.size()) + " bytes, end_frame " +
                  std::to_string(h.end_frame));

  std::map<std::uint32_t, FrameHeader> frames;
  std::uint64_t offset = kBaseHeaderSize;
  while (offset < h.end_frame && offset < sqd.size()) {
    FrameHeader f;
    s = decode(at(sqd, offset), sqd.size() - offset, &f);
    if (!s.ok()) {
      out.push_back(frame(offset) + ": " + s.message());
      // The next offset comes from this frame's length, so nothing after an undecodable frame can
      // be located.
      break;
    }
    if (f.msg_length > f.frame_length) out.push_back(frame(offset) + ": msg_length > frame_length");
    // The message header and `clen` bytes must fit in the message: with clen 20, msg_length is at
    // least 258. The 64-bit sum keeps a huge clen from wrapping round to a small one.
    if (f.frame_type == kNormalFrame && std::uint64_t{f.clen} + kXmsgSize > f.msg_length)
      out.push_back(frame(offset) + ": msg_length < 238 + clen");
    if (f.frame_type == kFreeFrame && (f.msg_length != 0 || f.clen != 0))
      out.push_back(frame(offset) + ": a free frame with a length in use");
    frames[static_cast<std::uint32_t>(offset)] = f;
    // Added in 64 bits, so a damaged length carries the offset past the end and stops the loop
    // instead of wrapping back.
    offset += kFrameHeaderSize + std::uint64_t{f.frame_length};
  }
  if (offset != h.end_frame)
    out.push_back("frames: end at " + std::to_string(offset) + ", not at end_frame " +
                  std::to_string(h.end_frame));

  std::vector<std::uint32_t> messages, free;
  walk("message", h.begin_frame, h.last_frame, kNormalFrame, frames, &messages, &out);
  walk("free", h.free_frame, h.last_free_frame, kFreeFrame, frames, &free, &out);
  if (messages.size() != h.num_msg)
    out.push_back("message chain: " + std::to_string(messages.size()) + " frames, num_msg " +
                  std::to_string(h.num_msg));
  if (messages.size() + free.size() != frames.size())
    out.push_back("frames: " + std::to_string(frames.size() - messages.size() - free.size()) +
                  " in neither chain");

  if (sqi.size() % kIndexRecordSize != 0) out.push_back(".sqi: size is not a multiple of 12");
  const std::size_t records = sqi.size() / kIndexRecordSize;
  if (records < h.num_msg) out.push_back(".sqi: fewer records than num_msg");
  std::uint32_t lastumsgid = 0;
  for (std::size_t i = 0; i < records; ++i) {
    IndexRecord r;
    // A whole record, as `records` counts them: only a short one fails to decode.
    (void)decode(at(sqi, i * kIndexRecordSize), kIndexRecordSize, &r);
    const std::string where = "index record " + std::to_string(i + 1);
    // Records beyond num_msg are allowed as spare room, provided they are blank.
    if (i >= h.num_msg) {
      if (!r.blank()) out.push_back(where + ": past num_msg but not blank");
      continue;
    }
    // Record i describes the i-th frame of the message chain, so the index must keep the chain's
    // order.
    if (i < messages.size() && r.ofs != messages[i])
      out.push_back(where + ": ofs " + std::to_string(r.ofs) + ", the chain has " +
                    std::to_string(messages[i]));
    // UMSGIDs rise strictly from 1 and stay below the header's uid: with uid 4, the records 1, 3
    // pass, while 1, 1 or a 4 is reported.
    if (r.umsgid == 0 || r.umsgid <= lastumsgid || r.umsgid >= h.uid)
      out.push_back(where + ": UMSGID " + std::to_string(r.umsgid) + " out of order");
    lastumsgid = r.umsgid;
    auto it = frames.find(r.ofs);
    // No message header can be read here, and an earlier check has already reported the cause.
    if (it == frames.end() || it->second.msg_length < kXmsgSize) continue;
    const std::uint64_t xmsgat = std::uint64_t{r.ofs} + kFrameHeaderSize;
    Xmsg x;
    // The offset is compared first, because the subtraction would wrap to a huge length if it lay
    // past the end.
    if (xmsgat > sqd.size() || !decode(at(sqd, xmsgat), sqd.size() - xmsgat, &x).ok()) {
      out.push_back(where + ": message header past the end of .sqd");
      continue;
    }
    // The message's own UMSGID counts only when its attributes mark it as valid.
    if ((x.attr & kUmsgidValid) && x.umsgid != r.umsgid)
      out.push_back(where + ": UMSGID differs from the message's own");
    // The top bit of the index hash repeats the read flag: a receiver hash of 0x1234 becomes
    // 0x80001234 once the message is read. Changing the flag or receiver in only one of the two
    // files is therefore reported.
    const std::uint32_t want = hash(x.to) | ((x.attr & stored::kRead) ? 0x80000000 : 0);
    if (r.hash != want) out.push_back(where + ": hash does not match the receiver");
  }
  return out;
}

}  // namespace squishcheck
