/*
 * Runs takeseqserial() on scratch directories with a fixed clock, checking the serial returned,
 * the names left behind and whether the rebuild callback ran.
 */
#include "msgbase/seq_dir.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// The names in the rows are written out relative to this value, so changing it means changing them
// too.
constexpr std::uint32_t kNow = 0x6b2e4d00;

// Each row: the directory's names before, what the bases give a rebuild, the serial taken
// and the names after.
TEST(SeqDir, TakesTheSerialAsHuskyDoes) {
  // The stray ffff0000 goes because the limit is kNow + kSeqOutrun, 0x70d1e780. The names after
  // must stand in the order dir.list() gives them.
  const struct {
    const char* name;
    std::vector<std::string> before;
    std::uint32_t rebuilt;
    std::uint32_t serial;
    std::vector<std::string> after;
  } rows[] = {
      {"a name behind the clock", {"6b2e4c00.seq"}, 0, kNow, {"6b2e4d01.seq"}},
      {"a name ahead of the clock", {"6b2e4d10.seq"}, 0, 0x6b2e4d10, {"6b2e4d11.seq"}},
      {"the largest of several counts",
       {"6b2e4d20.seq", "6b2e4d10.seq", "notes.txt"},
       0,
       0x6b2e4d20,
       {"6b2e4d21.seq", "notes.txt"}},
      {"a stray far ahead goes", {"6b2e4d05.seq", "ffff0000.seq"}, 0, 0x6b2e4d05, {"6b2e4d06.seq"}},
      {"an empty directory starts from the clock", {}, 0, kNow, {"6b2e4d01.seq"}},
      {"an empty directory starts past the bases' latest serial",
       {},
       0x6b2e4d40,
       0x6b2e4d41,
       {"6b2e4d42.seq"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::Scratch dir;
    for (const std::string& name : row.before) dir.write(name, "");
    bool rebuilt = false;
    std::uint32_t serial = 0;
    platform::Status s = takeseqserial(
        dir.dir(), kNow,
        [&](std::uint32_t* last) {
          rebuilt = true;
          *last = row.rebuilt;
          return platform::Status();
        },
        &serial);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(row.serial, serial);
    EXPECT_EQ(row.after, dir.list());
    // Only the rows with no names before leave no serial file to count, so only they may call the
    // rebuild.
    EXPECT_EQ(row.before.empty(), rebuilt);
  }
}

TEST(SeqDir, SerialsFollowEachOther) {
  e2e::Scratch dir;
  auto none = [](std::uint32_t* last) {
    *last = 0;
    return platform::Status();
  };
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(takeseqserial(dir.dir(), kNow, none, &a).ok());
  // The clock has not moved, so the second serial can come only from the name kNow + 1 that the
  // first call left.
  ASSERT_TRUE(takeseqserial(dir.dir(), kNow, none, &b).ok());
  EXPECT_EQ(kNow, a);
  EXPECT_EQ(kNow + 1, b);
}

}  // namespace
}  // namespace msgbase
