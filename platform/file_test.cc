#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/directory.h"
#include "platform/dirlock.h"
#include "platform/process.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

std::string child() {
  return e2e::program("platform_test_child");
}

TEST(File, PositionedReadsAndWritesAndTruncation) {
  e2e::Scratch dir;
  File f;
  ASSERT_TRUE(f.open(dir.path("data"), File::Mode::kCreateNew).ok());
  ASSERT_TRUE(f.writeat(0, "0123456789", 10).ok());
  ASSERT_TRUE(f.writeat(4, "ab\r\n\x1a", 5).ok());
  std::uint64_t n = 0;
  ASSERT_TRUE(f.size(&n).ok());
  EXPECT_EQ(n, 10u);
  char buf[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(f.readsome(8, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got),
            "\x1a"
            "9");
  ASSERT_TRUE(f.readsome(10, buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 0u);
  Status past = f.readat(8, buf, 3);
  EXPECT_EQ(past.message(), dir.path("data") + ": unexpected end of file");
  ASSERT_TRUE(f.truncate(9).ok());
  ASSERT_TRUE(f.sync().ok());
  EXPECT_TRUE(f.isregular());
  ASSERT_TRUE(f.close().ok());
  // No text-mode translation of CR LF or Ctrl-Z in either direction.
  EXPECT_TRUE(e2e::samebytes("0123ab\r\n\x1a", dir.read("data")));
}

// The whole content is replaced, whether the file was longer, shorter or empty before.
TEST(File, WriteWholeLeavesExactlyTheNewContent) {
  e2e::Scratch dir;
  for (const char* before : {"a longer content", "ab", ""}) {
    SCOPED_TRACE(before);
    dir.write("data", before);
    File f;
    ASSERT_TRUE(f.open(dir.path("data"), File::Mode::kReadWrite).ok());
    ASSERT_TRUE(f.writewhole("1234", 4).ok());
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ("1234", dir.read("data"));
  }
}

TEST(File, OpenFailuresNameThePathAndTheReason) {
  e2e::Scratch dir;
  dir.write("there", "x");
  File f;
  EXPECT_EQ(f.open(dir.path("missing"), File::Mode::kRead).message(),
            dir.path("missing") + ": No such file or directory");
  EXPECT_EQ(f.open(dir.path("missing"), File::Mode::kReadWrite).message(),
            dir.path("missing") + ": No such file or directory");
  EXPECT_EQ(f.open(dir.path("there"), File::Mode::kCreateNew).message(),
            dir.path("there") + ": File exists");
  EXPECT_FALSE(f.isopen());
  ASSERT_TRUE(f.open(dir.path("there"), File::Mode::kCreate).ok());
  std::uint64_t n = 0;
  ASSERT_TRUE(f.size(&n).ok());
  EXPECT_EQ(n, 1u) << "kCreate keeps what is there";
}

TEST(File, ADirectoryIsNotRegular) {
  e2e::Scratch dir;
  File f;
  ASSERT_TRUE(f.open(dir.dir(), File::Mode::kRead).ok());
  EXPECT_FALSE(f.isregular());
}

TEST(File, HoldsNothingOnlyWhereNothingIsToRead) {
  e2e::Scratch dir;
  dir.write("empty", "");
  dir.write("one", "x");
  ASSERT_TRUE(makedirectories(dir.path("sub")).ok());
  EXPECT_TRUE(holdsnothing(dir.path("missing")));
  EXPECT_TRUE(holdsnothing(dir.path("empty")));
  EXPECT_FALSE(holdsnothing(dir.path("one")));
  EXPECT_FALSE(holdsnothing(dir.path("sub")));
}

TEST(File, RemoveAndReplace) {
  e2e::Scratch dir;
  EXPECT_TRUE(removefile(dir.path("missing")).ok());
  dir.write("old", "old");
  dir.write("new", "new");
  ASSERT_TRUE(replacefile(dir.path("new"), dir.path("old")).ok());
  EXPECT_EQ(dir.list(), std::vector<std::string>{"old"});
  EXPECT_EQ(dir.read("old"), "new");
  ASSERT_TRUE(removefile(dir.path("old")).ok());
  EXPECT_TRUE(dir.list().empty());
  EXPECT_TRUE(syncdirectory(dir.dir()).ok());
}

// A packer renames a new file over the one a writer holds open, or removes it: the writer must
// be able to tell that its file is no longer the one of that name.
TEST(File, StillNamedUntilTheNameIsReplacedOrRemoved) {
  e2e::Scratch dir;
  dir.write("base", "old");
  dir.write("new", "new");
  File replaced, removed;
  ASSERT_TRUE(replaced.open(dir.path("base"), File::Mode::kReadWrite).ok());
  bool same = false;
  ASSERT_TRUE(replaced.stillnamed(&same).ok());
  EXPECT_TRUE(same);
  // Windows, and wine, may refuse to rename over a file that is open: then the name still
  // names it.
  const bool renamed = replacefile(dir.path("new"), dir.path("base")).ok();
#ifndef _WIN32
  EXPECT_TRUE(renamed);
#endif
  ASSERT_TRUE(replaced.stillnamed(&same).ok());
  EXPECT_EQ(!renamed, same);

#ifdef _WIN32
  GTEST_SKIP() << "a file removed while open keeps its name on Windows until it is closed, and "
                  "wine lets that name be opened";
#endif
  ASSERT_TRUE(removed.open(dir.path("base"), File::Mode::kReadWrite).ok());
  ASSERT_TRUE(removed.stillnamed(&same).ok());
  EXPECT_TRUE(same);
  ASSERT_TRUE(removefile(dir.path("base")).ok());
  ASSERT_TRUE(removed.stillnamed(&same).ok());
  EXPECT_FALSE(same);
}

TEST(File, TemporaryFilesAreNewEachTime) {
  e2e::Scratch dir;
  const std::string final = dir.path("TAVRO.MSG");
  File a, b;
  std::string first, second;
  ASSERT_TRUE(createtemporary(final, &a, &first).ok());
  ASSERT_TRUE(createtemporary(final, &b, &second).ok());
  EXPECT_NE(first, second);
  for (const std::string& temp : {first, second}) {
    SCOPED_TRACE(temp);
    EXPECT_EQ(temp.compare(0, final.size() + 1, final + "."), 0);
    EXPECT_EQ(temp.compare(temp.size() - 4, 4, ".tmp"), 0);
    EXPECT_GT(temp.size(), final.size() + 5);
  }
  ASSERT_TRUE(a.writeat(0, "a", 1).ok());
  ASSERT_TRUE(a.close().ok());
  ASSERT_TRUE(b.close().ok());
  EXPECT_EQ(dir.read(first.substr(dir.dir().size() + 1)), "a");
  EXPECT_EQ(dir.read(second.substr(dir.dir().size() + 1)), "");

  File c;
  std::string third;
  Status nowhere = createtemporary(dir.path("gone/TAVRO.MSG"), &c, &third);
  std::string gone;
  ASSERT_TRUE(fullpath(dir.path("gone"), &gone).ok());
  EXPECT_EQ(nowhere.message(),
            gone + ": cannot create TAVRO.MSG in this directory: No such file or directory");
  EXPECT_FALSE(c.isopen());
}

TEST(File, RemoveTemporariesTakesOnlyTheirNames) {
  e2e::Scratch dir;
  const std::vector<std::string> removed = {"X.1.tmp", "X.0123456789abcdef.tmp", "X.a.b.tmp"};
  const std::vector<std::string> kept = {"X",       "X.tmp",  "X..tmp", "X.1.tmpx",
                                         "Y.1.tmp", "X1.tmp", "X.1"};
  for (const std::string& name : removed) dir.write(name, "old");
  for (const std::string& name : kept) dir.write(name, "other");
  ASSERT_TRUE(remove_temporaries({dir.path("X")}).ok());
  std::vector<std::string> left = kept;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(dir.list(), left);
  // One that cannot be removed is reported, and the others still go.
  dir.write("X.2.tmp", "old");
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("X.dir.tmp")));
  EXPECT_FALSE(remove_temporaries({dir.path("X")}).ok());
  EXPECT_FALSE(dir.exists("X.2.tmp"));
  EXPECT_TRUE(dir.exists("X.dir.tmp"));
}

TEST(File, TheFirstByteLockHoldsOtherProcessesOff) {
  e2e::Scratch dir;
  dir.write("base.jhr", std::string(1024, 'J'));
  File f;
  ASSERT_TRUE(f.open(dir.path("base.jhr"), File::Mode::kReadWrite).ok());
  ASSERT_TRUE(f.lockfirstbyte(0).ok());
  EXPECT_EQ(runprogram(child(), {"lock", dir.path("base.jhr"), "50"}), 1);
  // The holder itself still reads and writes the locked byte.
  ASSERT_TRUE(f.writeat(0, "K", 1).ok());
  char c = 0;
  ASSERT_TRUE(f.readat(0, &c, 1).ok());
  EXPECT_EQ(c, 'K');
  f.unlockfirstbyte();
  EXPECT_EQ(runprogram(child(), {"lock", dir.path("base.jhr"), "50"}), 0);
  ASSERT_TRUE(f.lockfirstbyte(0).ok());
  ASSERT_TRUE(f.close().ok());
  EXPECT_EQ(runprogram(child(), {"lock", dir.path("base.jhr"), "50"}), 0) << "close lets go";
}

// A file opened alone keeps another process off it, which waits for it within its time (on
// Windows its open meets a sharing violation, elsewhere a lock), and the file is there to use.
TEST(File, AFileOpenedAloneHoldsOtherProcessesOffUntilClosed) {
  e2e::Scratch dir;
  File f;
  ASSERT_TRUE(f.openalone(dir.path("base.sha"), 0).ok());
  ASSERT_TRUE(f.writeat(0, "\1", 1).ok());
  EXPECT_EQ(runprogram(child(), {"alone", dir.path("base.sha"), "50"}), 1);
  File again;
  std::thread letgo([&f] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(f.close().ok());
  });
  EXPECT_EQ(runprogram(child(), {"alone", dir.path("base.sha"), "10000"}), 0);
  letgo.join();
  EXPECT_EQ("\1", dir.read("base.sha"));
}

// A relative path is taken from the current directory; "." and ".." go by their text.
TEST(File, FullPathIsAbsoluteAndPlain) {
  std::string here;
  ASSERT_TRUE(fullpath(".", &here).ok());
  ASSERT_TRUE(isabsolutepath(here)) << here;
  // At the root the current directory already ends in its separator.
  const std::string sep =
      here.back() == kPathSeparators[0] ? "" : std::string(1, kPathSeparators[0]);
  const struct {
    const char* path;
    std::string full;
  } kRows[] = {
      {"a/./b/../c", here + sep + "a" + kPathSeparators[0] + "c"},
      {"./a//b/", here + sep + "a" + kPathSeparators[0] + "b"},
      {"a/..", here},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    std::string full;
    ASSERT_TRUE(fullpath(row.path, &full).ok());
    EXPECT_EQ(row.full, full);
  }
}

// More names than one read of the directory holds: each is passed once, whole, and a
// directory that is not there fails with its name.
TEST(Directory, EachEntryPassesEveryNameOnce) {
  e2e::Scratch dir;
  std::vector<std::string> made;
  for (int i = 0; i < 3000; ++i) {
    made.push_back(std::to_string(i) + "-" + std::string(100, 'n'));
    File f;
    ASSERT_TRUE(f.open(dir.path(made.back()), File::Mode::kCreateNew).ok());
  }
  ASSERT_TRUE(makedirectories(dir.path("sub")).ok());
  made.push_back("sub");
  std::vector<std::string> seen;
  ASSERT_TRUE(eachentry(dir.dir(), [&seen](std::string_view name) { seen.emplace_back(name); })
                  .ok());
  std::sort(made.begin(), made.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_TRUE(made == seen) << seen.size() << " names seen of " << made.size();
  Status s = eachentry(dir.path("missing"), [](std::string_view) {});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(0u, s.message().find(dir.path("missing") + ": "));
}

TEST(DirectoryLock, HoldsOtherRunsOffAndLeavesNothingBehind) {
  e2e::Scratch dir;
  {
    DirectoryLock lock;
    ASSERT_TRUE(lock.acquire(dir.dir(), 0).ok());
    EXPECT_EQ(runprogram(child(), {"dirlock", dir.dir(), "50"}), 1);
  }
  EXPECT_EQ(runprogram(child(), {"dirlock", dir.dir(), "50"}), 0);
  EXPECT_TRUE(dir.list().empty());
}

// A lock shared with the programs started meanwhile is known as held by them and by its own
// process, for its directory alone; a lock that is not shared, or is let go, is not.
TEST(DirectoryLock, ASharedLockIsKnownHeldByItsChildren) {
  e2e::Scratch dir;
  ASSERT_TRUE(makedirectories(dir.path("other")).ok());
  for (DirectoryLock::Inherit inherit :
       {DirectoryLock::Inherit::kByChildren, DirectoryLock::Inherit::kNo}) {
    const bool shared = inherit == DirectoryLock::Inherit::kByChildren;
    SCOPED_TRACE(shared ? "shared" : "not shared");
    {
      DirectoryLock lock;
      ASSERT_TRUE(lock.acquire(dir.dir(), 0, inherit).ok());
      EXPECT_EQ(shared, DirectoryLock::held(dir.dir()));
      EXPECT_FALSE(DirectoryLock::held(dir.path("other")));
      EXPECT_EQ(shared ? 0 : 1, runprogram(child(), {"held", dir.dir()}));
      EXPECT_EQ(1, runprogram(child(), {"held", dir.path("other")}));
    }
    EXPECT_FALSE(DirectoryLock::held(dir.dir()));
    EXPECT_EQ(1, runprogram(child(), {"held", dir.dir()}));
  }
}

TEST(DirectoryLock, AMissingDirectoryIsAnError) {
  e2e::Scratch dir;
  DirectoryLock lock;
  Status s = lock.acquire(dir.path("missing"), 0);
  EXPECT_EQ(s.message(), dir.path("missing") + ": No such file or directory");
}

}  // namespace
}  // namespace platform
