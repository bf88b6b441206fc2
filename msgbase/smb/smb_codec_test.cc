/*
 * Holds the codec to fixed values: CRCs and digests with known results, whole records byte by
 * byte, and the exact message of a refusal. Tables of rows carry many of the cases, and
 * SCOPED_TRACE names the row that failed in most of them. Records are compared with bytes written
 * out by hand as well as taken through encode and decode, because a mistake made alike in both
 * directions would survive the round trip alone.
 */
#include "msgbase/smb/smb_codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "msgbase/smb/smb_hashes.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"

namespace smb {
namespace {

using e2e::le;

// The third char of `two` is for the terminating zero snprintf writes after the two digits.
std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

TEST(SmbHashes, KnownValues) {
  // "123456789" is the customary check input for CRCs. 0x31c3 belongs to a CRC-16 that starts from
  // 0, which fits the 0 that IndexCrcs expects for empty text.
  EXPECT_EQ(0x31c3, crc16("123456789"));
  EXPECT_EQ(0xcbf43926u, crc32("123456789"));
  // 56 bytes is the shortest input whose padding and length no longer fit in one 64-byte block, 55
  // being the most that does; 1000 bytes run through many blocks.
  const struct {
    std::string in, md5, sha1;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
       "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(1000, 'x'), "398533d48111e9f664b1f64cb10c4b63",
       "c3efa690fa3fdd2e2526853eed670538ea127638"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in.size());
    EXPECT_EQ(r.md5, hex(md5(r.in).data(), 16));
    EXPECT_EQ(r.sha1, hex(sha1(r.in).data(), 20));
  }
}

TEST(SmbCodec, IndexCrcs) {
  // Without a leading "RE:" both functions must agree. The third row ends in a space, a tab, CR
  // and LF, all of which come off.
  const struct {
    std::string text;
    std::uint16_t name, subject;
  } rows[] = {
      {"All", 0x4f36, 0x4f36},
      {"SYSOP", 0xa68d, 0xa68d},
      {"John Doe \t\r\n", 0xf6eb, 0xf6eb},
      {"first post", 0xbca7, 0xbca7},
      {"", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.name, namecrc(r.text));
    EXPECT_EQ(r.subject, subjectcrc(r.text));
  }
  // Two prefixes in different case, with two spaces after the first, all come off.
  EXPECT_EQ(crc16("local"), subjectcrc("RE:  re: local"));
  // A name keeps its "Re:", which is only folded to lower case.
  EXPECT_EQ(crc16("re: local"), namecrc("Re: Local"));
  // The space after the colon may be missing, and trailing spaces go as they do for a name.
  EXPECT_EQ(crc16("hello"), subjectcrc("Re:Hello  "));
}

TEST(SmbCodec, BodyHashes) {
  const struct {
    std::string body, hashed;
    std::uint16_t crc16;
    std::uint32_t crc32;
  } rows[] = {
      {"Hello world.\r\nSecond line.\r\n", "Helloworld.Secondline.", 0xea80, 0xf97ab27d},
      {"Hello\x01Yworld.\r\nLine two.  \r\n", "Helloworld.Linetwo.", 0xe67d, 0xdd79fd60},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.hashed, hashedbody(r.body));
    EXPECT_EQ(r.crc16, crc16(r.hashed));
    EXPECT_EQ(r.crc32, crc32(r.hashed));
  }
  // Only the tail is cut, so this is the CRC of "Body for crc." with its inner spaces.
  EXPECT_EQ(0xe0729fd6u, historycrc("Body for crc.  \n\n"));
  MessageHeader h;
  h.number = 7;
  h.hfields = {{kMessageId, "<6B2E32BD.1.test@(null)>"}, {kFtnMsgId, "2:5020/1 0000abcd"}};
  // The ^A takes the Z with it, and the rest is white space.
  const std::vector<HashRecord> hashes = hashesof(h, " \r\n\x01Z", 0x6b000000);
  ASSERT_EQ(2u, hashes.size());  // nothing of the body is left to hash
  EXPECT_EQ(kMessageIdHash, hashes[0].source);
  EXPECT_EQ(0x69d1, hashes[0].crc16);
  EXPECT_EQ(0xe92a129eu, hashes[0].crc32);
  EXPECT_EQ(kFtnMsgIdHash, hashes[1].source);
  EXPECT_EQ(7u, hashes[1].number);
  EXPECT_EQ(0x6b000000u, hashes[1].time);
  EXPECT_EQ(0x0f, hashes[1].flags);
  // The body is the third record here, and its flags are 0x0f | 0x20 | 0x40.
  EXPECT_EQ(0x6f, hashesof(h, "x", 1)[2].flags);
  // Left uninitialised, so the last check of this test depends on encode clearing the 8 bytes
  // after SHA-1 itself.
  std::uint8_t bytes[kHashSize];
  encode(hashes[0], bytes);
  HashRecord back;
  ASSERT_TRUE(decode(bytes, sizeof bytes, &back).ok());
  EXPECT_TRUE(back.samehash(hashes[0]));
  // samehash does not look at the time, so it is compared separately.
  EXPECT_EQ(hashes[0].time, back.time);
  EXPECT_EQ(std::string(8, '\0'), std::string(reinterpret_cast<char*>(bytes) + 56, 8));
}

TEST(SmbCodec, Dates) {
  // 2026-01-01 03:00:00 in the wall-clock form, as Synchronet 3.20 writes it, is that hour
  // in the zone given.
  const std::int64_t midnight = 1767225600;  // 2026-01-01 00:00:00 UTC
  // 0x00423000 is 1 << 22 | 1 << 17 | 3 << 12: month 1, day 1, hour 3.
  When wall{2026, 0x00423000, 60};
  EXPECT_EQ(midnight + 2 * 3600, unixtime(wall));
  // 0x12c is 300 minutes, made negative by bit 0x4000, and bit 0x8000 adds 60: at -240 minutes,
  // 03:00 is 07:00 UTC.
  wall.zone = static_cast<std::int16_t>(0xc12c);  // EDT
  EXPECT_EQ(midnight + 7 * 3600, unixtime(wall));
  // 04:00 in zone 60 is stored as 03:00 UTC with year 0, and the zone is kept beside it without
  // being applied again by unixtime.
  const When m = moment({2026, 1, 1, 4, 0, 0}, 60);
  EXPECT_EQ(0, m.year);
  EXPECT_EQ(midnight + 3 * 3600, m.time);
  EXPECT_EQ(60, m.zone);
  EXPECT_EQ(midnight + 3 * 3600, unixtime(m));
  std::int16_t zone = 0;
  EXPECT_TRUE(tzutczone("-0500", &zone));
  EXPECT_EQ(-300, zone);
  EXPECT_TRUE(tzutczone("0130", &zone));
  EXPECT_EQ(90, zone);
  // In turn: empty, a plus sign, three digits, a colon, and 1440 minutes, which is over the limit
  // of 1000.
  for (const char* bad : {"", "+0100", "100", "01:00", "2400"})
    EXPECT_FALSE(tzutczone(bad, &zone)) << bad;
}

TEST(SmbCodec, Kludges) {
  // An empty `back` means that fieldkludge must return the kludge exactly as it was given. The
  // last two rows match no keyword and keep their whole text as data.
  const struct {
    std::string kludge;
    std::uint16_t type;
    std::string data, back;
  } rows[] = {
      {"MSGID: 2:5020/1 0000abcd", kFtnMsgId, "2:5020/1 0000abcd", ""},
      {"REPLY: 2:5020/2 12345678", kFtnReply, "2:5020/2 12345678", ""},
      {"PID: utiimprt 1.0", kFtnPid, "utiimprt 1.0", ""},
      {"TID: t 2", kFtnTid, "t 2", ""},
      {"FLAGS DIR", kFtnFlags, "DIR", ""},
      {"CHRS: CP437 2", kFtnChrs, "CP437 2", ""},
      {"BBSID: X", kFtnBbsId, "X", ""},
      {"TZUTCINFO: 0100", kFtnKludge, "TZUTCINFO: 0100", "TZUTCINFO: 0100"},
      {"Via 2:5020/1", kFtnKludge, "Via 2:5020/1", "Via 2:5020/1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kludge);
    const HeaderField f = kludgefield(r.kludge);
    EXPECT_EQ(r.type, f.type);
    EXPECT_EQ(r.data, f.data);
    EXPECT_EQ(r.back.empty() ? r.kludge : r.back, fieldkludge(f));
  }
  // A field type that stands for no kludge gives an empty string.
  EXPECT_EQ("", fieldkludge({kSender, "Joe"}));
}

// The message header smbutil wrote for a message from Sysop to All, "Hello", body 28 bytes.
TEST(SmbCodec, MessageHeaderBytes) {
  MessageHeader h;
  h.written = {2026, 0x0332aeaf, 0};
  h.imported = 0x6b2e4c67;
  h.number = 1;
  h.thread_id = 1;
  // 28 bytes of body and the 2 of the translation word make 30.
  h.dfields = {{kTextBody, 0, 30}};
  // The field of type 0x01 holds two raw bytes, one of them zero, so its data has to be kept by
  // length and not as a C string.
  h.hfields = {{kRecipient, "All"}, {kSender, "Sysop"}, {0x01, le(2, 2)}, {kSubject, "Hello"}};
  std::string bytes;
  ASSERT_TRUE(encode(h, &bytes).ok());
  // The length sums to 111: the fixed part, one data field, then four header fields at 4 bytes
  // each plus their data. The twelve zeros are the three thread links.
  const std::string fixed = std::string("SHD\x1a", 4) + le(0, 2) + le(0x0310, 2) +
                            le(70 + 10 + 7 + 9 + 6 + 9, 2) + le(0, 2) + le(0, 4) + le(0, 2) +
                            le(2026, 2) + le(0x0332aeaf, 4) + le(0, 2) + le(0x6b2e4c67, 4) +
                            le(0, 2) + le(1, 4) + std::string(12, '\0') + le(0, 4) + le(1, 4) +
                            std::string(8, '\0') + le(0, 4) + le(1, 2);
  const std::string fields = le(0, 2) + le(0, 4) + le(30, 4) + le(0x30, 2) + le(3, 2) + "All" +
                             le(0, 2) + le(5, 2) + "Sysop" + le(1, 2) + le(2, 2) + le(2, 2) +
                             le(0x60, 2) + le(5, 2) + "Hello";
  EXPECT_TRUE(e2e::samebytes(e2e::padded(fixed + fields, 256), bytes));
  MessageHeader back;
  ASSERT_TRUE(
      decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &back).ok());
  // The whole padded block is passed in, so an equal count shows that decode stopped at byte 111
  // and took no padding for fields.
  EXPECT_EQ(h.hfields.size(), back.hfields.size());
  EXPECT_EQ("Hello", *field(back, kSubject));
  EXPECT_EQ(30u, back.dfields.at(0).length);
  // The expected CRCs are those IndexCrcs has for "All" and "SYSOP", since case is folded.
  const IndexRecord r = indexof(back, 0x20);
  EXPECT_EQ(0x4f36, r.to);
  EXPECT_EQ(0xa68d, r.from);
  EXPECT_EQ(crc16("hello"), r.subj);
}

TEST(SmbCodec, RefusesBrokenRecords) {
  MessageHeader h;
  // Gives a record of 70 + 4 + 3 = 77 bytes in one block of 256, which each row below spoils in
  // one place.
  h.hfields = {{kSender, "Joe"}};
  std::string good;
  ASSERT_TRUE(encode(h, &good).ok());
  // A length of 300 passes the 256 bytes given; three data fields need 70 + 30 = 100 of the 77; a
  // field length of 4 finds only 3 bytes left.
  const struct {
    const char* name;
    std::size_t at;
    std::string bytes;
    std::string error;
  } rows[] = {
      {"id", 0, "SHE", "not a message header"},
      {"version", 6, le(0x0100, 2), "header version before 1.10"},
      {"length past the blocks", 8, le(300, 2), "the header's length runs past its blocks"},
      {"data fields", 0x44, le(3, 2), "the data fields run past the header's length"},
      {"field length", 72, le(4, 2), "a header field runs past the header's length"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bad = good;
    bad.replace(r.at, r.bytes.size(), r.bytes);
    MessageHeader out;
    EXPECT_EQ(
        r.error,
        decode(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), &out).message());
  }
  MessageHeader big;
  // Either field would fit alone; together they make 70 + 65004 + 604 = 65678 bytes.
  big.hfields = {{kSubject, std::string(65000, 'x')}, {kSender, std::string(600, 'y')}};
  std::string out;
  EXPECT_EQ("the message header would pass 65535 bytes", encode(big, &out).message());

  BaseHeader b;
  std::uint8_t bytes[kBaseHeaderSize];
  encode(b, bytes);
  // The explicit 8 is needed because the literal ends in a zero byte that belongs to the length
  // field.
  EXPECT_TRUE(e2e::samebytes(std::string("SMB\x1a\x10\x03\x20\x00", 8) + std::string(8, '\0') +
                                 le(32, 4) + std::string(12, '\0'),
                             std::string(reinterpret_cast<char*>(bytes), sizeof bytes)));
  // The default header has last_msg 0, so a single message is already too many, and an offset of
  // 31 is one below the least allowed.
  const struct {
    std::size_t at;
    std::string bytes, error;
  } bases[] = {
      {0, "SMC", "not a message base (no SMB id)"},
      {4, le(0x100, 2), "format version before 1.10"},
      {16, le(31, 4), "header offset inside the base header"},
      {30, le(8, 2), "a file area, not a message base"},
      {12, le(1, 4), "more messages than numbers given out"},
  };
  for (const auto& r : bases) {
    SCOPED_TRACE(r.error);
    std::uint8_t bad[kBaseHeaderSize];
    // A fresh copy for each row, so that only one field is wrong at a time and the expected check
    // is the one that fails.
    std::memcpy(bad, bytes, sizeof bad);
    std::memcpy(bad + r.at, r.bytes.data(), r.bytes.size());
    BaseHeader out;
    EXPECT_EQ(r.error, decode(bad, sizeof bad, &out).message());
  }
}

}  // namespace
}  // namespace smb
