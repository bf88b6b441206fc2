// tavro started the way schedulers and pipelines start it: with standard descriptors closed,
// with its output into a pipe that nobody reads any more, under a file size limit that
// leaves no room for TAVRO.HI. Each run ends with its documented code, and neither the base
// nor the directory holds anything the run did not mean to leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/board.h"
#include "tests/support/scratch.h"

namespace {

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    work.write("t.txt", "Hello\n");
    // The first posting makes the base in its default place.
    ASSERT_EQ(0, tavro("").status);
    conf.write("msgbase.conf", "lockwait 0.2\nconference 0 local " + b.base() + "\n");
  }

  // tavro /ID=0 /FILE=t.txt, started by a shell after `prefix` (a command that starts it)
  // and with `redirections` applied. The shell waits for what its redirections started.
  e2e::Run tavro(const std::string& redirections, const std::string& prefix = "") {
    e2e::Options o = b.options(work.dir());
    if (conf.exists("msgbase.conf")) {
      o.unset.clear();
      o.env["TAVRO_MSGBASE_CONFIG"] = conf.path("msgbase.conf");
    }
    return e2e::run("/bin/bash",
                    {"-c", prefix + " \"$0\" \"$@\" " + redirections + "; s=$?; wait; exit $s",
                     e2e::bindir() + "/tavro", "/ID=0", "/FILE=t.txt"},
                    o);
  }

  board::Board b;
  e2e::Scratch work, conf;
};

// With a descriptor closed, the first file a program opens would take its number, and its
// console text would land in that file: with the base locked by another program, utiimprt's
// error is the text that would be written into the base.
TEST_F(Scheduler, ClosedStandardDescriptorsAgainstALockedBase) {
  const struct {
    const char* name;
    const char* redirections;
  } kRows[] = {
      {"0", "<&-"},
      {"1", ">&-"},
      {"2", "2>&-"},
      {"1 and 2", ">&- 2>&-"},
      {"0, 1 and 2", "<&- >&- 2>&-"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string("closed: ") + row.name);
    const std::map<std::string, std::string> before = b.files();
    platform::File holder;
    ASSERT_TRUE(holder.open(b.base() + ".jhr", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(holder.lockfirstbyte(0).ok());
    e2e::Run r = tavro(row.redirections);
    // Reading the base back closes descriptors of this process, which drops its lock.
    ASSERT_TRUE(holder.close().ok());
    EXPECT_EQ(4, r.status) << r.out << r.err;
    const std::map<std::string, std::string> after = b.files();
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [ext, bytes] : before)
      EXPECT_TRUE(e2e::samebytes(bytes, after.at(ext))) << ext;
    // The import file stays for the retry, and nothing else is left.
    EXPECT_EQ((std::vector<std::string>{"TAVRO.MSG", "t.txt"}), work.list());
    std::remove(work.path("TAVRO.MSG").c_str());
  }
}

// `tavro ... | head -c1`: once head has its byte, tavro writes into a pipe without a reader.
// Its console text is information; the posting goes on.
TEST_F(Scheduler, OutputIntoAPipeNobodyReads) {
  int pipe_[2];
  ASSERT_EQ(0, pipe(pipe_));
  close(pipe_[0]);
  const std::string fd = std::to_string(pipe_[1]);
  e2e::Run r = tavro(">&" + fd + " " + fd + ">&-");
  close(pipe_[1]);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  std::vector<board::Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  EXPECT_EQ(2u, got.size()) << board::show(got);
  EXPECT_EQ(std::vector<std::string>{"t.txt"}, work.list());
}

// No room for TAVRO.HI: utihigh leaves none, rather than a part of the number, and tavro
// ends with exit 1 instead of posting with a number it never got.
TEST_F(Scheduler, NoRoomForTheHighFile) {
  const std::map<std::string, std::string> before = b.files();
  // Standard error goes through a pipe, which the limit does not reach; the pipeline ends
  // only when cat has passed on all of it.
  e2e::Run r = tavro("2>&1 1>&3 3>&- | /bin/cat >&2",
                     "set -o pipefail; exec 3>&1; /usr/bin/prlimit --fsize=2");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.find("utihigh: TAVRO.HI.")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(".tmp: File too large\n")) << r.err;
  EXPECT_EQ(before, b.files());
  EXPECT_EQ(std::vector<std::string>{"t.txt"}, work.list());
}

}  // namespace
