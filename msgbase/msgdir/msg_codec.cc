/*
 * Turns a message header into its 190 bytes and back, splits the bytes after it into control lines
 * and text, and maps message numbers to file names. The functions keep no state between calls.
 * encode() and decode() each spell out the same offsets, so a field moved in one must move in the
 * other.
 */
#include "msgbase/msgdir/msg_codec.h"

#include "msgbase/decimal.h"
#include "msgbase/le_bytes.h"

namespace msgdir {

using msgbase::get16;
using msgbase::get32;
using msgbase::getfield;
using msgbase::put16;
using msgbase::put32;
using msgbase::putfield;

void encode(const Header& h, std::uint8_t out[kHeaderSize]) {
  putfield(out, 36, h.from);
  putfield(out + 36, 36, h.to);
  putfield(out + 72, 72, h.subject);
  putfield(out + 144, 20, h.datetime);
  // The text fields end at 36 + 36 + 72 + 20 = 164; nine 16-bit words and two 32-bit ones fill the
  // other 26 bytes without a gap.
  put16(out + 164, h.timesread);
  put16(out + 166, h.destnode);
  put16(out + 168, h.orignode);
  put16(out + 170, h.cost);
  put16(out + 172, h.orignet);
  put16(out + 174, h.destnet);
  put32(out + 176, h.datewritten);
  put32(out + 180, h.datearrived);
  put16(out + 184, h.replyto);
  put16(out + 186, h.attribute);
  put16(out + 188, h.nextreply);
}

Status decode(const std::uint8_t* bytes, std::size_t n, Header* h) {
  // Tested before anything is read, so input that is too short leaves *h untouched.
  if (n < kHeaderSize) return Status::failure("shorter than the 190-byte message header");
  h->from = getfield(bytes, 36);
  h->to = getfield(bytes + 36, 36);
  h->subject = getfield(bytes + 72, 72);
  h->datetime = getfield(bytes + 144, 20);
  h->timesread = get16(bytes + 164);
  h->destnode = get16(bytes + 166);
  h->orignode = get16(bytes + 168);
  h->cost = get16(bytes + 170);
  h->orignet = get16(bytes + 172);
  h->destnet = get16(bytes + 174);
  h->datewritten = get32(bytes + 176);
  h->datearrived = get32(bytes + 180);
  h->replyto = get16(bytes + 184);
  h->attribute = get16(bytes + 186);
  h->nextreply = get16(bytes + 188);
  return Status();
}

void splittext(const std::uint8_t* bytes, std::size_t n, std::vector<std::string>* kludges,
               std::string* text) {
  const std::string all = getfield(bytes, n);
  kludges->clear();
  std::size_t at = 0;
  while (at < all.size() && all[at] == '\x01') {
    const std::size_t cr = all.find('\r', at);
    // A last control line without a CR runs to the end: "\x01PID: x" gives "PID: x" and an empty
    // text.
    const std::size_t end = cr == std::string::npos ? all.size() : cr;
    kludges->push_back(all.substr(at + 1, end - at - 1));
    at = cr == std::string::npos ? all.size() : cr + 1;
  }
  *text = all.substr(at);
}

std::string filename(std::uint32_t number) {
  return std::to_string(number) + ".msg";
}

std::uint32_t filenumber(std::string_view name) {
  std::size_t digits = 0;
  std::uint64_t number = 0;
  if (!msgbase::decimal(name, 999999999, &number, &digits) || digits == 0 || name[0] == '0' ||
      name.size() != digits + 4)
    return 0;
  // The size test above leaves exactly four characters here, so ext[0] to ext[3] stay inside the
  // view, which need not end in a NUL.
  const char* ext = name.data() + digits;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (ext[0] != '.' || lower(ext[1]) != 'm' || lower(ext[2]) != 's' || lower(ext[3]) != 'g')
    return 0;
  return static_cast<std::uint32_t>(number);
}

}  // namespace msgdir
