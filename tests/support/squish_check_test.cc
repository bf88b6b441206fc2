// The structure check must find each fault it claims to, and none in a sound base.
#include "tests/support/squish_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase/squish/squish_base.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"

namespace {

using e2e::le;

// Builds a fresh two-message base for each case, overwrites a few bytes in one of its files, and
// looks at what squishcheck::faults says of the result. The table drives it: a case gives the
// file, the offset, the new bytes and the line expected. The offsets are absolute, so they hold
// only while both messages keep the sizes worked out above the table. A failed ASSERT ends the
// whole test, while a failed EXPECT lets the remaining cases run.
TEST(SquishCheck, FindsEachFault) {
  struct Case {
    const char* name;
    const char* file;
    std::uint64_t at;
    // A std::string because the patches hold zero bytes: le(0, 4) has to keep its size of 4.
    std::string bytes;
    std::string fault;      // one of the lines expected; "" for none at all
    std::uint64_t cut = 0;  // the file's new size when not 0
  };
  // Two messages of 238 + 9 + 6 bytes: frames at 256 and 537, end_frame 818; UMSGIDs 1, 2.
  const Case cases[] = {
      {.name = "sound", .file = ".sqd", .at = 0, .bytes = "", .fault = ""},
      {.name = "blank index records past num_msg",
       .file = ".sqi",
       .at = 24,
       .bytes = std::string(12, '\xff').replace(0, 4, le(0, 4)),
       .fault = ""},
      {.name = "bytes past end_frame",
       .file = ".sqd",
       .at = 818,
       .bytes = "x",
       .fault = ".sqd: 819 bytes, end_frame 818"},
      {.name = "prev link does not mirror",
       .file = ".sqd",
       .at = 537 + 8,
       .bytes = le(0, 4),
       .fault = "message chain: frame at 537: prev_frame 0, not 256"},
      {.name = "chain cut short",
       .file = ".sqd",
       .at = 256 + 4,
       .bytes = le(0, 4),
       .fault = "message chain: 1 frames, num_msg 2"},
      {.name = "frame in no chain",
       .file = ".sqd",
       .at = 256 + 4,
       .bytes = le(0, 4),
       .fault = "frames: 1 in neither chain"},
      {.name = "index out of chain order",
       .file = ".sqi",
       .at = 12,
       .bytes = le(256, 4),
       .fault = "index record 2: ofs 256, the chain has 537"},
      {.name = "wrong hash",
       .file = ".sqi",
       .at = 8,
       .bytes = le(1, 4),
       .fault = "index record 1: hash does not match the receiver"},
      {.name = "UMSGIDs not rising",
       .file = ".sqi",
       .at = 16,
       .bytes = le(1, 4),
       .fault = "index record 2: UMSGID 1 out of order"},
      {.name = "UMSGID not the message's own",
       .file = ".sqd",
       .at = 537 + 28 + 214,
       .bytes = le(7, 4),
       .fault = "index record 2: UMSGID differs from the message's own"},
      {.name = "record past num_msg in use",
       .file = ".sqi",
       .at = 24,
       .bytes = le(256, 4) + le(3, 4) + le(0, 4),
       .fault = "index record 3: past num_msg but not blank"},
      {.name = "frames not back to back",
       .file = ".sqd",
       .at = 537 + 12,
       .bytes = le(257, 4),
       .fault = "frames: end at 822, not at end_frame 818"},
      {.name = "message frame marked free",
       .file = ".sqd",
       .at = 537 + 24,
       .bytes = le(1, 2),
       .fault = "message chain: frame at 537 has type 1"},
      {.name = "wrong frame id",
       .file = ".sqd",
       .at = 537,
       .bytes = "XXXX",
       .fault = "frame at 537: frame header with a wrong id"},
      {.name = "message header cut off",
       .file = ".sqd",
       .at = 0,
       .bytes = "",
       .fault = "index record 2: message header past the end of .sqd",
       .cut = 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Scratch dir;
    const std::string base = dir.path("area");
    // Both words have five letters, so each text is 6 bytes with its "\r" and both frames take 28
    // + 253 = 281 bytes: 256 + 281 = 537, and 537 + 281 = 818. The second pass calls create on the
    // base that the first one filled, and the table counts on the first message still being there.
    for (const char* subject : {"first", "other"}) {
      squish::Base b;
      stored::Message m = e2e::sample();
      msgbase::TextPieces text(std::string(subject) + "\r", 100);
      ASSERT_TRUE(squish::create(base, 1000).ok());
      ASSERT_TRUE(b.open(base, squish::Base::Access::kWrite).ok());
      ASSERT_TRUE(b.lock(1000).ok());
      ASSERT_TRUE(b.reread_and_recover().ok());
      ASSERT_TRUE(b.append(m, &text, nullptr).ok());
    }
    platform::File f;
    ASSERT_TRUE(f.open(base + c.file, platform::File::Mode::kReadWrite).ok());
    // Writing at the file's end makes it grow: "x" at 818 gives 819 bytes. Empty bytes change
    // nothing.
    ASSERT_TRUE(f.writeat(c.at, c.bytes.data(), c.bytes.size()).ok());
    // Cutting at 600 leaves the second frame's header whole (537 to 565) but ends inside the
    // 238-byte message header, which would run to 803.
    if (c.cut != 0) {
      ASSERT_TRUE(f.truncate(c.cut).ok());
    }
    ASSERT_TRUE(f.close().ok());
    const std::vector<std::string> got = squishcheck::faults(base);
    // A case without a fault demands an empty list. The others only look for their line among
    // those returned, since one patch can break several rules: zeroing the link at 256 + 4 both
    // shortens the chain and leaves a frame in neither chain.
    if (c.fault.empty())
      EXPECT_EQ(std::vector<std::string>{}, got);
    else
      EXPECT_NE(got.end(), std::find(got.begin(), got.end(), c.fault))
          << ::testing::PrintToString(got);
  }
}

}  // namespace
