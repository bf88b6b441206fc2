#include "msgbase/read_window.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// Every read of a walk through the file, forwards in records that straddle the window's end
// and back again, gives the bytes and the failure that reading the file itself gives, whether
// copied out or seen in place.
TEST(ReadWindow, ReadsWhatTheFileReads) {
  e2e::Scratch dir;
  std::string bytes(300, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  dir.write("file", bytes);
  platform::File f;
  ASSERT_TRUE(f.open(dir.path("file"), platform::File::Mode::kRead).ok());

  for (bool on : {true, false}) {
    ReadWindow window(64), viewing(64);
    window.use(on);
    viewing.use(on);
    for (std::size_t n : {1, 7, 8, 13, 63, 64, 65, 100}) {
      for (std::size_t back : {0, 5, 70}) {
        SCOPED_TRACE("in use " + std::to_string(on) + ", records of " + std::to_string(n) +
                     ", each after going back " + std::to_string(back));
        for (std::uint64_t at = 0; at <= bytes.size() + 2; at += n) {
          for (std::uint64_t from : {at >= back ? at - back : 0, at}) {
            std::string want(n, '\0'), got(n, '\x55');
            const platform::Status direct = f.readat(from, want.data(), n);
            const platform::Status windowed = window.readat(f, from, got.data(), n);
            ASSERT_EQ(direct.message(), windowed.message()) << "at " << from;
            if (direct.ok()) {
              ASSERT_EQ(want, got) << "at " << from;
            }
            const char* seen = nullptr;
            const platform::Status viewed = viewing.view(f, from, n, &seen);
            ASSERT_EQ(direct.message(), viewed.message()) << "viewed at " << from;
            if (direct.ok()) {
              ASSERT_EQ(want, std::string(seen, n)) << "viewed at " << from;
            }
          }
        }
      }
    }
  }
}

// A window is taken afresh each time its use starts, so what the file holds then is read.
TEST(ReadWindow, StartsAfreshWithEachUse) {
  e2e::Scratch dir;
  dir.write("file", "first");
  platform::File f;
  ASSERT_TRUE(f.open(dir.path("file"), platform::File::Mode::kRead).ok());
  ReadWindow window(64);
  window.use(true);
  char got[5];
  ASSERT_TRUE(window.readat(f, 0, got, 5).ok());
  EXPECT_EQ("first", std::string(got, 5));
  dir.write("file", "again");
  ASSERT_TRUE(window.readat(f, 0, got, 5).ok());
  EXPECT_EQ("first", std::string(got, 5)) << "the window is kept while in use";
  window.use(true);
  ASSERT_TRUE(window.readat(f, 0, got, 5).ok());
  EXPECT_EQ("again", std::string(got, 5));
}

}  // namespace
}  // namespace msgbase
