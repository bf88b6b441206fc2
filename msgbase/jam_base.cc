/*
 * Creates a JAM base, reads its messages and appends new ones. open() takes a snapshot through
 * readstate(): the file sizes and the raw fixed header, from which the later bounds checks, write
 * positions and rollback work. A writer calls lock() and then reread() before append(), since
 * another process may have changed the base after open(). A successful append() leaves the
 * snapshot as it was, so reread() is needed again before the next one, which would otherwise write
 * over the message just added.
 */
#include "msgbase/jam_base.h"

#include <algorithm>
#include <memory>

namespace jam {

using platform::File;

namespace {

// The largest offset a 32-bit field can hold; it also bounds message numbers and the index record
// count.
constexpr std::uint64_t kMaxOffset = 0xffffffff;

Status fault(const File& f, const std::string& why) {
  return Status::failure(f.path() + ": " + why);
}

Status openfile(const std::string& path, File::Mode mode, File* f) {
  Status s = f->open(path, mode);
  if (!s.ok()) return s;
  if (!f->isregular()) return Status::failure(path + ": not a regular file");
  return Status();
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
    // Empty files pass, because create() makes them before the .jhr: a run killed in between
    // leaves just these, and the next one can carry on.
    if (size != 0)
      return Status::failure(path + ".jhr: missing, while " + path + ext + " is not empty");
  }
  return Status();
}

// "echo" gives ".", "/echo" gives "/" and "bases/echo" gives "bases".
std::string directoryof(const std::string& path) {
  std::size_t slash = path.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The .jhr marks the base as existing, so it appears last and complete: written under a temporary
// name, synced, then renamed into place. The lock is taken on .jlr because there is no .jhr to
// lock yet.
Status create(const std::string& path, std::uint32_t datecreated, int timeout_ms) {
  File jlr;
  Status s = openfile(path + ".jlr", File::Mode::kCreate, &jlr);
  if (s.ok()) s = jlr.lockfirstbyte(timeout_ms);
  if (!s.ok()) return s;
  // Tested only under the lock: another process may have made the base while this one waited, and
  // that counts as success.
  if (platform::pathexists(path + ".jhr")) return Status();
  s = checkorphan(path);
  if (!s.ok()) return s;
  for (const char* ext : {".jdt", ".jdx"}) {
    File f;
    s = openfile(path + ext, File::Mode::kCreate, &f);
    if (!s.ok()) return s;
  }
  FixedHeader h;
  h.datecreated = datecreated;
  h.modcounter = 1;
  std::uint8_t bytes[kFixedHeaderSize];
  encode(h, bytes);
  const std::string temp = path + ".jhr.new";
  File jhr;
  s = jhr.open(temp, File::Mode::kCreate);
  // An earlier run that died may have left bytes in the temporary file.
  if (s.ok()) s = jhr.truncate(0);
  if (s.ok()) s = jhr.writeat(0, bytes, sizeof bytes);
  if (s.ok()) s = jhr.sync();
  // Closed before the rename, since some systems refuse to replace or move an open file.
  jhr.close();
  if (s.ok()) s = platform::replacefile(temp, path + ".jhr");
  if (s.ok()) s = platform::syncdirectory(directoryof(path));
  if (!s.ok()) platform::removefile(temp);
  return s;
}

Status Base::open(const std::string& path, Access access) {
  path_ = path;
  const File::Mode mode = access == Access::kWrite ? File::Mode::kReadWrite : File::Mode::kRead;
  Status s = openfile(path + ".jhr", mode, &jhr_);
  if (s.ok()) s = openfile(path + ".jdt", mode, &jdt_);
  if (s.ok()) s = openfile(path + ".jdx", mode, &jdx_);
  if (s.ok()) s = openfile(path + ".jlr", File::Mode::kRead, &jlr_);
  if (s.ok()) s = readstate();
  return s;
}

// The fixed header is kept both decoded in fixed_ and as raw bytes in fixedbytes_, so that undo()
// can put back exactly what was there.
Status Base::readstate() {
  Status s = jhr_.size(&jhrsize_);
  if (s.ok()) s = jdt_.size(&jdtsize_);
  if (s.ok()) s = jdx_.size(&jdxsize_);
  if (!s.ok()) return s;
  // readmessage() relies on this minimum when it subtracts the size of a message header from
  // jhrsize_.
  if (jhrsize_ < kFixedHeaderSize) return fault(jhr_, "shorter than the 1024-byte fixed header");
  s = jhr_.readat(0, fixedbytes_, sizeof fixedbytes_);
  if (!s.ok()) return s;
  s = decode(fixedbytes_, sizeof fixedbytes_, &fixed_);
  if (!s.ok()) return fault(jhr_, s.message());
  if (jdxsize_ % kIndexRecordSize != 0) return fault(jdx_, "size is not a multiple of 8");
  if (jdxsize_ / kIndexRecordSize > kMaxOffset) return fault(jdx_, "too many index records");
  return Status();
}

Status Base::lock(int timeout_ms) {
  return jhr_.lockfirstbyte(timeout_ms);
}

// Unlike open(), this also checks the last message, so a damaged end of the base is found before
// anything is appended.
Status Base::reread() {
  Status s = readstate();
  if (s.ok()) s = checklast();
  return s;
}

Status Base::readindex(std::uint32_t number, IndexRecord* r) const {
  // The lower bound is tested first because the subtraction is unsigned and would wrap for a
  // number below basemsgnum.
  if (number < fixed_.basemsgnum || number - fixed_.basemsgnum >= count())
    return Status::failure(path_ + ": no message " + std::to_string(number));
  std::uint8_t bytes[kIndexRecordSize];
  // Widened to 64 bits before multiplying, as the byte offset can pass 4 GiB. With basemsgnum 1,
  // message 5 is read at offset 32.
  Status s = jdx_.readat(std::uint64_t{number - fixed_.basemsgnum} * kIndexRecordSize, bytes,
                         sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, r);
  return s;
}

Status Base::readmessage(const IndexRecord& r, Message* m) const {
  const std::string where = "header at offset " + std::to_string(r.hdroffset);
  // An offset inside the fixed header is refused too, since no message can start there.
  if (r.hdroffset < kFixedHeaderSize || r.hdroffset > jhrsize_ - kMessageHeaderSize)
    return fault(jdx_, "index points past the end of " + jhr_.path());
  std::uint8_t bytes[kMessageHeaderSize];
  Status s = jhr_.readat(r.hdroffset, bytes, sizeof bytes);
  if (!s.ok()) return s;
  s = decode(bytes, sizeof bytes, &m->header);
  if (!s.ok()) return fault(jhr_, where + ": " + s.message());
  const std::uint64_t fieldsat = std::uint64_t{r.hdroffset} + kMessageHeaderSize;
  // Checked before the buffer is allocated, so a damaged length cannot ask for more memory than
  // the file has bytes. The subtraction cannot wrap: the header was just read from within the
  // file.
  if (m->header.subfieldlen > jhrsize_ - fieldsat)
    return fault(jhr_, where + ": SubfieldLen runs past the end of the file");
  std::string fields(m->header.subfieldlen, '\0');
  s = jhr_.readat(fieldsat, fields.data(), fields.size());
  if (!s.ok()) return s;
  s = decode(reinterpret_cast<const std::uint8_t*>(fields.data()), fields.size(), &m->subfields);
  if (!s.ok()) return fault(jhr_, where + ": " + s.message());
  // Written as a subtraction after the offset test, so that offset plus length is never added up
  // and cannot overflow 32 bits.
  if (m->header.offset > jdtsize_ || m->header.txtlen > jdtsize_ - m->header.offset)
    return fault(jdt_, "the text of the " + where + " runs past the end of the file");
  return Status();
}

Status Base::readtext(const MessageHeader& h, std::string* text) const {
  if (h.offset > jdtsize_ || h.txtlen > jdtsize_ - h.offset)
    return fault(jdt_, "text runs past the end of the file");
  text->assign(h.txtlen, '\0');
  return jdt_.readat(h.offset, text->data(), text->size());
}

// Only the last message is looked at: when it is damaged the base is not in the state it
// claims, and nothing is added to it.
Status Base::checklast() const {
  if (count() == 0) return Status();
  IndexRecord last;
  Message m;
  Status s = readindex(fixed_.basemsgnum + count() - 1, &last);
  // An empty index record has no header to read, so it passes as sound.
  if (s.ok() && !last.empty()) s = readmessage(last, &m);
  return s;
}

// The order of the writes is what keeps the base sound when the process dies between any
// two of them. The text and the header go at the ends of .jdt and .jhr, where nothing
// refers to them yet: a kill there leaves unreferenced bytes that every reader ignores.
// The index record is the commit point, written only once text and header are on disk;
// a message exists exactly when its index record does. The counters in the fixed header
// come last, so they never count a message that is not there.
Status Base::append(Message* m, TextSource* text,
                    const std::function<Status(std::uint32_t number)>& announce) {
  if (std::uint64_t{fixed_.basemsgnum} + count() > kMaxOffset)
    return fault(jdx_, "no message number is left");
  if (jhrsize_ > kMaxOffset) return fault(jhr_, "larger than 4 GiB");
  m->header.messagenumber = fixed_.basemsgnum + count();
  Status s = writetext(text, &m->header);
  if (s.ok()) s = writeheader(m);
  if (s.ok()) s = syncdata();
  if (s.ok()) s = writeindex(*m);
  if (s.ok()) s = writecounters();
  // Runs once the message is on disk but can still veto it: a failure here takes the message out
  // again through undo().
  if (s.ok() && announce) s = announce(m->header.messagenumber);
  if (s.ok()) return s;
  Status undone = undo();
  if (!undone.ok())
    return Status::failure(s.message() + "; putting the base back failed: " + undone.message());
  return s;
}

Status Base::writetext(TextSource* text, MessageHeader* h) {
  // The clamp matters only for an empty text in a .jdt already past 4 GiB; with any text at all
  // the check in the loop fails.
  h->offset = static_cast<std::uint32_t>(std::min(jdtsize_, kMaxOffset));
  std::uint64_t at = jdtsize_;
  while (true) {
    const char* data = nullptr;
    std::size_t n = 0;
    Status s = text->next(&data, &n);
    if (!s.ok()) return s;
    // An empty piece marks the end of the text, so a source must not return one in the middle.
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
  // Remembered for writeindex(), which stores it as the record's header offset.
  headerat_ = jhrsize_;
  return jhr_.writeat(headerat_, bytes.data(), bytes.size());
}

Status Base::syncdata() {
  Status s = jdt_.sync();
  if (s.ok()) s = jhr_.sync();
  return s;
}

Status Base::writeindex(const Message& m) {
  IndexRecord r;
  r.hdroffset = static_cast<std::uint32_t>(headerat_);
  // If there are several receiver names, the CRC of the last one stays.
  for (const Subfield& f : m.subfields)
    if (f.loid == kReceiverName) r.usercrc = crc(f.data);
  std::uint8_t bytes[kIndexRecordSize];
  encode(r, bytes);
  Status s = jdx_.writeat(jdxsize_, bytes, sizeof bytes);
  if (s.ok()) s = jdx_.sync();
  return s;
}

Status Base::writecounters() {
  // Works on a copy, so fixed_ still matches the snapshot if the write fails and undo() follows.
  FixedHeader h = fixed_;
  ++h.activemsgs;
  ++h.modcounter;
  std::uint8_t bytes[kFixedHeaderSize];
  encode(h, bytes);
  Status s = jhr_.writeat(0, bytes, sizeof bytes);
  if (s.ok()) s = jhr_.sync();
  return s;
}

// Goes back in the reverse order of append(): the index record goes first, so no record is left
// pointing at a header or text already cut off. If a step fails the rest are skipped, which keeps
// the text and header while the index may still refer to them.
Status Base::undo() {
  Status s = jdx_.truncate(jdxsize_);
  if (s.ok()) s = jdx_.sync();
  if (s.ok()) s = jhr_.writeat(0, fixedbytes_, sizeof fixedbytes_);
  if (s.ok()) s = jhr_.truncate(jhrsize_);
  if (s.ok()) s = jdt_.truncate(jdtsize_);
  if (s.ok()) s = syncdata();
  return s;
}

}  // namespace jam
