// The program search as Windows spells programs: ".com" before ".exe" in each place, the
// current directory before PATH, PATH split at ';'.
#include <direct.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

class FindProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char* path = std::getenv("PATH");
    oldpath_ = path ? path : "";
    char cwd[1024];
    oldcwd_ = _getcwd(cwd, sizeof cwd);
    ASSERT_EQ(_chdir(work_.dir().c_str()), 0);
  }
  void TearDown() override {
    _chdir(oldcwd_.c_str());
    _putenv_s("PATH", oldpath_.c_str());
  }
  void setpath(const std::string& path) { _putenv_s("PATH", path.c_str()); }
  void make(const std::string& relative) { work_.write(relative, "MZ"); }
  std::string in(const std::string& dir) { return work_.dir() + "\\" + dir; }
  // What findprogram() takes, "" for nothing, which it reports; no candidate is refused on
  // this host.
  std::string found(const std::string& name) {
    std::string path;
    Status s = findprogram(name, &path);
    EXPECT_EQ(s.ok(), !path.empty()) << s.message();
    return path;
  }

  e2e::Scratch work_;
  std::string oldpath_, oldcwd_;
};

TEST_F(FindProgram, ComBeforeExeAndHereBeforePath) {
  _mkdir("one");
  _mkdir("two");
  setpath(in("one") + ";" + in("two"));
  make("two/UTIHIGH.exe");
  EXPECT_EQ(found("UTIHIGH"), in("two") + "\\UTIHIGH.exe");
  make("two/UTIHIGH.com");
  EXPECT_EQ(found("UTIHIGH"), in("two") + "\\UTIHIGH.com");
  make("one/UTIHIGH.exe");
  EXPECT_EQ(found("UTIHIGH"), in("one") + "\\UTIHIGH.exe");
  make("UTIHIGH.exe");
  EXPECT_EQ(found("UTIHIGH"), ".\\UTIHIGH.exe");
}

TEST_F(FindProgram, OnlyComAndExeFilesCount) {
  _mkdir("dir");
  setpath(in("dir"));
  make("dir/UTIIMPRT");
  make("dir/UTIIMPRT.bat");
  make("dir/UTIIMPRT.cmd");
  _mkdir("dir/UTIIMPRT.exe");
  EXPECT_EQ(found("UTIIMPRT"), "");
  std::string path;
  EXPECT_EQ(findprogram("UTIIMPRT", &path).message(),
            "UTIIMPRT: not found as UTIIMPRT.com or UTIIMPRT.exe in the current directory or "
            "along PATH=" +
                in("dir"));
}

TEST_F(FindProgram, EveryPathElementIsSearched) {
  // A directory ending in a separator gets none added; empty elements are skipped; a PATH
  // longer than the 127 characters of old command interpreters is read to its end.
  const std::string far = "far";
  _mkdir(far.c_str());
  make(far + "/UTIHIGH.exe");
  std::string path = ";" + in("nothing\\") + ";;" + std::string(200, 'x') + ";" + in(far) + "/";
  setpath(path);
  EXPECT_EQ(found("UTIHIGH"), in(far) + "/UTIHIGH.exe");
  setpath(in(far) + "\\");
  EXPECT_EQ(found("UTIHIGH"), in(far) + "\\UTIHIGH.exe");
}

TEST_F(FindProgram, AFoundComProgramStarts) {
  // Installations of old have programs named .com that are ordinary Windows images.
  std::ifstream image(e2e::program("platform_test_child"), std::ios::binary);
  std::ostringstream bytes;
  bytes << image.rdbuf();
  work_.write("CHILD.com", bytes.str());
  setpath("");
  std::string child = found("CHILD");
  ASSERT_EQ(child, ".\\CHILD.com");
  EXPECT_EQ(runprogram(child, {"args", work_.path("seen"), "7", "x"}), 7);
  EXPECT_TRUE(e2e::samebytes(std::string("x\0", 2), work_.read("seen")));
}

}  // namespace
}  // namespace platform
