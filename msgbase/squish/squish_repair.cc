// Recounting a Squish base from its frame chains, for the sysop's repair of a base header that
// other software left out of step with the frames it holds.
#include <algorithm>
#include <vector>

#include "msgbase/squish/squish_base.h"

namespace squish {

using platform::File;

namespace {

Status fault(const File& f, std::uint64_t at, const std::string& why) {
  return Status::failure(f.path(), "frame at offset " + std::to_string(at) + ": " + why);
}

// A frame header read within the file, whatever end_frame says, with its length checked.
Status rawframe(const File& sqd, std::uint64_t size, std::uint32_t at, FrameHeader* f) {
  if (at < kBaseHeaderSize || std::uint64_t{at} + kFrameHeaderSize > size)
    return fault(sqd, at, "outside the file");
  std::uint8_t bytes[kFrameHeaderSize];
  Status s = sqd.readat(at, bytes, sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, f);
  if (!s.ok()) return fault(sqd, at, s.message());
  if (std::uint64_t{at} + kFrameHeaderSize + f->frame_length > size)
    return fault(sqd, at, "frame_length runs past the end of the file");
  if (f->msg_length > f->frame_length)
    return fault(sqd, at, "msg_length is larger than frame_length");
  return Status();
}

// What a walk of one chain gives: its frames in order and where the last of them ends.
struct Chain {
  std::vector<std::uint32_t> frames;
  std::uint64_t end = kBaseHeaderSize;
  std::uint32_t nextuid = 0;  // above the highest UMSGID of its messages
};

// Walks the chain from `first`, every prev link mirroring the next link before it, up to a
// link to `stop`, if any. A chain longer than the file has room for frames runs in a circle.
Status walk(const File& sqd, std::uint64_t size, std::uint32_t first, std::uint16_t type,
            std::uint32_t stop, Chain* chain) {
  std::uint32_t prev = 0;
  for (std::uint32_t at = first; at != 0 && at != stop;) {
    if (chain->frames.size() > size / kFrameHeaderSize)
      return fault(sqd, at, "the chain runs in a circle");
    FrameHeader f;
    Status s = rawframe(sqd, size, at, &f);
    if (!s.ok()) return s;
    if (f.frame_type != type)
      return fault(
          sqd, at,
          type == kFreeFrame ? "a frame in the free chain is not free" : "not a message frame");
    if (f.prev_frame != prev) return fault(sqd, at, "its prev link misses the frame before it");
    if (type == kNormalFrame) {
      if (f.msg_length < kXmsgSize) return fault(sqd, at, "msg_length is shorter than a header");
      std::uint8_t bytes[kXmsgSize];
      Xmsg x;
      s = sqd.readat(std::uint64_t{at} + kFrameHeaderSize, bytes, sizeof bytes);
      if (s.ok()) s = decode(bytes, sizeof bytes, &x);
      if (!s.ok()) return fault(sqd, at, s.message());
      if ((x.attr & kUmsgidValid) && x.umsgid != kNone)
        chain->nextuid = std::max(chain->nextuid, x.umsgid + 1);
    }
    chain->frames.push_back(at);
    chain->end = std::max(chain->end, std::uint64_t{at} + kFrameHeaderSize + f.frame_length);
    prev = at;
    at = f.next_frame;
  }
  return Status();
}

}  // namespace

Status Base::recount(std::vector<Count>* counts) const {
  std::uint64_t size = 0;
  Status s = sqd_.size(&size);
  if (!s.ok()) return s;
  Chain messages, free;
  // A link to a frame at end_frame is one that an append cut short by a power loss made before
  // its header counted the frame; the next import drops it, and that frame is not counted.
  s = walk(sqd_, size, header_.begin_frame, kNormalFrame, header_.end_frame, &messages);
  if (s.ok()) s = walk(sqd_, size, header_.free_frame, kFreeFrame, 0, &free);
  if (!s.ok()) return s;
  const std::uint32_t n = static_cast<std::uint32_t>(messages.frames.size());
  if (n > kMaxMessages) return fault(sqd_, header_.begin_frame, "more than 1000000 messages");
  std::uint64_t sqisize = 0;
  s = sqi_.size(&sqisize);
  if (!s.ok()) return s;
  if (sqisize < std::uint64_t{n} * kIndexRecordSize)
    return Status::failure(sqi_.path(), "fewer index records than the chain has messages");
  std::vector<std::uint8_t> index(std::size_t{n} * kIndexRecordSize);
  s = sqi_.readat(0, index.data(), index.size());
  for (std::uint32_t i = 0; s.ok() && i < n; ++i) {
    IndexRecord r;
    s = decode(index.data() + std::size_t{i} * kIndexRecordSize, kIndexRecordSize, &r);
    if (s.ok() && r.ofs != messages.frames[i])
      s = Status::failure(sqi_.path(), "index record " + std::to_string(i + 1) +
                                           " does not point at frame " + std::to_string(i + 1) +
                                           " of the message chain");
  }
  if (!s.ok()) return s;
  // A UMSGID once given is never given again, so the next one is only ever raised; frames
  // past the last one either chain holds are leftovers that end_frame does not keep.
  const std::uint32_t end = static_cast<std::uint32_t>(std::max(messages.end, free.end));
  *counts = {
      {"num_msg", header_.num_msg, n},
      {"high_msg", header_.high_msg, n},
      {"last_frame", header_.last_frame, n ? messages.frames.back() : 0},
      {"last_free_frame", header_.last_free_frame, free.frames.empty() ? 0 : free.frames.back()},
      {"end_frame", header_.end_frame, end},
      {"uid", header_.uid, std::max(header_.uid, messages.nextuid)}};
  return Status();
}

Status Base::repair(std::vector<Count>* counts) {
  Status s = readstate();
  // The last record the header counts tells of another writer's append in progress, where the
  // index has it.
  if (s.ok() && std::uint64_t{header_.num_msg} * kIndexRecordSize <= sqisize_)
    s = check_half_written();
  if (s.ok()) s = recount(counts);
  if (!s.ok()) return s;
  if (std::all_of(counts->begin(), counts->end(),
                  [](const Count& c) { return c.stored == c.counted; }))
    return Status();
  BaseHeader h = header_;
  h.num_msg = (*counts)[0].counted;
  h.high_msg = (*counts)[1].counted;
  h.last_frame = (*counts)[2].counted;
  h.last_free_frame = (*counts)[3].counted;
  h.end_frame = (*counts)[4].counted;
  h.uid = (*counts)[5].counted;
  std::uint8_t bytes[kBaseHeaderSize];
  encode(h, bytes);
  s = sqd_.writeat(0, bytes, sizeof bytes);
  if (s.ok()) s = sqd_.sync();
  if (s.ok()) s = readstate();
  return s;
}

}  // namespace squish
