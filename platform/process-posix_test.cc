// Which program the search takes on a POSIX host, and which it refuses: one whose file or
// directory a user other than this one or root could change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

constexpr uid_t kOther = 65534;  // nobody

class FindProgramPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    oldpath_ = path ? path : "";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldcwd_ = cwd;
    // The current directory is searched first; here it holds no program.
    ASSERT_EQ(chdir(work_.dir().c_str()), 0);
  }
  void TearDown() override {
    if (chdir(oldcwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldcwd_;
    setenv("PATH", oldpath_.c_str(), 1);
  }

  // A directory `name` holding the program PLANTED, with the modes and owners given.
  std::string plant(const std::string& name, mode_t dirmode, uid_t dirowner, mode_t filemode,
                    uid_t fileowner) {
    std::string dir = work_.path(name);
    std::string file = dir + "/PLANTED";
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    work_.write(name + "/PLANTED", "#!/bin/sh\n");
    EXPECT_EQ(chmod(file.c_str(), filemode), 0);
    EXPECT_EQ(chown(file.c_str(), fileowner, 0), 0);
    EXPECT_EQ(chmod(dir.c_str(), dirmode), 0);
    EXPECT_EQ(chown(dir.c_str(), dirowner, 0), 0);
    return dir;
  }

  e2e::Scratch work_;
  std::string oldpath_, oldcwd_;
};

// A caller that finds nothing learns where the search looked: the spellings and the PATH.
TEST_F(FindProgramPosix, NamesWhereItLookedWhenNothingIsFound) {
  const struct {
    const char* path;  // nullptr: unset
    const char* why;
  } cases[] = {
      {"/nowhere/a:/nowhere/b",
       "UTIHIGH: not found as UTIHIGH or utihigh in the current directory or along "
       "PATH=/nowhere/a:/nowhere/b"},
      {nullptr,
       "UTIHIGH: not found as UTIHIGH or utihigh in the current directory, and PATH is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "unset");
    if (c.path)
      setenv("PATH", c.path, 1);
    else
      unsetenv("PATH");
    std::string path = "unchanged";
    EXPECT_EQ(findprogram("UTIHIGH", &path).message(), c.why);
    EXPECT_EQ(path, "");
  }
}

TEST_F(FindProgramPosix, RefusesWhatOthersCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  struct Case {
    const char* name;
    mode_t dirmode;
    uid_t dirowner;
    mode_t filemode;
    uid_t fileowner;
    std::string refused;  // "" when the program is taken
  };
  const Case cases[] = {
      {"only root can change it", 0755, 0, 0755, 0, ""},
      {"directory anyone can write", 0777, 0, 0755, 0,
       "the directory D can be written by other users"},
      {"directory its group can write", 0775, 0, 0755, 0,
       "the directory D can be written by other users"},
      {"sticky directory anyone can write", 01777, 0, 0755, 0, ""},
      {"sticky directory of another user", 01777, kOther, 0755, 0,
       "the directory D belongs to another user"},
      {"directory of another user", 0755, kOther, 0755, 0,
       "the directory D belongs to another user"},
      {"file anyone can write", 0755, 0, 0757, 0, "the file can be written by other users"},
      {"file its group can write", 0755, 0, 0775, 0, "the file can be written by other users"},
      {"file of another user", 0755, 0, 0755, kOther, "the file belongs to another user"},
      {"file of another user in a sticky directory", 01777, 0, 0755, kOther,
       "the file belongs to another user"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir =
        plant("d" + std::to_string(n++), c.dirmode, c.dirowner, c.filemode, c.fileowner);
    setenv("PATH", dir.c_str(), 1);
    std::string path = "unchanged";
    Status s = findprogram("PLANTED", &path);
    if (c.refused.empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(path, dir + "/PLANTED");
    } else {
      std::string why = c.refused;
      if (why.find(" D ") != std::string::npos) why.replace(why.find(" D "), 3, " " + dir + " ");
      EXPECT_EQ(s.message(), dir + "/PLANTED: refused: " + why);
      EXPECT_EQ(path, "");
    }
  }
}

// The first program found decides: a refused one ends the search, so that a program
// planted early in PATH cannot be passed by silently to one the caller did not mean either.
TEST_F(FindProgramPosix, ARefusedProgramEndsTheSearch) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another group needs root";
  std::string unsafe = plant("unsafe", 0777, 0, 0755, geteuid());
  std::string safe = plant("safe", 0755, geteuid(), 0755, geteuid());
  setenv("PATH", (work_.path("empty") + ":" + unsafe + ":" + safe).c_str(), 1);
  std::string path;
  Status s = findprogram("PLANTED", &path);
  EXPECT_EQ(s.message(), unsafe + "/PLANTED: refused: the directory " + unsafe +
                             " can be written by other users");
  EXPECT_EQ(path, "");
  setenv("PATH", (safe + ":" + unsafe).c_str(), 1);
  ASSERT_TRUE(findprogram("PLANTED", &path).ok());
  EXPECT_EQ(path, safe + "/PLANTED");
}

// A program found as a symbolic link is judged by the link and by what it leads to: a link
// another user made in a sticky directory, or one that leads into a directory anyone can
// write, is refused; a link of the caller's to a program in a safe place is taken.
TEST_F(FindProgramPosix, JudgesALinkAndWhatItLeadsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  std::string safe = plant("safe", 0755, 0, 0755, 0);
  std::string open = plant("open", 0777, 0, 0755, 0);
  const struct {
    const char* name;
    std::string target;
    uid_t linkowner;
    std::string refused;  // "" when the program is taken
  } cases[] = {
      {"link of the caller's to a safe program", safe + "/PLANTED", geteuid(), ""},
      {"link of another user's in a sticky directory", safe + "/PLANTED", kOther,
       "the link belongs to another user"},
      {"link into a directory anyone can write", open + "/PLANTED", geteuid(),
       "the directory " + open + " can be written by other users"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = work_.path("links" + std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    std::string link = dir + "/PLANTED";
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkowner, 0), 0);
    setenv("PATH", dir.c_str(), 1);
    std::string path = "unchanged";
    Status s = findprogram("PLANTED", &path);
    if (c.refused.empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(path, link);
    } else {
      EXPECT_EQ(s.message(), link + ": refused: " + c.refused);
      EXPECT_EQ(path, "");
    }
  }
}

// A program's other names are links to a file beside them. Each is judged by what it leads
// to, as any link is, and a search that found a directory safe before still judges every
// file in it afresh.
TEST_F(FindProgramPosix, JudgesALinkToAFileBesideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  std::string open = plant("open", 0777, 0, 0755, 0);
  const struct {
    const char* name;
    mode_t mode;          // of the file the link names
    const char* leadson;  // nullptr: a program; otherwise a link to this program
    std::string refused;  // "" when the program is taken
  } cases[] = {
      {"a safe file", 0755, nullptr, ""},
      {"a file anyone can write", 0757, nullptr, "the file can be written by other users"},
      {"a link into a directory anyone can write", 0755, "open/PLANTED",
       "the directory " + open + " can be written by other users"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = plant("beside" + std::to_string(n++), 0755, 0, 0755, 0);
    std::string real = dir + "/REAL";
    if (c.leadson) {
      ASSERT_EQ(symlink(work_.path(c.leadson).c_str(), real.c_str()), 0);
    } else {
      work_.write(real.substr(work_.dir().size() + 1), "#!/bin/sh\n");
      ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    }
    std::string link = dir + "/LINKED";
    ASSERT_EQ(symlink("REAL", link.c_str()), 0);
    setenv("PATH", dir.c_str(), 1);
    std::string path = "unchanged";
    Status s = findprogram("LINKED", &path);
    if (c.refused.empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(path, link);
      // Found once; the same search after the file has become writable by others refuses it.
      ASSERT_EQ(chmod(real.c_str(), 0757), 0);
      ASSERT_TRUE(findprogram("PLANTED", &path).ok());
      EXPECT_EQ(findprogram("LINKED", &path).message(),
                link + ": refused: the file can be written by other users");
    } else {
      EXPECT_EQ(s.message(), link + ": refused: " + c.refused);
      EXPECT_EQ(path, "");
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// This test program is found to be itself under any name that leads to its file, and under
// none that leads to another file, a copy of it included.
TEST(ThisProgramPosix, IsKnownByItsFileNotByItsName) {
  e2e::Scratch dir;
  const std::string self = "/proc/self/exe";
  char exe[4096];
  const ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  ASSERT_EQ(symlink(exe, dir.path("UTIIMPRT").c_str()), 0);
  dir.install("platform_test_child", "other");
  {
    // A byte-for-byte copy of this program is another file.
    std::FILE* in = std::fopen(exe, "rb");
    std::FILE* out = std::fopen(dir.path("copy").c_str(), "wb");
    ASSERT_TRUE(in && out);
    char buf[65536];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, in)) > 0;)
      std::fwrite(buf, 1, got, out);
    std::fclose(in);
    std::fclose(out);
  }
  struct Case {
    std::string path;
    bool self;
  };
  const Case cases[] = {
      {exe, true},
      {dir.path("UTIIMPRT"), true},
      {dir.path("copy"), false},
      {dir.path("other"), false},
      {dir.path("missing"), false},
      {dir.dir(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isthisprogram(c.path), c.self);
  }
}

}  // namespace
}  // namespace platform
