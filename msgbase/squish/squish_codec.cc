/*
 * Maps Squish records to and from little-endian bytes, one field at a time at fixed offsets, so
 * struct padding never reaches the buffer. Each encode has a decode that mirrors its offsets, and
 * a layout change in one has to be made in the other. The decoders that return a Status test the
 * length first and then fill the caller's record as they go, so a record may be partly overwritten
 * when a later check fails. The functions share no state.
 */
#include "msgbase/squish/squish_codec.h"

#include <cstring>

#include "msgbase/le_bytes.h"

namespace squish {

using msgbase::get16;
using msgbase::get32;
using msgbase::getfield;
using msgbase::put16;
using msgbase::put32;
using msgbase::putfield;

namespace {

void putaddress(std::uint8_t* out, const stored::Address& a) {
  put16(out, a.zone);
  put16(out + 2, a.net);
  put16(out + 4, a.node);
  put16(out + 6, a.point);
}

stored::Address getaddress(const std::uint8_t* in) {
  return {get16(in), get16(in + 2), get16(in + 4), get16(in + 6)};
}

}  // namespace

void encode(const BaseHeader& h, std::uint8_t out[kBaseHeaderSize]) {
  put16(out, h.len);
  put16(out + 2, h.rsvd1);
  put32(out + 4, h.num_msg);
  put32(out + 8, h.high_msg);
  put32(out + 12, h.skip_msg);
  put32(out + 16, h.high_water);
  put32(out + 20, h.uid);
  // The 80 bytes of base cover offsets 24 to 103, and the 124 bytes of rsvd2 below cover 132 to
  // 255, which completes the 256-byte header with no byte left unset.
  std::memcpy(out + 24, h.base.data(), h.base.size());
  put32(out + 104, h.begin_frame);
  put32(out + 108, h.last_frame);
  put32(out + 112, h.free_frame);
  put32(out + 116, h.last_free_frame);
  put32(out + 120, h.end_frame);
  put32(out + 124, h.max_msg);
  put16(out + 128, h.keep_days);
  put16(out + 130, h.sz_sqhdr);
  std::memcpy(out + 132, h.rsvd2.data(), h.rsvd2.size());
}

// Fills every field before its two version checks, so decode() can go on to the counts without
// reading the bytes again.
Status decodeversion(const std::uint8_t* bytes, std::size_t n, BaseHeader* h) {
  if (n < kBaseHeaderSize) return Status::failure("shorter than the 256-byte base header");
  h->len = get16(bytes);
  h->rsvd1 = get16(bytes + 2);
  h->num_msg = get32(bytes + 4);
  h->high_msg = get32(bytes + 8);
  h->skip_msg = get32(bytes + 12);
  h->high_water = get32(bytes + 16);
  h->uid = get32(bytes + 20);
  std::memcpy(h->base.data(), bytes + 24, h->base.size());
  h->begin_frame = get32(bytes + 104);
  h->last_frame = get32(bytes + 108);
  h->free_frame = get32(bytes + 112);
  h->last_free_frame = get32(bytes + 116);
  h->end_frame = get32(bytes + 120);
  h->max_msg = get32(bytes + 124);
  h->keep_days = get16(bytes + 128);
  h->sz_sqhdr = get16(bytes + 130);
  std::memcpy(h->rsvd2.data(), bytes + 132, h->rsvd2.size());
  if (h->len < kBaseHeaderSize || h->len >= 1024)
    return Status::failure("base header length " + std::to_string(h->len) + " is not 256");
  if (h->sz_sqhdr != kFrameHeaderSize)
    return Status::failure("frame header size " + std::to_string(h->sz_sqhdr) +
                           " is not 28: not a version 1 base");
  return Status();
}

Status decode(const std::uint8_t* bytes, std::size_t n, BaseHeader* h) {
  Status s = decodeversion(bytes, n, h);
  if (!s.ok()) return s;
  if (h->num_msg != h->high_msg) return Status::failure("num_msg and high_msg differ");
  if (h->num_msg > kMaxMessages) return Status::failure("more than 1000000 messages");
  // Widened to 64 bits because uid + 1 would wrap to 0 for a uid of 0xffffffff and refuse any base
  // with messages. With uid 1, two messages pass and three do not.
  if (std::uint64_t{h->num_msg} > std::uint64_t{h->uid} + 1)
    return Status::failure("more messages than UMSGIDs given out");
  if (h->end_frame < kBaseHeaderSize) return Status::failure("end_frame inside the base header");
  // Zero, the link of an empty chain, passes, and so does an offset equal to end_frame.
  for (std::uint32_t at : {h->begin_frame, h->last_frame, h->free_frame, h->last_free_frame})
    if (at > h->end_frame) return Status::failure("a frame pointer lies past end_frame");
  return Status();
}

void encode(const FrameHeader& h, std::uint8_t out[kFrameHeaderSize]) {
  put32(out, h.id);
  put32(out + 4, h.next_frame);
  put32(out + 8, h.prev_frame);
  put32(out + 12, h.frame_length);
  put32(out + 16, h.msg_length);
  put32(out + 20, h.clen);
  put16(out + 24, h.frame_type);
  put16(out + 26, h.rsvd);
}

Status decode(const std::uint8_t* bytes, std::size_t n, FrameHeader* h) {
  if (n < kFrameHeaderSize) return Status::failure("frame header cut short");
  h->id = get32(bytes);
  // Tested before the links and lengths are read, so a wrong id leaves the other fields of h as
  // they were.
  if (h->id != kFrameId) return Status::failure("frame header with a wrong id");
  h->next_frame = get32(bytes + 4);
  h->prev_frame = get32(bytes + 8);
  h->frame_length = get32(bytes + 12);
  h->msg_length = get32(bytes + 16);
  h->clen = get32(bytes + 20);
  h->frame_type = get16(bytes + 24);
  h->rsvd = get16(bytes + 26);
  return Status();
}

void encode(const Xmsg& x, std::uint8_t out[kXmsgSize]) {
  put32(out, x.attr);
  putfield(out + 4, 36, x.from);
  putfield(out + 40, 36, x.to);
  putfield(out + 76, 72, x.subj);
  putaddress(out + 148, x.orig);
  putaddress(out + 156, x.dest);
  put32(out + 164, x.date_written);
  put32(out + 168, x.date_arrived);
  // The cast keeps the bit pattern: -60 is stored as 0xffc4, and the cast back in decode() gives
  // -60 again.
  put16(out + 172, static_cast<std::uint16_t>(x.utc_ofs));
  put32(out + 174, x.replyto);
  // Nine 4-byte links fill offsets 178 to 213, so umsgid follows at 214. These offsets are not
  // multiples of four, which is why the record can't be copied as a plain struct.
  for (std::size_t i = 0; i < x.replies.size(); ++i) put32(out + 178 + 4 * i, x.replies[i]);
  put32(out + 214, x.umsgid);
  putfield(out + 218, 20, x.ftsc_date);
}

// Has no length to check, so the caller must have made sure of kXmsgSize bytes, as decode() does
// before it calls this for the fields they share.
void decodeline(const std::uint8_t* bytes, Xmsg* x) {
  x->attr = get32(bytes);
  getfield(bytes + 4, 36, &x->from);
  getfield(bytes + 40, 36, &x->to);
  getfield(bytes + 76, 72, &x->subj);
  x->date_written = get32(bytes + 164);
}

Status decode(const std::uint8_t* bytes, std::size_t n, Xmsg* x) {
  if (n < kXmsgSize) return Status::failure("message header cut short");
  decodeline(bytes, x);
  x->orig = getaddress(bytes + 148);
  x->dest = getaddress(bytes + 156);
  x->date_arrived = get32(bytes + 168);
  x->utc_ofs = static_cast<std::int16_t>(get16(bytes + 172));
  x->replyto = get32(bytes + 174);
  for (std::size_t i = 0; i < x->replies.size(); ++i) x->replies[i] = get32(bytes + 178 + 4 * i);
  x->umsgid = get32(bytes + 214);
  getfield(bytes + 218, 20, &x->ftsc_date);
  return Status();
}

// A default IndexRecord comes out as four zero bytes followed by eight 0xff bytes, the form that
// blank() recognises after decoding.
void encode(const IndexRecord& r, std::uint8_t out[kIndexRecordSize]) {
  put32(out, r.ofs);
  put32(out + 4, r.umsgid);
  put32(out + 8, r.hash);
}

Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r) {
  if (n < kIndexRecordSize) return Status::failure("index record cut short");
  r->ofs = get32(bytes);
  r->umsgid = get32(bytes + 4);
  r->hash = get32(bytes + 8);
  return Status();
}

// A variant of the ELF hash that ORs the top nibble back in where that hash would XOR and
// clear it; the index of every base holds values made this way.
std::uint32_t hash(const std::string& to) {
  std::uint32_t h = 0;
  for (unsigned char c : to) {
    if (c == 0) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h = (h << 4) + c;
    const std::uint32_t g = h & 0xf0000000;
    // Copies bits 28 to 31 into bits 4 to 7 before the next shift drops them. In "John Doe" the
    // second "o" gives 0x715f06af, so g >> 24 is 0x70 and h becomes 0x715f06ff; the final "e" then
    // makes 0x15f07055.
    if (g != 0) h |= g >> 24 | g;
  }
  // With bit 31 clear, no name can hash to kNone, the value in a blank index record.
  return h & 0x7fffffff;
}

std::string control(const std::vector<std::string>& kludges) {
  std::string out;
  // kludges() gives the same list back only if no kludge is empty or holds a ^A or NUL.
  for (const std::string& k : kludges) out += '\x01' + k;
  return out;
}

std::vector<std::string> kludges(const std::uint8_t* bytes, std::size_t n) {
  const std::string block = getfield(bytes, n);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < block.size()) {
    // The ^A is optional here, so text before the first one still counts as a kludge. Skipping it
    // also moves the loop on when two stand together.
    if (block[at] == '\x01') ++at;
    const std::size_t end = std::min(block.find('\x01', at), block.size());
    // Two ^A in a row, or one at the very end, leave nothing between them to add.
    if (end > at) out.push_back(block.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace squish
