// utiimprt posting into a Synchronet sub while it is killed between any two writes of an
// append, and beside other writers, ours and Synchronet's own: every message lands once,
// under numbers without gaps, and chksmb finds nothing afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/smb/smb_base.h"
#include "platform/directory.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_tools.h"
#include "tests/support/utiimprt_run.h"

namespace {

class SmbWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    SMBTOOLS_REQUIRED();
    ASSERT_TRUE(platform::makedirectories(dir.path("subs")).ok());
    dir.write("msgbase.conf",
              "address 2:250/1\norigin Board\nconference 1 echo FIDO.TEST smb " + base() + "\n");
  }
  std::string base() const { return dir.path("subs/fidotest"); }

  e2e::Run import(const std::string& killat = "", const std::string& cwd = "") const {
    return e2e::runimport(dir, killat, cwd);
  }
  void writeimport(const std::string& subject, const std::string& name = "TAVRO.MSG") const {
    e2e::writeimport(dir, subject, name);
  }
  // smbutil importing a message with `subject` and its text, as at UTC.
  void smbutilimport(const std::string& subject) const {
    dir.write("import", subject + " text\r\n");
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TZ"] = "UTC";
    o.input = "";
    const e2e::Run r =
        e2e::run(smbtools::tool("smbutil"),
                 {"-tAll", "-fSysop", "-s" + subject, "i" + dir.path("import"), base()}, o);
    // smbutil exits 0 even when it could not add the message; it says so on stderr.
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
  }
  e2e::Run utilistcheck() const {
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    o.env["HOME"] = dir.path("home");
    return e2e::run(e2e::bindir() + "/utilist", {"-c", "1"}, o);
  }
  // The subjects in number order, with the numbers; a message that does not read whole
  // shows as its error.
  std::vector<std::string> subjects(std::vector<std::uint32_t>* numbers = nullptr) const {
    smb::Base b;
    platform::Status s = b.open(base(), smb::Base::Access::kRead);
    if (!s.ok()) return {s.message()};
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < b.header().total_msgs; ++i) {
      smb::IndexRecord r;
      smb::Message m;
      s = b.readindex(i, &r);
      if (s.ok()) s = b.readmessage(r, &m);
      const std::string* subject = s.ok() ? smb::field(m.header, smb::kSubject) : nullptr;
      out.push_back(!s.ok()                                       ? s.message()
                    : subject && m.text == *subject + " text"     ? *subject
                    : subject && m.text == *subject + " text\r\n" ? *subject
                                                                  : "wrong text: " + m.text);
      if (numbers) numbers->push_back(r.number);
    }
    return out;
  }

  e2e::Scratch dir;
};

// Killed at each step, in a fast-allocated base and a hyper-allocated one, then the retry of
// its import file, another posting, or Synchronet's own import and then another posting. Its
// import writes past the leftovers and buries them; utilist's check finds what chksmb finds
// there, and the next posting sweeps it away.
TEST_F(SmbWriters, KilledAtEachStepThenRetriedOrFollowed) {
  const struct {
    const char* name;
    bool committed;
  } kSteps[] = {{"smb-sda", false},  {"smb-sha", false},  {"smb-header", false},
                {"smb-data", false}, {"smb-hash", false}, {"smb-index", false},
                {"smb-sync", false}, {"smb-status", true}};
  enum class Then { kRetry, kAnother, kSmbutil };
  for (bool hyper : {false, true}) {
    for (const auto& step : kSteps) {
      // A hyper-allocated base has no maps to write.
      if (hyper && (std::string(step.name) == "smb-sda" || std::string(step.name) == "smb-sha"))
        continue;
      for (Then then : {Then::kRetry, Then::kAnother, Then::kSmbutil}) {
        SCOPED_TRACE(std::string(step.name) + (hyper ? ", hyper" : ", fast") +
                     (then == Then::kRetry     ? ", retried"
                      : then == Then::kAnother ? ", another"
                                               : ", smbutil"));
        for (const std::string ext : {".shd", ".sdt", ".sid", ".sha", ".sda", ".hash", ".ini"})
          ASSERT_TRUE(platform::removefile(base() + ext).ok());
        if (hyper) {
          ASSERT_TRUE(smb::create(base(), 0x65e31cf4, 1000).ok());
          platform::File shd;
          ASSERT_TRUE(shd.open(base() + ".shd", platform::File::Mode::kReadWrite).ok());
          ASSERT_TRUE(shd.writeat(30, e2e::le(smb::kHyperAlloc, 2).data(), 2).ok());
        }
        for (const char* s : {"first", "second"}) {
          writeimport(s);
          ASSERT_EQ(0, import().status);
        }
        std::vector<std::string> want{"first", "second"};
        const std::string third = "third, longer than fourth";
        writeimport(third);
        e2e::Run killed = import(step.name);
        ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
        if (step.committed) want.push_back(third);
        EXPECT_EQ(want, subjects());
        if (then == Then::kRetry) {
          e2e::Run again = import();
          EXPECT_EQ(0, again.status) << again.err;
          if (step.committed)
            EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 3\n", again.out);
          else
            want.push_back(third);
        }
        if (then == Then::kSmbutil) {
          smbutilimport("imported");
          want.push_back("imported");
          const std::string found = smbtools::findings(base());
          e2e::Run check = utilistcheck();
          EXPECT_EQ(found.empty() ? 0 : 4, check.status) << found << check.out;
          if (!hyper && std::string(step.name) == "smb-header") {
            EXPECT_EQ(
                ".shd offset 544: a header numbered 3 that no index record points at (the "
                "index points at another one numbered 3)\n" +
                    base() + ": 3 messages, 1 fault found\n",
                check.out);
          }
        }
        writeimport("fourth");
        EXPECT_EQ(0, import().status);
        want.push_back("fourth");
        std::vector<std::uint32_t> numbers;
        EXPECT_EQ(want, subjects(&numbers));
        EXPECT_EQ(static_cast<std::uint32_t>(want.size()), numbers.back());
        EXPECT_EQ("", smbtools::findings(base()));
        EXPECT_EQ(0, utilistcheck().status);
        EXPECT_EQ(hyper, !dir.exists("subs/fidotest.sha"));
        // The killed append's hash records are gone too: each of ours keeps its Message-ID,
        // MSGID and text, smbutil's its Message-ID and text.
        const std::size_t smbutils = then == Then::kSmbutil ? 1 : 0;
        EXPECT_EQ(smb::kHashSize * (3 * (want.size() - smbutils) + 2 * smbutils),
                  dir.read("subs/fidotest.hash").size());
      }
    }
  }
}

// Twelve posters at once, each from its own directory, and smbutil importing beside them:
// each message once, numbers without gaps.
TEST_F(SmbWriters, PostersAndSmbutilAtOnce) {
  constexpr int kPosters = 12, kImports = 6;
  writeimport("before");
  ASSERT_EQ(0, import().status);
  std::vector<std::string> want{"before"};
  for (int i = 0; i < kPosters; ++i) {
    const std::string poster = "poster " + std::to_string(i);
    ASSERT_TRUE(platform::makedirectories(dir.path(poster)).ok());
    writeimport(poster, poster + "/TAVRO.MSG");
    want.push_back(poster);
  }
  for (int i = 0; i < kImports; ++i) want.push_back("imported " + std::to_string(i));
  std::vector<e2e::Run> runs(kPosters);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPosters; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      runs[i] = import("", dir.path(want[i + 1]));
    });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kImports; ++i) smbutilimport("imported " + std::to_string(i));
  });
  go = true;
  for (std::thread& t : threads) t.join();
  for (const e2e::Run& r : runs) EXPECT_EQ(0, r.status) << r.err;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> got = subjects(&numbers);
  std::vector<std::uint32_t> wantnumbers;
  for (std::uint32_t n = 1; n <= want.size(); ++n) wantnumbers.push_back(n);
  EXPECT_EQ(wantnumbers, numbers);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got);
  EXPECT_EQ("", smbtools::findings(base()));
}

}  // namespace
