// What a machine that loses power may leave of an echo posting into a JAM base, built by hand
// from the files before and after the posting's writes: the retry of its import file, or the
// next posting, must find the base whole, each message once, and each committed message with
// one line in echomail.jam.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/text/text_pieces.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tests/support/board.h"
#include "tests/support/scratch.h"

namespace {

using board::Stored;

std::string readfile(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

void writefile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
}

using board::lines;
using board::message;
using board::retry;

// Posts `subject`, or with `killat` ends the posting there.
e2e::Run post(const board::Board& b, const e2e::Scratch& work, const std::string& subject,
              const std::string& killat = "") {
  if (killat.empty()) return board::import(b, work, subject);
  return board::import(b, work, subject, "utiimprt_faults", {{"TAVRO_TEST_KILL_AT", killat}});
}

// Bytes that no index record refers to, which every reader passes by, are what a posting
// whose note a power loss took away leaves; our own checker counts them as faults.
enum class Gaps { kNone, kAllowed };

// The messages and lines of the board, the sysop's check of the base, and no note left.
void expectboard(const board::Board& b, const std::vector<Stored>& want,
                 const std::vector<std::uint32_t>& announced, Gaps gaps = Gaps::kNone) {
  std::vector<Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  EXPECT_EQ(want, got) << board::show(got);
  EXPECT_EQ(lines(b, announced), b.echomail());
  if (gaps == Gaps::kNone) {
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
  }
  e2e::Run check = e2e::run(e2e::bindir() + "/utilist", {"-c", "0"},
                            b.options(platform::parentdirectory(b.base())));
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_EQ("", e2e::slurp(b.base() + ".jnl"));
}

// What one file may hold after the power loss: as before the posting, as the posting left
// it, or as before with the posting's append kept as zeros.
enum class Kept { kBefore, kAfter, kZeros };

std::string kept(Kept k, const std::string& before, const std::string& after) {
  switch (k) {
    case Kept::kBefore:
      return before;
    case Kept::kAfter:
      return after;
    case Kept::kZeros:
      break;
  }
  return before + std::string(after.size() - before.size(), '\0');
}

constexpr std::size_t kFixedHeader = 1024;
constexpr std::size_t kNote = 3 * 8 + kFixedHeader;

// The posting of "second" has written its text, header and note and flushed them, then its
// index record, its echomail.jam line, the note's mark and the counters, which it had not
// flushed yet when the power went. Any of those four may have reached the disk without the
// others, and an append may have kept its size with zeros for data.
TEST(PowerLoss, JamSecondFlushLostInAnySubset) {
  struct State {
    Kept index, line;
    bool counters, mark;
  };
  std::vector<State> states;
  for (Kept index : {Kept::kBefore, Kept::kAfter, Kept::kZeros})
    for (Kept line : {Kept::kBefore, Kept::kAfter, Kept::kZeros})
      for (bool counters : {false, true})
        for (bool mark : {false, true}) states.push_back({index, line, counters, mark});
  for (const State& st : states)
    for (bool retried : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "index " << int(st.index) << ", line " << int(st.line) << ", counters "
                   << st.counters << ", mark " << st.mark << (retried ? ", retried" : ", next"));
      board::Board b(board::Board::Area::kEcho);
      e2e::Scratch work;
      ASSERT_EQ(0, post(b, work, "first").status);
      const std::string jhr = b.base() + ".jhr", jdx = b.base() + ".jdx", note = b.base() + ".jnl",
                        echomail = platform::parentdirectory(b.base()) + "/echomail.jam";
      const std::string jhr0 = readfile(jhr), jdx0 = readfile(jdx), echo0 = readfile(echomail);
      ASSERT_EQ(128 + SIGKILL, post(b, work, "second", "counters").status);
      const std::string jhr1 = readfile(jhr), jdx1 = readfile(jdx), echo1 = readfile(echomail),
                        note1 = readfile(note);
      ASSERT_EQ(kNote + 8, note1.size());

      writefile(jdx, kept(st.index, jdx0, jdx1));
      writefile(echomail, kept(st.line, echo0, echo1));
      writefile(note, st.mark ? note1 : note1.substr(0, kNote));
      std::string header = jhr1;
      if (!st.counters) header.replace(0, kFixedHeader, jhr0, 0, kFixedHeader);
      writefile(jhr, header);

      const bool committed = st.index == Kept::kAfter;
      if (retried) {
        e2e::Run again = retry(b, work);
        EXPECT_EQ(0, again.status) << again.err;
        if (committed) {
          EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
        }
        expectboard(b, {message(b, 1, "first"), message(b, 2, "second")}, {1, 2});
      } else {
        e2e::Run next = post(b, work, "third");
        EXPECT_EQ(0, next.status) << next.err;
        if (committed) {
          expectboard(b, {message(b, 1, "first"), message(b, 2, "second"), message(b, 3, "third")},
                      {1, 2, 3});
        } else {
          expectboard(b, {message(b, 1, "first"), message(b, 2, "third")}, {1, 2});
        }
      }
    }
}

// Lost before the commit: the note, text and header were being flushed when the power went,
// and no index record was written. The note may be there, zero-filled or gone.
TEST(PowerLoss, JamFirstFlushLost) {
  for (const char* noted : {"whole", "zeros", "gone"}) {
    SCOPED_TRACE(noted);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_EQ(0, post(b, work, "first").status);
    ASSERT_EQ(128 + SIGKILL, post(b, work, "second", "sync").status);
    const std::string note = b.base() + ".jnl";
    if (std::string(noted) == "zeros") {
      writefile(note, std::string(readfile(note).size(), '\0'));
    } else if (std::string(noted) == "gone") {
      ASSERT_TRUE(platform::removefile(note).ok());
    }

    e2e::Run again = retry(b, work);
    EXPECT_EQ(0, again.status) << again.err;
    expectboard(b, {message(b, 1, "first"), message(b, 2, "second")}, {1, 2},
                std::string(noted) == "whole" ? Gaps::kNone : Gaps::kAllowed);
  }
}

// Appends to the echo postings' shared files that a power loss kept as their size with zeros
// for data: a serial file made new, a line of echomail.jam. The next posting reads past them.
TEST(PowerLoss, ZeroFilledAppendsToTheEchoFiles) {
  const struct {
    const char* name;
    const char* file;
    bool after;         // whether the zeros follow what the file held
    std::size_t zeros;  // how many
    std::vector<std::uint32_t> announced;
  } kRows[] = {
      {"a new serial file", "msgid.serial", false, 9, {1, 2}},
      {"a line after a whole one", "echomail.jam", true, 40, {1, 2}},
      // The first message, still unsent, gets its lost line again after the second's.
      {"the first line", "echomail.jam", false, 40, {2, 1}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_EQ(0, post(b, work, "first").status);
    const std::string dir = platform::parentdirectory(b.base());
    const std::string path = dir + "/" + row.file;
    writefile(path, (row.after ? readfile(path) : "") + std::string(row.zeros, '\0'));

    e2e::Run next = post(b, work, "second");
    EXPECT_EQ(0, next.status) << next.err;
    std::vector<Stored> got;
    ASSERT_TRUE(b.readlibrary(&got));
    EXPECT_EQ((std::vector<Stored>{message(b, 1, "first"), message(b, 2, "second")}), got);
    EXPECT_EQ(lines(b, row.announced), b.echomail());
  }
}

// A TAVRO.MSG whose second block a power loss kept as zeros, as a retry would find it: utiimprt
// refuses it as a file cut short, and the base stays as it was.
TEST(PowerLoss, ImportFileWithABlockOfZerosIsRefused) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work;
  ASSERT_EQ(0, post(b, work, "first").status);
  const std::size_t textstart = board::importfile("second", "").size() - 3;
  std::string text(3 * 4096, 'x');
  text.replace(4096 - textstart, 4096, 4096, '\0');
  work.write("TAVRO.MSG", board::importfile("second", text));
  e2e::Run again = retry(b, work);
  EXPECT_EQ(3, again.status);
  EXPECT_EQ(
      "utiimprt: TAVRO.MSG: the 4096 bytes at offset 4096 are all NUL: the file was cut "
      "short by a crash\n",
      again.err);
  expectboard(b, {message(b, 1, "first")}, {1});
}

// The sysop's check run while a posting has written its index record and not yet its counters:
// it waits for the posting's lock and then finds the base sound, where a check that read the
// base halfway would count one message more than ActiveMsgs does and report damage.
TEST(Race, CheckDuringAPostingWaitsForIt) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work;
  ASSERT_EQ(0, post(b, work, "first").status);
  e2e::Run check;
  std::thread checker;
  {
    jam::Base base;
    ASSERT_TRUE(base.open(b.base(), jam::Base::Access::kWrite).ok());
    ASSERT_TRUE(base.lock(1000).ok());
    ASSERT_TRUE(base.reread_and_recover().ok());
    jam::Message m;
    m.header.attribute = jam::kTypeEcho | jam::kSent;
    msgbase::TextPieces text({"From the network\r"});
    ASSERT_TRUE(base.append(&m, &text,
                            [&](std::uint32_t, msgbase::Told*) {
                              checker = std::thread([&] {
                                check = e2e::run(e2e::bindir() + "/utilist", {"-c", "0"},
                                                 b.options(work.dir()));
                              });
                              // Long enough for the check to have read the base, had it not waited.
                              std::this_thread::sleep_for(std::chrono::milliseconds(500));
                              return platform::Status();
                            })
                    .ok());
  }
  checker.join();
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_EQ(b.base() + ": 2 messages, no damage found\n", check.out);
}

// A retry whose message is in the base, while its announcement still cannot be written: it
// says that the message is in before it reports what failed.
TEST(PowerLoss, RetrySaysItsMessageIsInWhenTheAnnouncementFails) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work;
  ASSERT_EQ(0, post(b, work, "first").status);
  ASSERT_EQ(128 + SIGKILL, post(b, work, "second", "index").status);
  const std::string echomail = platform::parentdirectory(b.base()) + "/echomail.jam";
  ASSERT_TRUE(platform::removefile(echomail).ok());
  ASSERT_TRUE(platform::makedirectories(echomail).ok());
  e2e::Run again = retry(b, work);
  EXPECT_EQ(6, again.status);
  EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
  EXPECT_NE(std::string::npos, again.err.find("echomail.jam")) << again.err;
}

}  // namespace
