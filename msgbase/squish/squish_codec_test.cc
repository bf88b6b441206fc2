/*
 * Checks the codec against fixed values: name hashes, the exact error for each broken base header
 * rule, and control information in both directions. Each test runs a table of cases and names the
 * current one in a trace, so a failure shows which row broke.
 */
#include "msgbase/squish/squish_codec.h"

#include <gtest/gtest.h>

#include "tests/support/format_fixtures.h"

namespace squish {
namespace {

TEST(SquishCodec, HashOfReceiverNames) {
  struct Case {
    std::string to;
    std::uint32_t hash;
  };
  // The 35-letter name is the longest that fits its field. The names with bytes from 0x80 up would
  // hash differently if char were taken as signed, and the last case needs its explicit length of
  // 7 to carry "Bob" past the NUL.
  const Case cases[] = {
      {"All", 0x0000682c},
      {"ALL", 0x0000682c},
      {"John Doe", 0x15f07055},
      {"Sysop", 0x007b0a60},
      {"Scott Dudley", 0x67bbfbe9},
      {"abcdefghijklmnopqrstuvwxyz012345678", 0x456fffe8},
      {"", 0},
      {"\x4a\xfc\x72\x67\x65\x6e", 0x07a38dbe},
      {"\x8d\xa8\xaa\xae\xab\xa0\xa9\x20\x91\xa8\xac\xae\xad\xae\xa2", 0x40c8d0c2},
      {std::string("All\0Bob", 7), 0x0000682c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(c.hash, hash(c.to));
  }
}

// The rules a base header must meet before anything is read through it.
TEST(SquishCodec, BaseHeaderChecks) {
  struct Case {
    const char* name;
    std::size_t at;     // offset of the field changed
    std::string bytes;  // its new bytes
    const char* error;
  };
  // Each row patches a fresh header, whose uid is 1 and end_frame 256. Counts of 3 therefore
  // exceed uid + 1, and 257 is the first offset past the end. The row over a million also writes
  // skip_msg and high_water as zeros to reach uid at offset 20, raised so that only the message
  // limit is broken.
  const Case cases[] = {
      {"len 255", 0, e2e::le(255, 2), "base header length 255 is not 256"},
      {"len 1024", 0, e2e::le(1024, 2), "base header length 1024 is not 256"},
      {"sz_sqhdr 32", 130, e2e::le(32, 2), "frame header size 32 is not 28: not a version 1 base"},
      {"num_msg above high_msg", 4, e2e::le(1, 4), "num_msg and high_msg differ"},
      {"counts above uid + 1", 4, e2e::le(3, 4) + e2e::le(3, 4),
       "more messages than UMSGIDs given out"},
      {"over a million", 4,
       e2e::le(1000001, 4) + e2e::le(1000001, 4) + e2e::le(0, 8) + e2e::le(2000000, 4),
       "more than 1000000 messages"},
      {"end_frame 0", 120, e2e::le(0, 4), "end_frame inside the base header"},
      {"last_frame past end_frame", 108, e2e::le(257, 4), "a frame pointer lies past end_frame"},
      {"free_frame past end_frame", 112, e2e::le(300, 4), "a frame pointer lies past end_frame"},
  };
  std::uint8_t fresh[kBaseHeaderSize];
  encode(BaseHeader(), fresh);
  BaseHeader h;
  ASSERT_TRUE(decode(fresh, sizeof fresh, &h).ok());
  EXPECT_FALSE(decode(fresh, sizeof fresh - 1, &h).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(reinterpret_cast<const char*>(fresh), sizeof fresh);
    // Replaces as many bytes as it inserts, so the header stays 256 bytes long and the length
    // check can't hide the error expected.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    Status s = decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &h);
    EXPECT_EQ(c.error, s.message());
  }
}

TEST(SquishCodec, ControlInformation) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> kludges;
  };
  // The explicit length of 15 keeps the NUL and the TID kludge after it in the input, to show that
  // reading stops at the NUL.
  const Case cases[] = {
      {"as written", "\x01MSGID: 2:5/1 1\x01PID: x", {"MSGID: 2:5/1 1", "PID: x"}},
      {"ended by a NUL, as some writers count it",
       std::string("\x01PID: x\0\x01TID: y", 15),
       {"PID: x"}},
      {"empty", "", {}},
      {"no ^A in front", "PID: x\x01TID: y", {"PID: x", "TID: y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kludges,
              kludges(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
  }
  EXPECT_EQ("\x01MSGID: 2:5/1 1\x01PID: x", control({"MSGID: 2:5/1 1", "PID: x"}));
}

}  // namespace
}  // namespace squish
