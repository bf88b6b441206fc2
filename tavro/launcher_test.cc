/*
 * Writes sample hand-off files into a scratch directory and checks the number that readhighfile()
 * takes from the first line, then the reason it gives when the path holds no regular file.
 */
#include "tavro/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch.h"

namespace tavro {
namespace {

TEST(Launcher, HighFileFirstLine) {
  e2e::Scratch dir;
  // The reader takes at most 98 characters: after 97 blanks the 7 is the last one read, after 98
  // only blanks remain and the number is 0.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"41\r\n", 41},
      {"41 messages\r\n7\r\n", 41},
      {"-1", -1},
      {"", 0},
      {"\r\n12\r\n", 0},
      {std::string(97, ' ') + "7", 7},
      {std::string(98, ' ') + "7", 0},  // past the part of the line that is read
      {"32767\n" + std::string(1 << 20, 'x'), 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(e2e::hexdump(c.first.substr(0, 120)));
    dir.write("TAVRO.HI", c.first);
    EXPECT_EQ(readhighfile(dir.path("TAVRO.HI")), std::optional<std::int64_t>(c.second));
  }
}

TEST(Launcher, HighFileThatIsNoFile) {
  e2e::Scratch dir;
  std::string why;
  EXPECT_EQ(readhighfile(dir.path("TAVRO.HI"), &why), std::nullopt);
  EXPECT_EQ(why, dir.path("TAVRO.HI") + ": No such file or directory");
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("TAVRO.HI")));
  EXPECT_EQ(readhighfile(dir.path("TAVRO.HI"), &why), std::nullopt);
  EXPECT_EQ(why, dir.path("TAVRO.HI") + ": not a regular file");
}

}  // namespace
}  // namespace tavro
