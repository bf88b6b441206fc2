// utiimprt killed between any two writes of an echo posting, in every format, tavro killed
// around it, its notice lost, and appends that hit a file size limit: the base must stay
// readable whole, hold the old messages with or without the new one, take the failed run's
// import file again without posting it twice, announce each committed message once, and take
// the next import as if nothing had happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/text/text_pieces.h"
#include "platform/file.h"
#include "tests/support/board.h"
#include "tests/support/needs.h"
#include "tests/support/scratch.h"

namespace {

using board::Stored;

using board::import;
using board::lines;
using board::message;
using board::retry;

// What the base holds, through our library and, for JAM, jamnntpd; that the format's own
// checker finds no fault; and that the tosser hears of the postings as the format's row of the
// table says: each of `announced` with its line in echomail.jam, the area's tag in the toss
// log once, or neither.
void expectboard(const board::Board& b, const std::vector<Stored>& want,
                 const std::vector<std::uint32_t>& announced) {
  std::vector<Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  EXPECT_EQ(want, got) << board::show(got);
  EXPECT_EQ(std::vector<std::string>{}, b.faults());
  switch (b.format().announcement) {
    case msgbase::Announcement::kEchomail:
      EXPECT_EQ(lines(b, announced), b.echomail());
      EXPECT_EQ("", e2e::slurp(b.base() + ".jnl"));
      break;
    case msgbase::Announcement::kTossLog:
      EXPECT_EQ(announced.empty() ? "" : "TEST.AREA\n", b.tosslog());
      EXPECT_FALSE(b.holds("echomail.jam"));
      break;
    case msgbase::Announcement::kNone:
      EXPECT_FALSE(b.holds("toss.log"));
      EXPECT_FALSE(b.holds("echomail.jam"));
      break;
  }
  board::expectnntp(b, want);
}

// The README's retry of the kept import file finds message 2 in the base, and the board
// holds messages 1 and 2, each with its line.
void expectretriedonce(const board::Board& b, const e2e::Scratch& work) {
  e2e::Run again = retry(b, work);
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
  expectboard(b, {message(b, 1, "first"), message(b, 2, "second")}, {1, 2});
}

// Where each format's fault points can end utiimprt in an echo posting, in order, and whether
// the killed run's message is in the base after the kill.
struct Point {
  const char* name;
  bool committed;
};
const std::map<std::string, std::vector<Point>> kPoints = {
    {"jam",
     {
         {"text", false},     // text written, header not
         {"header", false},   // header written, not yet flushed
         {"sync", false},     // text and header flushed, no index record
         {"index", true},     // committed, no echomail.jam line, counters not written
         {"marked", true},    // the note says where the line goes; the line is not written
         {"line", true},      // the line written, the note still there
         {"counters", true},  // index record and line flushed, counters written
         {"done", true},      // the note gone, before utiimprt returns
     }},
    {"squish",
     {{"squish-body", false},
      {"squish-frame", false},
      {"squish-index", false},
      {"squish-link", false},
      {"squish-sync", false},
      {"squish-header", true},
      {"squish-committed", true}}},
    {"msg",
     {{"msg-created", false},
      {"msg-text", false},
      {"msg-sync", false},
      {"msg-noted", false},
      {"msg-link", true}}},
    {"smb",
     {{"smb-sda", false},
      {"smb-sha", false},
      {"smb-header", false},
      {"smb-data", false},
      {"smb-hash", false},
      {"smb-index", false},
      {"smb-sync", false},
      {"smb-status", true}}},
};

// A board whose base is in each format of the table.
class EachFormat : public ::testing::TestWithParam<const msgbase::Format*> {};

// utiimprt killed at each point of an echo posting, then either the README's retry of its
// import file or an import of another message: every message lands once, the tosser hears of
// every committed one as its format has it told, whatever survived the kill, and the format's
// own checker finds the base sound.
TEST_P(EachFormat, KilledAtEachPointThenRetriedOrFollowed) {
  TAVRO_NEED(board::uncheckable(*GetParam()));
  ASSERT_EQ(1u, kPoints.count(GetParam()->name)) << "no fault points for " << GetParam()->name;
  enum class Next { kRetry, kAnother };
  for (const Point& point : kPoints.at(GetParam()->name)) {
    for (Next next : {Next::kRetry, Next::kAnother}) {
      SCOPED_TRACE(std::string(point.name) + (next == Next::kRetry ? ", retried" : ", another"));
      board::Board b(board::Board::Area::kEcho, GetParam());
      e2e::Scratch work;
      const std::uint32_t first = b.first();
      ASSERT_EQ(0, import(b, work, "first").status);
      ASSERT_EQ(0, import(b, work, "second").status);
      std::vector<Stored> want{message(b, first, "first"), message(b, first + 1, "second")};

      // Longer than the next one's subject, so that the next append cannot hide what this one
      // left.
      const std::string third = "third, longer than fourth";
      e2e::Run killed =
          import(b, work, third, "utiimprt_faults", {{"TAVRO_TEST_KILL_AT", point.name}});
      ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
      std::vector<Stored> got;
      ASSERT_TRUE(b.readlibrary(&got));
      if (point.committed) want.push_back(message(b, first + 2, third));
      EXPECT_EQ(want, got) << board::show(got);

      if (next == Next::kRetry) {
        e2e::Run again = retry(b, work);
        EXPECT_EQ(0, again.status) << again.err;
        if (point.committed) {
          EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number " +
                        std::to_string(first + 2) + "\n",
                    again.out);
        } else {
          EXPECT_EQ("utiimprt: TAVRO.MSG asked for number 1; the message got number " +
                        std::to_string(first + 2) + "\n",
                    again.out);
          want.push_back(message(b, first + 2, third));
        }
      }
      e2e::Run after = import(b, work, "fourth");
      EXPECT_EQ(0, after.status) << after.err;
      want.push_back(message(b, static_cast<std::uint32_t>(want.size() + first), "fourth"));
      std::vector<std::uint32_t> announced;
      for (const Stored& m : want) announced.push_back(m.number);
      expectboard(b, want, announced);
    }
  }
}

// The programs we ship have no fault points: the variable changes nothing, at any of the
// format's points.
TEST_P(EachFormat, ShippedUtiimprtHasNoFaultPoints) {
  TAVRO_NEED(board::uncheckable(*GetParam()));
  ASSERT_EQ(1u, kPoints.count(GetParam()->name)) << "no fault points for " << GetParam()->name;
  board::Board b(board::Board::Area::kLocal, GetParam());
  e2e::Scratch work;
  std::vector<Stored> want;
  for (const Point& point : kPoints.at(GetParam()->name)) {
    SCOPED_TRACE(point.name);
    const std::string subject = std::string("at ") + point.name;
    e2e::Run r = import(b, work, subject, "utiimprt", {{"TAVRO_TEST_KILL_AT", point.name}});
    EXPECT_EQ(0, r.status) << r.err;
    want.push_back(message(b, static_cast<std::uint32_t>(b.first() + want.size()), subject));
    std::vector<Stored> got;
    ASSERT_TRUE(b.readlibrary(&got));
    EXPECT_EQ(want, got) << board::show(got);
  }
}

// A file size limit stands in for a full disk (it holds for root too). The failed append
// is undone to the byte, whether a part of the write went in or none of it, and the next
// import goes in as if it had not happened.
TEST_P(EachFormat, ImportPastAFileSizeLimitLeavesTheBaseAsItWas) {
  TAVRO_NEED(board::uncheckable(*GetParam()));
  struct Limit {
    const char* where;
    std::size_t textsize;
    const char* file;   // the file whose size sets the limit; "" for none
    std::size_t slack;  // bytes the limit allows past that file's size
  };
  const std::map<std::string, std::vector<Limit>> kLimits = {
      {"jam",
       {{"text", 64 * 1024, ".jdt", 1000},
        {"header", 10, ".jhr", 20},
        {"no byte of the header", 10, ".jhr", 0},
        {"past 4096 bytes", 5000, "", 4096}}},
      {"squish",
       {{"64 KiB past 4096 bytes", 64 * 1024, "", 4096}, {"past 4096 bytes", 5000, "", 4096}}},
      {"msg",
       {{"64 KiB past 4096 bytes", 64 * 1024, "", 4096}, {"past 4096 bytes", 5000, "", 4096}}},
      {"smb", {{"past 4096 bytes", 5000, "", 4096}}},
  };
  ASSERT_EQ(1u, kLimits.count(GetParam()->name)) << "no limits for " << GetParam()->name;
  for (const Limit& row : kLimits.at(GetParam()->name)) {
    SCOPED_TRACE(row.where);
    board::Board b(board::Board::Area::kLocal, GetParam());
    e2e::Scratch work;
    ASSERT_EQ(0, import(b, work, "first").status);
    std::map<std::string, std::string> before = b.files();
    const std::string limit = std::to_string((*row.file ? before[row.file].size() : 0) + row.slack);

    work.write("TAVRO.MSG", board::importfile("big", std::string(row.textsize, 'x') + "\r\n"));
    e2e::Options o = b.options(work.dir());
    e2e::Run r = e2e::run("/usr/bin/prlimit",
                          {"--fsize=" + limit, e2e::bindir() + "/utiimprt", "0", "TAVRO.MSG"}, o);
    EXPECT_EQ(6, r.status);
    EXPECT_EQ(0u, r.err.find("utiimprt: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("File too large\n")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    std::map<std::string, std::string> after = b.files();
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(e2e::samebytes(bytes, after[name])) << name;
    EXPECT_EQ(before.size(), after.size());

    // What the failed run left in the record of postings does not pass for a posted message:
    // the retry, with room to write, posts it.
    e2e::Run again = retry(b, work);
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(std::string::npos, again.out.find("already")) << again.out;
    ASSERT_EQ(0, import(b, work, "second").status);
    std::vector<Stored> got;
    ASSERT_TRUE(b.readlibrary(&got));
    const Stored big{b.first() + 1, "Tester", "All", "big",
                     b.stored(std::string(row.textsize, 'x') + "\r")};
    EXPECT_EQ((std::vector<Stored>{message(b, b.first(), "first"), big,
                                   message(b, b.first() + 2, "second")}),
              got)
        << board::show(got);
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EachFormat, ::testing::ValuesIn(msgbase::formats()),
                         [](const ::testing::TestParamInfo<const msgbase::Format*>& i) {
                           return std::string(i.param->name);
                         });

// A first posting into the echo board, then a second whose run is killed at fault point
// `point`, its import file left in `work` for the retry.
void killedsecond(const board::Board& b, const e2e::Scratch& work, const char* point) {
  ASSERT_EQ(0, import(b, work, "first").status);
  ASSERT_EQ(128 + SIGKILL,
            import(b, work, "second", "utiimprt_faults", {{"TAVRO_TEST_KILL_AT", point}}).status);
}

// Another JAM program appends to the base between the kill and the retry, as a tosser that
// shares the base's lock does, knowing nothing of our note. The killed run's committed
// message still gets its one line from the retry, and the counters come out right.
TEST(Crash, AnotherWriterBetweenTheKillAndTheRetry) {
  for (const char* point : {"index", "counters"}) {
    SCOPED_TRACE(point);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_NO_FATAL_FAILURE(killedsecond(b, work, point));

    // The other program's append, through our library but around our note, which it does
    // not know: a message tossed in from the network, sent already.
    const std::string note = b.base() + ".jnl";
    std::string kept(4096, '\0');
    std::FILE* f = std::fopen(note.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    kept.resize(std::fread(kept.data(), 1, kept.size(), f));
    std::fclose(f);
    ASSERT_EQ(0, std::remove(note.c_str()));
    {
      jam::Base base;
      ASSERT_TRUE(base.open(b.base(), jam::Base::Access::kWrite).ok());
      ASSERT_TRUE(base.lock(1000).ok());
      jam::Message m;
      m.header.attribute = jam::kTypeEcho | jam::kSent;
      msgbase::TextPieces text({"From the network\r"});
      ASSERT_TRUE(base.append(&m, &text, nullptr).ok());
    }
    f = std::fopen(note.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kept.size(), std::fwrite(kept.data(), 1, kept.size(), f));
    std::fclose(f);

    e2e::Run again = retry(b, work);
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
    EXPECT_EQ(lines(b, {1, 2}), b.echomail());
    EXPECT_EQ("", e2e::slurp(note));
    // The other program counted on from the counters it found, which left the killed run's
    // message out where it was killed before them; the retry counts it in.
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
  }
}

// The sysop's repair between the kill and the retry finishes the killed run's counters, as any
// import would, and leaves its announcement to the retry, which gives it its one line.
TEST(Crash, RepairBetweenTheKillAndTheRetry) {
  for (const char* point : {"index", "counters"}) {
    SCOPED_TRACE(point);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_NO_FATAL_FAILURE(killedsecond(b, work, point));
    e2e::Run repaired =
        e2e::run(e2e::bindir() + "/utilist", {"--repair", "0"}, b.options(work.dir()));
    EXPECT_EQ(0, repaired.status) << repaired.err;
    EXPECT_EQ(b.base() + ": the counters are right, nothing needed repair\n", repaired.out);
    EXPECT_EQ(std::vector<std::string>{}, b.faults());
    // Killed at its counters, the run had written its line already.
    EXPECT_EQ(std::string(point) == "index" ? lines(b, {1}) : lines(b, {1, 2}), b.echomail());
    expectretriedonce(b, work);
  }
}

// The next run, finishing a killed run's message, is killed in turn while it announces it;
// the retry after that still leaves the one message with one line.
TEST(Crash, KilledAgainWhileFinishingAKilledRun) {
  struct Row {
    const char* first;   // where the first run is killed
    const char* second;  // where the retry that finishes it is killed
  };
  for (const Row& row : {Row{"index", "marked"}, Row{"index", "line"}, Row{"marked", "marked"},
                         Row{"marked", "line"}}) {
    SCOPED_TRACE(std::string(row.first) + " then " + row.second);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_NO_FATAL_FAILURE(killedsecond(b, work, row.first));
    e2e::Options o = b.options(work.dir());
    o.env["TAVRO_TEST_KILL_AT"] = row.second;
    ASSERT_EQ(128 + SIGKILL,
              e2e::run(e2e::bindir() + "/utiimprt_faults", {"0", "TAVRO.MSG"}, o).status);
    expectretriedonce(b, work);
  }
}

// Runs `program` on TAVRO.MSG in conference 0 under strace, which adds each flush it makes,
// with the path of the file flushed, to the file `syncs`. LeakSanitizer, in a sanitized
// build, cannot run under a tracer.
e2e::Run traced(const std::string& syncs, const std::string& program, e2e::Options o) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  return e2e::run("/usr/bin/strace",
                  {"-f", "-qq", "-y", "-e", "trace=fdatasync,fsync", "-e", "signal=none", "-A",
                   "-o", syncs, e2e::bindir() + "/" + program, "0", "TAVRO.MSG"},
                  o);
}

// A machine that fails right after the retry of a killed run has said the message is posted
// must keep the message and its echomail.jam line: the killed run or the retry has put both
// on disk, whichever wrote the line. strace shows which files the two runs flush.
TEST(Crash, KilledRunAndRetryPutTheMessageAndLineOnDisk) {
  TAVRO_NEED(e2e::run("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}, {}).status != 0
                 ? "strace cannot trace here: install Debian's strace"
                 : "");
  for (const char* point : {"index", "marked", "line"}) {
    SCOPED_TRACE(point);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work;
    ASSERT_EQ(0, import(b, work, "first").status);
    work.write("TAVRO.MSG", board::importfile("second", "second text\r\n"));
    e2e::Options o = b.options(work.dir());
    o.env["TAVRO_TEST_KILL_AT"] = point;
    e2e::Run killed = traced(work.path("syncs"), "utiimprt_faults", o);
    ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
    e2e::Run again = traced(work.path("syncs"), "utiimprt", b.options(work.dir()));
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
    const std::string syncs = work.read("syncs");
    for (const char* file : {"main.jdx", "echomail.jam"})
      EXPECT_NE(std::string::npos, syncs.find(std::string("/") + file + ">) = 0")) << file << "\n"
                                                                                   << syncs;
  }
}

// Another area's posting comes between the kill and the retry, its line in the same
// echomail.jam: the retry still gives the killed run's message exactly one line.
TEST(Crash, KilledAroundTheLineWhileAnotherAreaPosts) {
  struct Row {
    const char* point;
    bool linefirst;  // whether the killed run's line was written before the other area's
  };
  for (const Row& row : {Row{"marked", false}, Row{"line", true}}) {
    SCOPED_TRACE(row.point);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work, other;
    ASSERT_EQ(0, import(b, work, "first").status);
    ASSERT_EQ(
        128 + SIGKILL,
        import(b, work, "second", "utiimprt_faults", {{"TAVRO_TEST_KILL_AT", row.point}}).status);
    other.write("TAVRO.MSG", board::importfile("elsewhere", "elsewhere text\r\n"));
    ASSERT_EQ(
        0,
        e2e::run(e2e::bindir() + "/utiimprt", {"1", "TAVRO.MSG"}, b.options(other.dir())).status);
    e2e::Run again = retry(b, work);
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 2\n", again.out);
    const std::string mine = b.base() + " 2\n", theirs = b.base() + "-1 1\n";
    EXPECT_EQ(b.base() + " 1\n" + (row.linefirst ? mine + theirs : theirs + mine), b.echomail());
  }
}

// tavro alone gets SIGTERM while its utiimprt runs (a stand-in that ignores the signal and
// then runs the real one). Whatever tavro does with its child, the retry of the import file
// it kept posts nothing twice.
TEST(Crash, TavroTerminatedWhileItsImportRuns) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work;
  ASSERT_EQ(0, import(b, work, "first").status);
  work.write("msg.txt", "second text\n");
  work.write("UTIIMPRT",
             "#!/bin/sh\ntrap '' TERM\n: >importer.started\n/bin/sleep 0.3\nutiimprt \"$@\"\n"
             "echo $? >importer.done\n");
  ASSERT_EQ(0, chmod(work.path("UTIIMPRT").c_str(), 0755));
  e2e::Run r = e2e::run("/bin/sh",
                        {"-c",
                         "tavro /ID=0 /FILE=msg.txt /FROM=Tester /TO=All /SUB=second & t=$!\n"
                         "while [ ! -e importer.started ]; do /bin/sleep 0.01; done\n"
                         "kill -TERM $t\nwait $t\n"
                         "while [ ! -e importer.done ]; do /bin/sleep 0.01; done\n"},
                        b.options(work.dir()));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("0\n", work.read("importer.done"));
  if (work.exists("TAVRO.MSG"))
    expectretriedonce(b, work);
  else
    expectboard(b, {message(b, 1, "first"), message(b, 2, "second")}, {1, 2});
}

// utiimprt's notice of the number it gave comes after the commit. With standard output a
// pipe nobody reads, that write fails (or ends the process through SIGPIPE); the retry
// then finds the message in the base.
TEST(Crash, NoticeIntoABrokenPipe) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work;
  ASSERT_EQ(0, import(b, work, "first").status);
  work.write("TAVRO.MSG", board::importfile("second", "second text\r\n"));
  // The FIFO is opened for reading and writing, then for writing, and the reading end is
  // closed: utiimprt's standard output has no reader from the start.
  e2e::Run r = e2e::run("/bin/sh",
                        {"-c",
                         "/usr/bin/mkfifo pipe && exec 4<>pipe 5>pipe 4<&- && "
                         "exec utiimprt 0 TAVRO.MSG >&5 5>&-"},
                        b.options(work.dir()));
  // Whether that run ends by the signal or reports the failed write is not this test's
  // question; the message was committed before the notice either way.
  std::vector<Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  ASSERT_EQ(2u, got.size()) << r.status << " " << r.err;
  expectretriedonce(b, work);
}

// Import files that look alike to a digest of their bytes, but are not a retry: each one is
// a posting of its own.
TEST(Crash, LookalikeImportFilesArePostedEach) {
  struct Row {
    const char* name;
    bool otherdir;  // the second file is written in a directory of its own
  };
  for (const Row& row : {Row{"byte-identical files in two directories", true},
                         Row{"one file rewritten in place, its time put back", false}}) {
    SCOPED_TRACE(row.name);
    board::Board b(board::Board::Area::kEcho);
    e2e::Scratch work, other;
    ASSERT_EQ(0, import(b, work, "same").status);
    e2e::Run second;
    if (row.otherdir) {
      second = import(b, other, "same");
    } else {
      struct stat st;
      ASSERT_EQ(0, stat(work.path("TAVRO.MSG").c_str(), &st));
      work.write("TAVRO.MSG", board::importfile("SAME", "SAME text\r\n"));
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(0, utimensat(AT_FDCWD, work.path("TAVRO.MSG").c_str(), times, 0));
      second = retry(b, work);
    }
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG asked for number 1; the message got number 2\n", second.out);
    std::vector<Stored> want{message(b, 1, "same"), message(b, 2, row.otherdir ? "same" : "SAME")};
    expectboard(b, want, {1, 2});
  }
}

// A file system that counts whole seconds and gives a new file the inode just freed can hand
// a byte-identical import file in another directory the identity, inode and time stamp, of
// one posted a moment before and deleted since. It is still a posting of its own. Moving the
// posted file to the other directory makes that case on any file system.
TEST(Crash, LookalikeInAnotherDirectoryWithTheSameInodeAndTime) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch work, other;
  ASSERT_EQ(0, import(b, work, "same").status);
  ASSERT_EQ(0, std::rename(work.path("TAVRO.MSG").c_str(), other.path("TAVRO.MSG").c_str()));
  e2e::Run r = retry(b, other);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG asked for number 1; the message got number 2\n", r.out);
  expectboard(b, {message(b, 1, "same"), message(b, 2, "same")}, {1, 2});
}

// A file system whose files have no birth time, mounted from an image for the test's life:
// ext4 with inodes too small to keep one. `why` tells why there is none.
class NoBirthTimes {
 public:
  explicit NoBirthTimes(const e2e::Scratch& holder) : dir_(holder.path("fs")) {
    if (!e2e::asroot()) {
      why_ = "mounting a file system needs root";
      return;
    }
    const std::string image = holder.path("fs.img");
    if (::mkdir(dir_.c_str(), 0755) != 0 ||
        e2e::run("/usr/sbin/mkfs.ext4", {"-q", "-F", "-I", "128", image, "8M"}, {}).status != 0) {
      why_ = "mkfs.ext4 cannot make an ext4 image";
      return;
    }
    mounted_ = e2e::run("/usr/bin/mount", {"-o", "loop", image, dir_}, {}).status == 0;
    if (!mounted_) why_ = "this host mounts no loop device";
  }
  ~NoBirthTimes() {
    if (mounted_) (void)e2e::run("/usr/bin/umount", {dir_}, {});
  }
  const std::string& dir() const { return dir_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

// On a file system without birth times, an import file that tavro set aside under another
// name, a second or more after its posting, is still the same import file to the retry.
TEST(Crash, SetAsideFileWithoutABirthTimeIsTheSameImportFile) {
  board::Board b(board::Board::Area::kEcho);
  e2e::Scratch holder;
  NoBirthTimes fs(holder);
  if (!fs.why().empty()) GTEST_SKIP() << fs.why();
  e2e::Scratch work(fs.dir());
  ASSERT_EQ(0, import(b, work, "kept").status);
  struct statx sx {};
  ASSERT_EQ(0, statx(AT_FDCWD, work.path("TAVRO.MSG").c_str(), 0, STATX_BTIME, &sx));
  ASSERT_EQ(0u, sx.stx_mask & STATX_BTIME);
  // The set-aside comes later than the posting by more than the file system's whole second.
  ASSERT_EQ(0, e2e::run("/bin/sleep", {"1.1"}, {}).status);
  ASSERT_EQ(0, std::rename(work.path("TAVRO.MSG").c_str(), work.path("TAVRO1.MSG").c_str()));
  e2e::Run r = e2e::run(e2e::bindir() + "/utiimprt", {"0", "TAVRO1.MSG"}, b.options(work.dir()));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: TAVRO1.MSG is in the base already, as number 1\n", r.out);
  expectboard(b, {message(b, 1, "kept")}, {1});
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
