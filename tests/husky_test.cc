// Our bases beside Husky's hpt and sqpack, the tosser most Linux boards run: bases they made,
// messages they rewrite, and what the network receives through them.
#include "tests/tosser/husky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "tests/support/needs.h"
#include "tests/support/scratch.h"

namespace {

constexpr char kTag[] = "TAVRO.TEST";
constexpr char kOther[] = "TAVRO.OTHER";

// A board with hpt and our utilities sharing one echo area (in `format`) and one toss log.
class Board {
 public:
  // With `other`, conference 2 is a second area in the same format, kOther.
  platform::Status make(const std::string& format, const std::string& settings = "",
                        const std::string& seqdir = "", bool other = false) {
    format_ = format;
    for (const char* program : {"tavro", "utihigh", "utiimprt", "utilist"})
      dir.install(program, program);
    std::vector<tosser::HuskyArea> areas = {{kTag, base(), format, areaoptions}};
    if (other) areas.push_back({kOther, base("other"), format});
    platform::Status s = husky.configure(dir.path("hpt"), areas, tosslog(), seqdir);
    dir.write("msgbase.conf", "address 2:250/1\norigin Zefton Central\n" + settings + "echotoss " +
                                  tosslog() + "\nconference 1 echo " + kTag + " " + format + " " +
                                  base() + "\n" +
                                  (other ? "conference 2 echo " + std::string(kOther) + " " +
                                               format + " " + base("other") + "\n"
                                         : ""));
    // A *.MSG area is a directory the sysop makes.
    for (const tosser::HuskyArea& a : areas)
      if (s.ok() && format == "msg") s = platform::makedirectories(a.base);
    return s;
  }
  std::string base(const std::string& name = "test") const { return dir.path("hpt/bases/" + name); }
  std::string tosslog() const { return dir.path("echotoss.log"); }

  // tavro posting `text` into the area; with `killat` its UTIIMPRT is killed at that step.
  e2e::Run tavro(const std::string& text, const std::string& subject,
                 const std::string& killat = "") {
    dir.write("message.txt", text);
    if (!killat.empty()) dir.install("utiimprt_faults", "UTIIMPRT");
    e2e::Run r = runhere("tavro", {"/ID=1", "/FILE=message.txt", "/SUB=" + subject}, killat);
    if (!killat.empty()) std::remove(dir.path("UTIIMPRT").c_str());
    return r;
  }
  // `also` adds to the environment, for the fault points of utiimprt_faults.
  e2e::Run runhere(const std::string& program, const std::vector<std::string>& args,
                   const std::string& killat = "",
                   const std::map<std::string, std::string>& also = {}) {
    e2e::Options o{dir.dir(),
                   {{"PATH", "/usr/bin:/bin"},
                    {"HOME", dir.path("home")},
                    {"TAVRO_TEST_KILL_AT", killat},
                    {"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")}},
                   {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "FIDOCONFIG", "SEQDIR"},
                   ""};
    o.env.insert(also.begin(), also.end());
    return e2e::run(dir.path(program), args, o);
  }
  // The subjects of what hpt scan sends, in order.
  std::vector<std::string> scan() {
    std::vector<tosser::Packed> sent;
    std::string log;
    platform::Status s = husky.scan(&sent, &log);
    EXPECT_TRUE(s.ok()) << s.message() << "\n" << log;
    std::vector<std::string> subjects;
    for (const tosser::Packed& m : sent) subjects.push_back(m.subject);
    return subjects;
  }
  // Whether utilist lists the base's messages one a line, each with its subject of
  // `subjects`, in that order.
  ::testing::AssertionResult lists(const std::vector<std::string>& subjects) {
    e2e::Run r = runhere("utilist", {"1"});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    bool same = r.status == 0 && lines.size() == subjects.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i)
      same = lines[i].find("  " + subjects[i] + "  ") != std::string::npos;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "utilist ended with " << r.status << ":\n"
                                         << r.out << r.err;
  }

  e2e::Scratch dir;
  tosser::Husky husky;
  std::string areaoptions;  // more of hpt's line for the area, set before make()
  std::string format_;
};

// Under CI a missing tosser fails the test; elsewhere the test is skipped, saying why.
#define REQUIRE_HUSKY() TAVRO_NEED(tosser::Husky::unavailable())

// A base that hpt made, by posting or by tossing: JAM bases then have no lastread file.
class MadeByHpt : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(MadeByHpt, TakesOurPostingAndHptSendsIt) {
  REQUIRE_HUSKY();
  const std::string format = std::get<0>(GetParam());
  const bool tossed = std::get<1>(GetParam());
  Board b;
  ASSERT_TRUE(b.make(format).ok());
  std::string log;
  platform::Status s =
      tossed ? b.husky.toss(kTag, "From afar\n", &log) : b.husky.post(kTag, "From hpt\n", &log);
  ASSERT_TRUE(s.ok()) << s.message() << "\n" << log;
  if (format == "jam") {
    ASSERT_TRUE(platform::pathexists(b.base() + ".jhr"));
    ASSERT_FALSE(platform::pathexists(b.base() + ".jlr"));
  }

  e2e::Run r = b.tavro("Hello from tavro\n", "From tavro");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(b.lists({tossed ? "Tossed" : "From hpt", "From tavro"}));

  std::vector<tosser::Packed> sent;
  s = b.husky.scan(&sent, &log);
  ASSERT_TRUE(s.ok()) << s.message() << "\n" << log;
  int ours = 0;
  for (const tosser::Packed& m : sent) {
    if (m.subject != "From tavro") continue;
    ++ours;
    EXPECT_EQ(kTag, m.area);
    EXPECT_EQ("Hello from tavro\r--- utiimprt 1.0\r * Origin: Zefton Central (2:250/1)\r", m.body);
  }
  EXPECT_EQ(1, ours) << log;
}

// Where each format's append has committed the message and the import has not ended: the
// utility is killed there, and tavro keeps TAVRO.MSG for a retry.
struct Format {
  const char* name;
  const char* committed;  // the fault point just after the commit
};
const Format kFormats[] = {{"jam", "done"}, {"squish", "squish-committed"}, {"msg", "msg-link"}};

class Retry : public ::testing::TestWithParam<Format> {};

// A new run in the directory sets the kept file aside; its retry finds it posted, and the
// network gets each message once.
TEST_P(Retry, KeptImportFileSurvivesTheNextRun) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make(GetParam().name).ok());
  e2e::Run failed = b.tavro("First\n", "First", GetParam().committed);
  ASSERT_EQ(4, failed.status) << failed.out << failed.err;
  ASSERT_TRUE(b.dir.exists("TAVRO.MSG"));
  const std::string kept = b.dir.read("TAVRO.MSG");

  e2e::Run next = b.tavro("Second\n", "Second");
  EXPECT_EQ(0, next.status) << next.out << next.err;
  EXPECT_EQ(
      "tavro: TAVRO.MSG: kept by an earlier run for a retry, now TAVRO1.MSG; import it with "
      "utiimprt CONF TAVRO1.MSG, CONF being that run's conference\n",
      next.err);
  EXPECT_FALSE(b.dir.exists("TAVRO.MSG"));
  EXPECT_EQ(kept, b.dir.read("TAVRO1.MSG"));

  e2e::Run retry = b.runhere("utiimprt", {"1", "TAVRO1.MSG"});
  EXPECT_EQ(0, retry.status) << retry.err;
  EXPECT_EQ("utiimprt: TAVRO1.MSG is in the base already, as number " +
                std::string(GetParam().name == std::string("msg") ? "2" : "1") + "\n",
            retry.out);
  EXPECT_TRUE(b.lists({"First", "Second"}));
  EXPECT_EQ(std::vector<std::string>({"First", "Second"}), b.scan());
}

// The tosser marks the message sent between the failed run and the README's retry: the
// retry posts nothing, and the network gets the message once.
TEST_P(Retry, RetryAfterHptScanPostsNothing) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make(GetParam().name).ok());
  e2e::Run failed = b.tavro("First\n", "First", GetParam().committed);
  ASSERT_EQ(4, failed.status) << failed.out << failed.err;
  EXPECT_EQ(std::vector<std::string>({"First"}), b.scan());
  e2e::Run retry = b.runhere("utiimprt", {"1", "TAVRO.MSG"});
  EXPECT_EQ(0, retry.status) << retry.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number " +
                std::string(GetParam().name == std::string("msg") ? "2" : "1") + "\n",
            retry.out);
  EXPECT_TRUE(b.lists({"First"}));
  EXPECT_EQ(std::vector<std::string>(), b.scan());
}

// What the tosser does to the base between the failed run and the retry: the retry finds the
// message wherever it is now, posts nothing, and the network gets the message once. hpt keeps
// one message of the area, and never one of ours that it has not sent.
TEST_P(Retry, RetryAfterTheTosserRewroteTheBasePostsNothing) {
  REQUIRE_HUSKY();
  struct Row {
    const char* name;
    std::vector<std::string> hpt, sqpack;
    std::vector<std::string> left;
    int number;  // ours after it, in every format: hpt's toss took *.MSG's first number
  };
  const Row rows[] = {
      {"hpt link", {"link"}, {}, {"Tossed", "First"}, 2},
      {"sqpack packing and renumbering", {}, {"*"}, {"First"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board b;
    b.areaoptions = "-$m 1";
    ASSERT_TRUE(b.make(GetParam().name).ok());
    std::string log;
    // A message that hpt tossed comes before ours.
    ASSERT_TRUE(b.husky.toss(kTag, "From afar\n", &log).ok()) << log;
    e2e::Run failed = b.tavro("First\n", "First", GetParam().committed);
    ASSERT_EQ(4, failed.status) << failed.out << failed.err;
    if (!row.hpt.empty()) {
      ASSERT_TRUE(b.husky.hpt(row.hpt, &log).ok()) << log;
    }
    if (!row.sqpack.empty()) {
      ASSERT_TRUE(b.husky.sqpack(row.sqpack, &log).ok()) << log;
    }
    ASSERT_TRUE(b.lists(row.left));
    e2e::Run retry = b.runhere("utiimprt", {"1", "TAVRO.MSG"});
    EXPECT_EQ(0, retry.status) << retry.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number " +
                  std::to_string(row.number) + "\n",
              retry.out);
    EXPECT_TRUE(b.lists(row.left));
    EXPECT_EQ(std::vector<std::string>({"First"}), b.scan());
  }
}

// A message that hpt sent and sqpack then purged: the retry says so and posts nothing.
TEST_P(Retry, RetryAfterThePackerTookTheMessageOutSaysSo) {
  REQUIRE_HUSKY();
  const bool msg = GetParam().name == std::string("msg");
  Board b;
  b.areaoptions = "-$m 1";
  ASSERT_TRUE(b.make(GetParam().name).ok());
  // Killed once its posting is in the record as committed.
  e2e::Run failed = b.tavro("First\n", "First", "recorded");
  ASSERT_EQ(4, failed.status) << failed.out << failed.err;
  EXPECT_EQ(std::vector<std::string>({"First"}), b.scan());
  std::string log;
  ASSERT_TRUE(b.husky.toss(kTag, "From afar\n", &log).ok()) << log;
  ASSERT_TRUE(b.husky.sqpack({"*"}, &log).ok()) << log;
  ASSERT_TRUE(b.lists({"Tossed"}));
  e2e::Run retry = b.runhere("utiimprt", {"1", "TAVRO.MSG"});
  EXPECT_EQ(0, retry.status) << retry.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG was posted as number " + std::string(msg ? "2" : "1") +
                ", which the base no longer holds (a packer took it out); it is not posted "
                "again\n",
            retry.out);
  EXPECT_TRUE(b.lists({"Tossed"}));
  EXPECT_EQ(std::vector<std::string>(), b.scan());
}

// hpt deletes its toss log after a scan without a lock: a tag we wrote after it scanned the
// area, and before it deleted the log, is gone while our message is not sent yet. The next
// posting, into another area, tags that area again; hpt then sends each message once, and
// once it has marked them sent nothing is tagged for them again.
TEST_P(Retry, TagThatHptDeletedIsWrittenAgain) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make(GetParam().name, "", "", true).ok());
  e2e::Run first = b.tavro("First\n", "First");
  ASSERT_EQ(0, first.status) << first.out << first.err;
  ASSERT_EQ(std::string(kTag) + "\n", b.dir.read("echotoss.log"));
  // As hpt deletes the log it read before the tag came.
  ASSERT_TRUE(platform::removefile(b.tosslog()).ok());

  b.dir.write("message.txt", "Second\n");
  e2e::Run second = b.runhere("tavro", {"/ID=2", "/FILE=message.txt", "/SUB=Second"});
  ASSERT_EQ(0, second.status) << second.out << second.err;
  EXPECT_EQ(std::string(kOther) + "\n" + kTag + "\n", b.dir.read("echotoss.log"));
  std::vector<std::string> sent = b.scan();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(std::vector<std::string>({"First", "Second"}), sent);

  b.dir.write("message.txt", "Third\n");
  e2e::Run third = b.runhere("tavro", {"/ID=2", "/FILE=message.txt", "/SUB=Third"});
  ASSERT_EQ(0, third.status) << third.out << third.err;
  EXPECT_EQ(std::string(kOther) + "\n", b.dir.read("echotoss.log"));
  EXPECT_EQ(std::vector<std::string>({"Third"}), b.scan());
}

// hpt scans a *.MSG area just after our message got its name, and marks it sent by writing
// its header anew: the message is still ours, posted and sent once.
TEST(HptAtOnce, ScanRightAfterTheNameIsNoOverwrite) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make("msg").ok());
  b.dir.write("message.txt", "First\n");
  b.dir.install("utiimprt_faults", "UTIIMPRT");
  e2e::Run r = b.runhere(
      "tavro", {"/ID=1", "/FILE=message.txt", "/SUB=First"}, "",
      {{"TAVRO_TEST_RUN_AT", "msg-link"},
       {"TAVRO_TEST_RUN", tosser::Husky::bin() + "/hpt\t-c\t" + b.husky.config() + "\tscan"}});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("", r.err);
  // The scan inside the posting marked it sent.
  e2e::Run shown = b.runhere("utilist", {"1", "2"});
  EXPECT_NE(std::string::npos, shown.out.find(" SENT")) << shown.out << shown.err;
  EXPECT_EQ(std::vector<std::string>({"First"}), b.scan());
}

// A posting killed before its commit, then a message that hpt tosses into the base before
// the next posting: the next posting takes back only what the killed one left, and hpt's
// message stays, in the base and on its way to the network. Killed after its commit, before
// its counters, the posting stays, and the next posting puts right the count that hpt, which
// knows nothing of our note, left one short.
TEST(KilledThenTossed, TheTosserMessageStays) {
  REQUIRE_HUSKY();
  const struct {
    const char* killat;
    bool committed;
  } kRows[] = {{"text", false}, {"header", false}, {"sync", false}, {"index", true}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.killat);
    Board b;
    ASSERT_TRUE(b.make("jam").ok());
    ASSERT_TRUE(b.tavro("Before\n", "Before").status == 0);
    e2e::Run killed = b.tavro("Killed\n", "Killed", row.killat);
    ASSERT_EQ(4, killed.status) << killed.out << killed.err;
    ASSERT_NE("", e2e::slurp(b.base() + ".jnl"));
    std::string log;
    platform::Status s = b.husky.toss(kTag, "From afar\n", &log);
    ASSERT_TRUE(s.ok()) << s.message() << "\n" << log;
    std::vector<std::string> want{"Before"};
    if (row.committed) want.push_back("Killed");
    want.push_back("Tossed");
    ASSERT_TRUE(b.lists(want));

    e2e::Run next = b.tavro("After\n", "After");
    EXPECT_EQ(0, next.status) << next.out << next.err;
    want.push_back("After");
    EXPECT_TRUE(b.lists(want));
    e2e::Run check = b.runhere("utilist", {"-c", "1"});
    EXPECT_EQ(0, check.status) << check.out << check.err;
  }
}

// A base header that other software left out of step with its frames, put right by utilist
// --repair: hpt then tosses into the base as into a sound one, and our next posting follows.
// Before the repair the header counts two messages of three, and its last_frame and uid are
// the second message's, so a toss would have taken the third one's place and UMSGID.
TEST(RepairedThenTossed, HptAndWeAppendAfterTheRepair) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make("squish").ok());
  for (const char* subject : {"One", "Two", "Three"})
    ASSERT_EQ(0, b.tavro(std::string(subject) + "\n", subject).status);
  const std::string sqd = "hpt/bases/test.sqd";
  std::string bytes = b.dir.read(sqd);
  auto get32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  const std::uint32_t second = get32(get32(108) + 8);  // the last frame's prev link
  put32(4, 2);                                         // num_msg
  put32(8, 2);                                         // high_msg
  put32(20, 3);                                        // uid
  put32(108, second);                                  // last_frame
  b.dir.write(sqd, bytes);

  e2e::Run repaired = b.runhere("utilist", {"--repair", "1"});
  EXPECT_EQ(0, repaired.status) << repaired.err;
  EXPECT_NE(std::string::npos, repaired.out.find(": base header: num_msg 2 -> 3\n"))
      << repaired.out;
  std::string log;
  platform::Status s = b.husky.toss(kTag, "From afar\n", &log);
  ASSERT_TRUE(s.ok()) << s.message() << "\n" << log;
  ASSERT_EQ(0, b.tavro("After\n", "After").status);
  EXPECT_TRUE(b.lists({"One", "Two", "Three", "Tossed", "After"}));
  e2e::Run check = b.runhere("utilist", {"-c", "1"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, Retry, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// hpt adds a Squish message in two steps and lets go of the lock between them; a posting
// that meets the first step waits, and never takes that state for damage. hpt waits a second
// whenever it finds the lock taken, so a few postings each way keep this test short.
TEST(HptAtOnce, PostingsBesideHptInOneSquishBase) {
  REQUIRE_HUSKY();
  Board b;
  ASSERT_TRUE(b.make("squish", "lockwait 5\n").ok());
  constexpr int kHpt = 15, kOurs = 15;
  std::string log;
  ASSERT_TRUE(b.husky.post(kTag, "First\n", &log).ok()) << log;
  std::thread hpt([&] {
    std::string out;
    for (int i = 0; i < kHpt; ++i) EXPECT_TRUE(b.husky.post(kTag, "Busy\n", &out).ok()) << out;
  });
  int posted = 0;
  for (int i = 0; i < kOurs; ++i) {
    e2e::Run r = b.tavro("Ours\n", "Ours");
    if (r.status == 0) ++posted;
    if (r.status != 0) {
      EXPECT_EQ(5, r.status) << r.out << r.err;
      EXPECT_NE(std::string::npos, r.err.find("for the whole lock wait")) << r.out << r.err;
    }
  }
  hpt.join();
  e2e::Run check = b.runhere("utilist", {"-c", "1"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
  e2e::Run list = b.runhere("utilist", {"1"});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1 + kHpt + posted) << list.out;
  EXPECT_EQ(kOurs, posted);
}

// tavro and hpt post for one address into one area, each run after the other as fast as they
// go: through one SeqDir no MSGID comes twice. Each keeping its own "clock or last plus one"
// would repeat: tavro's run ahead of the clock, where hpt's next ones are.
TEST(HptAtOnce, OneSeqDirNeverGivesAMsgidTwice) {
  REQUIRE_HUSKY();
  Board b;
  const std::string seq = b.dir.path("seq");
  ASSERT_TRUE(b.make("jam", "seqdir " + seq + "\n", seq).ok());
  // hpt takes no serial from a SeqDir that is not there.
  ASSERT_TRUE(platform::makedirectories(seq).ok());
  std::string log;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      e2e::Run r = b.tavro("Ours\n", "Ours");
      ASSERT_EQ(0, r.status) << r.out << r.err;
    }
    ASSERT_TRUE(b.husky.post(kTag, "Theirs\n", &log).ok()) << log;
  }
  std::vector<tosser::Packed> sent;
  ASSERT_TRUE(b.husky.scan(&sent, &log).ok()) << log;
  ASSERT_EQ(15u, sent.size()) << log;
  std::set<std::string> ids;
  for (const tosser::Packed& m : sent) {
    for (const std::string& k : m.kludges) {
      if (k.compare(0, 7, "MSGID: ") == 0) {
        EXPECT_TRUE(ids.insert(k).second) << k << " twice";
      }
    }
  }
  EXPECT_EQ(15u, ids.size());
  // The directory holds one name, the next serial.
  std::vector<std::string> names;
  ASSERT_TRUE(platform::listdirectory(seq, &names).ok());
  EXPECT_EQ(1u, names.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, MadeByHpt,
                         ::testing::Combine(::testing::Values("jam", "squish", "msg"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_Tossed" : "_Posted");
                         });

}  // namespace
