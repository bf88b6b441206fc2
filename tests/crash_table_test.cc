// Power loss at every moment of a posting, in every format and kind of area: one posting is
// recorded operation by operation, and every image that ext4 or a strict POSIX file system may
// leave of it, had the power gone at any point, is laid on disk in turn. On each the next
// posting runs, then the retry of the recorded posting's import file, and the board must then
// be whole: the sysop's check clean, each message once (the recorded one at least where its
// posting had ended 0), each echo message announced, no MSGID twice.
//
// The utilities run in this process, as tavro runs them in its own, so that thousands of
// images take minutes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/conference_base.h"
#include "msgbase/format.h"
#include "msgbase/unsent.h"
#include "platform/directory.h"
#include "platform/startup.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"
#include "tests/support/crash_images.h"
#include "tests/support/file_recorder.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_tools.h"
#include "tests/tosser/husky.h"

namespace {

using crashimages::Image;
using crashimages::Model;

// The subject of hpt's message.
const char kTheirs[] = "From hpt";

// The distinct images of one posting that each model gives at most: enough for every
// operation's own losses and a few mixes, few enough for a run under the sanitizers.
constexpr std::size_t kMostImages = 2000;

struct Row {
  const msgbase::Format* format;
  bool echo;
  Model model;
  /// Whether hpt posts a message of its own into the base on the image, before our runs: a
  /// tosser that counts it, and changes the counters, as it finds the base.
  bool tosser = false;
  /// A fault of ours that the row finds and that is not mended yet; the row is skipped.
  const char* fault = nullptr;
  /// Whether the recorded posting is the board's first: every file it needs is made new, and
  /// a name whose directory was not flushed may be lost with it.
  bool fresh = false;
  /// Whether the unsent list holds enough lines long out of date that the recorded posting's
  /// pass writes it again without them.
  bool crowded = false;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.format->name << (row.echo ? " echo" : " local")
       << (row.model == Model::kExt4Ordered ? " ext4" : " POSIX") << (row.tosser ? " hpt" : "")
       << (row.fresh ? " fresh" : "") << (row.crowded ? " crowded" : "");
}

std::string rowname(const testing::TestParamInfo<Row>& info) {
  return std::string(info.param.format->name) + (info.param.echo ? "_echo" : "_local") +
         (info.param.model == Model::kExt4Ordered ? "_ext4" : "_posix") +
         (info.param.tosser ? "_hpt" : "") + (info.param.fresh ? "_fresh" : "") +
         (info.param.crowded ? "_crowded" : "");
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const msgbase::Format* f : msgbase::formats())
    for (bool echo : {false, true})
      for (Model m : {Model::kExt4Ordered, Model::kPosix}) out.push_back({f, echo, m});
  // The formats that Husky's tosser writes too.
  const struct {
    const char* name;
    const char* fault;
  } kTossed[] = {
      {"jam", nullptr},
      {"squish", nullptr},
      {"msg", nullptr},
  };
  for (const auto& t : kTossed)
    for (Model m : {Model::kExt4Ordered, Model::kPosix})
      out.push_back({msgbase::findformat(t.name), true, m, true, t.fault});
  // The first posting of a new board, echo areas: the base or area's own files, the serial,
  // the record, echomail.jam and the unsent list are all made by it.
  for (const msgbase::Format* f : msgbase::formats())
    for (Model m : {Model::kExt4Ordered, Model::kPosix}) {
      out.push_back({.format = f, .echo = true, .model = m, .fresh = true});
    }
  // A posting that cuts the unsent list back, into a JAM echo area, where the listing is
  // checked after the next posting.
  for (Model m : {Model::kExt4Ordered, Model::kPosix})
    out.push_back({.format = msgbase::findformat("jam"), .echo = true, .model = m, .crowded = true});
  return out;
}

struct Ran {
  int status = -1;
  std::string out, err;
};

// A utility run here in `cwd`, its output caught, as the process it would otherwise be.
Ran inprocess(int (*utility)(int, char**), std::vector<std::string> args, const std::string& cwd) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char here[4096];
  EXPECT_NE(nullptr, getcwd(here, sizeof here));
  EXPECT_EQ(0, chdir(cwd.c_str())) << cwd;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Ran r;
  r.status = utility(static_cast<int>(args.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, chdir(here));
  return r;
}

// Conference 1's base, as the configuration the runs read gives it, for reading.
platform::Status openconference(std::unique_ptr<msgbase::ConferenceBase>* base) {
  msgbase::Config config;
  msgbase::Conference conf;
  platform::Status s = msgbase::loadconference(1, &config, &conf);
  if (s.ok())
    s = msgbase::openbase(config, conf, msgbase::Access::kRead, msgbase::Creation::kNever, base);
  return s;
}

class CrashTable : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::startup();
    const Row& row = GetParam();
    if (std::string(row.format->name) == "smb") SMBTOOLS_REQUIRED();
    if (row.tosser) TAVRO_NEED(tosser::Husky::unavailable());
    if (row.fault) GTEST_SKIP() << row.fault;
    root = dir.path("board");
    ASSERT_TRUE(platform::makedirectories(root + "/bases").ok());
    // A directory format's area is made by the sysop.
    if (row.format->directory) {
      ASSERT_TRUE(platform::makedirectories(base()).ok());
    }
    for (const char* d : {"work", "next", "first", "home"})
      ASSERT_TRUE(platform::makedirectories(dir.path(d)).ok());
    dir.write("msgbase.conf", "address 2:250/1\norigin Board\nechomail " + root +
                                  "/echomail.jam\nechotoss " + root + "/echotoss.log\n" +
                                  "msgidserial " + root + "/msgid.serial\nechosemaphore " + root +
                                  "/echo.sem\nconference 1 " +
                                  (row.echo ? "echo FIDO.TEST " : "local ") + row.format->name +
                                  " " + base() + "\n");
    if (row.tosser) {
      ASSERT_TRUE(husky
                      .configure(dir.path("hpt"), {{"FIDO.TEST", base(), row.format->name}},
                                 root + "/echotoss.log")
                      .ok());
    }
    setenv("TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf").c_str(), 1);
    setenv("HOME", dir.path("home").c_str(), 1);
    for (const char* subject : {"first", "second", "third"}) {
      const std::string where = std::string(subject) == "second"  ? "work"
                                : std::string(subject) == "third" ? "next"
                                                                  : "first";
      dir.write(where + "/TAVRO.MSG",
                e2e::importfile({.to = "All", .from = "Tester", .subject = subject},
                                std::string(subject) + " text\r\n"));
    }
  }
  void TearDown() override { unsetenv("TAVRO_MSGBASE_CONFIG"); }

  std::string base() const { return root + "/bases/fidotest"; }
  Ran import(const std::string& where) {
    return inprocess(msgbase::utiimprtmain, {"utiimprt", "1", "TAVRO.MSG"}, dir.path(where));
  }

  // What is wrong with the board after the runs on an image, or "" when nothing is.
  std::string verdict() {
    const Row& row = GetParam();
    std::ostringstream wrong;
    Ran check = inprocess(msgbase::utilistmain, {"utilist", "-c", "1"}, dir.path("work"));
    if (check.status != 0)
      wrong << "utilist -c ended " << check.status << ": " << check.out << check.err;
    std::unique_ptr<msgbase::ConferenceBase> b;
    platform::Status s = openconference(&b);
    if (!s.ok()) return wrong.str() + s.message();
    std::vector<std::string> subjects;
    std::map<std::string, int> msgids;
    std::vector<std::uint32_t> numbers, ours, theirs;
    s = b->numbers([&](std::uint32_t n) {
      msgbase::Shown m;
      platform::Status r = b->read(n, msgbase::Detail::kWhole, &m);
      if (!r.ok()) return r;
      if (m.deleted) return platform::Status();
      numbers.push_back(n);
      subjects.push_back(m.subject);
      if (m.subject == kTheirs) {
        theirs.push_back(n);
        return platform::Status();
      }
      ours.push_back(n);
      if (m.text.compare(0, m.subject.size() + 6, m.subject + " text\r") != 0)
        wrong << "message " << n << " has the text '" << m.text << "'\n";
      for (const std::string& k : m.kludges)
        if (k.compare(0, 6, "MSGID:") == 0) ++msgids[k];
      return platform::Status();
    });
    if (!s.ok()) wrong << s.message() << "\n";
    std::sort(subjects.begin(), subjects.end());
    std::vector<std::string> want = {"first", "second", "third"};
    if (row.fresh) want.erase(want.begin());
    if (row.tosser) want.insert(want.begin(), kTheirs);
    if (subjects != want) {
      wrong << "the messages are";
      for (const std::string& t : subjects) wrong << " " << t;
      wrong << "\n";
    }
    for (const auto& [id, times] : msgids)
      if (times > 1) wrong << id << " is carried " << times << " times\n";
    if (row.echo && msgids.size() != ours.size())
      wrong << ours.size() << " messages of ours carry " << msgids.size() << " MSGIDs\n";
    if (row.echo && row.format->announcement == msgbase::Announcement::kEchomail) {
      // Nothing took the lines meanwhile: each of our messages has one.
      const std::string lines = e2e::slurp(root + "/echomail.jam");
      std::string want;
      for (std::uint32_t n : ours) want += base() + " " + std::to_string(n) + "\n";
      std::vector<std::string> got, expected;
      std::istringstream a(lines), e(want);
      for (std::string l; std::getline(a, l);) got.push_back(l);
      // A line for hpt's message, outgoing and unsent, makes a tosser export it once all the
      // same; it comes where a power loss gave our number to it.
      for (std::uint32_t n : theirs)
        if (auto it = std::find(got.begin(), got.end(), base() + " " + std::to_string(n));
            it != got.end())
          got.erase(it);
      for (std::string l; std::getline(e, l);) expected.push_back(l);
      std::sort(got.begin(), got.end());
      if (got != expected) wrong << "echomail.jam holds '" << lines << "', not '" << want << "'\n";
    }
    // hpt logs the tag it posted into too, whether or not the log has it.
    const std::string tags = e2e::slurp(root + "/echotoss.log");
    if (row.echo && row.format->announcement == msgbase::Announcement::kTossLog &&
        tags != "FIDO.TEST\n" && !(row.tosser && tags == "FIDO.TEST\nFIDO.TEST\n"))
      wrong << "the toss log holds '" << tags << "'\n";
    if (row.format->name == std::string("smb"))
      if (std::string f = smbtools::findings(base()); !f.empty()) wrong << "chksmb -e: " << f;
    return wrong.str();
  }

  e2e::Scratch dir;
  std::string root;
  tosser::Husky husky;
};

// Whether the base holds the message of `subject`.
bool holds(const std::string& subject) {
  std::unique_ptr<msgbase::ConferenceBase> b;
  bool found = false;
  if (openconference(&b).ok())
    (void)b->numbers([&](std::uint32_t n) {
      msgbase::Shown m;
      if (b->read(n, msgbase::Detail::kHeader, &m).ok() && !m.deleted && m.subject == subject)
        found = true;
      return platform::Status();
    });
  return found;
}

// What of our messages the list of unsent messages leaves out: each that is to leave the board,
// and that no tosser has sent, must be listed, or a tosser that deletes its file while it scans
// may take its announcement with nothing left to announce it again.
std::string unlisted(const std::string& list) {
  const std::string lines = "\n" + e2e::slurp(list);
  std::unique_ptr<msgbase::ConferenceBase> b;
  platform::Status s = openconference(&b);
  if (!s.ok()) return s.message() + "\n";
  std::string wrong;
  s = b->numbers([&](std::uint32_t n) {
    msgbase::Shown m;
    platform::Status r = b->read(n, msgbase::Detail::kHeader, &m);
    if (!r.ok()) return r;
    const std::string entry = " " + std::to_string(n) + " " + b->format().name + " FIDO.TEST " +
                              b->path() + "\n";
    if (!m.deleted && m.subject != kTheirs && lines.find(entry) == std::string::npos)
      wrong += "message " + std::to_string(n) + " is not listed as unsent\n";
    return platform::Status();
  });
  if (!s.ok()) wrong += s.message() + "\n";
  return wrong;
}

// Each image gets the next posting and then the retry, and again, laid anew, the retry first.
TEST_P(CrashTable, EveryImageRecovers) {
  if (!GetParam().fresh) {
    ASSERT_EQ(0, import("first").status);
  }
  if (GetParam().crowded) {
    std::string aged = e2e::slurp(root + "/echotoss.log.unsent");
    for (std::size_t i = 0; i < msgbase::kUnsentSlack; ++i)
      aged += "1000000000 " + std::to_string(i + 100) + " jam FIDO.TEST " + base() + "\n";
    dir.write("board/echotoss.log.unsent", aged);
  }
  ASSERT_TRUE(platform::makedirectories(dir.path("keep")).ok());
  recorder::start(root, dir.path("keep"));
  Ran posted = import("work");
  recorder::Snapshot before;
  std::vector<recorder::Op> ops;
  recorder::stop(&before, &ops);
  ASSERT_EQ(0, posted.status) << posted.err;
  ASSERT_FALSE(ops.empty());

  const std::vector<Image> images =
      crashimages::images(before, ops, GetParam().model, kMostImages, root);
  std::size_t failed = 0;
  for (const Image& image : images)
    for (bool retryfirst : {false, true}) {
      // hpt takes a second a run: its rows take the one order.
      if (retryfirst && GetParam().tosser) continue;
      crashimages::lay(image, root, before.keep);
      std::ostringstream wrong;
      const bool kept = holds("second");
      std::string log;
      if (GetParam().tosser && !husky.post("FIDO.TEST", "From hpt\n", &log).ok())
        wrong << "hpt post failed: " << log << "\n";
      Ran next, again;
      if (!retryfirst) next = import("next");
      // Into a JAM echo area the next posting finishes what the cut-short one left by its
      // note, the listing too, before any retry lists the message again.
      if (!retryfirst && GetParam().echo &&
          GetParam().format->announcement == msgbase::Announcement::kEchomail)
        wrong << unlisted(root + "/echotoss.log.unsent");
      again = import("work");
      if (retryfirst) next = import("next");
      if (next.status != 0) wrong << "the next posting ended " << next.status << ": " << next.err;
      if (again.status != 0) wrong << "the retry ended " << again.status << ": " << again.err;
      const bool found = again.out.find("is in the base already") != std::string::npos;
      // What the next posting finds of a posting that had ended 0 must stay in the base.
      if (image.ended && !found) wrong << "the posting that ended 0 is lost\n";
      if (kept && !found) wrong << "the retry said '" << again.out << "'\n";
      wrong << verdict();
      if (!wrong.str().empty() && ++failed <= 3)
        ADD_FAILURE() << image.how << (retryfirst ? ", the retry first" : "") << ":\n"
                      << wrong.str();
    }
  std::string done;
  if (failed > 0)
    for (const recorder::Op& op : ops) done += "  " + recorder::describe(op, root) + "\n";
  EXPECT_EQ(0u, failed) << "of the runs on " << images.size()
                        << " images of the posting's operations:\n"
                        << done;
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashTable, testing::ValuesIn(rows()), rowname);

}  // namespace
