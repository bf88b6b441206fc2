/*
 * Turns the records of a JAM base into bytes and back, with each header field at a fixed
 * little-endian offset. The fixed header and the message headers open with the same signature,
 * which is checked only after the length, so a short buffer is refused before it is read. A
 * refused header or index record leaves the caller's struct as it was.
 */
#include "msgbase/jam/jam_codec.h"

#include <cstring>

#include "msgbase/le_bytes.h"

namespace jam {

namespace {

const std::uint8_t kSignature[4] = {'J', 'A', 'M', 0};

// The CRC step for each byte value, worked out ahead: eight shifts right, with the polynomial
// xored in whenever a 1 falls out. Row 0 is 0 and row 1 is 0x77073096.
struct CrcTable {
  std::uint32_t row[256];
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
      row[i] = c;
    }
  }
};

using msgbase::get16;
using msgbase::get32;
using msgbase::put16;
using msgbase::put32;

// Reads four bytes without knowing the buffer's length, so callers check the size first.
bool signed_ok(const std::uint8_t* p) {
  return std::memcmp(p, kSignature, 4) == 0;
}

}  // namespace

std::uint32_t crc(const std::string& text) {
  // Built on the first call and kept for all later ones.
  static const CrcTable table;
  std::uint32_t c = 0xffffffff;
  for (unsigned char b : text) {
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    c = table.row[(c ^ b) & 0xff] ^ (c >> 8);
  }
  return c;
}

void encode(const FixedHeader& h, std::uint8_t out[kFixedHeaderSize]) {
  std::memcpy(out, kSignature, 4);
  put32(out + 4, h.datecreated);
  put32(out + 8, h.modcounter);
  put32(out + 12, h.activemsgs);
  put32(out + 16, h.passwordcrc);
  put32(out + 20, h.basemsgnum);
  // 24 + 1000 bytes fill the buffer to its end, so nothing in `out` stays unset.
  std::memcpy(out + 24, h.reserved.data(), h.reserved.size());
}

Status decode(const std::uint8_t* bytes, std::size_t n, FixedHeader* h) {
  if (n < kFixedHeaderSize) return Status::failure("shorter than the 1024-byte fixed header");
  if (!signed_ok(bytes)) return Status::failure("not a JAM base (wrong signature)");
  h->datecreated = get32(bytes + 4);
  h->modcounter = get32(bytes + 8);
  h->activemsgs = get32(bytes + 12);
  h->passwordcrc = get32(bytes + 16);
  h->basemsgnum = get32(bytes + 20);
  std::memcpy(h->reserved.data(), bytes + 24, h->reserved.size());
  return Status();
}

void encode(const MessageHeader& h, std::uint8_t out[kMessageHeaderSize]) {
  std::memcpy(out, kSignature, 4);
  put16(out + 4, h.revision);
  put16(out + 6, h.reservedword);
  // The order here is the layout on disk: entry i goes to offset 8 + 4 * i, so messagenumber,
  // entry 10, lies at 48, and the 17 entries end at 76. The list in decode() must keep the same
  // order.
  const std::uint32_t fields[] = {
      h.subfieldlen, h.timesread,   h.msgidcrc,     h.replycrc,      h.replyto,       h.reply1st,
      h.replynext,   h.datewritten, h.datereceived, h.dateprocessed, h.messagenumber, h.attribute,
      h.attribute2,  h.offset,      h.txtlen,       h.passwordcrc,   h.cost};
  for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    put32(out + 8 + 4 * i, fields[i]);
}

Status decode(const std::uint8_t* bytes, std::size_t n, MessageHeader* h) {
  if (n < kMessageHeaderSize) return Status::failure("message header cut short");
  if (!signed_ok(bytes)) return Status::failure("message header with a wrong signature");
  h->revision = get16(bytes + 4);
  h->reservedword = get16(bytes + 6);
  std::uint32_t* fields[] = {
      &h->subfieldlen,   &h->timesread, &h->msgidcrc,    &h->replycrc,     &h->replyto,
      &h->reply1st,      &h->replynext, &h->datewritten, &h->datereceived, &h->dateprocessed,
      &h->messagenumber, &h->attribute, &h->attribute2,  &h->offset,       &h->txtlen,
      &h->passwordcrc,   &h->cost};
  for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    *fields[i] = get32(bytes + 8 + 4 * i);
  return Status();
}

std::string encode(const std::vector<Subfield>& fields) {
  std::string out;
  for (const Subfield& f : fields) {
    std::uint8_t head[kSubfieldHeaderSize];
    put16(head, f.loid);
    put16(head + 2, f.hiid);
    // The length is taken from the data itself, so "Joe" makes 8 + 3 = 11 bytes.
    put32(head + 4, static_cast<std::uint32_t>(f.data.size()));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out += f.data;
  }
  return out;
}

// The data is copied, so the result outlives `bytes`. After a refusal `fields` holds the subfields
// found before the fault.
Status decode(const std::uint8_t* bytes, std::size_t n, std::vector<Subfield>* fields) {
  fields->clear();
  return eachsubfield(bytes, n, [fields](const SubfieldView& v) {
    fields->push_back({v.loid, v.hiid, std::string(v.data, v.size)});
  });
}

void encode(const IndexRecord& r, std::uint8_t out[kIndexRecordSize]) {
  put32(out, r.usercrc);
  put32(out + 4, r.hdroffset);
}

// There is no signature to test, so any eight bytes pass; whether the offset falls inside .jhr has
// to be checked elsewhere.
Status decode(const std::uint8_t* bytes, std::size_t n, IndexRecord* r) {
  if (n < kIndexRecordSize) return Status::failure("index record cut short");
  r->usercrc = get32(bytes);
  r->hdroffset = get32(bytes + 4);
  return Status();
}

}  // namespace jam
