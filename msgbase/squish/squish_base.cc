#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <cstring>

#include "msgbase/fault_point.h"
#include "msgbase/named_lock.h"
#include "msgbase/one_step_file.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace squish {

using platform::File;

namespace {

constexpr std::uint64_t kMaxOffset = 0xffffffff;
constexpr std::uint32_t kReadBit = 0x80000000;  // in an index record's hash

Status fault(const File& f, const std::string& why) {
  return Status::failure(f.path(), why);
}

std::string offset(std::uint64_t at) {
  return "frame at offset " + std::to_string(at);
}

// smapi's first step writes the index record as frame offset 0, hash 0xffffffff and the
// UMSGID it takes, below the header's next one; nothing else a base can hold looks so. A
// record without a frame that looks otherwise, all zero bytes for one, is damage.
bool half_written(const IndexRecord& r, std::uint32_t nextuid) {
  return r.ofs == 0 && r.hash == kNone && r.umsgid != 0 && r.umsgid < nextuid;
}

std::string noframe(std::uint32_t number, bool half) {
  return "message " + std::to_string(number) +
         (half ? " is half-written by another program (its index record has frame offset 0)"
               : " has no frame (its index record has frame offset 0)");
}

}  // namespace

Status create(const std::string& path, int timeout_ms) {
  File sqi;
  Status s = platform::openregular(path + ".sqi", File::Mode::kCreate, &sqi);
  if (s.ok()) s = sqi.lockfirstbyte(timeout_ms);
  if (!s.ok()) return s;
  if (!platform::holdsnothing(path + ".sqd")) return Status();
  std::uint64_t size = 0;
  s = sqi.size(&size);
  if (!s.ok()) return s;
  if (size != 0)
    return Status::failure(path + ".sqd: " +
                           (platform::pathexists(path + ".sqd") ? "empty" : "missing") +
                           ", while " + path + ".sqi is not empty");
  // The .sqd's name says the base exists, so the .sqi's goes to disk first: after a power loss
  // that kept the one without the other, no program could open the base again.
  s = platform::syncdirectory(platform::parentdirectory(path));
  if (!s.ok()) return s;
  std::uint8_t bytes[kBaseHeaderSize];
  encode(BaseHeader(), bytes);
  return msgbase::write_in_one_step(path + ".sqd", bytes, sizeof bytes);
}

Status Base::open(const std::string& path, Access access) {
  path_ = path;
  access_ = access;
  repairing_ = access == Access::kRepair;
  const File::Mode mode = access == Access::kRead ? File::Mode::kRead : File::Mode::kReadWrite;
  Status s = platform::openregular(path + ".sqd", mode, &sqd_);
  if (s.ok()) s = platform::openregular(path + ".sqi", mode, &sqi_);
  if (s.ok()) s = readstate();
  return s;
}

Status Base::readstate() {
  Status s = sqd_.size(&sqdsize_);
  if (s.ok()) s = sqi_.size(&sqisize_);
  if (!s.ok()) return s;
  if (sqdsize_ < kBaseHeaderSize) return fault(sqd_, "shorter than the 256-byte base header");
  std::uint8_t bytes[kBaseHeaderSize];
  s = sqd_.readat(0, bytes, sizeof bytes);
  if (!s.ok()) return s;
  s = repairing_ ? decodeversion(bytes, sizeof bytes, &header_)
                 : decode(bytes, sizeof bytes, &header_);
  if (!s.ok()) return fault(sqd_, s.message());
  if (repairing_) return Status();
  if (sqdsize_ < header_.end_frame) return fault(sqd_, "shorter than its end_frame");
  if (sqisize_ < std::uint64_t{header_.num_msg} * kIndexRecordSize)
    return fault(sqi_, "fewer index records than the base has messages");
  if ((header_.num_msg == 0) != (header_.begin_frame == 0) ||
      (header_.num_msg == 0) != (header_.last_frame == 0))
    return fault(sqd_, "the message chain does not match num_msg");
  return Status();
}

Status Base::lock(int timeout_ms) {
  return msgbase::lockbyname(timeout_ms, &sqd_, {&sqd_, &sqi_},
                             [this] { return open(path_, access_); }, &basefailed_);
}

Status Base::lockshared(int timeout_ms) {
  Status s = sqd_.lockfirstbyteshared(timeout_ms);
  if (s.ok()) s = readstate();
  return s;
}

Status Base::reread_and_recover() {
  Status s = readstate();
  if (s.ok()) s = check_half_written();
  if (s.ok()) s = recover();
  if (s.ok()) s = checklast();
  return s;
}

Status Base::readframe(std::uint32_t at, FrameHeader* f) const {
  if (at < kBaseHeaderSize || std::uint64_t{at} + kFrameHeaderSize > header_.end_frame)
    return fault(sqd_, offset(at) + ": outside the frames");
  std::uint8_t bytes[kFrameHeaderSize];
  Status s = sqdwindow_.readat(sqd_, at, bytes, sizeof bytes);
  if (!s.ok()) return s;
  s = decode(bytes, sizeof bytes, f);
  if (!s.ok()) return fault(sqd_, offset(at) + ": " + s.message());
  if (f->next_frame > header_.end_frame || f->prev_frame > header_.end_frame)
    return fault(sqd_, offset(at) + ": a link points past end_frame");
  if (std::uint64_t{at} + kFrameHeaderSize + f->frame_length > header_.end_frame)
    return fault(sqd_, offset(at) + ": frame_length runs past end_frame");
  if (f->msg_length > f->frame_length)
    return fault(sqd_, offset(at) + ": msg_length is larger than frame_length");
  return Status();
}

// Everything a killed append can leave lies past what the header counts (see append()):
// bytes past end_frame, index records past num_msg, and the last counted frame's next link to
// end_frame. The first two are cut off, the link is taken back. A base whose header counts a
// last frame that its previous frame does not link to yet, as an append that linked after its
// commit could leave, has the link made. Anything else that does not fit is damage, left for
// checklast() to refuse.
Status Base::recover() {
  Status s;
  if (sqdsize_ > header_.end_frame) s = sqd_.truncate(header_.end_frame);
  const std::uint64_t indexsize = std::uint64_t{header_.num_msg} * kIndexRecordSize;
  if (s.ok() && sqisize_ > indexsize) s = sqi_.truncate(indexsize);
  if (!s.ok()) return s;
  sqdsize_ = header_.end_frame;
  sqisize_ = indexsize;
  if (header_.num_msg == 0) return Status();
  // A kill or a power loss before the commit may leave the link to a frame that was never
  // counted without the header that would have counted it.
  FrameHeader last, prev;
  bool cut = false;
  s = unlinkend(&last, &cut);
  if (s.ok() && cut) s = sqd_.sync();
  if (cut && !s.ok()) return s;
  if (!s.ok() || header_.num_msg < 2) return Status();
  if (last.prev_frame != 0) s = readframe(last.prev_frame, &prev);
  if (!s.ok() || last.prev_frame == 0 || prev.next_frame != 0) return Status();
  prev.next_frame = header_.last_frame;
  s = writeframe(last.prev_frame, prev);
  if (s.ok()) s = sqd_.sync();
  return s;
}

// The last counted frame, read into `last`; a next link of it that points at end_frame, where
// nothing is counted, is taken back (`cut`, not flushed).
Status Base::unlinkend(FrameHeader* last, bool* cut) {
  *cut = false;
  Status s = readframe(header_.last_frame, last);
  if (!s.ok() || last->next_frame == 0 || last->next_frame != header_.end_frame) return s;
  last->next_frame = 0;
  *cut = true;
  return writeframe(header_.last_frame, *last);
}

// Another writer's state is left as it is: the next step is that writer's.
Status Base::check_half_written() {
  busy_ = false;
  if (header_.num_msg == 0) return Status();
  IndexRecord r;
  Status s = readindex(header_.num_msg, &r);
  if (!s.ok() || !half_written(r, header_.uid)) return s;
  busy_ = true;
  return fault(sqi_, noframe(header_.num_msg, true));
}

// Only the last message is looked at, with the links that an append relies on: when they
// are damaged the base is not in the state it claims, and nothing is added to it.
Status Base::checklast() const {
  if (header_.num_msg == 0) {
    if (header_.end_frame != kBaseHeaderSize && header_.free_frame == 0)
      return fault(sqd_, "frames without a message or a free frame");
    return Status();
  }
  Message m;
  Status s = readparts(header_.num_msg, Part::kHead, &m);
  if (!s.ok()) return s;
  IndexRecord r;
  s = readindex(header_.num_msg, &r);
  if (!s.ok()) return s;
  if (r.ofs != header_.last_frame) return fault(sqi_, "the last record is not the last frame");
  if (r.umsgid >= header_.uid) return fault(sqi_, "the last UMSGID is not below the next one");
  if (m.frame.next_frame != 0) return fault(sqd_, offset(r.ofs) + ": the last frame has a next");
  if ((m.frame.prev_frame == 0) != (header_.num_msg == 1))
    return fault(sqd_, offset(r.ofs) + ": the last frame's prev link does not fit num_msg");
  FrameHeader prev;
  if (m.frame.prev_frame != 0) {
    s = readframe(m.frame.prev_frame, &prev);
    if (!s.ok()) return s;
    if (prev.next_frame != r.ofs)
      return fault(sqd_, offset(m.frame.prev_frame) + ": its next link misses the last frame");
  }
  return Status();
}

Status Base::readindex(std::uint32_t number, IndexRecord* r) const {
  if (number < 1 || number > header_.num_msg)
    return Status::failure(path_, "no message " + std::to_string(number));
  std::uint8_t bytes[kIndexRecordSize];
  Status s =
      sqiwindow_.readat(sqi_, std::uint64_t{number - 1} * kIndexRecordSize, bytes, sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, r);
  return s;
}

void Base::readahead(bool on) const {
  sqdwindow_.use(on);
  sqiwindow_.use(on);
}

Status Base::readmessage(std::uint32_t number, Message* m) const {
  return readparts(number, Part::kWhole, m);
}

Status Base::readhead(std::uint32_t number, Message* m) const {
  return readparts(number, Part::kHead, m);
}

Status Base::readline(std::uint32_t number, Message* m) const {
  return readparts(number, Part::kLine, m);
}

Status Base::checkhead(std::uint32_t number) const {
  Message m;
  return readparts(number, Part::kCheck, &m);
}

// With kHead only the XMSG and the control information are read, not the text, so that
// checking the last message costs the same after a message of any size.
Status Base::readparts(std::uint32_t number, Part part, Message* m) const {
  IndexRecord r;
  Status s = readindex(number, &r);
  if (!s.ok()) return s;
  if (r.ofs == 0) return fault(sqi_, noframe(number, half_written(r, header_.uid)));
  s = readframe(r.ofs, &m->frame);
  if (!s.ok()) return s;
  // The place is named only in a fault: a listing reads a million frames that have none.
  const auto where = [&r] { return offset(r.ofs); };
  if (m->frame.frame_type == kUpdateFrame)
    return fault(sqd_, where() + ": busy, being rewritten by another program");
  if (m->frame.frame_type != kNormalFrame) return fault(sqd_, where() + ": not a message frame");
  if (std::uint64_t{m->frame.clen} + kXmsgSize > m->frame.msg_length)
    return fault(sqd_, where() + ": msg_length is shorter than the header and control info");
  // The head's room is kept from one message to the next, as a walk reads a million of them;
  // a whole text may be large, and is not kept.
  std::string text;
  std::string& bytes = part == Part::kWhole ? text : head_;
  bytes.resize(part == Part::kWhole ? m->frame.msg_length : kXmsgSize + m->frame.clen);
  s = sqdwindow_.readat(sqd_, std::uint64_t{r.ofs} + kFrameHeaderSize, bytes.data(), bytes.size());
  if (!s.ok() || part == Part::kCheck) return s;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (part == Part::kLine) {
    decodeline(p, &m->xmsg);
    return Status();
  }
  s = decode(p, bytes.size(), &m->xmsg);
  if (!s.ok()) return fault(sqd_, where() + ": " + s.message());
  m->kludges = kludges(p + kXmsgSize, m->frame.clen);
  m->text = bytes.substr(kXmsgSize + m->frame.clen);
  m->text.resize(std::strlen(m->text.c_str()));
  return Status();
}

// Points 3 to 5 and 8 of the list in msgbase/conference_base.h rest on this order.
// The order of the writes and flushes is what keeps the base sound when the process dies
// between any two of them, or the machine loses power. The frame goes past end_frame and its
// index record past num_msg, where the header does not count them yet: a kill there leaves
// bytes that every reader ignores. The previous frame's next link to the new frame is made
// with them; until the header counts the new frame it points at end_frame, where a reader
// finds nothing. All three are flushed (the first wait), then the base header is written in
// one piece and flushed (the second): that is the commit, and a message exists exactly when
// the header counts it. So a header on disk always has its link on disk: a link made after the
// commit could be lost to a power loss, and another writer appending before our next run
// would then leave our message out of the chain for good. The next append (under the same
// lock) cuts off what the header does not count and takes back a link to end_frame: see
// recover(). A base's free frames are never taken: the new frame always goes at end_frame, so
// nothing that is counted is written over before the commit, the link to it aside.
Status Base::append(const stored::Message& m, msgbase::TextSource* text,
                    const std::function<Status(std::uint32_t number)>& announce,
                    const std::string* unexported, platform::File* alongside,
                    platform::File* importrecord) {
  Status s = stored::checkmessage(m);
  if (!s.ok()) return Status::failure(path_, s.message());
  if (header_.num_msg >= kMaxMessages) return fault(sqd_, "holds 1000000 messages already");
  if (header_.uid == 0 || header_.uid == kNone) return fault(sqd_, "no UMSGID is left");
  const BaseHeader before = header_;
  const std::uint32_t at = header_.end_frame;
  FrameHeader f;
  f.prev_frame = header_.last_frame;
  s = writebody(m, text, unexported, &f);
  msgbase::faultpoint("squish-body");
  if (s.ok()) s = writeframe(at, f);
  msgbase::faultpoint("squish-frame");
  IndexRecord r;
  r.ofs = at;
  r.umsgid = header_.uid;
  r.hash = hash(m.to) | ((m.attributes & stored::kRead) ? kReadBit : 0);
  std::uint8_t record[kIndexRecordSize];
  encode(r, record);
  if (s.ok()) s = sqi_.writeat(sqisize_, record, sizeof record);
  msgbase::faultpoint("squish-index");
  if (s.ok() && before.last_frame != 0) {
    FrameHeader prev;
    s = readframe(before.last_frame, &prev);
    prev.next_frame = at;
    if (s.ok()) s = writeframe(before.last_frame, prev);
  }
  msgbase::faultpoint("squish-link");
  if (s.ok()) s = sync(alongside, importrecord);
  msgbase::faultpoint("squish-sync");
  BaseHeader after = header_;
  ++after.num_msg;
  ++after.high_msg;
  ++after.uid;
  if (after.begin_frame == 0) after.begin_frame = at;
  after.last_frame = at;
  after.end_frame = static_cast<std::uint32_t>(at + kFrameHeaderSize + f.frame_length);
  std::uint8_t bytes[kBaseHeaderSize];
  encode(after, bytes);
  if (s.ok()) s = sqd_.writeat(0, bytes, sizeof bytes);
  msgbase::faultpoint("squish-header");
  if (!s.ok()) {
    Status undone = undo();
    if (!undone.ok())
      return Status::failure(s.what(),
                             s.why() + "; putting the base back failed: " + undone.message());
    return s;
  }
  // The base header counts the message: readers see it, so from here on nothing is taken
  // back. An announcement that fails is left for the retry.
  header_ = after;
  sqdsize_ = after.end_frame;
  sqisize_ += kIndexRecordSize;
  s = sqd_.sync();
  msgbase::faultpoint("squish-committed");
  if (s.ok() && announce) s = announce(after.num_msg);
  if (!s.ok())
    return Status::failure(s.what(),
                           s.why() + "; message " + std::to_string(after.num_msg) +
                               " is in the base, and the next import into it finishes it");
  return s;
}

Status Base::writebody(const stored::Message& m, msgbase::TextSource* text,
                       const std::string* unexported, FrameHeader* f) {
  Xmsg x;
  x.attr = m.attributes | kUmsgidValid;
  x.from = m.from;
  x.to = m.to;
  x.subj = m.subject;
  x.orig = m.orig;
  x.dest = m.dest;
  x.date_written = stored::dosstamp(m.written);
  x.date_arrived = stored::dosstamp(m.arrived);
  x.umsgid = header_.uid;
  x.ftsc_date = stored::ftsdate(m.written);
  const std::string ctrl = control(m.kludges);
  std::string head(kXmsgSize, '\0');
  encode(x, reinterpret_cast<std::uint8_t*>(head.data()));
  head += ctrl;
  const std::uint64_t start = std::uint64_t{header_.end_frame} + kFrameHeaderSize;
  if (start + head.size() > kMaxOffset) return fault(sqd_, "the frame would pass 4 GiB");
  Status s = sqd_.writeat(start, head.data(), head.size());
  std::uint64_t end = start + head.size();
  while (s.ok()) {
    const char* data = nullptr;
    std::size_t n = 0;
    s = text->next(&data, &n);
    if (!s.ok() || n == 0) break;
    if (std::memchr(data, 0, n)) return fault(sqd_, "the text holds a NUL byte");
    if (end + n > kMaxOffset) return fault(sqd_, "the frame would pass 4 GiB");
    s = sqd_.writeat(end, data, n);
    end += n;
  }
  f->clen = static_cast<std::uint32_t>(ctrl.size());
  f->msg_length = static_cast<std::uint32_t>(end - start);
  if (s.ok() && unexported && !unexported->empty()) {
    if (end + unexported->size() > kMaxOffset) return fault(sqd_, "the frame would pass 4 GiB");
    s = sqd_.writeat(end, unexported->data(), unexported->size());
    end += unexported->size();
  }
  f->frame_length = static_cast<std::uint32_t>(end - start);
  return s;
}

Status Base::latest_unexported(std::uint32_t most, std::size_t limit,
                               std::vector<std::pair<std::uint32_t, std::string>>* found) const {
  found->clear();
  for (std::uint32_t n = header_.num_msg, seen = 0; n >= 1 && seen < most; --n, ++seen) {
    IndexRecord r;
    FrameHeader f;
    // Another run may be appending past what the header counts; a message whose frame cannot
    // be read is one that no retry can match anyway.
    if (!readindex(n, &r).ok() || !readframe(r.ofs, &f).ok() || f.frame_type != kNormalFrame)
      continue;
    const std::size_t size = std::min<std::size_t>(f.frame_length - f.msg_length, limit);
    if (size == 0) continue;
    std::string bytes(size, '\0');
    if (!sqd_.readat(std::uint64_t{r.ofs} + kFrameHeaderSize + f.msg_length, bytes.data(), size)
             .ok())
      continue;
    found->emplace_back(n, std::move(bytes));
  }
  return Status();
}

Status Base::writeframe(std::uint32_t at, const FrameHeader& f) {
  std::uint8_t bytes[kFrameHeaderSize];
  encode(f, bytes);
  return sqd_.writeat(at, bytes, sizeof bytes);
}

Status Base::sync(platform::File* alongside, platform::File* record) {
  return platform::syncall({&sqd_, &sqi_, alongside, record});
}

// Every step is tried even when one before it failed: a file size limit that refused the
// append can refuse a rewrite too, and that must not keep the ends from being cut off. The
// base header needs no putting back: the append writes it last, as its commit. The last
// counted frame had no next frame before the append began (checklast()), so its link is
// taken back to none.
Status Base::undo() {
  Status first;
  auto keep = [&first](const Status& s) {
    if (first.ok() && !s.ok()) first = s;
  };
  keep(sqi_.truncate(sqisize_));
  keep(sqd_.truncate(sqdsize_));
  if (header_.last_frame != 0) {
    FrameHeader last;
    bool cut = false;
    keep(unlinkend(&last, &cut));
  }
  keep(sync());
  return first;
}

}  // namespace squish
