// Recounting a Squish base from its frame chains, for the sysop's repair of a base header that
// other software left out of step with the frames it holds.
#include <algorithm>
#include <functional>
#include <vector>

#include "msgbase/le_bytes.h"
#include "msgbase/squish/squish_base.h"

namespace squish {

using platform::File;

namespace {

Status fault(const File& f, std::uint64_t at, const std::string& why) {
  return Status::failure(f.path(), "frame at offset " + std::to_string(at) + ": " + why);
}

// A frame header read within the file, whatever end_frame says, with its length checked.
Status rawframe(const File& sqd, msgbase::ReadWindow* window, std::uint64_t size, std::uint32_t at,
                FrameHeader* f) {
  if (at < kBaseHeaderSize || std::uint64_t{at} + kFrameHeaderSize > size)
    return fault(sqd, at, "outside the file");
  std::uint8_t bytes[kFrameHeaderSize];
  Status s = window->readat(sqd, at, bytes, sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, f);
  if (!s.ok()) return fault(sqd, at, s.message());
  if (std::uint64_t{at} + kFrameHeaderSize + f->frame_length > size)
    return fault(sqd, at, "frame_length runs past the end of the file");
  if (f->msg_length > f->frame_length)
    return fault(sqd, at, "msg_length is larger than frame_length");
  return Status();
}

// What a walk of one chain gives: how many frames it holds, the last of them, where the last
// of them ends. Only these are kept, so that a walk of a million frames holds no more than a
// walk of one.
struct Chain {
  std::uint32_t frames = 0;
  std::uint32_t last = 0;
  std::uint64_t end = kBaseHeaderSize;
  std::uint32_t nextuid = 0;  // above the highest UMSGID of its messages
};

// Walks the chain from `first`, every prev link mirroring the next link before it, up to a
// link to `stop`, if any, passing each frame to `each` with its place in the chain. A chain
// longer than the file has room for frames runs in a circle.
Status walk(const File& sqd, msgbase::ReadWindow* window, std::uint64_t size, std::uint32_t first,
            std::uint16_t type, std::uint32_t stop, Chain* chain,
            const std::function<void(std::uint32_t i, std::uint32_t at)>& each) {
  std::uint32_t prev = 0;
  for (std::uint32_t at = first; at != 0 && at != stop;) {
    if (chain->frames > size / kFrameHeaderSize)
      return fault(sqd, at, "the chain runs in a circle");
    FrameHeader f;
    Status s = rawframe(sqd, window, size, at, &f);
    if (!s.ok()) return s;
    if (f.frame_type != type)
      return fault(
          sqd, at,
          type == kFreeFrame ? "a frame in the free chain is not free" : "not a message frame");
    if (f.prev_frame != prev) return fault(sqd, at, "its prev link misses the frame before it");
    if (type == kNormalFrame) {
      if (f.msg_length < kXmsgSize) return fault(sqd, at, "msg_length is shorter than a header");
      // Of the XMSG only its attributes and UMSGID count here.
      std::uint8_t bytes[kXmsgSize];
      s = window->readat(sqd, std::uint64_t{at} + kFrameHeaderSize, bytes, sizeof bytes);
      if (!s.ok()) return fault(sqd, at, s.message());
      const std::uint32_t attr = msgbase::get32(bytes), umsgid = msgbase::get32(bytes + 214);
      if ((attr & kUmsgidValid) && umsgid != kNone)
        chain->nextuid = std::max(chain->nextuid, umsgid + 1);
    }
    if (each) each(chain->frames, at);
    ++chain->frames;
    chain->last = at;
    chain->end = std::max(chain->end, std::uint64_t{at} + kFrameHeaderSize + f.frame_length);
    prev = at;
    at = f.next_frame;
  }
  return Status();
}

}  // namespace

// The index is held to the message chain as the walk goes, each record read once, in order;
// its first fault is told only after both chains, whose faults come first.
Status Base::recount(std::vector<Count>* counts) const {
  std::uint64_t size = 0, sqisize = 0;
  Status s = sqd_.size(&size);
  if (s.ok()) s = sqi_.size(&sqisize);
  if (!s.ok()) return s;
  const std::uint64_t records = sqisize / kIndexRecordSize;
  Status index;
  const auto against = [&](std::uint32_t i, std::uint32_t at) {
    if (!index.ok() || i >= records) return;
    std::uint8_t bytes[kIndexRecordSize];
    IndexRecord r;
    index = sqiwindow_.readat(sqi_, std::uint64_t{i} * kIndexRecordSize, bytes, sizeof bytes);
    if (index.ok()) index = decode(bytes, sizeof bytes, &r);
    if (index.ok() && r.ofs != at)
      index = Status::failure(sqi_.path(), "index record " + std::to_string(i + 1) +
                                               " does not point at frame " + std::to_string(i + 1) +
                                               " of the message chain");
  };
  Chain messages, free;
  readahead(true);
  // A link to a frame at end_frame is one that an append cut short by a power loss made before
  // its header counted the frame; the next import drops it, and that frame is not counted.
  s = walk(sqd_, &sqdwindow_, size, header_.begin_frame, kNormalFrame, header_.end_frame, &messages,
           against);
  if (s.ok()) s = walk(sqd_, &sqdwindow_, size, header_.free_frame, kFreeFrame, 0, &free, {});
  readahead(false);
  if (!s.ok()) return s;
  const std::uint32_t n = messages.frames;
  if (n > kMaxMessages) return fault(sqd_, header_.begin_frame, "more than 1000000 messages");
  if (records < n)
    return Status::failure(sqi_.path(), "fewer index records than the chain has messages");
  if (!index.ok()) return index;
  // A UMSGID once given is never given again, so the next one is only ever raised; frames
  // past the last one either chain holds are leftovers that end_frame does not keep.
  const std::uint32_t end = static_cast<std::uint32_t>(std::max(messages.end, free.end));
  *counts = {{"num_msg", header_.num_msg, n},
             {"high_msg", header_.high_msg, n},
             {"last_frame", header_.last_frame, messages.last},
             {"last_free_frame", header_.last_free_frame, free.last},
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
