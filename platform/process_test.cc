/*
 * Starts a real child through runprogram() and checks what crosses the process boundary. The child
 * writes each argument it got to a file, followed by a NUL, then exits with the status it was
 * told. argsseen() splits that file again, so it is called only after runprogram() has returned.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

std::string child() {
  return e2e::program("platform_test_child");
}

std::vector<std::string> argsseen(const std::string& out) {
  File f;
  std::uint64_t n = 0;
  // A failure comes back as a one-element list, so the caller's comparison shows it.
  if (!f.open(out, File::Mode::kRead).ok() || !f.size(&n).ok()) return {"<no output file>"};
  std::string bytes(n, '\0');
  if (!f.readat(0, bytes.data(), bytes.size()).ok()) return {"<unreadable>"};
  std::vector<std::string> args;
  // The NUL ends an argument rather than separating two, so "a\0\0" gives "a" and an empty one.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\0', at);
    args.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

TEST(RunProgram, ArgumentsArriveAsGiven) {
  // Each row is one argument that must reach the child byte for byte, through whatever
  // command line the host builds from it.
  const std::vector<std::string> rows = {
      "plain",      "",          "two words", "tab\there", "\"",
      "say \"hi\"", "a\"b",      "\\",        "a\\",       "a\\\\",
      "a\\b\\c",    "a\\\"b",    "a\\\\\"b",  "end\\\\\"", "\\\\server\\share\\",
      "x\\ y",      "*",         "?.txt",     "%PATH%",    "^&|<>()",
      "'single'",   "\"\"",      " lead",     "trail ",    "C:\\Program Files\\",
      "a b\\\\",    "a \\\"b\\",
  };
  e2e::Scratch dir;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": [" + rows[i] + "]");
    std::string out = dir.path("args" + std::to_string(i));
    // The neighbours show whether bad quoting splits the row or merges it with the next argument.
    ASSERT_EQ(runprogram(child(), {"args", out, "0", "before", rows[i], "after"}), 0);
    EXPECT_EQ(argsseen(out), (std::vector<std::string>{"before", rows[i], "after"}));
  }
}

TEST(RunProgram, AllRowsInOneCommandLine) {
  // On Windows the backslash ending "e \" must be doubled, or it escapes the closing quote and
  // swallows what follows.
  std::vector<std::string> args = {"a b", "c\\\"d", "e \\", "", "f\\\\", "g\"", "h"};
  e2e::Scratch dir;
  std::string out = dir.path("args");
  std::vector<std::string> call = {"args", out, "0"};
  call.insert(call.end(), args.begin(), args.end());
  ASSERT_EQ(runprogram(child(), call), 0);
  EXPECT_EQ(argsseen(out), args);
}

TEST(RunProgram, ReturnsTheExitStatus) {
  e2e::Scratch dir;
  // POSIX wait() passes on the low eight bits, so 255 is the largest.
  for (int status : {0, 1, 3, 42, 255}) {
    SCOPED_TRACE(status);
    std::string out = dir.path("status" + std::to_string(status));
    EXPECT_EQ(runprogram(child(), {"args", out, std::to_string(status)}), status);
  }
}

TEST(RunProgram, NothingToStartIsMinusOne) {
  e2e::Scratch dir;
  // This file exists but is no program, so starting it must fail.
  dir.write("notaprogram", "just text\r\n");
  EXPECT_EQ(runprogram(dir.path("missing"), {}), -1);
  EXPECT_EQ(runprogram(dir.path("notaprogram"), {}), -1);
  EXPECT_EQ(runprogram(dir.dir(), {}), -1);
}

}  // namespace
}  // namespace platform
