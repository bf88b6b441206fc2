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

// Killed at each step, then the retry of its import file or another posting.
TEST_F(SmbWriters, KilledAtEachStepThenRetriedOrFollowed) {
  const struct {
    const char* name;
    bool committed;
  } kSteps[] = {{"smb-sda", false},  {"smb-sha", false},  {"smb-header", false},
                {"smb-data", false}, {"smb-hash", false}, {"smb-index", false},
                {"smb-sync", false}, {"smb-status", true}};
  for (const auto& step : kSteps) {
    for (bool retried : {true, false}) {
      SCOPED_TRACE(std::string(step.name) + (retried ? ", retried" : ", another"));
      for (const std::string ext : {".shd", ".sdt", ".sid", ".sha", ".sda", ".hash", ".ini"})
        ASSERT_TRUE(platform::removefile(base() + ext).ok());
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
      if (retried) {
        e2e::Run again = import();
        EXPECT_EQ(0, again.status) << again.err;
        if (step.committed)
          EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 3\n", again.out);
        else
          want.push_back(third);
      }
      writeimport("fourth");
      EXPECT_EQ(0, import().status);
      want.push_back("fourth");
      std::vector<std::uint32_t> numbers;
      EXPECT_EQ(want, subjects(&numbers));
      EXPECT_EQ(static_cast<std::uint32_t>(want.size()), numbers.back());
      EXPECT_EQ("", smbtools::findings(base()));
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
  for (int i = 0; i < kImports; ++i) {
    dir.write("import" + std::to_string(i), "imported " + std::to_string(i) + " text\r\n");
    want.push_back("imported " + std::to_string(i));
  }
  std::vector<e2e::Run> runs(kPosters + 1);
  runs[kPosters].status = 0;  // smbutil's: kept only when one of its runs complains
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPosters; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      runs[i] = import("", dir.path(want[i + 1]));
    });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kImports; ++i) {
      e2e::Options o;
      o.cwd = dir.dir();
      o.env["TZ"] = "UTC";
      o.input = "";
      const e2e::Run r = e2e::run(smbtools::tool("smbutil"),
                                  {"-tAll", "-fSysop", "-simported " + std::to_string(i),
                                   "i" + dir.path("import" + std::to_string(i)), base()},
                                  o);
      // smbutil exits 0 even when it could not add the message; it says so on stderr.
      if (!r.err.empty() || r.status != 0) runs[kPosters] = r;
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  for (const e2e::Run& r : runs) EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", runs[kPosters].err);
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
