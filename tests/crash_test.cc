// utiimprt killed between any two writes of an append, and appends that hit a file size
// limit: the base must stay readable whole, hold the old messages with or without the new
// one, take the failed run's import file again without posting it twice, and take the next
// import as if nothing had happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/board.h"
#include "tests/scratch.h"

namespace {

using board::Stored;

// Imports one message into `b` from `work` with `program` (utiimprt or its test copy).
e2e::Run import(const board::Board& b, const e2e::Scratch& work, const std::string& subject,
                const std::string& program = "utiimprt",
                const std::map<std::string, std::string>& env = {}) {
  work.write("TAVRO.MSG", board::importfile(subject, subject + " text\r\n"));
  e2e::Options o = b.options(work.dir());
  o.env.insert(env.begin(), env.end());
  return e2e::run(e2e::bindir() + "/" + program, {"0", "TAVRO.MSG"}, o);
}

Stored message(std::uint32_t number, const std::string& subject) {
  return {number, "Tester", "All", subject, subject + " text\r"};
}

TEST(Crash, KilledAtEachStepOfAnAppend) {
  struct Step {
    const char* name;
    bool committed;  // whether the new message is in the base after the kill
  };
  for (const Step& step : {Step{"text", false}, Step{"header", false}, Step{"sync", false},
                           Step{"index", true}, Step{"counters", true}}) {
    SCOPED_TRACE(step.name);
    board::Board b;
    e2e::Scratch work;
    ASSERT_EQ(0, import(b, work, "first").status);
    ASSERT_EQ(0, import(b, work, "second").status);
    std::vector<Stored> want{message(1, "first"), message(2, "second")};

    e2e::Run killed =
        import(b, work, "third", "utiimprt_faults", {{"TAVRO_TEST_KILL_AT", step.name}});
    EXPECT_EQ(128 + SIGKILL, killed.status) << killed.err;
    if (step.committed) want.push_back(message(3, "third"));
    std::vector<Stored> got;
    ASSERT_TRUE(b.readlibrary(&got));
    EXPECT_EQ(want, got) << board::show(got);
    board::expectnntp(b, want);

    // The killed run failed, so its import file comes again: the message lands once.
    e2e::Run retry = import(b, work, "third");
    EXPECT_EQ(0, retry.status) << retry.err;
    if (step.committed)
      EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 3\n", retry.out);
    else
      want.push_back(message(3, "third"));

    // So does the next one, and the base is left without a fault.
    e2e::Run next = import(b, work, "fourth");
    EXPECT_EQ(0, next.status) << next.err;
    want.push_back(message(4, "fourth"));
    ASSERT_TRUE(b.readlibrary(&got));
    EXPECT_EQ(want, got) << board::show(got);
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
    EXPECT_FALSE(platform::pathexists(b.base() + ".jnl"));
    board::expectnntp(b, want);
  }
}

// The programs we ship have no fault points: the variable changes nothing.
TEST(Crash, ShippedUtiimprtHasNoFaultPoints) {
  board::Board b;
  e2e::Scratch work;
  e2e::Run r = import(b, work, "first", "utiimprt", {{"TAVRO_TEST_KILL_AT", "index"}});
  EXPECT_EQ(0, r.status) << r.err;
  std::vector<Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  EXPECT_EQ(std::vector<Stored>{message(1, "first")}, got);
}

// A file size limit stands in for a full disk (it holds for root too). The failed append
// is undone to the byte, and the next import goes in as if it had not happened.
TEST(FullDisk, ImportPastAFileSizeLimitLeavesTheBaseAsItWas) {
  struct Row {
    const char* where;
    std::size_t textsize;
    const char* file;   // the file whose size sets the limit
    std::size_t slack;  // bytes the limit allows past that file's size
  };
  for (const Row& row : {Row{"text", 64 * 1024, ".jdt", 1000}, Row{"header", 10, ".jhr", 20}}) {
    SCOPED_TRACE(row.where);
    board::Board b;
    e2e::Scratch work;
    ASSERT_EQ(0, import(b, work, "first").status);
    std::map<std::string, std::string> before = b.files();
    const std::string limit = std::to_string(before[row.file].size() + row.slack);

    work.write("TAVRO.MSG", board::importfile("big", std::string(row.textsize, 'x') + "\r\n"));
    e2e::Options o = b.options(work.dir());
    e2e::Run r = e2e::run("/usr/bin/prlimit",
                          {"--fsize=" + limit, e2e::bindir() + "/utiimprt", "0", "TAVRO.MSG"}, o);
    EXPECT_EQ(6, r.status);
    EXPECT_EQ(0u, r.err.find("utiimprt: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("File too large\n")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    std::map<std::string, std::string> after = b.files();
    for (const auto& [ext, bytes] : before) EXPECT_TRUE(e2e::samebytes(bytes, after[ext])) << ext;

    ASSERT_EQ(0, import(b, work, "second").status);
    std::vector<Stored> got;
    ASSERT_TRUE(b.readlibrary(&got));
    EXPECT_EQ((std::vector<Stored>{message(1, "first"), message(2, "second")}), got);
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
  }
}

// tavro writing TAVRO.MSG past the limit: a clear error and exit 3, nothing left behind in
// the directory and nothing posted. prlimit, unlike a shell's ulimit in some setups, leaves
// SIGXFSZ at its default, as cron does.
TEST(FullDisk, TavroPastAFileSizeLimitPostsNothing) {
  board::Board b;
  e2e::Scratch work;
  ASSERT_EQ(0, import(b, work, "first").status);
  work.write("msg.txt", std::string(1 << 20, 'x'));
  std::remove(work.path("TAVRO.MSG").c_str());
  std::map<std::string, std::string> before = b.files();
  e2e::Run r = e2e::run("/usr/bin/prlimit",
                        {"--fsize=65536", e2e::bindir() + "/tavro", "/ID=0", "/FILE=msg.txt"},
                        b.options(work.dir()));
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("tavro: TAVRO.MSG: File too large\n", r.err);
  EXPECT_EQ(std::vector<std::string>{"msg.txt"}, work.list());
  EXPECT_EQ(before, b.files());
}

}  // namespace
