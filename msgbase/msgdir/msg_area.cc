#include "msgbase/msgdir/msg_area.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "msgbase/digest.h"
#include "msgbase/fault_point.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/unique.h"

namespace msgdir {

using platform::File;

const char kTemporaryPrefix[] = ".msgnew-";
const char kNotesName[] = ".msgnotes";

namespace {

std::string temporaryname() {
  char unique[17];
  std::snprintf(unique, sizeof unique, "%016llx",
                static_cast<unsigned long long>(platform::uniquenumber()));
  return kTemporaryPrefix + std::string(unique) + ".tmp";
}

bool istemporary(std::string_view name) {
  return name[0] == '.' && name.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0;
}

// The byte of the notes that the append making the temporary file `name` holds until it has
// the file's own lock: one of kMakingBytes bytes from kMakingBytes on, far past any text the
// notes keep, picked by the name. Two names that share a byte only make one maker wait for the
// other, or leave a dead append's file for a later recovery.
constexpr std::uint64_t kMakingBytes = std::uint64_t{1} << 30;

std::uint64_t makingbyte(const std::string& name) {
  msgbase::Digest d;
  d.add(name.data(), name.size());
  return kMakingBytes + d.value() % kMakingBytes;
}

// The notes are cut back to their latest lines once they pass kNotesMost bytes.
constexpr std::uint64_t kNotesMost = 16 * 1024, kNotesKept = 8 * 1024;
// How long an append waits for a lock that another writer holds only for a moment: the notes'
// first byte when the append has not the area's lock, a making byte, its own file's.
constexpr int kNotesWait = 10000;

// The names, subject and date of a message file: the bytes of its header that no tosser
// changes, unlike the times read, the reply links and the attributes.
constexpr std::size_t kNamesSize = 164;

// The device (volume) and the file's number: the host's name of the file, without the
// modification time that a tosser's marking it sent changes.
Status fileid(const File& f, std::string* id) {
  std::string host;
  Status s = f.identity(&host);
  const std::size_t first = host.find(':');
  if (s.ok()) *id = host.substr(0, first == std::string::npos ? first : host.find(':', first + 1));
  return s;
}

// What tells a message file apart in the notes: fileid() and a digest of the names, subject
// and date (the first kNamesSize bytes of `head`, the file's start), which nobody changes; so
// a later file that takes the number of the host's name of a file that never got its message
// name is still told apart.
Status fingerprint(const File& f, const std::uint8_t* head, std::string* id) {
  Status s = fileid(f, id);
  if (!s.ok()) return s;
  msgbase::Digest d;
  d.add(head, kNamesSize);
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.value()));
  *id += std::string(":") + hex;
  return Status();
}

Status fingerprint(const File& f, std::string* id) {
  std::uint8_t head[kNamesSize];
  Status s = f.readat(0, head, sizeof head);
  return s.ok() ? fingerprint(f, head, id) : s;
}

// Whether the file named `name` is still the message that went into `temporary` before it got
// that name: the same file, of the size written, with the header and kludges written (`head`),
// but for the fields a tosser may change. A tosser that creates N.msg by truncating whatever
// file has that name writes into this very file, so its bytes are compared as well.
Status stillours(const File& temporary, const std::string& name, const std::string& head,
                 std::uint64_t size, bool* ours) {
  File f;
  if (!f.open(name, File::Mode::kRead).ok()) {
    *ours = false;
    return Status();
  }
  std::string mine, theirs, bytes(head.size(), '\0');
  std::uint64_t now = 0;
  Status s = fileid(temporary, &mine);
  if (s.ok()) s = fileid(f, &theirs);
  if (s.ok()) s = f.size(&now);
  if (s.ok() && (mine != theirs || now != size)) {
    *ours = false;
    return s;
  }
  if (s.ok()) s = f.readat(0, bytes.data(), bytes.size());
  if (s.ok())
    *ours = bytes.compare(0, kNamesSize, head, 0, kNamesSize) == 0 &&
            bytes.compare(kHeaderSize, std::string::npos, head, kHeaderSize) == 0;
  return s;
}

// The last `most` bytes of the notes, from the start of a line; `size` gets the whole size.
Status readnotes(const File& f, std::uint64_t most, std::string* text, std::uint64_t* size) {
  Status s = f.size(size);
  const std::uint64_t from = *size > most ? *size - most : 0;
  if (s.ok()) text->assign(*size - from, '\0');
  if (s.ok()) s = f.readat(from, text->data(), text->size());
  if (s.ok() && from > 0) {
    const std::size_t line = text->find('\n');
    text->erase(0, line == std::string::npos ? text->size() : line + 1);
  }
  return s;
}

}  // namespace

// Each line is "<fingerprint of the message file><tab><what it keeps>". The line is added
// under the notes' lock, the area's (see lock()), and goes to disk with the message's file,
// before the file gets its number (append()), so a message that has a number has its note.
// `head` is what the file starts with. A kill while the notes are cut back may garble a line;
// a garbled line matches no message, so at worst that one retry is not known. Without the
// area's lock (an append by a caller that did not take it) the notes are opened into `own`
// and held under their own lock until the caller closes it; `*notes` gets the handle written.
Status Area::note(const File& message, const std::string& head, const std::string& unexported,
                  File* own, File** notes) {
  if (unexported.find_first_of("\t\r\n") != std::string::npos)
    return Status::failure(dir_ + ": a note holds a tab or line end");
  std::string id, text;
  std::uint64_t size = 0;
  Status s = fingerprint(message, reinterpret_cast<const std::uint8_t*>(head.data()), &id);
  if (s.ok()) s = opennotes(own, notes);
  if (s.ok() && *notes == own) s = own->lockfirstbyte(kNotesWait);
  if (!s.ok()) return s;
  File& f = **notes;
  // A line that a kill cut short gets its end first, so that this one starts a line: of notes
  // not due to be cut back, only the last byte is read.
  char last = '\n';
  s = f.size(&size);
  if (s.ok() && size > kNotesMost) {
    s = readnotes(f, kNotesKept, &text, &size);
    if (s.ok()) s = f.writeat(0, text.data(), text.size());
    if (s.ok()) s = f.truncate(text.size());
    size = text.size();
    if (!text.empty()) last = text.back();
  } else if (s.ok() && size > 0) {
    s = f.readat(size - 1, &last, 1);
  }
  if (!s.ok()) return s;
  const bool cut = last != '\n';
  const std::string line = (cut ? "\n" : "") + id + "\t" + unexported + "\n";
  return f.writeat(size, line.data(), line.size());
}

// The notes file carries the lock: every utiimprt of the area takes it before it looks for
// its import file among the latest messages and holds it until its message has its number, so
// a retry cannot race the run it retries, even one orphaned by a killed tavro. The file stays
// open while the lock is held: on POSIX closing any handle of it would drop the lock, so the
// notes are read and written through this one.
Status Area::lock(int timeout_ms) {
  Status s = platform::openregular(path(kNotesName), File::Mode::kCreate, &notes_);
  if (s.ok()) s = notes_.lockfirstbyte(timeout_ms);
  if (!s.ok()) (void)notes_.close();
  return s;
}

// The notes through the handle that holds the area's lock when there is one, else through
// `own`, opened now and made when missing: on POSIX closing a second handle of the file would
// drop every lock this process holds on it.
Status Area::opennotes(File* own, File** notes) {
  *notes = notes_.isopen() ? &notes_ : own;
  return notes_.isopen() ? Status()
                         : platform::openregular(path(kNotesName), File::Mode::kCreate, own);
}

Status Area::latest_unexported(std::uint32_t most,
                               std::vector<std::pair<std::uint32_t, std::string>>* found) const {
  found->clear();
  File own;
  std::string text;
  std::uint64_t size = 0;
  if (!notes_.isopen() && !platform::pathexists(path(kNotesName))) return Status();
  Status s = notes_.isopen() ? Status() : own.open(path(kNotesName), File::Mode::kRead);
  if (s.ok()) s = readnotes(notes_.isopen() ? notes_ : own, kNotesMost, &text, &size);
  if (!s.ok()) return s;
  // Numbers freed by a sysop's deleting are passed by, within a bound of their own.
  for (std::uint32_t n = highest_, seen = 0, tried = 0; n >= 1 && seen < most && tried < 4 * most;
       --n, ++tried) {
    File m;
    std::string id;
    if (!m.open(path(filename(n)), File::Mode::kRead).ok() || !fingerprint(m, &id).ok()) continue;
    ++seen;
    const std::string key = id + "\t";
    for (std::size_t at = text.rfind(key); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(key, at - 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) continue;
      found->emplace_back(n, text.substr(at + key.size(), end - at - key.size()));
      break;
    }
  }
  return Status();
}

Status Area::open(const std::string& dir, Access) {
  dir_ = dir;
  kept_ = false;
  return list();
}

Status Area::list() {
  highest_ = 0;
  temporaries_.clear();
  return platform::eachentry(dir_, [this](std::string_view name) {
    highest_ = std::max(highest_, filenumber(name));
    if (istemporary(name)) temporaries_.emplace_back(name);
  });
}

// The names a listing would find above highest(), in either case, one after the other.
void Area::topup() {
  while (highest_ < kMaxNumber) {
    const std::uint32_t next = highest_ + 1;
    if (!platform::pathexists(path(filename(next))) &&
        !platform::pathexists(path(std::to_string(next) + ".MSG")))
      break;
    highest_ = next;
  }
}

// An append holds the lock on its temporary file's first byte from the moment it made it
// until it is done with it, and its making byte of the notes (makingbyte()) from before it
// makes the file until it has that lock. A file whose lock is free, taken here first, and
// whose making byte is free too belongs to an append that died or is done with it: a live
// maker still holds its making byte, or waits for the file's lock with it held. The file is
// removed with both held. An append makes the notes before its file, so without them no
// maker is between the two.
Status Area::reread_and_recover() {
  Status s;
  if (kept_)
    topup();
  else
    s = list();
  kept_ = false;
  const std::vector<std::string> temporaries = temporaries_;
  File own, *notes = nullptr;
  if (s.ok() && !temporaries.empty() && (notes_.isopen() || platform::pathexists(path(kNotesName))))
    s = opennotes(&own, &notes);
  for (const std::string& name : temporaries) {
    if (!s.ok()) break;
    File f;
    if (!f.open(path(name), File::Mode::kReadWrite).ok() || !f.lockfirstbyte(0).ok()) continue;
    const std::uint64_t making = makingbyte(name);
    if (notes && !notes->lockbytes(making, 1, 0).ok()) continue;
    s = platform::removefile(path(name));
    if (notes) notes->unlockbytes(making, 1);
  }
  return s;
}

Status Area::readmessage(std::uint32_t number, Message* m) const {
  File f;
  Status s = f.open(path(filename(number)), File::Mode::kRead);
  if (!s.ok()) {
    const std::string upper = std::to_string(number) + ".MSG";
    if (!platform::pathexists(path(upper))) return s;
    s = f.open(path(upper), File::Mode::kRead);
    if (!s.ok()) return s;
  }
  if (!f.isregular()) return Status::failure(f.path(), "not a regular file");
  std::uint64_t size = 0;
  s = f.size(&size);
  if (!s.ok()) return s;
  if (size < kHeaderSize) return Status::failure(f.path(), "shorter than the 190-byte header");
  if (size > 0x7fffffff) return Status::failure(f.path(), "larger than 2 GiB");
  std::string bytes(size, '\0');
  s = f.readat(0, bytes.data(), bytes.size());
  if (!s.ok()) return s;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  s = decode(p, bytes.size(), &m->header);
  if (!s.ok()) return Status::failure(f.path(), s.message());
  splittext(p + kHeaderSize, bytes.size() - kHeaderSize, &m->kludges, &m->text);
  return Status();
}

// Points 1, 3 and 4 of the list in msgbase/conference_base.h rest on this order.
// A message is written whole into a temporary file and flushed before it gets its number,
// by a second name that the host refuses to give when it is taken. So an N.msg is complete
// from the moment it appears, two appends can never write into one file, and a kill at any
// step leaves at most a temporary file, which the next append removes. What the append
// undoes is only what it made: its temporary file and, once it got one, its N.msg.
Status Area::append(const stored::Message& m, msgbase::TextSource* text,
                    const std::function<Status(std::uint32_t number)>& announce,
                    const std::string* unexported, platform::File* alongside,
                    platform::File* record) {
  Status s = stored::checkmessage(m);
  if (!s.ok()) return Status::failure(dir_, s.message());
  File temporary;
  std::string head;
  std::uint64_t size = 0;
  s = writetemporary(m, text, &temporary, &head, &size);
  msgbase::faultpoint("msg-text");
  File own, *notes = nullptr;
  if (s.ok() && unexported) s = note(temporary, head, *unexported, &own, &notes);
  msgbase::faultpoint("msg-noted");
  // The host may keep any part of these writes until they are flushed, the note's line
  // included; none of them is found by anything until the message gets its number.
  if (s.ok()) s = platform::syncall({&temporary, alongside, record, notes});
  if (own.isopen()) (void)own.close();  // only read and written; the flush is above
  msgbase::faultpoint("msg-sync");
  std::uint32_t number = std::max<std::uint32_t>(highest_ + 1, 2);
  bool taken = true;
  while (s.ok() && taken) {
    if (number > kMaxNumber) {
      s = Status::failure(dir_, "no message number is left (the format ends at 65535)");
      break;
    }
    s = platform::linknew(temporary.path(), path(filename(number)), &taken);
    if (s.ok() && taken) ++number;
  }
  const bool named = s.ok();
  msgbase::faultpoint("msg-link");
  // Once it has its name the message is there for every reader and tosser, so nothing takes
  // it back: a flush or an announcement that fails is reported, and the retry finds the
  // message posted. A tosser that wrote its own message over it under that name has not left
  // it there, though: what is there now is not ours to report or announce, and a retry posts
  // ours again.
  if (s.ok()) s = platform::syncdirectory(dir_);
  bool ours = named;
  if (s.ok()) s = stillours(temporary, path(filename(number)), head, size, &ours);
  if (s.ok() && !ours) {
    s = Status::failure(path(filename(number)),
                        "another program wrote this file after the message got its name, and "
                        "the message is lost; a *.MSG area must not be tossed into while "
                        "postings run");
  } else if (s.ok() && announce) {
    s = announce(number);
  }
  if (!s.ok() && named && ours)
    s = Status::failure(s.what(), s.why() + "; message " + std::to_string(number) +
                                      " is in the area, and the next import into it finishes it");
  if (temporary.isopen()) {
    // The message, if any, has its own name now; a temporary file that cannot be removed is
    // one that the next append removes.
    (void)platform::removefile(temporary.path());
  }
  if (s.ok()) highest_ = std::max(highest_, number);
  return s;
}

Status Area::writetemporary(const stored::Message& m, msgbase::TextSource* text, File* f,
                            std::string* written, std::uint64_t* size) {
  const std::string name = temporaryname();
  const std::uint64_t making = makingbyte(name);
  File own, *notes = nullptr;
  Status s = opennotes(&own, &notes);
  if (s.ok()) s = notes->lockbytes(making, 1, kNotesWait);
  if (s.ok()) s = f->open(path(name), File::Mode::kCreateNew);
  msgbase::faultpoint("msg-created");
  // A file left without its lock by a failure here is one that the next append removes.
  if (s.ok()) s = f->lockfirstbyte(kNotesWait);
  if (notes->isopen()) notes->unlockbytes(making, 1);
  if (!s.ok()) return s;
  Header h;
  h.from = m.from;
  h.to = m.to;
  h.subject = m.subject;
  h.datetime = stored::ftsdate(m.written);
  h.orignet = m.orig.net;
  h.orignode = m.orig.node;
  h.destnet = m.dest.net;
  h.destnode = m.dest.node;
  h.datewritten = stored::dosstamp(m.written);
  h.datearrived = stored::dosstamp(m.arrived);
  h.attribute = m.attributes;
  std::string head(kHeaderSize, '\0');
  encode(h, reinterpret_cast<std::uint8_t*>(head.data()));
  for (const std::string& k : m.kludges) head += '\x01' + k + '\r';
  s = f->writeat(0, head.data(), head.size());
  std::uint64_t at = head.size();
  while (s.ok()) {
    const char* data = nullptr;
    std::size_t n = 0;
    s = text->next(&data, &n);
    if (!s.ok()) break;
    if (n == 0) {
      s = f->writeat(at, "", 1);
      *written = std::move(head);
      *size = at + 1;
      break;
    }
    if (std::memchr(data, 0, n)) s = Status::failure(f->path(), "the text holds a NUL byte");
    if (s.ok()) s = f->writeat(at, data, n);
    at += n;
  }
  return s;
}

}  // namespace msgdir
