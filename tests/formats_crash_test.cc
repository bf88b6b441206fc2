// Squish bases and *.MSG areas left half written, and written by several processes at once:
// every message that was committed reads back whole, the next append puts the base right, and
// numbers run without gaps. Appends killed at each step are in every format's table, in
// crash_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/import_record.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text/text_pieces.h"
#include "platform/directory.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/needs.h"
#include "tests/support/scratch.h"
#include "tests/support/squish_check.h"
#include "tests/support/utiimprt_run.h"

namespace {

e2e::Run append(const std::string& format, const std::string& path, const std::string& subject) {
  return e2e::run(e2e::bindir() + "/format_append_faults", {format, path, subject}, {});
}

// The subjects of every message in the base, read through the library, in number order;
// a message that does not read whole shows as its error.
// `trailer` is what follows each text: the tearline and origin line of an echo area.
std::vector<std::string> squishsubjects(const std::string& path, const std::string& trailer = "") {
  squish::Base b;
  platform::Status s = b.open(path, squish::Base::Access::kRead);
  if (!s.ok()) return {s.message()};
  std::vector<std::string> out;
  for (std::uint32_t n = 1; n <= b.highest(); ++n) {
    squish::Message m;
    s = b.readmessage(n, &m);
    out.push_back(!s.ok()                                       ? s.message()
                  : m.text == m.xmsg.subj + " text\r" + trailer ? m.xmsg.subj
                                                                : "wrong text: " + m.text);
  }
  return out;
}

std::vector<std::string> msgsubjects(const std::string& dir, const std::string& trailer = "") {
  msgdir::Area a;
  platform::Status s = a.open(dir, msgdir::Area::Access::kRead);
  if (!s.ok()) return {s.message()};
  std::vector<std::string> out;
  for (std::uint32_t n = 2; n <= a.highest(); ++n) {
    msgdir::Message m;
    s = a.readmessage(n, &m);
    out.push_back(!s.ok()                                            ? s.message()
                  : m.text == m.header.subject + " text\r" + trailer ? m.header.subject
                                                                     : "wrong text: " + m.text);
  }
  return out;
}

// The subjects of the base at `path` in `format`, "squish" or "msg", as above.
std::vector<std::string> subjects(const std::string& format, const std::string& path,
                                  const std::string& trailer = "") {
  return format == "squish" ? squishsubjects(path, trailer) : msgsubjects(path, trailer);
}

// A power loss that kept the previous frame's link to a new message but not the base header
// that counted it, as an append that made the link before the header was on disk could leave:
// the next append takes the link back and goes on.
TEST(FormatsCrash, SquishLinkWithoutItsHeaderHeals) {
  e2e::Scratch dir;
  const std::string base = dir.path("area");
  ASSERT_EQ(0, append("squish", base, "first").status);
  std::string sqd = dir.read("area.sqd");
  const std::string header = sqd.substr(0, 256);
  ASSERT_EQ(0, append("squish", base, "lost").status);
  sqd = dir.read("area.sqd");
  dir.write("area.sqd", header + sqd.substr(256));

  e2e::Run next = append("squish", base, "second");
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ("2\n", next.out);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), squishsubjects(base));
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base));
}

// Writers appending at once, each run opening, locking and appending on its own.
TEST(FormatsConcurrency, WritersAtOnceGetNumbersWithoutGaps) {
  constexpr int kWriters = 8, kEach = 6;
  for (const std::string format : {"squish", "msg"}) {
    SCOPED_TRACE(format);
    e2e::Scratch dir;
    const std::string path = format == "squish" ? dir.path("area") : dir.dir();
    std::vector<e2e::Run> runs(kWriters);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([&, w] {
        while (!go) std::this_thread::yield();
        runs[w] =
            e2e::run(e2e::bindir() + "/format_append",
                     {format, path, "writer " + std::to_string(w), std::to_string(kEach)}, {});
      });
    go = true;
    for (std::thread& t : threads) t.join();

    std::set<std::string> numbers, wantnumbers, subjects, wantsubjects;
    const int first = format == "squish" ? 1 : 2;
    for (int w = 0; w < kWriters; ++w) {
      EXPECT_EQ(0, runs[w].status) << runs[w].err;
      for (std::size_t at = 0, end; (end = runs[w].out.find('\n', at)) != std::string::npos;
           at = end + 1)
        numbers.insert(runs[w].out.substr(at, end - at));
      for (int i = 1; i <= kEach; ++i)
        wantsubjects.insert("writer " + std::to_string(w) + " " + std::to_string(i));
    }
    for (int n = first; n < first + kWriters * kEach; ++n) wantnumbers.insert(std::to_string(n));
    EXPECT_EQ(wantnumbers, numbers);
    const std::vector<std::string> got =
        format == "squish" ? squishsubjects(path) : msgsubjects(path);
    subjects.insert(got.begin(), got.end());
    EXPECT_EQ(std::size_t{kWriters * kEach}, got.size());
    EXPECT_EQ(wantsubjects, subjects);
    if (format == "squish")
      EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(path));
    else
      EXPECT_EQ(std::size_t{kWriters * kEach + 1}, dir.list().size());
  }
}

// How the copy of utiimprt with fault points runs in the scratch directory when, at fault
// point `at`, it runs `program` (its arguments after tabs) and waits for it.
e2e::Options runningat(const e2e::Scratch& dir, const std::string& at, const std::string& program) {
  e2e::Options o;
  o.cwd = dir.dir();
  o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
  o.env["HOME"] = dir.path("home");
  o.env["TAVRO_TEST_RUN_AT"] = at;
  o.env["TAVRO_TEST_RUN"] = program;
  return o;
}

// Another writer's recovery runs each time an append has just made its temporary file, before
// that file has its lock: it must tell the live append's file from a dead one's and leave it,
// and its own message goes in beside it.
TEST(FormatsConcurrency, RecoveryLeavesTheFileOfAnAppendThatIsMakingIt) {
  e2e::Scratch dir;
  ASSERT_EQ(0, append("msg", dir.dir(), "first").status);
  e2e::Options o;
  o.env["TAVRO_TEST_RUN_AT"] = "msg-created";
  o.env["TAVRO_TEST_RUN"] = e2e::bindir() + "/format_append\tmsg\t" + dir.dir() + "\tbeside";
  e2e::Run r = e2e::run(e2e::bindir() + "/format_append_faults", {"msg", dir.dir(), "mine"}, o);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // The other writer's number comes first: it runs, and ends, inside this one's append.
  EXPECT_EQ("3\n4\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"first", "beside", "mine"}), msgsubjects(dir.dir()));
  EXPECT_EQ((std::vector<std::string>{msgdir::kNotesName, "2.msg", "3.msg", "4.msg"}), dir.list());
}

// Posters at once, each from its own directory, into one echo area: each message once, under
// numbers without gaps, the area's tag logged once, and a Squish base sound by the strict check.
TEST(FormatsConcurrency, UtiimprtRunsAtOnce) {
  constexpr int kPosters = 12;
  for (const std::string format : {"squish", "msg"}) {
    SCOPED_TRACE(format);
    e2e::Scratch dir;
    const bool squish = format == "squish";
    const std::string base = squish ? dir.path("area/base") : dir.path("area");
    ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
    dir.write("msgbase.conf",
              "address 2:250/1\norigin Board\nechotoss toss.log\n"
              "conference 1 echo FIDO.TEST " +
                  format + " " + base + "\n");
    std::vector<std::string> want;
    for (int i = 0; i < kPosters; ++i) {
      const std::string poster = "poster " + std::to_string(i);
      ASSERT_TRUE(platform::makedirectories(dir.path(poster)).ok());
      e2e::writeimport(dir, poster, poster + "/TAVRO.MSG");
      want.push_back(poster);
    }
    std::vector<e2e::Run> runs(kPosters);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPosters; ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        runs[i] = e2e::runimport(dir, "", dir.path(want[i]));
      });
    go = true;
    for (std::thread& t : threads) t.join();
    for (const e2e::Run& r : runs) EXPECT_EQ(0, r.status) << r.err;
    const std::string trailer = "--- utiimprt " MSGBASE_VERSION "\r * Origin: Board (2:250/1)\r";
    std::vector<std::string> got = subjects(format, base, trailer);
    // The subjects come in number order, and a gap would show as an unreadable message.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    EXPECT_EQ("FIDO.TEST\n", dir.read("toss.log"));
    if (squish) {
      EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base));
    }
  }
}

// A tosser that takes the toss log while the text is being written, after the first tag and
// before the commit: it finds nothing new then, so the posting writes the tag again once its
// message is in the base, and the message is not stranded.
TEST(FormatsCrash, TossLogTakenDuringTheAppendIsWrittenAgain) {
  for (const char* format : {"squish", "msg"}) {
    SCOPED_TRACE(format);
    e2e::Scratch dir;
    const bool squish = format == std::string("squish");
    const std::string base = squish ? dir.path("area/base") : dir.path("area");
    ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
    dir.write("msgbase.conf",
              "address 2:250/1\norigin Board\nechotoss toss.log\n"
              "conference 1 echo FIDO.TEST " +
                  std::string(format) + " " + base + "\n");
    e2e::writeimport(dir, "taken");
    const e2e::Options o =
        runningat(dir, squish ? "squish-body" : "msg-text", "/bin/rm\t" + dir.path("toss.log"));
    e2e::Run r = e2e::run(e2e::bindir() + "/utiimprt_faults", {"1", "TAVRO.MSG"}, o);
    EXPECT_EQ(0, r.status) << r.err;
    const std::string trailer = "--- utiimprt " MSGBASE_VERSION "\r * Origin: Board (2:250/1)\r";
    EXPECT_EQ(std::vector<std::string>{"taken"}, subjects(format, base, trailer));
    EXPECT_TRUE(platform::pathexists(dir.path("toss.log")));
    if (platform::pathexists(dir.path("toss.log"))) {
      EXPECT_EQ("FIDO.TEST\n", dir.read("toss.log"));
    }
  }
}

// A tosser that creates N.msg by truncating the file of that name, as CrashMail does, writes
// its message over ours just after ours got its name: utiimprt says the message is lost, which
// number the other program took and why, tags nothing after it, and leaves the other message
// alone; the retry posts ours under the next number.
TEST(FormatsCrash, TosserWritingOverANamedMessageIsReported) {
  e2e::Scratch dir;
  ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
  ASSERT_TRUE(platform::makedirectories(dir.path("theirs")).ok());
  ASSERT_EQ(0, append("msg", dir.path("theirs"), "theirs").status);
  const std::string theirs = dir.read("theirs/2.msg");
  dir.write("msgbase.conf",
            "address 2:250/1\norigin Board\nechotoss toss.log\n"
            "conference 1 echo FIDO.TEST msg " +
                dir.path("area") + "\n");
  e2e::writeimport(dir, "ours");
  // ">" truncates.
  const e2e::Options o =
      runningat(dir, "msg-link", "/bin/sh\t-c\tcat theirs/2.msg >area/2.msg && rm toss.log");
  e2e::Run r = e2e::run(e2e::bindir() + "/utiimprt_faults", {"1", "TAVRO.MSG"}, o);
  EXPECT_EQ(6, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("utiimprt: " + dir.path("area/2.msg") +
                ": another program wrote this file after the message got its name, and the "
                "message is lost; a *.MSG area must not be tossed into while postings run\n",
            r.err);
  EXPECT_EQ(theirs, dir.read("area/2.msg"));
  EXPECT_FALSE(dir.exists("toss.log"));
  std::vector<std::string> left;
  ASSERT_TRUE(platform::listdirectory(dir.path("area"), &left).ok());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{msgdir::kNotesName, ".msgposted", "2.msg"}), left);

  e2e::Run retry = e2e::runimport(dir);
  EXPECT_EQ(0, retry.status) << retry.err;
  const std::string trailer = "--- utiimprt " MSGBASE_VERSION "\r * Origin: Board (2:250/1)\r";
  EXPECT_EQ((std::vector<std::string>{"wrong text: theirs text\r", "ours"}),
            msgsubjects(dir.path("area"), trailer));
  EXPECT_EQ("FIDO.TEST\n", dir.read("toss.log"));
}

// Posts "waited" into conference 1 while this process holds the lock of `lockfile`: the
// posting signals from its fault point just before it waits, with the base's files open, and
// `meanwhile` then runs before the lock is let go.
e2e::Run postwhilelocked(const e2e::Scratch& dir, const std::string& lockfile,
                         const std::function<void()>& meanwhile) {
  platform::File holder;
  EXPECT_TRUE(holder.open(lockfile, platform::File::Mode::kReadWrite).ok());
  EXPECT_TRUE(holder.lockfirstbyte(0).ok());
  e2e::writeimport(dir, "waited");
  const e2e::Options o = runningat(dir, "locking", "/usr/bin/touch\t" + dir.path("waiting"));
  e2e::Run r;
  std::thread posting(
      [&] { r = e2e::run(e2e::bindir() + "/utiimprt_faults", {"1", "TAVRO.MSG"}, o); });
  for (int i = 0; i < 2000 && !dir.exists("waiting"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(dir.exists("waiting"));
  meanwhile();
  holder.unlockfirstbyte();
  posting.join();
  return r;
}

// A packer writes the base anew beside it and renames the new files over the old ones once it
// has let go of its lock; a posting that waited for that lock must put its message into the
// new files. The posting signals from its fault point just before it waits, with the base's
// files open; the renames then come while this process still holds the lock of the old .jhr
// or .sqd, so the posting can only find the lock free on files that have lost their names.
// Husky's sqpack does the same, but it lets go before its renames, and nothing orders a
// posting's wait against its steps; this hand-made packer is the test that can be repeated.
TEST(FormatsConcurrency, PostingThatWaitedForAPackerGoesIntoTheFilesThatReplacedTheBase) {
  struct Case {
    const char* format;
    std::vector<std::string> exts;  // the lock's file first
  };
  for (const Case& c : {Case{"jam", {".jhr", ".jdt", ".jdx"}}, Case{"squish", {".sqd", ".sqi"}}}) {
    SCOPED_TRACE(c.format);
    e2e::Scratch dir;
    ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
    dir.write("msgbase.conf", "address 2:250/1\norigin Board\nlockwait 10\nconference 1 local " +
                                  std::string(c.format) + " " + dir.path("area/base") + "\n");
    e2e::writeimport(dir, "before");
    ASSERT_EQ(0, e2e::runimport(dir).status);
    for (const std::string& ext : c.exts)
      dir.write("area/new" + ext, dir.read("area/base" + ext));

    const e2e::Run r = postwhilelocked(dir, dir.path("area/base" + c.exts[0]), [&] {
      for (const std::string& ext : c.exts)
        EXPECT_TRUE(
            platform::replacefile(dir.path("area/new" + ext), dir.path("area/base" + ext)).ok());
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);

    e2e::Options list;
    list.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    e2e::Run listed = e2e::run(e2e::bindir() + "/utilist", {"1"}, list);
    EXPECT_EQ(0, listed.status) << listed.err;
    EXPECT_EQ(2, std::count(listed.out.begin(), listed.out.end(), '\n')) << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("before")) << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("waited")) << listed.out;
    e2e::Run check = e2e::run(e2e::bindir() + "/utilist", {"-c", "1"}, list);
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_EQ("", check.err);
  }
}

// Where the files that took the old ones' names while a posting waited cannot be opened as a
// base (one gone for good, or a header cut short, as a restore from a bad backup leaves them),
// the posting ends as an import that opened the base so ends: the base is refused (status 4),
// not taken for one another program held locked, and nothing is written.
TEST(FormatsConcurrency, PostingThatWaitedForTheLockRefusesABaseThatCannotBeOpenedAgain) {
  struct Case {
    const char* format;
    const char* lockext;  // the file whose first byte is the base's lock
    const char* ext;      // the file taken away or cut short
    bool removed;
  };
  for (const Case& c : {Case{"jam", ".jhr", ".jdt", true}, Case{"jam", ".jhr", ".jhr", false},
                        Case{"squish", ".sqd", ".sqi", true},
                        Case{"squish", ".sqd", ".sqd", false}}) {
    SCOPED_TRACE(std::string(c.format) + c.ext + (c.removed ? " removed" : " cut short"));
    e2e::Scratch dir;
    ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
    dir.write("msgbase.conf", "address 2:250/1\norigin Board\nlockwait 2\nconference 1 local " +
                                  std::string(c.format) + " " + dir.path("area/base") + "\n");
    e2e::writeimport(dir, "before");
    ASSERT_EQ(0, e2e::runimport(dir).status);
    dir.write("area/new", "short");

    const std::string gone = dir.path(std::string("area/base") + c.ext);
    const e2e::Run r = postwhilelocked(dir, dir.path(std::string("area/base") + c.lockext), [&] {
      EXPECT_TRUE(c.removed ? platform::removefile(gone).ok()
                            : platform::replacefile(dir.path("area/new"), gone).ok());
    });

    e2e::Run fresh = e2e::runimport(dir);
    EXPECT_EQ(4, fresh.status) << fresh.err;
    EXPECT_EQ(fresh.status, r.status) << r.err;
    EXPECT_EQ(fresh.err, r.err);
    EXPECT_EQ(std::string::npos, r.err.find("locked")) << r.err;
  }
}

// An import into another area whose pass over the unsent list comes while a JAM posting has
// listed its message and not yet written its echomail.jam line: that pass leaves the message
// to the posting, and echomail.jam names each message once.
TEST(FormatsConcurrency, PassOverTheUnsentListLeavesAMessageBeingAnnounced) {
  e2e::Scratch dir;
  ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
  dir.write("msgbase.conf",
            "address 2:250/1\norigin Board\nechomail " + dir.path("echomail.jam") +
                "\nconference 1 echo FIDO.TEST jam " + dir.path("area/fido") +
                "\nconference 2 echo ZEFTON.CHAT jam " + dir.path("area/chat") + "\n");
  e2e::writeimport(dir, "fido");
  // The other import is another run's, in a directory of its own.
  ASSERT_TRUE(platform::makedirectories(dir.path("other")).ok());
  e2e::writeimport(dir, "chat", "other/OTHER.MSG");
  const e2e::Options o = runningat(
      dir, "listed", "/bin/sh\t-c\tcd other && exec " + e2e::bindir() + "/utiimprt 2 OTHER.MSG");
  e2e::Run r = e2e::run(e2e::bindir() + "/utiimprt_faults", {"1", "TAVRO.MSG"}, o);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out + r.err);
  EXPECT_EQ(dir.path("area/chat") + " 1\n" + dir.path("area/fido") + " 1\n",
            dir.read("echomail.jam"));
}

// Two runs of one import file at once, as the README's retry beside the run it retries, which a
// killed tavro left running: whatever the format, the area's or base's lock lets only one of
// them post it, and the other finds it in.
TEST(FormatsConcurrency, RetryBesideTheRunItRetriesPostsOnce) {
  constexpr int kPairs = 10;
  for (const std::string format : {"squish", "msg"}) {
    SCOPED_TRACE(format);
    for (int pair = 0; pair < kPairs; ++pair) {
      e2e::Scratch dir;
      const std::string base = format == "squish" ? dir.path("area/base") : dir.path("area");
      ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
      dir.write("msgbase.conf",
                "address 2:250/1\norigin Board\nconference 1 local " + format + " " + base + "\n");
      e2e::writeimport(dir, "once");
      e2e::Run runs[2];
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (e2e::Run& r : runs)
        threads.emplace_back([&] {
          while (!go) std::this_thread::yield();
          r = e2e::runimport(dir);
        });
      go = true;
      for (std::thread& t : threads) t.join();
      for (const e2e::Run& r : runs) EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(std::vector<std::string>{"once"}, subjects(format, base));
      const std::string found = format == "squish" ? "1" : "2";
      EXPECT_EQ(
          1, (runs[0].out.find("in the base already, as number " + found) != std::string::npos) +
                 (runs[1].out.find("in the base already, as number " + found) != std::string::npos))
          << runs[0].out << runs[1].out;
    }
  }
}

// A retry by hand while the import it retries still runs, orphaned by a killed tavro and
// holding the import file's directory, here held up there before it looks at the base: the
// retry waits for the directory and then finds the message in. Where the directory stays busy
// for the whole lock wait, the retry gives up as tavro does on a busy directory, and posts
// nothing.
TEST(FormatsConcurrency, RetryWaitsForTheDirectoryOfTheImportItRetries) {
  for (const std::string format : {"squish", "msg"}) {
    for (bool busy : {false, true}) {
      SCOPED_TRACE(format + (busy ? ", busy" : ""));
      e2e::Scratch dir;
      const std::string base = format == "squish" ? dir.path("area/base") : dir.path("area");
      ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
      dir.write("msgbase.conf", std::string("address 2:250/1\norigin Board\n") +
                                    (busy ? "lockwait 1\n" : "") + "conference 1 local " +
                                    format + " " + base + "\n");
      e2e::writeimport(dir, "once");
      // Busy, the retry runs while the orphan waits for it; else beside it, once the orphan
      // has the directory, which it then keeps a moment longer.
      const e2e::Options o = runningat(
          dir, "directory",
          "/bin/sh\t-c\t" + (busy ? e2e::bindir() + "/utiimprt 1 TAVRO.MSG; echo $? >status"
                                  : std::string("touch held; sleep 1")));
      e2e::Run orphan, retry;
      std::thread running(
          [&] { orphan = e2e::run(e2e::bindir() + "/utiimprt_faults", {"1", "TAVRO.MSG"}, o); });
      if (!busy) {
        for (int i = 0; i < 3000 && !platform::pathexists(dir.path("held")); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        retry = e2e::runimport(dir);
      }
      running.join();
      EXPECT_EQ(0, orphan.status) << orphan.err;
      EXPECT_EQ(std::vector<std::string>{"once"}, subjects(format, base));
      // A *.MSG area keeps 1.msg for the tosser's high-water mark.
      const std::string number = format == "squish" ? "1" : "2";
      const std::string posted =
          format == "squish" ? ""
                             : "utiimprt: TAVRO.MSG asked for number 1; the message got number 2\n";
      if (busy) {
        EXPECT_EQ(posted, orphan.out);
        EXPECT_EQ("utiimprt: .: another run holds this directory\n", orphan.err);
        EXPECT_EQ("5\n", dir.read("status"));
        continue;
      }
      EXPECT_EQ(posted, orphan.out + orphan.err);
      EXPECT_EQ(0, retry.status) << retry.err;
      EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number " + number + "\n",
                retry.out);
      EXPECT_EQ("", retry.err);
    }
  }
}

// Two imports that a script starts with TAVRO_DIRECTORY_LOCK set by hand to a descriptor of the
// directory that both inherit, and that holds no lock: a lock taken through that descriptor
// would be the lock of both, so the second must still wait for the first and, as the first
// keeps the directory for the whole lock wait, give up and post nothing. The variable names a
// lock already held, or the descriptor is of no use.
TEST(FormatsConcurrency, ADescriptorSharedByHandDoesNotLetTwoImportsRunAtOnce) {
  e2e::Scratch dir;
  ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
  dir.write("msgbase.conf", "address 2:250/1\norigin Board\nlockwait 1\nconference 1 local msg " +
                                dir.path("area") + "\n");
  e2e::writeimport(dir, "once");
  const e2e::Options o =
      runningat(dir, "directory",
                "/bin/sh\t-c\t" + e2e::bindir() + "/utiimprt 1 TAVRO.MSG >second 2>&1; echo $? >status");
  const e2e::Run first =
      e2e::run("/bin/sh",
               {"-c", "exec 9<.; TAVRO_DIRECTORY_LOCK=9 exec " + e2e::bindir() +
                          "/utiimprt_faults 1 TAVRO.MSG"},
               o);
  EXPECT_EQ(0, first.status) << first.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG asked for number 1; the message got number 2\n", first.out);
  EXPECT_EQ("5\n", dir.read("status"));
  EXPECT_EQ("utiimprt: .: another run holds this directory\n", dir.read("second"));
  EXPECT_EQ(std::vector<std::string>{"once"}, subjects("msg", dir.path("area")));
}

// A retry after 10,000 other postings into the base finds its message. The others are appended
// through the library, each with the two lines in the base's record that a posting leaves,
// into a base on a tmpfs, where an append waits for no disk.
TEST(FormatsRetry, RecognisedAfterTenThousandOtherPostings) {
  TAVRO_NEED(platform::pathexists("/dev/shm/.") ? ""
                                                : "needs a tmpfs at /dev/shm, where 10,000 "
                                                  "appends wait for no disk");
  constexpr int kOthers = 10000;
  struct Row {
    const char* format;
    const char* committed;  // the fault point just after the commit
  };
  for (const Row& row :
       {Row{"jam", "done"}, Row{"squish", "squish-committed"}, Row{"msg", "msg-link"}}) {
    SCOPED_TRACE(row.format);
    e2e::Scratch dir("/dev/shm");
    const msgbase::Format* f = msgbase::findformat(row.format);
    ASSERT_NE(nullptr, f);
    const std::string path = dir.path(f->directory ? "area" : "base");
    if (f->directory) {
      ASSERT_TRUE(platform::makedirectories(path).ok());
    }
    dir.write("msgbase.conf", std::string("conference 1 local ") + row.format + " " + path + "\n");
    e2e::writeimport(dir, "ours");
    e2e::Run killed = e2e::runimport(dir, row.committed);
    ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
    // In a *.MSG area, 1.msg is the tossers'.
    const std::uint32_t ours = f->directory ? 2 : 1;

    std::unique_ptr<msgbase::ConferenceBase> base = f->make();
    ASSERT_TRUE(base->open(path, msgbase::Access::kWrite).ok());
    ASSERT_TRUE(base->lock(1000).ok());
    msgbase::ImportRecord record;
    ASSERT_TRUE(record.open(base->recordpath()).ok());
    for (int i = 1; i <= kOthers; ++i) {
      msgbase::Message m;
      m.from = "Other";
      m.to = "All";
      m.subject = "other " + std::to_string(i);
      m.written = {2026, 12, 25, 12, 0, 0};
      msgbase::TextPieces text("other text\r", 64);
      msgbase::Posting p;
      p.file = static_cast<std::uint64_t>(i);
      p.number = ours + static_cast<std::uint32_t>(i);
      p.at = std::time(nullptr);
      ASSERT_TRUE(record.add(p).ok());
      std::uint32_t number = 0;
      // Each append starts from the base as it reads, as each run of utiimprt does.
      ASSERT_TRUE(base->recover().ok());
      ASSERT_TRUE(base->append(&m, &text, msgbase::Hooks(), &number).ok()) << i;
      ASSERT_EQ(p.number, number);
      p.committed = true;
      ASSERT_TRUE(record.add(p).ok());
    }
    base.reset();

    e2e::Run retry = e2e::runimport(dir);
    EXPECT_EQ(0, retry.status) << retry.err;
    EXPECT_EQ(
        "utiimprt: TAVRO.MSG is in the base already, as number " + std::to_string(ours) + "\n",
        retry.out);
    base = f->make();
    ASSERT_TRUE(base->open(path, msgbase::Access::kRead).ok());
    EXPECT_EQ(ours + kOthers, base->highest());
  }
}

// A posting cut short before its commit, whose number another message took before the retry:
// taken by a later posting of ours, the record tells that this one never got it, and the
// retry posts it as any retry does; taken by another program, nothing tells whether it was
// posted and taken out since, and the retry says what it assumes as it posts.
TEST(FormatsRetry, NumberTakenMeanwhileIsToldApart) {
  struct Row {
    const char* format;
    const char* before;  // a fault point before the commit
  };
  for (const Row& row :
       {Row{"jam", "header"}, Row{"squish", "squish-index"}, Row{"msg", "msg-sync"}}) {
    for (bool ours : {true, false}) {
      SCOPED_TRACE(std::string(row.format) + (ours ? ", taken by ours" : ", taken by another"));
      e2e::Scratch dir, other;
      const msgbase::Format* f = msgbase::findformat(row.format);
      ASSERT_NE(nullptr, f);
      const std::string path = dir.path(f->directory ? "area" : "base");
      if (f->directory) {
        ASSERT_TRUE(platform::makedirectories(path).ok());
      }
      dir.write("msgbase.conf",
                std::string("conference 1 local ") + row.format + " " + path + "\n");
      e2e::writeimport(dir, "cut short");
      e2e::Run killed = e2e::runimport(dir, row.before);
      ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
      const std::uint32_t first = f->directory ? 2 : 1;
      if (ours) {
        e2e::writeimport(other, "next");
        e2e::Run next = e2e::runimport(dir, "", other.dir());
        ASSERT_EQ(0, next.status) << next.err;
      } else {
        std::unique_ptr<msgbase::ConferenceBase> base = f->make();
        ASSERT_TRUE(base->open(path, msgbase::Access::kWrite).ok());
        ASSERT_TRUE(base->lock(1000).ok());
        ASSERT_TRUE(base->recover().ok());
        msgbase::Message m;
        m.from = "Tosser";
        m.to = "All";
        m.subject = "next";
        m.written = {2026, 12, 25, 12, 0, 0};
        msgbase::TextPieces text("next text\r", 64);
        std::uint32_t number = 0;
        ASSERT_TRUE(base->append(&m, &text, msgbase::Hooks(), &number).ok());
        ASSERT_EQ(first, number);
      }
      e2e::Run retry = e2e::runimport(dir);
      EXPECT_EQ(0, retry.status) << retry.err;
      const std::string told = "utiimprt: TAVRO.MSG was being posted as number " +
                               std::to_string(first) +
                               " when its run ended, and the base has no such message now; "
                               "nothing tells whether it was posted and taken out since, so it "
                               "is taken as not posted, and posted\n";
      EXPECT_EQ(ours ? std::string::npos : 0, retry.out.find(told)) << retry.out;
      EXPECT_EQ(std::string::npos, retry.out.find("already")) << retry.out;
      std::unique_ptr<msgbase::ConferenceBase> base = f->make();
      ASSERT_TRUE(base->open(path, msgbase::Access::kRead).ok());
      EXPECT_EQ(first + 1, base->highest());
    }
  }
}

}  // namespace
