#include "msgbase/smb/smb_base.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "msgbase/fault_point.h"
#include "msgbase/le_bytes.h"
#include "platform/directory.h"

namespace smb {

using platform::File;

namespace {

constexpr std::uint32_t kMaxMessages = 0x7fffffff;
// A killed append leaves at most three hash records; the search for them stops a little past.
constexpr int kLeftoverHashes = 8;
constexpr std::uint8_t kLzh = 9;  // the one compressed translation word

Status fault(const File& f, const std::string& why) {
  return Status::failure(f.path(), why);
}

std::uint64_t blocks(std::uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock;
}

std::string basename(const std::string& path) {
  const std::size_t at = path.find_last_of(platform::kPathSeparators);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string messageid(const MessageHeader& h, const std::string& code, const std::string& host) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%08X", static_cast<unsigned>(h.imported));
  return std::string("<") + stamp + "." + std::to_string(h.number) + "." + code + "@" + host + ">";
}

// Opens a file that a Synchronet writer opens for itself alone, and holds it the same way.
Status openexclusive(const std::string& path, int timeout_ms, File* f) {
  return f->openalone(path, timeout_ms);
}

// The text as the base keeps it: CR LF line ends, without the last line's, as Synchronet's
// own tosser stores what it imports.
Status storedbody(msgbase::TextSource* text, std::string* body) {
  body->clear();
  Status s;
  const char* data = nullptr;
  std::size_t n = 0;
  while ((s = text->next(&data, &n)).ok() && n > 0) {
    if (std::memchr(data, 0, n)) return Status::failure("the text holds a NUL byte");
    for (std::size_t i = 0; i < n; ++i) {
      *body += data[i];
      if (data[i] == '\r') *body += '\n';
    }
  }
  if (!s.ok()) return s;
  if (body->size() >= 2 && body->compare(body->size() - 2, 2, "\r\n") == 0)
    body->resize(body->size() - 2);
  return Status();
}

// Their writes are on disk or undone already: closing them only lets their locks go.
void letgo(std::initializer_list<File*> files) {
  for (File* f : files) (void)f->close();
}

}  // namespace

Status create(const std::string& path, std::uint32_t now, int timeout_ms) {
  File shd;
  Status s = platform::openregular(path + ".shd", File::Mode::kCreate, &shd);
  if (s.ok()) s = shd.lockregion(0, kBaseHeaderSize, timeout_ms);
  std::uint64_t size = 0;
  if (s.ok()) s = shd.size(&size);
  if (!s.ok() || size >= kBaseHeaderSize) return s;
  if (size != 0) return fault(shd, "shorter than the 32-byte base header");
  // The maps and hash file of an earlier base of this name would describe blocks that are
  // not there; Synchronet's programs make them with the first message.
  for (const char* gone : {".sda", ".sha", ".sch", ".hash"})
    if (s.ok()) s = platform::removefile(path + gone);
  for (const char* empty : {".sdt", ".sid"}) {
    File f;
    if (s.ok()) s = platform::openregular(path + empty, File::Mode::kCreate, &f);
    if (s.ok()) s = f.truncate(0);
    if (s.ok()) s = f.sync();
  }
  char created[40];
  std::snprintf(created, sizeof created, "Created = 0x%x\n", static_cast<unsigned>(now));
  File ini;
  if (s.ok()) s = platform::openregular(path + ".ini", File::Mode::kCreate, &ini);
  if (s.ok()) s = ini.writewhole(created, std::strlen(created));
  if (s.ok()) s = ini.sync();
  // The names made and removed above go to disk before the header that makes this a base.
  if (s.ok()) s = platform::syncdirectory(platform::parentdirectory(path));
  std::uint8_t bytes[kBaseHeaderSize];
  encode(BaseHeader(), bytes);
  if (s.ok()) s = shd.writeat(0, bytes, sizeof bytes);
  if (s.ok()) s = shd.sync();
  return s;
}

Status Base::open(const std::string& path, Access access) {
  path_ = path;
  const File::Mode mode = access == Access::kRead ? File::Mode::kRead : File::Mode::kReadWrite;
  Status s = platform::openregular(path + ".shd", mode, &shd_);
  if (s.ok()) s = platform::openregular(path + ".sdt", mode, &sdt_);
  if (s.ok()) s = platform::openregular(path + ".sid", mode, &sid_);
  if (s.ok()) s = readstate();
  return s;
}

Status Base::readstate() {
  Status s = shd_.size(&shdsize_);
  if (s.ok()) s = sdt_.size(&sdtsize_);
  if (s.ok()) s = sid_.size(&sidsize_);
  if (!s.ok()) return s;
  std::uint8_t bytes[kBaseHeaderSize] = {};
  s = shd_.readat(0, bytes, std::min<std::uint64_t>(shdsize_, sizeof bytes));
  if (!s.ok()) return s;
  // A power loss while the base was made can keep the .shd's length without its header. With
  // no message anywhere, that is a base not made yet: it reads as the empty base it was to be,
  // and the first posting's commit writes the header whole, under the lock. A base that holds
  // anything keeps its fault.
  const bool unmade = shdsize_ <= kBaseHeaderSize && sdtsize_ == 0 && sidsize_ == 0 &&
                      std::all_of(bytes, bytes + sizeof bytes, [](std::uint8_t b) { return b == 0; });
  if (unmade) {
    header_ = BaseHeader();
    return Status();
  }
  if (shdsize_ < kBaseHeaderSize) return fault(shd_, "shorter than the 32-byte base header");
  s = decode(bytes, sizeof bytes, &header_);
  if (!s.ok()) return fault(shd_, s.why());
  // Synchronet's own writer would quietly count down to the records there are; a message
  // lost from the index is refused here, for its sysop to see.
  if (sidsize_ < std::uint64_t{header_.total_msgs} * kIndexSize)
    return fault(sid_, "holds " + std::to_string(sidsize_ / kIndexSize) +
                           " index records, where the base header counts " +
                           std::to_string(header_.total_msgs) + " messages");
  return Status();
}

Status Base::lock(int timeout_ms) {
  waitms_ = timeout_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max<int>(0, static_cast<int>(ms.count()));
  };
  const std::string marker = path_ + ".lock";
  while (true) {
    while (platform::pathexists(marker)) {
      if (left() == 0)
        return Status::failure(marker, "the base is in use by a maintenance program");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Status s = shd_.lockregion(0, kBaseHeaderSize, left());
    if (!s.ok()) return s;
    // A maintenance program makes its mark before it takes the status lock, and may have
    // made it while this one waited.
    if (!platform::pathexists(marker)) {
      // Synchronet holds the hash file and the maps alone while it writes them: one that
      // another program keeps for the whole wait keeps the base locked, not damaged. Only
      // those there are are waited for; none is made here.
      for (const char* ext : {".hash", ".sha", ".sda"}) {
        File held;
        if (s.ok() && platform::pathexists(path_ + ext)) s = held.openalone(path_ + ext, left());
      }
      if (s.ok()) return s;
      shd_.unlockregion(0, kBaseHeaderSize);
      return s;
    }
    shd_.unlockregion(0, kBaseHeaderSize);
  }
}

Status Base::reread_and_recover() {
  Status s = readstate();
  if (s.ok()) s = recover();
  return s;
}

// Every write of an append goes past the end of its file, and the base header, written last,
// is what counts it. A killed append therefore leaves, past what the base counts: an index
// record past total_msgs, hash records numbered past last_msg at the end of the .hash, a
// header numbered past last_msg as the last record of the .shd (with its data at the end of
// the .sdt), or allocation entries past the end of the .shd or .sdt. Each is cut off. Another
// writer that has appended since leaves its own message last, and then nothing is cut.
Status Base::recover() {
  const bool hyper = header_.attr & kHyperAlloc;
  Status s;
  const std::uint64_t indexsize = std::uint64_t{header_.total_msgs} * kIndexSize;
  if (sidsize_ > indexsize) {
    s = sid_.truncate(indexsize);
    if (!s.ok()) return s;
    sidsize_ = indexsize;
  }
  if (platform::pathexists(path_ + ".hash")) {
    File hash;
    s = openexclusive(path_ + ".hash", waitms_, &hash);
    std::uint64_t size = 0, keep = 0;
    if (s.ok()) s = hash.size(&size);
    keep = size - size % kHashSize;
    for (int i = 0; s.ok() && i < kLeftoverHashes && keep >= kHashSize; ++i) {
      std::uint8_t bytes[kHashSize];
      HashRecord r;
      s = hash.readat(keep - kHashSize, bytes, sizeof bytes);
      // A record of NULs is an append that a power loss kept as its size only.
      const bool zeros =
          std::all_of(bytes, bytes + sizeof bytes, [](std::uint8_t b) { return b == 0; });
      if (!s.ok() ||
          (!zeros && (!decode(bytes, sizeof bytes, &r).ok() || r.number <= header_.last_msg)))
        break;
      keep -= kHashSize;
    }
    if (s.ok() && keep < size) s = hash.truncate(keep);
    if (!s.ok()) return s;
  }
  // Blocks of NULs at the end of the .shd, after a whole record, are a header whose append a
  // power loss kept as its size only; no record begins or ends with a block of them.
  std::uint64_t end = shdsize_;
  while (end >= header_.header_offset + kBlock && (end - header_.header_offset) % kBlock == 0) {
    std::uint8_t block[kBlock];
    s = shd_.readat(end - kBlock, block, sizeof block);
    if (!s.ok()) return s;
    if (!std::all_of(block, block + sizeof block, [](std::uint8_t b) { return b == 0; })) break;
    end -= kBlock;
  }
  if (end < shdsize_ && end == header_.header_offset) {
    s = shd_.truncate(end);
    if (!s.ok()) return s;
    shdsize_ = end;
  }
  // The last record of the .shd starts one to 256 blocks before its end.
  std::uint64_t dataend = sdtsize_;
  for (std::uint64_t k = 1; k <= kMaxHeader / kBlock + 1; ++k) {
    if (end < header_.header_offset + k * kBlock) break;
    const std::uint64_t at = end - k * kBlock;
    if ((at - header_.header_offset) % kBlock != 0) break;
    std::uint8_t bytes[kFixedSize];
    s = shd_.readat(at, bytes, sizeof bytes);
    if (!s.ok()) return s;
    if (std::memcmp(bytes, "SHD\x1a", 4) != 0) continue;
    const std::uint64_t length = msgbase::get16(bytes + 0x08);
    if (blocks(length) != k) continue;
    if (end < shdsize_) {
      s = shd_.truncate(end);
      if (!s.ok()) return s;
      shdsize_ = end;
    }
    if (msgbase::get32(bytes + 0x20) > header_.last_msg) {
      s = shd_.truncate(at);
      if (!s.ok()) return s;
      shdsize_ = at;
      if (msgbase::get16(bytes + 0x44) > 0)
        dataend = std::min<std::uint64_t>(dataend, msgbase::get32(bytes + 0x40));
    }
    break;
  }
  // Data blocks past what the .sda counts were never given to a message: the map is on disk
  // before the commit. A power loss can keep such a block while losing the map's entry for it
  // and the header that would name it.
  // A base without its .sda yet counts none: a power loss during its first message can keep
  // that message's data and lose the new map's name.
  if (!hyper && header_.total_msgs == 0 && !platform::pathexists(path_ + ".sda")) dataend = 0;
  if (!hyper && platform::pathexists(path_ + ".sda")) {
    File sda;
    s = platform::openregular(path_ + ".sda", File::Mode::kRead, &sda);
    if (!s.ok()) return s;
    dataend = std::min<std::uint64_t>(dataend, sda.openedsize() / 2 * kBlock);
  }
  if (dataend < sdtsize_) {
    s = sdt_.truncate(dataend);
    if (!s.ok()) return s;
    sdtsize_ = dataend;
  }
  s = sweep();
  if (!s.ok() || hyper) return s;
  // The maps go no further than the blocks that are there.
  const std::uint64_t shablocks =
      shdsize_ > header_.header_offset ? (shdsize_ - header_.header_offset) / kBlock : 0;
  const std::uint64_t sdablocks = blocks(sdtsize_);
  const std::pair<const char*, std::uint64_t> maps[] = {{".sha", shablocks},
                                                        {".sda", sdablocks * 2}};
  for (const auto& [ext, most] : maps) {
    if (!platform::pathexists(path_ + ext)) continue;
    File map;
    std::uint64_t size = 0;
    s = openexclusive(path_ + ext, waitms_, &map);
    if (s.ok()) s = map.size(&size);
    if (s.ok() && size > most) s = map.truncate(most);
    if (!s.ok()) return s;
  }
  return Status();
}

// A writer that appends after the leftovers of a killed append, as Synchronet's own do, buries
// them: a header that no index record points at, its blocks and data still marked used, and its
// hash records among the counted ones. Each append of ours sweeps them away first, so that they
// can only lie past the newest message this program wrote, the one that has its identity
// field; the sweep looks from there on. Such a header is zeroed and its blocks freed, as is a
// header block marked used that holds no header.
Status Base::sweep() {
  std::uint64_t from = header_.header_offset;
  std::uint32_t ours = 0, previous = kMaxMessages + 1;
  std::set<std::uint64_t> counted;  // the headers of the messages after it
  for (std::uint32_t i = header_.total_msgs; i > 0; --i) {
    IndexRecord r;
    MessageHeader h;
    std::uint64_t length = 0;
    // Where the index or a header cannot be read, or the index is out of order, nothing is
    // swept: what looks stray to a damaged index may be a message.
    if (!readindex(i - 1, &r).ok() || r.number >= previous ||
        !readheaderat(r.offset, &h, &length).ok())
      return Status();
    previous = r.number;
    if (field(h, kIdentityField)) {
      from = r.offset + blocks(length) * kBlock;
      ours = r.number;
      break;
    }
    counted.insert(r.offset);
  }
  if (from >= shdsize_) return Status();
  const bool hyper = header_.attr & kHyperAlloc;
  File sha;
  std::string map;
  Status s;
  if (!hyper && platform::pathexists(path_ + ".sha")) {
    std::uint64_t size = 0;
    s = openexclusive(path_ + ".sha", waitms_, &sha);
    if (s.ok()) s = sha.size(&size);
    map.assign(static_cast<std::size_t>(size), '\0');
    if (s.ok()) s = sha.readat(0, map.data(), map.size());
    if (!s.ok()) return s;
  }
  std::vector<Stray> found;
  // Every header the index counts from there on was read above. A stray header is numbered
  // past the newest message of ours, as it was added after it, and the index has no record of
  // it elsewhere either. An append marks its blocks used before it writes its header, so one
  // in blocks the map marks free is no leftover of ours: it may be the old copy of a header
  // that another writer moved, whose message's text and hash records are still in use.
  s = strays(
      from, map,
      [&](const Stray& st) {
        if (counted.count(st.at)) return true;
        if (!st.header) return false;
        if (st.number <= ours) return true;
        const std::uint64_t block = (st.at - header_.header_offset) / kBlock;
        if (!map.empty() && block < map.size() && map[block] == 0) return true;
        IndexRecord r;
        bool there = false;
        // A record that cannot be read keeps the header: it may well be the one pointing at it.
        if (!find(st.number, &r, &there).ok()) return true;
        return there && r.offset == st.at;
      },
      &found);
  // From the end back, so that a stray at the end of the .shd can be cut off.
  for (auto st = found.rbegin(); s.ok() && st != found.rend(); ++st)
    s = dropstray(*st, sha.isopen() ? &sha : nullptr);
  if (s.ok() && sha.isopen()) s = sha.sync();
  if (s.ok() && !found.empty()) s = platform::syncall({&shd_, &sdt_});
  return s;
}

Status Base::dropstray(const Stray& st, File* sha) {
  MessageHeader h;
  std::uint64_t length = 0;
  const bool readable = st.header && readheaderat(st.at, &h, &length).ok();
  const std::uint64_t end = std::min<std::uint64_t>(st.at + st.blocks * kBlock, shdsize_);
  Status s;
  if (end == shdsize_) {
    s = shd_.truncate(st.at);
    if (s.ok()) shdsize_ = st.at;
  } else {
    const std::string zeros(static_cast<std::size_t>(end - st.at), '\0');
    s = shd_.writeat(st.at, zeros.data(), zeros.size());
  }
  if (s.ok() && sha) {
    const std::uint64_t first = (st.at - header_.header_offset) / kBlock;
    std::uint64_t size = 0;
    s = sha->size(&size);
    if (s.ok() && first < size) {
      const std::string free(static_cast<std::size_t>(std::min(st.blocks, size - first)), '\0');
      s = sha->writeat(first, free.data(), free.size());
    }
  }
  if (!s.ok() || !readable) return s;
  // Its data blocks: each counts the headers using it.
  std::uint64_t datalength = 0;
  for (const DataField& d : h.dfields)
    datalength = std::max<std::uint64_t>(datalength, std::uint64_t{d.offset} + d.length);
  if (sha && datalength > 0 && h.offset % kBlock == 0 && platform::pathexists(path_ + ".sda")) {
    File sda;
    std::uint64_t size = 0;
    s = openexclusive(path_ + ".sda", waitms_, &sda);
    if (s.ok()) s = sda.size(&size);
    const std::uint64_t first = h.offset / kBlock * 2;
    const std::uint64_t last = std::min<std::uint64_t>(first + blocks(datalength) * 2, size);
    for (std::uint64_t at = first; s.ok() && at + 2 <= last; at += 2) {
      std::uint8_t word[2];
      s = sda.readat(at, word, 2);
      if (s.ok() && msgbase::get16(word) > 0) {
        msgbase::put16(word, static_cast<std::uint16_t>(msgbase::get16(word) - 1));
        s = sda.writeat(at, word, 2);
      }
    }
    if (s.ok()) s = sda.sync();
  }
  if (s.ok() && !(header_.attr & (kEmail | kNoHash))) s = drophashes(h);
  return s;
}

// The stray's hash records went in as one piece, its Message-ID's first and its text's last,
// before those of the messages that came after it: they lie among the last records numbered as
// it is or higher. Its text is not read, as the blocks it names may hold another's by now, so
// the record of its text is known only by its place right after the others.
Status Base::drophashes(const MessageHeader& h) {
  const std::vector<HashRecord> ids = hashesof(h, "", 0);
  if (ids.empty() || !platform::pathexists(path_ + ".hash")) return Status();
  File hash;
  std::uint64_t size = 0;
  Status s = openexclusive(path_ + ".hash", waitms_, &hash);
  if (s.ok()) s = hash.size(&size);
  if (!s.ok()) return s;
  size -= size % kHashSize;
  std::uint64_t start = size;
  std::vector<HashRecord> tail;
  while (s.ok() && start >= kHashSize) {
    std::uint8_t bytes[kHashSize];
    HashRecord r;
    s = hash.readat(start - kHashSize, bytes, sizeof bytes);
    if (!s.ok() || !decode(bytes, sizeof bytes, &r).ok() || r.number < h.number) break;
    start -= kHashSize;
    tail.insert(tail.begin(), r);
  }
  if (!s.ok()) return s;
  std::size_t first = 0;
  while (first < tail.size() && !(tail[first].number == h.number && tail[first].samehash(ids[0])))
    ++first;
  std::size_t end = first;
  for (const HashRecord& id : ids)
    if (end < tail.size() && tail[end].number == h.number && tail[end].samehash(id)) ++end;
  if (end == first + ids.size() && !h.dfields.empty() && end < tail.size() &&
      tail[end].number == h.number && tail[end].source == kBodyHash)
    ++end;
  if (first == end) return Status();
  tail.erase(tail.begin() + static_cast<std::ptrdiff_t>(first),
             tail.begin() + static_cast<std::ptrdiff_t>(end));
  std::string kept(tail.size() * kHashSize, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i)
    encode(tail[i], reinterpret_cast<std::uint8_t*>(&kept[i * kHashSize]));
  // The records kept are written over the old ones before the end is cut: a kill in between
  // leaves copies of counted records, which no check minds.
  s = hash.writeat(start, kept.data(), kept.size());
  if (s.ok()) s = hash.truncate(start + kept.size());
  if (s.ok()) s = hash.sync();
  return s;
}

Status Base::readindex(std::uint32_t i, IndexRecord* r) const {
  if (i >= header_.total_msgs)
    return Status::failure(path_, "no index record " + std::to_string(i + 1));
  std::uint8_t bytes[kIndexSize];
  Status s = sid_.readat(std::uint64_t{i} * kIndexSize, bytes, sizeof bytes);
  if (s.ok()) s = decode(bytes, sizeof bytes, r);
  return s;
}

Status Base::readheaderat(std::uint64_t at, MessageHeader* h, std::uint64_t* length) const {
  if (at < header_.header_offset || at + kFixedSize > shdsize_)
    return Status::failure("its header lies outside the file");
  std::uint8_t fixed[kFixedSize];
  Status s = shd_.readat(at, fixed, sizeof fixed);
  if (!s.ok()) return s;
  *length = std::max<std::size_t>(msgbase::get16(fixed + 0x08), kFixedSize);
  if (at + *length > shdsize_) return Status::failure("its header runs past the file");
  std::string bytes(*length, '\0');
  s = shd_.readat(at, bytes.data(), bytes.size());
  if (s.ok()) s = decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), *length, h);
  return s;
}

Status Base::readbody(Message* m) const {
  const MessageHeader& h = m->header;
  for (const DataField& d : h.dfields) {
    if (d.type != kTextBody && d.type != kTextTail) continue;
    const std::uint64_t at = std::uint64_t{h.offset} + d.offset;
    if (at + d.length > sdtsize_) return Status::failure("its text runs past the file");
    if (d.length < 2) continue;
    std::string field(d.length, '\0');
    Status s = sdt_.readat(at, field.data(), field.size());
    if (!s.ok()) return s;
    const std::uint16_t xlat = msgbase::get16(reinterpret_cast<const std::uint8_t*>(field.data()));
    if (xlat == kLzh) {
      m->compressed = true;
      m->text.clear();
      m->body.clear();
      return Status::failure("its text is stored compressed (LZH), which is not read here");
    }
    if (xlat != kPlainText)
      return Status::failure("its text has the unknown translation " + std::to_string(xlat));
    field.erase(0, 2);
    field.erase(field.find_last_not_of('\0') + 1);
    m->text += field;
    if (d.type == kTextBody) m->body += field;
  }
  return Status();
}

Status Base::readheader(const IndexRecord& r, Message* m) const {
  m->index = r;
  m->text.clear();
  m->body.clear();
  m->compressed = false;
  const std::string where = "message " + std::to_string(r.number) + ": ";
  std::uint64_t length = 0;
  Status s = readheaderat(r.offset, &m->header, &length);
  if (!s.ok()) return fault(shd_, where + s.why());
  if (m->header.number != r.number)
    return fault(shd_, where + "its header holds number " + std::to_string(m->header.number));
  return Status();
}

Status Base::readmessage(const IndexRecord& r, Message* m) const {
  Status s = readheader(r, m);
  if (!s.ok()) return s;
  const std::string where = "message " + std::to_string(r.number) + ": ";
  s = readbody(m);
  if (!s.ok()) return s.what().empty() ? fault(sdt_, where + s.why()) : s;
  return Status();
}

Status Base::find(std::uint32_t number, IndexRecord* r, bool* found) const {
  *found = false;
  std::uint32_t lo = 0, hi = header_.total_msgs;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    Status s = readindex(mid, r);
    if (!s.ok()) return s;
    if (r->number == number) {
      *found = true;
      return Status();
    }
    if (r->number < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  return Status();
}

Status Base::strays(std::uint64_t from, const std::string& sha,
                    const std::function<bool(const Stray& st)>& counted,
                    std::vector<Stray>* out) const {
  out->clear();
  for (std::uint64_t at = from; at < shdsize_;) {
    std::uint8_t fixed[kFixedSize];
    const bool whole = at + kFixedSize <= shdsize_;
    Status s = whole ? shd_.readat(at, fixed, sizeof fixed) : Status();
    if (!s.ok()) return s;
    Stray st;
    st.at = at;
    st.header = whole && std::memcmp(fixed, "SHD\x1a", 4) == 0;
    if (st.header) {
      st.blocks = std::max<std::uint64_t>(1, blocks(msgbase::get16(fixed + 0x08)));
      st.number = msgbase::get32(fixed + 0x20);
      // A deleted message keeps its header, with its blocks marked free, until the base is
      // packed.
      if (!(msgbase::get16(fixed + 0x0a) & kDelete) && !counted(st)) out->push_back(st);
    } else {
      const std::uint64_t block = (at - header_.header_offset) / kBlock;
      if (block < sha.size() && sha[block] != 0 && !counted(st)) out->push_back(st);
    }
    at += st.blocks * kBlock;
  }
  return Status();
}

Status Base::readheadermap(std::string* sha) const {
  sha->clear();
  if ((header_.attr & kHyperAlloc) || !platform::pathexists(path_ + ".sha")) return Status();
  File f;
  Status s = platform::openregular(path_ + ".sha", File::Mode::kRead, &f);
  if (s.ok()) sha->assign(static_cast<std::size_t>(f.openedsize()), '\0');
  if (s.ok()) s = f.readat(0, sha->data(), sha->size());
  return s;
}

Status Base::readhashes(std::vector<HashRecord>* out) const {
  out->clear();
  if (!platform::pathexists(path_ + ".hash")) return Status();
  File f;
  Status s = platform::openregular(path_ + ".hash", File::Mode::kRead, &f);
  const std::uint64_t size = f.openedsize();
  std::string bytes(static_cast<std::size_t>(s.ok() ? size - size % kHashSize : 0), '\0');
  if (s.ok()) s = f.readat(0, bytes.data(), bytes.size());
  for (std::size_t at = 0; s.ok() && at < bytes.size(); at += kHashSize) {
    out->emplace_back();
    (void)decode(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), kHashSize, &out->back());
  }
  return s;
}

std::vector<std::uint8_t> Base::missinghashes(const MessageHeader& h, const std::string& body,
                                              const std::vector<HashRecord>& stored) {
  std::vector<std::uint8_t> missing;
  for (const HashRecord& want : hashesof(h, body, 0)) {
    const bool there = std::any_of(stored.begin(), stored.end(),
                                   [&](const HashRecord& r) { return r.samehash(want); });
    if (!there) missing.push_back(want.source);
  }
  return missing;
}

Status Base::latestidentities(std::uint32_t most,
                              std::vector<std::pair<std::uint32_t, std::string>>* found) const {
  found->clear();
  for (std::uint32_t i = header_.total_msgs, seen = 0; i > 0 && seen < most; --i, ++seen) {
    IndexRecord r;
    Message m;
    // A message that cannot be read is one that no retry can match anyway.
    if (!readindex(i - 1, &r).ok() || !readheader(r, &m).ok()) continue;
    if (const std::string* id = field(m.header, kIdentityField)) found->emplace_back(r.number, *id);
  }
  return Status();
}

Status Base::refuseduplicate(const std::vector<HashRecord>& hashes, std::uint32_t bodycrc) const {
  const std::string setting =
      "the base keeps body checksums (max_crcs " + std::to_string(header_.max_crcs) + ")";
  std::uint64_t size = 0;
  Status s = hash_.size(&size);
  std::string bytes(static_cast<std::size_t>(size - size % kHashSize), '\0');
  if (s.ok()) s = hash_.readat(0, bytes.data(), bytes.size());
  for (std::size_t at = 0; s.ok() && at < bytes.size(); at += kHashSize) {
    HashRecord stored;
    (void)decode(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), kHashSize, &stored);
    for (const HashRecord& r : hashes)
      if (r.samehash(stored))
        return Status::failure(
            path_, r.source == kBodyHash
                       ? setting + ", and message " + std::to_string(stored.number) +
                             " has this text already"
                       : "message " + std::to_string(stored.number) + " has this ID already");
  }
  if (!s.ok() || !platform::pathexists(path_ + ".sch")) return s;
  File sch;
  s = openexclusive(path_ + ".sch", waitms_, &sch);
  if (s.ok()) s = sch.size(&size);
  std::string crcs(static_cast<std::size_t>(size - size % 4), '\0');
  if (s.ok()) s = sch.readat(0, crcs.data(), crcs.size());
  for (std::size_t at = 0; s.ok() && at < crcs.size(); at += 4)
    if (msgbase::get32(reinterpret_cast<const std::uint8_t*>(crcs.data() + at)) == bodycrc)
      return Status::failure(path_, setting + ", and holds this text already");
  return s;
}

Status Base::allocate(std::uint32_t headerblocks, std::uint32_t datablocks, std::uint32_t* at,
                      std::uint32_t* dataat) {
  if (header_.attr & kHyperAlloc) {
    const std::uint64_t headers =
        shdsize_ > header_.header_offset ? shdsize_ - header_.header_offset : 0;
    *at = static_cast<std::uint32_t>(header_.header_offset + blocks(headers) * kBlock);
    if (std::uint64_t{*at} + headerblocks * kBlock > 0xffffffff ||
        blocks(sdtsize_) * kBlock + datablocks * kBlock > 0xffffffff)
      return fault(shd_, "the base would pass 4 GiB");
    *dataat = datablocks ? static_cast<std::uint32_t>(blocks(sdtsize_) * kBlock) : 0;
    return Status();
  }
  // Blocks are always taken at the end of the maps, as Synchronet's fast allocation does:
  // that is right whichever way the sub is set up, and writes over nothing that is counted.
  Status s = openexclusive(path_ + ".sda", waitms_, &sda_);
  if (s.ok()) s = sda_.size(&sdasize_);
  if (s.ok()) s = openexclusive(path_ + ".sha", waitms_, &sha_);
  if (s.ok()) s = sha_.size(&shasize_);
  if (!s.ok()) return s;
  *dataat = datablocks ? static_cast<std::uint32_t>(sdasize_ / 2 * kBlock) : 0;
  *at = static_cast<std::uint32_t>(header_.header_offset + shasize_ * kBlock);
  // Maps shorter than their files would have the new message written over counted ones.
  if (*at < shdsize_) return fault(sha_, "counts fewer header blocks than the .shd holds");
  if (datablocks && *dataat < sdtsize_)
    return fault(sda_, "counts fewer data blocks than the .sdt holds");
  if (std::uint64_t{*at} + headerblocks * kBlock > 0xffffffff ||
      std::uint64_t{*dataat} + datablocks * kBlock > 0xffffffff)
    return fault(shd_, "the base would pass 4 GiB");
  std::string used(datablocks * 2, '\0');
  for (std::uint32_t i = 0; i < datablocks; ++i) used[2 * i] = 1;
  s = sda_.writeat(sdasize_ - sdasize_ % 2, used.data(), used.size());
  msgbase::faultpoint("smb-sda");
  const std::string headers(headerblocks, '\1');
  if (s.ok()) s = sha_.writeat(shasize_, headers.data(), headers.size());
  msgbase::faultpoint("smb-sha");
  return s;
}

// The writes go in an order that keeps the base sound when the process dies between any two
// of them: the header first, at the end of the .shd, then the data, the hash records and the
// index record, each past what the base header counts, where Synchronet's readers do not look
// and recover() finds them. Everything is put on disk, then the base header is written in one
// piece: that is the commit.
Status Base::append(MessageHeader h, msgbase::TextSource* text, const std::string& idhost,
                    const std::function<Status(std::uint32_t number)>& announce,
                    const std::string* identity, platform::File* alongside,
                    platform::File* importrecord) {
  if (header_.last_msg >= kMaxMessages) return fault(shd_, "no message number is left");
  std::string body;
  Status s = storedbody(text, &body);
  if (!s.ok()) return s.what().empty() ? fault(sdt_, s.why()) : s;
  h.number = header_.last_msg + 1;
  h.thread_id = h.number;
  h.hfields.push_back({kMessageId, messageid(h, basename(path_), idhost)});
  if (identity && !identity->empty()) h.hfields.push_back({kIdentityField, *identity});
  const bool hashed = !(header_.attr & (kEmail | kNoHash));
  const std::vector<HashRecord> hashes =
      hashed ? hashesof(h, body, static_cast<std::uint32_t>(std::time(nullptr)))
             : std::vector<HashRecord>();
  const std::uint32_t bodycrc = historycrc(body);
  bool newfiles = false;
  for (const char* ext : {".hash", ".sha", ".sda"})
    newfiles = newfiles || !platform::pathexists(path_ + ext);
  if (hashed) s = openexclusive(path_ + ".hash", waitms_, &hash_);
  if (s.ok()) s = hash_.isopen() ? hash_.size(&hashsize_) : Status();
  if (s.ok() && header_.max_crcs > 0) s = refuseduplicate(hashes, bodycrc);
  if (!s.ok()) return s;

  const std::uint64_t datalength = body.empty() ? 0 : body.size() + 2;
  if (datalength > 0) h.dfields = {{kTextBody, 0, static_cast<std::uint32_t>(datalength)}};
  std::string record;
  s = encode(h, &record);
  if (!s.ok()) return fault(shd_, s.why());
  std::uint32_t at = 0;
  s = allocate(static_cast<std::uint32_t>(record.size() / kBlock),
               static_cast<std::uint32_t>(blocks(datalength)), &at, &h.offset);
  if (s.ok()) s = encode(h, &record);
  if (s.ok()) s = shd_.writeat(at, record.data(), record.size());
  msgbase::faultpoint("smb-header");
  if (s.ok() && datalength > 0) {
    std::string data(blocks(datalength) * kBlock, '\0');
    std::memcpy(&data[2], body.data(), body.size());
    s = sdt_.writeat(h.offset, data.data(), data.size());
  }
  msgbase::faultpoint("smb-data");
  std::string hashbytes(hashes.size() * kHashSize, '\0');
  for (std::size_t i = 0; i < hashes.size(); ++i)
    encode(hashes[i], reinterpret_cast<std::uint8_t*>(&hashbytes[i * kHashSize]));
  if (s.ok() && !hashes.empty()) s = hash_.writeat(hashsize_, hashbytes.data(), hashbytes.size());
  msgbase::faultpoint("smb-hash");
  std::uint8_t index[kIndexSize];
  encode(indexof(h, at), index);
  if (s.ok()) s = sid_.writeat(std::uint64_t{header_.total_msgs} * kIndexSize, index, sizeof index);
  msgbase::faultpoint("smb-index");
  if (s.ok())
    s = platform::syncall({&shd_, &sdt_, &sid_, &sha_, &sda_, &hash_, alongside, importrecord});
  // The first message makes the maps and the hash file: their names go to disk before the
  // commit counts what they hold.
  if (s.ok() && newfiles) s = platform::syncdirectory(platform::parentdirectory(path_));
  msgbase::faultpoint("smb-sync");
  BaseHeader after = header_;
  ++after.last_msg;
  ++after.total_msgs;
  std::uint8_t status[kBaseHeaderSize];
  encode(after, status);
  if (s.ok()) s = shd_.writeat(0, status, sizeof status);
  if (s.ok()) s = shd_.sync();
  msgbase::faultpoint("smb-status");
  if (!s.ok()) {
    Status undone = undo();
    if (!undone.ok())
      return Status::failure(s.what(),
                             s.why() + "; putting the base back failed: " + undone.message());
    return s;
  }
  // The base header counts the message: readers see it, so from here on nothing is taken
  // back. A failure is reported, and the retry finds the message posted.
  header_ = after;
  shdsize_ = std::max<std::uint64_t>(shdsize_, at + record.size());
  if (datalength > 0)
    sdtsize_ = std::max<std::uint64_t>(sdtsize_, h.offset + blocks(datalength) * kBlock);
  sidsize_ = std::uint64_t{after.total_msgs} * kIndexSize;
  letgo({&sha_, &sda_, &hash_});
  if (header_.max_crcs > 0) s = addhistory(bodycrc);
  if (s.ok() && announce) s = announce(after.last_msg);
  if (!s.ok())
    return Status::failure(
        s.what(), s.why() + "; message " + std::to_string(after.last_msg) + " is in the base");
  return s;
}

// The history keeps the latest max_crcs checksums, the newest last.
Status Base::addhistory(std::uint32_t bodycrc) {
  File sch;
  Status s = openexclusive(path_ + ".sch", waitms_, &sch);
  std::uint64_t size = 0;
  if (s.ok()) s = sch.size(&size);
  std::string crcs(static_cast<std::size_t>(size - size % 4), '\0');
  if (s.ok()) s = sch.readat(0, crcs.data(), crcs.size());
  if (!s.ok()) return s;
  std::uint8_t crc[4];
  msgbase::put32(crc, bodycrc);
  crcs.append(reinterpret_cast<const char*>(crc), 4);
  const std::size_t most = std::size_t{header_.max_crcs} * 4;
  if (crcs.size() > most) crcs.erase(0, crcs.size() - most);
  s = sch.writewhole(crcs.data(), crcs.size());
  if (s.ok()) s = sch.sync();
  return s;
}

// Every step is tried even when one before it failed: a file size limit that refused the
// append can refuse a rewrite too, and that must not keep the ends from being cut off.
Status Base::undo() {
  Status first;
  auto keep = [&first](const Status& s) {
    if (first.ok() && !s.ok()) first = s;
  };
  std::uint8_t status[kBaseHeaderSize];
  encode(header_, status);
  keep(shd_.writeat(0, status, sizeof status));
  keep(sid_.truncate(sidsize_));
  keep(shd_.truncate(shdsize_));
  keep(sdt_.truncate(sdtsize_));
  if (hash_.isopen()) keep(hash_.truncate(hashsize_));
  if (sha_.isopen()) keep(sha_.truncate(shasize_));
  if (sda_.isopen()) keep(sda_.truncate(sdasize_));
  keep(platform::syncall({&shd_, &sdt_, &sid_, &sha_, &sda_, &hash_}));
  letgo({&sha_, &sda_, &hash_});
  return first;
}

}  // namespace smb
