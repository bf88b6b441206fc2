/*
 * Turns the records of a message base into little-endian bytes and back, and works out the values
 * in them that derive from message text. Encoders write at fixed offsets; decoders check the
 * buffer length, and the id where a record has one, before they read on. A refusal comes back as a
 * failed Status, and the output may by then be partly filled, so it is of use only after success.
 * indexof and hashesof both pick a header's text with field and reduce it to CRCs and digests. The
 * functions keep no state between calls.
 */
#include "msgbase/smb/smb_codec.h"

#include <cstring>

#include "msgbase/jam/jam_date.h"
#include "msgbase/le_bytes.h"
#include "msgbase/smb/smb_hashes.h"

namespace smb {

using msgbase::get16;
using msgbase::get32;
using msgbase::put16;
using msgbase::put32;

namespace {

// Four raw bytes with no terminating zero, so they are copied and compared with an explicit length
// of 4.
const std::uint8_t kBaseId[4] = {'S', 'M', 'B', 0x1a};
const std::uint8_t kHeaderId[4] = {'S', 'H', 'D', 0x1a};

// Takes unsigned char because a signed plain char would hold byte ffh as -1 and miss the
// comparison with 0xff.
bool space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0xff;
}

// Works on its own copy, so the caller's text stays as it was. Only A-Z is folded, whatever the
// locale: "SYSOP  " and "sysop" give the same value.
std::uint16_t foldedcrc(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  return crc16(s);
}

// The length and digests are those of `bytes` as passed, so a caller that strips text does so
// first and says it in `flags`.
HashRecord hashrecord(std::uint8_t source, std::uint8_t flags, const std::string& bytes,
                      std::uint32_t number, std::uint32_t now) {
  HashRecord r;
  r.number = number;
  r.time = now;
  r.length = static_cast<std::uint32_t>(bytes.size());
  r.source = source;
  r.flags = flags;
  r.crc16 = crc16(bytes);
  r.crc32 = crc32(bytes);
  r.md5 = md5(bytes);
  r.sha1 = sha1(bytes);
  return r;
}

struct KludgeName {
  const char* keyword;  // with its colon where the kludge has one
  std::uint16_t type;
};

// Read in both directions: kludgefield looks for the keyword, fieldkludge for the type. No keyword
// begins another, so the order of rows does not matter; a longer keyword that began with a shorter
// one would have to stand before it.
const KludgeName kKludges[] = {
    {"MSGID:", kFtnMsgId}, {"REPLY:", kFtnReply}, {"PID:", kFtnPid},     {"TID:", kFtnTid},
    {"FLAGS", kFtnFlags},  {"CHRS:", kFtnChrs},   {"BBSID:", kFtnBbsId},
};

std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

void encode(const BaseHeader& h, std::uint8_t out[kBaseHeaderSize]) {
  std::memcpy(out, kBaseId, 4);
  put16(out + 4, h.version);
  put16(out + 6, kBaseHeaderSize);
  put32(out + 8, h.last_msg);
  put32(out + 12, h.total_msgs);
  put32(out + 16, h.header_offset);
  put32(out + 20, h.max_crcs);
  put32(out + 24, h.max_msgs);
  put16(out + 28, h.max_age);
  put16(out + 30, h.attr);
}

Status decode(const std::uint8_t* bytes, std::size_t n, BaseHeader* h) {
  if (n < kBaseHeaderSize) return Status::failure("shorter than the 32-byte base header");
  if (std::memcmp(bytes, kBaseId, 4) != 0) return Status::failure("not a message base (no SMB id)");
  h->version = get16(bytes + 4);
  const std::uint16_t length = get16(bytes + 6);
  h->last_msg = get32(bytes + 8);
  h->total_msgs = get32(bytes + 12);
  h->header_offset = get32(bytes + 16);
  h->max_crcs = get32(bytes + 20);
  h->max_msgs = get32(bytes + 24);
  h->max_age = get16(bytes + 28);
  h->attr = get16(bytes + 30);
  if (h->version < kOldestVersion) return Status::failure("format version before 1.10");
  if (length != kBaseHeaderSize)
    return Status::failure("base header length " + std::to_string(length) + " is not 32");
  if (h->header_offset < kBaseHeaderSize)
    return Status::failure("header offset inside the base header");
  if (h->attr & kFileDirectory) return Status::failure("a file area, not a message base");
  // Equal counts pass: 5 messages with last_msg 5 are fine, 6 are not.
  if (h->total_msgs > h->last_msg) return Status::failure("more messages than numbers given out");
  return Status();
}

// Values from -1000 to 1000 are plain minutes; others are bit fields with the minutes in the low
// twelve bits.
int zoneminutes(std::int16_t zone) {
  if (zone >= -1000 && zone <= 1000) return zone;
  const std::uint16_t z = static_cast<std::uint16_t>(zone);
  int minutes = z & 0x0fff;
  if (z & 0x6000) minutes = -minutes;  // west of UTC, or a U.S. zone
  // Added after the sign is set, so that daylight saving moves a western zone towards UTC: -300
  // becomes -240, not -360.
  if (z & 0x8000) minutes += 60;       // daylight saving time
  return minutes;
}

std::int64_t unixtime(const When& w) {
  // This form is UTC already; taking the zone off as well would shift the moment.
  if (w.year == 0) return w.time;
  // From bit 25 down, month, day, hour, minute and second take 4, 5, 5, 6 and 6 bits. 0x00423000
  // is month 1, day 1, 03:00, and zone 60 makes that 02:00 UTC.
  return std::int64_t{msgbase::jamdate(w.year, w.time >> 22 & 0x0f, w.time >> 17 & 0x1f,
                                       w.time >> 12 & 0x1f, w.time >> 6 & 0x3f, w.time & 0x3f)} -
         zoneminutes(w.zone) * 60;
}

When moment(const platform::WallClock& wall, std::int16_t zone) {
  When w;
  // A negative zone wraps in the unsigned cast and so adds: -300 adds 18000 seconds. Coded zones
  // are not decoded here, so `zone` has to be plain minutes.
  w.time = msgbase::jamdate(wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second) -
           static_cast<std::uint32_t>(zone * 60);
  w.zone = zone;
  return w;
}

// Each header field takes 4 bytes, for type and length, ahead of its data: with one data field and
// the text "All" the record is 70 + 10 + 7 = 87 bytes.
std::size_t recordlength(const MessageHeader& h) {
  std::size_t n = kFixedSize + kDataFieldSize * h.dfields.size();
  for (const HeaderField& f : h.hfields) n += 4 + f.data.size();
  return n;
}

Status encode(const MessageHeader& h, std::string* out) {
  const std::size_t length = recordlength(h);
  // Makes the 16-bit casts below lossless, as no field can be longer than the whole record. It
  // stands before the first write to `out`, so a refused header leaves `out` unchanged.
  if (length > kMaxHeader || h.dfields.size() > 0xffff)
    return Status::failure("the message header would pass 65535 bytes");
  // Rounds up to whole blocks: 111 gives 256, 256 stays, 257 gives 512. The zeros put in here are
  // the padding, which nothing below writes.
  out->assign((length + kBlock - 1) / kBlock * kBlock, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out->data());
  std::memcpy(p, kHeaderId, 4);
  put16(p + 0x04, h.type);
  put16(p + 0x06, h.version);
  put16(p + 0x08, static_cast<std::uint16_t>(length));
  put16(p + 0x0a, h.attr);
  put32(p + 0x0c, h.auxattr);
  put16(p + 0x10, h.netattr);
  put16(p + 0x12, h.written.year);
  put32(p + 0x14, h.written.time);
  put16(p + 0x18, static_cast<std::uint16_t>(h.written.zone));
  put32(p + 0x1a, h.imported);
  put16(p + 0x1e, static_cast<std::uint16_t>(h.importedzone));
  put32(p + 0x20, h.number);
  put32(p + 0x24, h.thread_back);
  put32(p + 0x28, h.thread_next);
  put32(p + 0x2c, h.thread_first);
  put16(p + 0x30, h.delivery_attempts);
  put16(p + 0x32, h.votes);
  put32(p + 0x34, h.thread_id);
  std::memcpy(p + 0x38, h.priority.data(), h.priority.size());
  put32(p + 0x40, h.offset);
  put16(p + 0x44, static_cast<std::uint16_t>(h.dfields.size()));
  std::uint8_t* at = p + kFixedSize;
  for (const DataField& d : h.dfields) {
    put16(at, d.type);
    put32(at + 2, d.offset);
    put32(at + 6, d.length);
    at += kDataFieldSize;
  }
  // The record holds no count of header fields, so they come last and decode reads them until the
  // length is used up.
  for (const HeaderField& f : h.hfields) {
    put16(at, f.type);
    put16(at + 2, static_cast<std::uint16_t>(f.data.size()));
    std::memcpy(at + 4, f.data.data(), f.data.size());
    at += 4 + f.data.size();
  }
  return Status();
}

Status decode(const std::uint8_t* bytes, std::size_t n, MessageHeader* h) {
  if (n < kFixedSize) return Status::failure("shorter than a message header");
  if (std::memcmp(bytes, kHeaderId, 4) != 0) return Status::failure("not a message header");
  h->type = get16(bytes + 0x04);
  h->version = get16(bytes + 0x06);
  const std::size_t length = get16(bytes + 0x08);
  h->attr = get16(bytes + 0x0a);
  h->auxattr = get32(bytes + 0x0c);
  h->netattr = get16(bytes + 0x10);
  h->written.year = get16(bytes + 0x12);
  h->written.time = get32(bytes + 0x14);
  h->written.zone = static_cast<std::int16_t>(get16(bytes + 0x18));
  h->imported = get32(bytes + 0x1a);
  h->importedzone = static_cast<std::int16_t>(get16(bytes + 0x1e));
  h->number = get32(bytes + 0x20);
  h->thread_back = get32(bytes + 0x24);
  h->thread_next = get32(bytes + 0x28);
  h->thread_first = get32(bytes + 0x2c);
  h->delivery_attempts = get16(bytes + 0x30);
  h->votes = get16(bytes + 0x32);
  h->thread_id = get32(bytes + 0x34);
  std::memcpy(h->priority.data(), bytes + 0x38, h->priority.size());
  h->offset = get32(bytes + 0x40);
  const std::size_t dfields = get16(bytes + 0x44);
  if (h->version < kOldestVersion) return Status::failure("header version before 1.10");
  // The loops below are bounded by `length`, not `n`, so this check keeps their reads inside the
  // buffer.
  if (length > n) return Status::failure("the header's length runs past its blocks");
  // Also refuses a length under 70 when there are no data fields, so `length - at` below cannot
  // wrap.
  if (kFixedSize + dfields * kDataFieldSize > length)
    return Status::failure("the data fields run past the header's length");
  // Lets a caller reuse `h`; fields of an earlier record would otherwise stay in front of the new
  // ones.
  h->dfields.clear();
  h->hfields.clear();
  std::size_t at = kFixedSize;
  for (std::size_t i = 0; i < dfields; ++i, at += kDataFieldSize)
    h->dfields.push_back({get16(bytes + at), get32(bytes + at + 2), get32(bytes + at + 6)});
  // Stops at the length, not at the end of the block: zero padding would read as empty fields of
  // type 0, which is kSender, and field would return the last of those.
  while (at < length) {
    // Type and size must both be there before the size is read; the next check then covers the
    // data.
    if (length - at < 4) return Status::failure("a header field runs past the header's length");
    const std::size_t size = get16(bytes + at + 2);
    if (length - at - 4 < size)
      return Status::failure("a header field runs past the header's length");
    h->hfields.push_back(
        {get16(bytes + at), std::string(reinterpret_cast<const char*>(bytes + at + 4), size)});
    at += 4 + size;
  }
  return Status();
}

// The pointer leads into `h` and holds only while its hfields are unchanged. A field present
// without data gives an empty string, not null.
const std::string* field(const MessageHeader& h, std::uint16_t type) {
  const std::string* last = nullptr;
  for (const HeaderField& f : h.hfields)
    if (f.type == type) last = &f.data;
  return last;
}

void encode(const IndexRecord& r, std::uint8_t out[kIndexSize]) {
  put16(out, r.to);
  put16(out + 2, r.from);
  put16(out + 4, r.subj);
  put16(out + 6, r.attr);
  put32(out + 8, r.offset);
  put32(out + 12, r.number);
  put32(out + 16, r.time);
}

Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r) {
  if (n < kIndexSize) return Status::failure("shorter than an index record");
  r->to = get16(bytes);
  r->from = get16(bytes + 2);
  r->subj = get16(bytes + 4);
  r->attr = get16(bytes + 6);
  r->offset = get32(bytes + 8);
  r->number = get32(bytes + 12);
  r->time = get32(bytes + 16);
  return Status();
}

// A missing field counts as empty text. `offset` is that of the header record, unlike `h.offset`,
// which is that of the data, and the time kept is that of import, not of writing.
IndexRecord indexof(const MessageHeader& h, std::uint32_t offset) {
  auto text = [&h](std::uint16_t type) {
    const std::string* f = field(h, type);
    return f ? *f : std::string();
  };
  IndexRecord r;
  r.to = namecrc(text(kRecipient));
  r.from = namecrc(text(kSender));
  r.subj = subjectcrc(text(kSubject));
  r.attr = h.attr;
  r.offset = offset;
  r.number = h.number;
  r.time = h.imported;
  return r;
}

std::uint16_t namecrc(const std::string& name) {
  return foldedcrc(name);
}

std::uint16_t subjectcrc(const std::string& subject) {
  std::size_t at = 0;
  // `at` stays within the size, so the subtraction cannot wrap, and the length test comes first to
  // keep the indexing in range. For "RE:  re: local" it goes 3, 5, 8, 9 and leaves "local".
  while (subject.size() - at >= 3 && (subject[at] == 'R' || subject[at] == 'r') &&
         (subject[at + 1] == 'E' || subject[at + 1] == 'e') && subject[at + 2] == ':') {
    at += 3;
    while (at < subject.size() && subject[at] == ' ') ++at;
  }
  return foldedcrc(subject.substr(at));
}

// Number and time are left out, so the same content in two messages compares equal.
bool HashRecord::samehash(const HashRecord& o) const {
  return source == o.source && length == o.length && flags == o.flags && crc16 == o.crc16 &&
         crc32 == o.crc32 && md5 == o.md5 && sha1 == o.sha1;
}

void encode(const HashRecord& r, std::uint8_t out[kHashSize]) {
  // SHA-1 ends at byte 56; clearing first gives the 8 bytes after it a fixed value instead of what
  // the caller's buffer held.
  std::memset(out, 0, kHashSize);
  put32(out, r.number);
  put32(out + 4, r.time);
  put32(out + 8, r.length);
  out[12] = r.source;
  out[13] = r.flags;
  put16(out + 14, r.crc16);
  put32(out + 16, r.crc32);
  std::memcpy(out + 20, r.md5.data(), r.md5.size());
  std::memcpy(out + 36, r.sha1.data(), r.sha1.size());
}

Status decode(const std::uint8_t* bytes, std::size_t n, HashRecord* r) {
  if (n < kHashSize) return Status::failure("shorter than a hash record");
  r->number = get32(bytes);
  r->time = get32(bytes + 4);
  r->length = get32(bytes + 8);
  r->source = bytes[12];
  r->flags = bytes[13];
  r->crc16 = get16(bytes + 14);
  r->crc32 = get32(bytes + 16);
  std::memcpy(r->md5.data(), bytes + 20, r->md5.size());
  std::memcpy(r->sha1.data(), bytes + 36, r->sha1.size());
  return Status();
}

// An id that is present but empty still gets a record, while a body gets one only if stripping
// leaves something. The body record's length is that of the stripped text.
std::vector<HashRecord> hashesof(const MessageHeader& h, const std::string& body,
                                 std::uint32_t now) {
  std::vector<HashRecord> out;
  if (const std::string* id = field(h, kMessageId))
    out.push_back(hashrecord(kMessageIdHash, kAllDigests, *id, h.number, now));
  if (const std::string* id = field(h, kFtnMsgId))
    out.push_back(hashrecord(kFtnMsgIdHash, kAllDigests, *id, h.number, now));
  const std::string hashed = hashedbody(body);
  if (!hashed.empty())
    out.push_back(hashrecord(kBodyHash, kAllDigests | kStrippedCtrlA | kStrippedSpace, hashed,
                             h.number, now));
  return out;
}

std::string hashedbody(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\x01') {
      // Together with the loop's own step this passes over the byte after ^A; if ^A is the last
      // byte, `i` goes past the end and the loop stops.
      ++i;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Inner spaces count here, unlike in hashedbody. The cast keeps bytes from 80h up from comparing
// as negative and being cut.
std::uint32_t historycrc(const std::string& body) {
  std::size_t n = body.size();
  while (n > 0 && static_cast<unsigned char>(body[n - 1]) <= 0x20) --n;
  return crc32(body.substr(0, n));
}

HeaderField kludgefield(const std::string& kludge) {
  for (const KludgeName& k : kKludges) {
    const std::size_t n = std::strlen(k.keyword);
    // Case counts, and a kludge shorter than the keyword does not match. "TZUTCINFO: 0100" fits no
    // row and is kept whole below.
    if (kludge.compare(0, n, k.keyword) == 0) return {k.type, trimmed(kludge.substr(n))};
  }
  return {kFtnKludge, kludge};
}

// Puts exactly one space after the keyword, however many kludgefield trimmed, so the spacing may
// differ from the text first read.
std::string fieldkludge(const HeaderField& f) {
  if (f.type == kFtnKludge) return f.data;
  for (const KludgeName& k : kKludges)
    if (k.type == f.type) return std::string(k.keyword) + " " + f.data;
  return "";
}

// `zone` is written only on success: "-0500" gives 5 * 60 + 0 = 300, stored as -300.
bool tzutczone(const std::string& value, std::int16_t* zone) {
  const bool west = !value.empty() && value[0] == '-';
  const std::string digits = value.substr(west ? 1 : 0);
  // With exactly four digits stoi cannot throw; a leading "+" is refused here too.
  if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int minutes = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2));
  // Past 1000, zoneminutes would take the number for a coded zone, so "2400", which is 1440
  // minutes, is refused.
  if (minutes > 1000) return false;
  *zone = static_cast<std::int16_t>(west ? -minutes : minutes);
  return true;
}

}  // namespace smb
