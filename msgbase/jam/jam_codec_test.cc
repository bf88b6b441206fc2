/*
 * Checks the codec on buffers in memory, without files: encoded bytes are compared with literals
 * and decoded again, and then cut short or altered to see which error comes out.
 */
#include "msgbase/jam/jam_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace jam {
namespace {

TEST(JamCodec, CrcFoldsOnlyAsciiLetters) {
  const struct {
    std::string text;
    std::uint32_t crc;
  } kRows[] = {
      {"All", 0xc4e78e22},
      {"ALL", 0xc4e78e22},
      {"Sysop Joe", 0x84f80a7b},
      {"", 0xffffffff},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.crc, crc(row.text));
  }
  // 8-bit letters are left as they are: a folding C library would make these equal.
  EXPECT_NE(crc("\xc4"), crc("\xe4"));
}

TEST(JamCodec, FixedHeaderKeepsReservedBytes) {
  FixedHeader h;
  h.datecreated = 0x01020304;
  h.basemsgnum = 500;
  h.reserved[0] = 0x2a;  // another program's highwater mark
  // The first and last reserved bytes are set, so a copy that is shifted or too short shows up.
  h.reserved[999] = 0x7f;
  std::uint8_t bytes[kFixedHeaderSize];
  encode(h, bytes);
  EXPECT_EQ(0, std::memcmp(bytes, "JAM\0\x04\x03\x02\x01", 8));
  EXPECT_EQ(0x2a, bytes[24]);
  FixedHeader back;
  ASSERT_TRUE(decode(bytes, sizeof bytes, &back).ok());
  EXPECT_EQ(500u, back.basemsgnum);
  EXPECT_EQ(h.reserved, back.reserved);

  EXPECT_EQ("shorter than the 1024-byte fixed header", decode(bytes, 1023, &back).message());
  // Only the signature's fourth byte changes: "JAM" without its zero is refused too.
  bytes[3] = 1;
  EXPECT_EQ("not a JAM base (wrong signature)", decode(bytes, sizeof bytes, &back).message());
}

TEST(JamCodec, SubfieldsMustFitTheirLength) {
  const std::string two = encode({{kSenderName, 0, "Joe"}, {kSubject, 0, ""}});
  // The length 19 is 8 + 3 + 8 + 0, given outright because the literal contains zero bytes.
  ASSERT_EQ(std::string("\x02\0\0\0\x03\0\0\0Joe\x06\0\0\0\0\0\0\0", 19), two);
  // Cut at 15, 4 bytes follow the first field's 11, too few for an 8-byte head; cut at 10, 2 of
  // the 3 data bytes are left. The huge length is compared with the bytes left, here 0, so no sum
  // can overflow.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // "" when the bytes are fine
    std::size_t count;
  } kRows[] = {
      {"two fields", two, "", 2},
      {"none", "", "", 0},
      {"header cut", two.substr(0, 15), "subfield header runs past SubfieldLen", 0},
      {"data cut", two.substr(0, 10), "subfield data runs past SubfieldLen", 0},
      {"huge DatLen", std::string("\x02\0\0\0\xff\xff\xff\xff", 8),
       "subfield data runs past SubfieldLen", 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<Subfield> fields;
    Status s =
        decode(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size(), &fields);
    EXPECT_EQ(row.error, s.message());
    // The counts of refused rows are not compared.
    if (s.ok()) {
      EXPECT_EQ(row.count, fields.size());
    }
  }
}

}  // namespace
}  // namespace jam
