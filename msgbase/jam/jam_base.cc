#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <memory>

#include "msgbase/fault_point.h"
#include "msgbase/le_bytes.h"
#include "msgbase/named_lock.h"
#include "msgbase/one_step_file.h"
#include "platform/directory.h"

namespace jam {

using msgbase::faultpoint;
using platform::File;

namespace {

constexpr std::uint64_t kMaxOffset = 0xffffffff;

Status fault(const File& f, const std::string& why) {
  return Status::failure(f.path(), why);
}

// Whatever a base already holds without a .jhr must not be taken over by a new one.
Status checkorphan(const std::string& path) {
  for (const char* ext : {".jdx", ".jdt"}) {
    File f;
    if (!platform::pathexists(path + ext)) continue;
    std::uint64_t size = 0;
    Status s = f.open(path + ext, File::Mode::kRead);
    if (s.ok()) s = f.size(&size);
    if (!s.ok()) return s;
    if (size != 0)
      return Status::failure(path + ".jhr: " +
                             (platform::pathexists(path + ".jhr") ? "empty" : "missing") +
                             ", while " + path + ext + " is not empty");
  }
  return Status();
}

// The note an append keeps beside the base until it is whole or undone: the sizes of .jhr,
// .jdt and .jdx and the fixed header as they were before it, then the caller's mark, kNoMark
// until the caller sets one. An empty note is no note: the file stays between appends.
constexpr std::size_t kNoteSize = 3 * 8 + kFixedHeaderSize;
constexpr std::size_t kMarkSize = 8;
constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

}  // namespace

Status create(const std::string& path, std::uint32_t datecreated, int timeout_ms) {
  // A base is made in a directory the sysop chose, never a directory made for it: a missing
  // one is most often a mistyped path.
  if (const std::string dir = platform::parentdirectory(path); !platform::pathexists(dir))
    return Status::failure(dir, "no such directory for the base " + path);
  File jlr;
  Status s = platform::openregular(path + ".jlr", File::Mode::kCreate, &jlr);
  if (s.ok()) s = jlr.lockfirstbyte(timeout_ms);
  if (!s.ok()) return s;
  if (!platform::holdsnothing(path + ".jhr")) return Status();
  s = checkorphan(path);
  if (!s.ok()) return s;
  for (const char* ext : {".jdt", ".jdx"}) {
    File f;
    s = platform::openregular(path + ext, File::Mode::kCreate, &f);
    if (!s.ok()) return s;
  }
  // The .jhr's name says the base exists, so the names of the files made before it go to disk
  // first: after a power loss that kept the one without the others, no program could open
  // the base again.
  s = platform::syncdirectory(platform::parentdirectory(path));
  if (!s.ok()) return s;
  FixedHeader h;
  h.datecreated = datecreated;
  h.modcounter = 1;
  std::uint8_t bytes[kFixedHeaderSize];
  encode(h, bytes);
  return msgbase::write_in_one_step(path + ".jhr", bytes, sizeof bytes);
}

Status Base::open(const std::string& path, Access access) {
  path_ = path;
  access_ = access;
  const File::Mode mode = access == Access::kRead ? File::Mode::kRead : File::Mode::kReadWrite;
  Status s = platform::openregular(path + ".jhr", mode, &jhr_);
  if (s.ok()) s = platform::openregular(path + ".jdt", mode, &jdt_);
  if (s.ok()) s = platform::openregular(path + ".jdx", mode, &jdx_);
  if (!s.ok()) return s;
  // Nothing has been read since the opens, so their sizes do; a lock taken later reads them
  // again.
  jhrsize_ = jhr_.openedsize();
  jdtsize_ = jdt_.openedsize();
  jdxsize_ = jdx_.openedsize();
  return readheader();
}

Status Base::readstate() {
  Status s = jhr_.size(&jhrsize_);
  if (s.ok()) s = jdt_.size(&jdtsize_);
  if (s.ok()) s = jdx_.size(&jdxsize_);
  if (!s.ok()) return s;
  return readheader();
}

Status Base::readheader() {
  Status s;
  if (jhrsize_ < kFixedHeaderSize) return fault(jhr_, "shorter than the 1024-byte fixed header");
  s = jhr_.readat(0, fixedbytes_, sizeof fixedbytes_);
  if (!s.ok()) return s;
  s = decode(fixedbytes_, sizeof fixedbytes_, &fixed_);
  if (!s.ok()) return fault(jhr_, s.message());
  if (jdxsize_ % kIndexRecordSize != 0) return fault(jdx_, "size is not a multiple of 8");
  if (jdxsize_ / kIndexRecordSize > kMaxOffset) return fault(jdx_, "too many index records");
  return Status();
}

// The .jhr, .jdt and .jdx are each checked: a packer replaces them one after another.
Status Base::lock(int timeout_ms) {
  return msgbase::lockbyname(timeout_ms, &jhr_, {&jhr_, &jdt_, &jdx_},
                             [this] { return open(path_, access_); }, &basefailed_);
}

Status Base::lockshared(int timeout_ms) {
  Status s = jhr_.lockfirstbyteshared(timeout_ms);
  if (s.ok()) s = readstate();
  return s;
}

Status Base::reread_and_recover() {
  Status s = readstate();
  if (s.ok()) s = recover();
  if (s.ok()) s = checklast();
  return s;
}

std::string Base::notepath() const {
  return path_ + ".jnl";
}

// The note is what lets the next import finish or take back an append that a kill or a
// power loss cut short: it tells where each file ended and what the fixed header held. It
// goes to disk with the text and header, before the index record can, so that a machine
// failure never leaves an index record, whole or zero-filled, without the note beside it.
// The file is kept, emptied, once an append is done, so that its name reaches the disk once,
// with its directory's flush when it is made, and not at every posting. It is written whole
// in one write, its mark included, so that no mark of an earlier append can stay beside it.
Status Base::writenote(bool* made) {
  std::uint8_t note[kNoteSize + kMarkSize];
  msgbase::put64(note, jhrsize_);
  msgbase::put64(note + 8, jdtsize_);
  msgbase::put64(note + 16, jdxsize_);
  std::copy(fixedbytes_, fixedbytes_ + kFixedHeaderSize, note + 24);
  msgbase::put64(note + kNoteSize, kNoMark);
  // recover() left the note open where it found one it may write.
  *made = false;
  Status s;
  if (!note_.isopen()) {
    *made = !platform::pathexists(notepath());
    s = note_.open(notepath(), File::Mode::kCreate);
  }
  if (s.ok()) s = note_.writewhole(note, sizeof note);
  return s;
}

// Whether the index record at byte `jdx` of the index is the one a killed append wrote:
// it points at the header that append put at byte `jhr`, the end of .jhr as it found it,
// whose text begins at byte `jdt`, the end of .jdt as it found it.
bool Base::committedat(std::uint64_t jdx, std::uint64_t jhr, std::uint64_t jdt) const {
  std::uint8_t bytes[kIndexRecordSize];
  IndexRecord r;
  Message m;
  return jdx_.readat(jdx, bytes, sizeof bytes).ok() && decode(bytes, sizeof bytes, &r).ok() &&
         !r.empty() && r.hdroffset == jhr && readmessage(r, &m).ok() && m.header.offset == jdt;
}

// Whether the index holds no record at byte `jdx`, or one of zeros, as a power loss leaves an
// append that never reached the disk. Any other record there is another writer's: a tosser
// that appended since, counting its message as ours would have been counted.
bool Base::zeroindexedat(std::uint64_t jdx) const {
  std::uint8_t bytes[kIndexRecordSize];
  return jdxsize_ >= jdx + kIndexRecordSize && jdx_.readat(jdx, bytes, sizeof bytes).ok() &&
         std::all_of(bytes, bytes + sizeof bytes, [](std::uint8_t b) { return b == 0; });
}

bool Base::nothingindexedat(std::uint64_t jdx) const {
  if (jdxsize_ == jdx) return true;
  std::uint8_t bytes[kIndexRecordSize];
  return jdxsize_ == jdx + kIndexRecordSize && jdx_.readat(jdx, bytes, sizeof bytes).ok() &&
         std::all_of(bytes, bytes + sizeof bytes, [](std::uint8_t b) { return b == 0; });
}

// Point 5 of the list in msgbase/conference_base.h.
// A note left behind means an append was cut short. When its index record is on disk (found
// where the note says the index ended, pointing at the header it wrote), the message is in
// the base: its counters are written when nothing else has written since (the fixed header
// is as noted), and the note stays for the caller's own steps after the commit (see
// recovered()), also when another writer has appended since. When nothing else has written
// and no index record is there, or only one of zeros (a power loss may leave an appended
// record so), the append is taken back whole: the index, text and header bytes are cut off
// and the fixed header put back as noted, should the counters have reached the disk without
// the index record. Otherwise the base is left as it is and only the note goes: a tosser that
// appended one message since counts it as ours would have been, and its record tells it apart.
Status Base::recover() {
  recovered_ = 0;
  takenback_ = 0;
  hasrecoveredmark_ = false;
  // The note is kept open for the append and for emptying it, which write it; one that cannot
  // be opened for writing is only read here, as the append then fails to write it.
  (void)note_.close();  // nothing was written to it since it was emptied
  File readonly;
  File* f = &note_;
  if (!note_.open(notepath(), File::Mode::kReadWrite).ok()) {
    if (!platform::pathexists(notepath())) return Status();
    f = &readonly;
    (void)readonly.open(notepath(), File::Mode::kRead);
  }
  std::uint8_t note[kNoteSize + kMarkSize] = {};
  // Opened under the base's lock just now: its size is the one to read.
  const std::uint64_t size = f->openedsize();
  FixedHeader before;
  const bool valid = f->isopen() &&
                     (size == kNoteSize || size == kNoteSize + kMarkSize) &&
                     f->readat(0, note, size).ok() &&
                     decode(note + 24, kFixedHeaderSize, &before).ok();
  // Only read: closing it cannot lose anything.
  (void)readonly.close();
  if (size == 0) return Status();
  Status s;
  std::uint8_t counted[kFixedHeaderSize];
  encode(countedone(before), counted);
  const bool untouched =
      valid && std::equal(fixedbytes_, fixedbytes_ + kFixedHeaderSize, note + 24);
  const bool ours =
      untouched || (valid && std::equal(fixedbytes_, fixedbytes_ + kFixedHeaderSize, counted));
  const std::uint64_t jhr = msgbase::get64(note), jdt = msgbase::get64(note + 8),
                      jdx = msgbase::get64(note + 16);
  const bool committed = valid && jdxsize_ >= jdx + kIndexRecordSize && committedat(jdx, jhr, jdt);
  if (ours && !committed && nothingindexedat(jdx) && jhrsize_ >= jhr && jdtsize_ >= jdt) {
    s = jdx_.truncate(jdx);
    if (s.ok()) s = jhr_.truncate(jhr);
    if (s.ok()) s = jdt_.truncate(jdt);
    if (s.ok() && !untouched) s = jhr_.writeat(0, note + 24, kFixedHeaderSize);
    if (s.ok()) s = platform::syncall({&jdx_, &jdt_, &jhr_});
    if (s.ok()) takenback_ = before.basemsgnum + static_cast<std::uint32_t>(jdx / kIndexRecordSize);
  } else if (committed) {
    // The cut-short run may not have flushed the index record. Its counters are put right
    // when they do not count it (see uncounted()); the message still gets what its run did
    // not finish after it. Counters put right here are flushed before the note can go, or a
    // second power loss would lose them for good.
    s = jdx_.sync();
    if (s.ok() && uncounted(before, jdx)) {
      s = writecounters();
      if (s.ok()) s = jhr_.sync();
    }
    if (s.ok()) recovered_ = fixed_.basemsgnum + static_cast<std::uint32_t>(jdx / kIndexRecordSize);
    recoveredmark_ = msgbase::get64(note + kNoteSize);
    hasrecoveredmark_ = size == kNoteSize + kMarkSize && recoveredmark_ != kNoMark;
  } else if (valid && zeroindexedat(jdx)) {
    // Our record, kept by a power loss as zeros, with another writer's after it: the slot is
    // made empty, as readers know it, and the number goes with the rest of our append.
    std::uint8_t none[kIndexRecordSize];
    std::fill(none, none + sizeof none, 0xff);
    s = jdx_.writeat(jdx, none, sizeof none);
    if (s.ok()) s = jdx_.sync();
    // Our counters may have reached the disk, and the other writer counted on from them.
    std::uint64_t active = 0;
    if (s.ok() && activeafter(before, jdx, &active) &&
        fixed_.activemsgs != before.activemsgs + active)
      s = setactive(static_cast<std::uint32_t>(before.activemsgs + active));
    if (s.ok()) takenback_ = before.basemsgnum + static_cast<std::uint32_t>(jdx / kIndexRecordSize);
  }
  if (s.ok() && valid) s = readstate();
  if (s.ok() && recovered_ == 0) s = clearnote();
  return s;
}

bool Base::activeafter(const FixedHeader& before, std::uint64_t jdx, std::uint64_t* active) const {
  constexpr std::uint64_t kMostAfter = 1024;
  const std::uint64_t after = (jdxsize_ - jdx) / kIndexRecordSize - 1;
  if (after > kMostAfter || fixed_.basemsgnum != before.basemsgnum) return false;
  *active = 0;
  for (std::uint64_t i = 1; i <= after; ++i) {
    IndexRecord r;
    Message m;
    const std::uint32_t number =
        before.basemsgnum + static_cast<std::uint32_t>(jdx / kIndexRecordSize + i);
    if (!readindex(number, &r).ok()) return false;
    if (r.empty()) continue;
    if (!readmessage(r, &m).ok()) return false;
    if (!(m.header.attribute & kDeleted)) ++*active;
  }
  return true;
}

// Whether ActiveMsgs leaves out the message a cut-short append committed at byte `jdx` of
// the index, the fixed header having been `before` when it began. Nothing else written since,
// ActiveMsgs is as noted. A tosser that appended since, knowing nothing of the note, counted
// on from what it found: then ActiveMsgs is as noted plus the active messages after ours, where
// it would be one more had our counters reached the disk. Only those messages are read, so the
// cost does not grow with the base; after more of them than a toss brings, or where they cannot
// be read, the counters are left to the sysop's check and repair. A writer that also deleted a
// message meanwhile cannot be told from one that did not, and is taken for one that did not.
bool Base::uncounted(const FixedHeader& before, std::uint64_t jdx) const {
  std::uint64_t active = 0;
  return activeafter(before, jdx, &active) && fixed_.activemsgs == before.activemsgs + active;
}

// The mark is not flushed and not needed for the base to stay sound, so a failure to write it
// is let pass: it only tells a later recovery where to look first for the step it marks, and
// that recovery looks further where the mark is missing or zero-filled.
void Base::marknote(std::uint64_t mark) {
  std::uint8_t bytes[kMarkSize];
  msgbase::put64(bytes, mark);
  File own;
  File& f = note_.isopen() ? note_ : own;
  if (f.isopen() || f.open(notepath(), File::Mode::kReadWrite).ok())
    (void)f.writeat(kNoteSize, bytes, sizeof bytes);
}

Status Base::endrecovery() {
  if (recovered_ == 0) return Status();
  return clearnote();
}

// Emptied, not removed: see writenote(). Not flushed: a note that a power loss keeps only
// makes the next append look at a message that is whole already.
Status Base::clearnote() {
  File own;
  File& f = note_.isopen() ? note_ : own;
  Status s = f.isopen() ? Status() : f.open(notepath(), File::Mode::kReadWrite);
  if (s.ok()) s = f.truncate(0);
  const Status closed = f.close();
  return s.ok() ? closed : s;
}

Status Base::latestsubfields(std::uint32_t most, std::size_t window, std::uint16_t loid,
                             std::vector<std::pair<std::uint32_t, std::string>>* found) const {
  found->clear();
  const std::uint32_t n = std::min(most, count());
  if (n == 0) return Status();
  const std::uint32_t first = count() - n;
  std::vector<std::uint8_t> index(std::size_t{n} * kIndexRecordSize);
  Status s = jdx_.readat(std::uint64_t{first} * kIndexRecordSize, index.data(), index.size());
  if (!s.ok()) return s;
  const std::uint64_t from =
      jhrsize_ - std::min<std::uint64_t>(jhrsize_ - kFixedHeaderSize, window);
  std::vector<IndexRecord> records(n);
  std::uint64_t low = jhrsize_;
  for (std::uint32_t i = 0; i < n; ++i) {
    s = decode(index.data() + std::size_t{i} * kIndexRecordSize, kIndexRecordSize, &records[i]);
    if (!s.ok()) return s;
    if (!records[i].empty() && records[i].hdroffset >= from && records[i].hdroffset < jhrsize_)
      low = std::min<std::uint64_t>(low, records[i].hdroffset);
  }
  if (low >= jhrsize_) return Status();
  std::vector<std::uint8_t> tail(jhrsize_ - low);
  s = jhr_.readat(low, tail.data(), tail.size());
  if (!s.ok()) return s;
  for (std::uint32_t i = 0; i < n; ++i) {
    const IndexRecord& r = records[i];
    if (r.empty() || r.hdroffset < low || r.hdroffset >= jhrsize_) continue;
    const std::size_t at = r.hdroffset - low, room = tail.size() - at;
    MessageHeader h;
    const char* data = nullptr;
    std::size_t size = 0;
    // A header that cannot be read here is not one this search is looking for; whether the
    // base is sound is checklast()'s question, not this one's.
    if (room < kMessageHeaderSize || !decode(tail.data() + at, kMessageHeaderSize, &h).ok() ||
        h.subfieldlen > room - kMessageHeaderSize ||
        !eachsubfield(tail.data() + at + kMessageHeaderSize, h.subfieldlen,
                      [&](const SubfieldView& f) {
                        if (f.loid == loid && !data) {
                          data = f.data;
                          size = f.size;
                        }
                      })
             .ok() ||
        !data)
      continue;
    found->emplace_back(fixed_.basemsgnum + first + i, std::string(data, size));
  }
  return Status();
}

Status Base::readindex(std::uint32_t number, IndexRecord* r) const {
  if (number < fixed_.basemsgnum || number - fixed_.basemsgnum >= count())
    return Status::failure(path_, "no message " + std::to_string(number));
  std::uint8_t bytes[kIndexRecordSize];
  Status s = jdxwindow_.readat(jdx_, std::uint64_t{number - fixed_.basemsgnum} * kIndexRecordSize,
                               bytes, sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, r);
  return s;
}

Status Base::readmessage(const IndexRecord& r, Message* m) const {
  const std::uint8_t* fields = nullptr;
  Status s = readheader(r, &m->header, &fields);
  if (s.ok()) s = decode(fields, m->header.subfieldlen, &m->subfields);
  return s;
}

// The place is named only in a fault, so that a walk through a sound base builds no text.
Status Base::readheader(const IndexRecord& r, MessageHeader* h, const std::uint8_t** fields) const {
  const auto where = [&r] { return "header at offset " + std::to_string(r.hdroffset); };
  if (r.hdroffset < kFixedHeaderSize || r.hdroffset > jhrsize_ - kMessageHeaderSize)
    return fault(jdx_, "index points past the end of " + jhr_.path());
  const char* bytes = nullptr;
  Status s = jhrwindow_.view(jhr_, r.hdroffset, kMessageHeaderSize, &bytes);
  if (!s.ok()) return s;
  s = decode(reinterpret_cast<const std::uint8_t*>(bytes), kMessageHeaderSize, h);
  if (!s.ok()) return fault(jhr_, where() + ": " + s.message());
  const std::uint64_t fieldsat = std::uint64_t{r.hdroffset} + kMessageHeaderSize;
  if (h->subfieldlen > jhrsize_ - fieldsat)
    return fault(jhr_, where() + ": SubfieldLen runs past the end of the file");
  s = jhrwindow_.view(jhr_, fieldsat, h->subfieldlen, &bytes);
  if (!s.ok()) return s;
  *fields = reinterpret_cast<const std::uint8_t*>(bytes);
  s = eachsubfield(*fields, h->subfieldlen, [](const SubfieldView&) {});
  if (!s.ok()) return fault(jhr_, where() + ": " + s.message());
  if (h->offset > jdtsize_ || h->txtlen > jdtsize_ - h->offset)
    return fault(jdt_, "the text of the " + where() + " runs past the end of the file");
  return Status();
}

void Base::readahead(bool on) const {
  jdxwindow_.use(on);
  jhrwindow_.use(on);
}

Status Base::readtext(const MessageHeader& h, std::string* text) const {
  text->assign(h.txtlen, '\0');
  return readtextpart(h, 0, text->data(), text->size());
}

Status Base::readtextpart(const MessageHeader& h, std::uint64_t at, char* out,
                          std::size_t n) const {
  if (h.offset > jdtsize_ || h.txtlen > jdtsize_ - h.offset)
    return fault(jdt_, "text runs past the end of the file");
  if (at > h.txtlen || n > h.txtlen - at) return fault(jdt_, "read past the end of a text");
  return jdt_.readat(h.offset + at, out, n);
}

// Only the last message is looked at: when it is damaged the base is not in the state it
// claims, and nothing is added to it.
Status Base::checklast() const {
  if (count() == 0) return Status();
  IndexRecord last;
  Message m;
  Status s = readindex(fixed_.basemsgnum + count() - 1, &last);
  if (s.ok() && !last.empty()) s = readmessage(last, &m);
  return s;
}

// Points 3 to 6 and 8 of the list in msgbase/conference_base.h rest on this order.
// The order of the writes and flushes is what keeps the base sound when the process dies
// between any two of them, or the machine loses power. The note, the text and the header go
// first, the last two at the ends of .jdt and .jhr, where nothing refers to them yet; a kill
// there leaves unreferenced bytes that every reader ignores. All three are flushed (the first
// wait). The index record is the commit point: a message exists exactly when its index record
// does. The tosser's news of it (see `announce`) and the counters in the fixed header follow,
// and the three go to disk together (the second wait). A power loss in that flush may keep any
// of them without the others: the note, on disk by then, lets the next import (under the same
// lock) tell each case and finish or take back the message, its counters and its line: see
// recover(). Only once all three are on disk is the note emptied.
Status Base::append(Message* m, TextSource* text, const Announce& announce,
                    platform::File* alongside, platform::File* record) {
  if (std::uint64_t{fixed_.basemsgnum} + count() > kMaxOffset)
    return fault(jdx_, "no message number is left");
  if (jhrsize_ > kMaxOffset) return fault(jhr_, "larger than 4 GiB");
  m->header.messagenumber = fixed_.basemsgnum + count();
  bool made = false;
  Status s = writenote(&made);
  if (s.ok()) s = writetext(text, &m->header);
  faultpoint("text");
  if (s.ok()) s = writeheader(m);
  faultpoint("header");
  if (s.ok()) s = platform::syncall({&jdt_, &jhr_, &note_, alongside, record});
  if (s.ok() && made) s = platform::syncdirectory(platform::parentdirectory(notepath()));
  faultpoint("sync");
  if (s.ok()) s = writeindex(*m);
  faultpoint("index");
  if (!s.ok()) {
    Status undone = undo();
    // A note stays only where the undo failed, for the next append to finish it.
    if (!undone.ok())
      return Status::failure(s.message() + "; putting the base back failed: " + undone.message());
    (void)clearnote();  // a note left behind only makes the next append look
    return s;
  }
  // The message is committed: readers see it, and a tosser may have sent it already, so from
  // here on nothing is taken back. When the flush, the announcement or the counters fail, the
  // note stays, and the next import into the base, a retry of this one included, finishes them.
  msgbase::Told told;
  const Status announced = announce ? announce(m->header.messagenumber, &told) : Status();
  s = writecounters();
  faultpoint("counters");
  if (s.ok()) s = platform::syncall({&jdx_, &told.listed, &told.line, &jhr_});
  if (s.ok()) s = announced;
  if (!s.ok())
    return Status::failure(s.what(),
                           s.why() + "; message " + std::to_string(m->header.messagenumber) +
                               " is in the base, and the next import into it finishes it");
  // One note left behind after a whole append does no harm: the next run recovers a message
  // whose counters are right already and whose announcement it finds in place.
  (void)clearnote();
  faultpoint("done");
  return s;
}

Status Base::writetext(TextSource* text, MessageHeader* h) {
  h->offset = static_cast<std::uint32_t>(std::min(jdtsize_, kMaxOffset));
  std::uint64_t at = jdtsize_;
  while (true) {
    const char* data = nullptr;
    std::size_t n = 0;
    Status s = text->next(&data, &n);
    if (!s.ok()) return s;
    if (n == 0) break;
    if (at + n > kMaxOffset) return fault(jdt_, "the text would pass 4 GiB");
    s = jdt_.writeat(at, data, n);
    if (!s.ok()) return s;
    at += n;
  }
  h->txtlen = static_cast<std::uint32_t>(at - jdtsize_);
  return Status();
}

Status Base::writeheader(Message* m) {
  const std::string fields = encode(m->subfields);
  if (fields.size() > kMaxOffset - jhrsize_ - kMessageHeaderSize)
    return fault(jhr_, "the header would pass 4 GiB");
  m->header.subfieldlen = static_cast<std::uint32_t>(fields.size());
  std::string bytes(kMessageHeaderSize, '\0');
  encode(m->header, reinterpret_cast<std::uint8_t*>(bytes.data()));
  bytes += fields;
  headerat_ = jhrsize_;
  return jhr_.writeat(headerat_, bytes.data(), bytes.size());
}

Status Base::writeindex(const Message& m) {
  IndexRecord r;
  r.hdroffset = static_cast<std::uint32_t>(headerat_);
  for (const Subfield& f : m.subfields)
    if (f.loid == kReceiverName) r.usercrc = crc(f.data);
  std::uint8_t bytes[kIndexRecordSize];
  encode(r, bytes);
  return jdx_.writeat(jdxsize_, bytes, sizeof bytes);
}

FixedHeader Base::countedone(FixedHeader h) {
  ++h.activemsgs;
  ++h.modcounter;
  return h;
}

Status Base::writecounters() {
  std::uint8_t bytes[kFixedHeaderSize];
  encode(countedone(fixed_), bytes);
  return jhr_.writeat(0, bytes, sizeof bytes);
}

Status Base::setactive(std::uint32_t active) {
  FixedHeader h = fixed_;
  h.activemsgs = active;
  ++h.modcounter;
  encode(h, fixedbytes_);
  Status s = jhr_.writeat(0, fixedbytes_, sizeof fixedbytes_);
  if (s.ok()) s = jhr_.sync();
  if (s.ok()) fixed_ = h;
  return s;
}

// Every step is tried even when one before it failed: a file size limit that refused the
// append can refuse a later step too, and that must not keep the text and header from being
// cut off. The fixed header needs no putting back: nothing changes it before the commit.
Status Base::undo() {
  Status first;
  auto keep = [&first](const Status& s) {
    if (first.ok() && !s.ok()) first = s;
  };
  keep(jdx_.truncate(jdxsize_));
  keep(jdx_.sync());
  keep(jhr_.truncate(jhrsize_));
  keep(jdt_.truncate(jdtsize_));
  keep(platform::syncall({&jdt_, &jhr_}));
  return first;
}

}  // namespace jam
