/*
 * Parses the files of a JAM base into memory and notes each broken rule as a line in faults, going
 * on where it can. readjam walks the index in order and carries two running offsets, where the
 * next header and the next text must begin, so a gap or overlap shows at the record that causes it
 * and leftover bytes show at the end. CRCs are worked out anew from the subfields just read and
 * compared with the stored ones. Only a bad fixed header, or a record that runs past the end of
 * .jhr, cuts the walk short.
 */
#include "tests/jamreader/jam_check.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/scratch.h"

namespace jamreader {

namespace {

constexpr uint32_t kMsgDeleted = 0x80000000;
// Serves twice: as the start value of the CRC and as what a CRC field holds when there is nothing
// to sum.
constexpr uint32_t kNone = 0xffffffff;
constexpr std::size_t kFixedHeader = 1024, kMessageHeader = 76;
constexpr uint16_t kReceiver = 3, kMsgid = 4, kReplyid = 5;

// Little-endian: bytes 01 02 00 00 give 513. The caller checks that four bytes are there. The cast
// through unsigned char keeps a byte such as 0xff from being sign-extended over the higher ones.
uint32_t u32(const std::string& b, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// What a CRC field must hold for a subfield that may be absent.
uint32_t crcof(const JamMessage& m, uint16_t loid) {
  for (const auto& s : m.subfields)
    if (s.first == loid) return jamcrc(s.second);
  return kNone;
}

}  // namespace

std::string JamMessage::subfield(uint16_t loid) const {
  for (const auto& s : subfields)
    if (s.first == loid) return s.second;
  return std::string();
}

uint32_t jamcrc(const std::string& bytes) {
  uint32_t crc = kNone;
  for (unsigned char c : bytes) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    crc ^= c;
    // The reflected form of CRC-32: bits leave at the low end, and the polynomial is mixed in when
    // the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
  }
  return crc;
}

JamBase readjam(const std::string& path) {
  JamBase base;
  auto fault = [&](const std::string& what) { base.faults.push_back(what); };
  struct stat st;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    if (stat((path + ext).c_str(), &st) != 0) fault(path + ext + ": missing");
  std::string jhr = e2e::slurp(path + ".jhr"), jdt = e2e::slurp(path + ".jdt"),
              jdx = e2e::slurp(path + ".jdx");
  // The length 4 is passed because the signature ends in a NUL, which a plain C string comparison
  // would drop. The size test comes first so that the fixed offsets read below are inside the
  // file.
  if (jhr.size() < kFixedHeader || jhr.compare(0, 4, "JAM\0", 4) != 0) {
    fault(".jhr: no fixed header");
    return base;
  }
  if (u32(jhr, 16) != kNone) fault(".jhr: area password CRC " + hex(u32(jhr, 16)));
  base.activemsgs = u32(jhr, 12);
  base.basemsgnum = u32(jhr, 20);
  if (jdx.size() % 8 != 0)
    fault(".jdx: size " + std::to_string(jdx.size()) + " not a multiple of 8");

  // Our writer appends, so headers follow one another from the fixed header on and texts
  // from the start of .jdt, each byte used once.
  std::size_t hdrend = kFixedHeader, txtend = 0;
  uint32_t active = 0;
  // A partial record at the end of .jdx is reported above and not read here.
  for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    std::string where = "message index " + std::to_string(i / 8) + ": ";
    uint32_t usercrc = u32(jdx, i), at = u32(jdx, i + 4);
    if (at != hdrend)
      fault(where + "header at " + std::to_string(at) + ", expected " + std::to_string(hdrend));
    if (at + kMessageHeader > jhr.size()) {
      fault(where + "header past the end of .jhr");
      break;
    }
    if (jhr.compare(at, 4, "JAM\0", 4) != 0) fault(where + "header signature");
    if (u16(jhr, at + 4) != 1) fault(where + "revision " + std::to_string(u16(jhr, at + 4)));
    JamMessage m;
    uint32_t sublen = u32(jhr, at + 8), msgidcrc = u32(jhr, at + 16), replycrc = u32(jhr, at + 20);
    m.datewritten = u32(jhr, at + 36);
    m.number = u32(jhr, at + 48);
    m.attribute = u32(jhr, at + 52);
    uint32_t offset = u32(jhr, at + 60), txtlen = u32(jhr, at + 64);
    if (u32(jhr, at + 68) != kNone) fault(where + "password CRC " + hex(u32(jhr, at + 68)));
    // Numbers follow index position: with a base number of 1, the third record (i = 16) must be
    // number 3.
    if (m.number != base.basemsgnum + i / 8)
      fault(where + "number " + std::to_string(m.number) + ", expected " +
            std::to_string(base.basemsgnum + i / 8));

    std::size_t sub = at + kMessageHeader, subend = sub + sublen;
    if (subend > jhr.size()) {
      fault(where + "subfields past the end of .jhr");
      break;
    }
    while (sub + 8 <= subend) {
      uint16_t loid = u16(jhr, sub);
      uint32_t len = u32(jhr, sub + 4);
      if (u16(jhr, sub + 2) != 0) fault(where + "subfield HiID not 0");
      // A length that overruns the block ends the loop with sub short of subend, which the check
      // after it reports.
      if (sub + 8 + len > subend) break;
      m.subfields.emplace_back(loid, jhr.substr(sub + 8, len));
      sub += 8 + len;
    }
    if (sub != subend) fault(where + "subfields do not fill SubfieldLen " + std::to_string(sublen));
    // Taken from where this header really ends, not from where it was expected, so one gap gives
    // one fault and not one for each later message.
    hdrend = subend;

    if (offset != txtend)
      fault(where + "text at " + std::to_string(offset) + ", expected " + std::to_string(txtend));
    // Widened to 64 bits so that two large 32-bit values cannot wrap to a small sum and pass.
    if (static_cast<uint64_t>(offset) + txtlen > jdt.size()) {
      fault(where + "text past the end of .jdt");
    } else {
      m.text = jdt.substr(offset, txtlen);
      txtend = offset + txtlen;
    }

    bool receiver = false;
    for (const auto& s : m.subfields) receiver = receiver || s.first == kReceiver;
    uint32_t wantuser = receiver ? jamcrc(m.subfield(kReceiver)) : kNone;
    if (usercrc != wantuser)
      fault(where + "UserCRC " + hex(usercrc) + ", expected " + hex(wantuser));
    if (msgidcrc != crcof(m, kMsgid))
      fault(where + "MSGIDcrc " + hex(msgidcrc) + ", expected " + hex(crcof(m, kMsgid)));
    if (replycrc != crcof(m, kReplyid))
      fault(where + "REPLYcrc " + hex(replycrc) + ", expected " + hex(crcof(m, kReplyid)));
    // A deleted message still has its index record and number and is still returned; it only drops
    // out of the active count.
    if (!(m.attribute & kMsgDeleted)) ++active;
    base.messages.push_back(m);
  }
  // Both ends move only after a bounds check, so hdrend is at most the file size and the
  // subtraction cannot wrap. After an early break the unread rest is counted here too.
  if (hdrend != jhr.size())
    fault(".jhr: " + std::to_string(jhr.size() - hdrend) + " bytes after the last header");
  if (txtend != jdt.size())
    fault(".jdt: " + std::to_string(jdt.size() - txtend) + " bytes after the last text");
  if (active != base.activemsgs)
    fault("ActiveMsgs " + std::to_string(base.activemsgs) + ", expected " + std::to_string(active));
  return base;
}

}  // namespace jamreader
