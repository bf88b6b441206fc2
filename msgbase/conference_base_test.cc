#include "msgbase/conference_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/text/text_pieces.h"
#include "platform/directory.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// What every row of the table of formats promises through the seam, whatever the format: a
// new format passes these as one more parameter.
class Seam : public ::testing::TestWithParam<const Format*> {
 protected:
  void SetUp() override {
    conf.format = GetParam();
    conf.echo = true;
    conf.tag = "FIDO.TEST";
    // A directory format's area is made by the sysop; the others are files in a directory.
    conf.base = dir.path(GetParam()->directory ? "area" : "base");
    if (GetParam()->directory) {
      ASSERT_TRUE(platform::makedirectories(conf.base).ok());
    }
  }

  Message posting() const {
    Message m;
    m.from = "Joe";
    m.to = "All";
    m.subject = "Hi";
    m.written = {2024, 3, 2, 12, 34, 0};
    m.arrived = 1709382900;
    m.echo = m.outgoing = true;
    m.address = "2:250/1";
    m.node = {2, 250, 1, 0};
    m.msgid = "2:250/1 0000abcd";
    m.pid = "test 1";
    m.kludges = {"TZUTC: 0000"};
    m.tearline = "--- test";
    m.origin = " * Origin: Test (2:250/1)";
    return m;
  }

  e2e::Scratch dir;
  Config config;
  Conference conf;
};

TEST_P(Seam, AppendThenReadBackThroughTheInterface) {
  std::unique_ptr<ConferenceBase> base;
  if (GetParam()->create) {
    EXPECT_FALSE(baseexists(conf));
    EXPECT_FALSE(openbase(config, conf, Access::kRead, Creation::kNever, &base).ok());
  }
  ASSERT_TRUE(openbase(config, conf, Access::kWrite, Creation::kOnFirstUse, &base).ok());
  EXPECT_TRUE(baseexists(conf));
  EXPECT_EQ(GetParam(), &base->format());
  ASSERT_TRUE(base->lock(1000).ok());
  ASSERT_TRUE(base->recover().ok());
  Unfinished none;
  ASSERT_TRUE(base->unfinished(&none).ok());
  EXPECT_EQ(0u, none.number);
  const std::int64_t asked = base->highest() + 1;

  Message m = posting();
  TextPieces pieces("Hello\r", 2);
  EndedText text(&pieces, [&m] {
    m.identity = "the identity";
    return Status();
  });
  std::uint32_t told = 0, number = 0;
  Hooks hooks;
  hooks.committed = [&told](std::uint32_t n, msgbase::Told*) {
    told = n;
    return Status();
  };
  Status s = base->append(&m, &text, hooks, &number);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(asked, number);
  EXPECT_EQ(number, told);

  // What a reader, the next utihigh and a retry see, through a base opened again.
  std::unique_ptr<ConferenceBase> again;
  ASSERT_TRUE(openbase(config, conf, Access::kRead, Creation::kNever, &again).ok());
  EXPECT_EQ(std::int64_t{number}, again->highest());
  EXPECT_LE(again->lowest(), std::int64_t{number});
  Shown shown;
  s = again->read(number, Detail::kWhole, &shown);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_FALSE(shown.deleted);
  EXPECT_EQ("Joe", shown.from);
  EXPECT_EQ("All", shown.to);
  EXPECT_EQ("Hi", shown.subject);
  EXPECT_EQ(0u, shown.date.find("2024-03-02 12:34")) << shown.date;
  EXPECT_NE(shown.kludges.end(),
            std::find(shown.kludges.begin(), shown.kludges.end(), "MSGID: 2:250/1 0000abcd"));
  EXPECT_EQ(0u, shown.text.find("Hello\r")) << shown.text;
  EXPECT_NE(std::string::npos, shown.head.find("Hi")) << shown.head;

  std::vector<std::uint32_t> numbers;
  ASSERT_TRUE(again
                  ->numbers([&numbers](std::uint32_t n) {
                    numbers.push_back(n);
                    return Status();
                  })
                  .ok());
  EXPECT_EQ(std::vector<std::uint32_t>{number}, numbers);
  Identities latest;
  ASSERT_TRUE(again->latestidentities(64, &latest).ok());
  EXPECT_EQ((Identities{{number, "the identity"}}), latest);
  std::vector<std::string> faults;
  std::size_t messages = 0;
  std::vector<Counter> counters;
  ASSERT_TRUE(again->check(&faults, &messages, &counters).ok());
  EXPECT_EQ(std::vector<std::string>{}, faults);
  EXPECT_EQ(1u, messages);
}

// A failed read of the text leaves the base as it was: nothing is numbered, nothing announced.
TEST_P(Seam, FailedAppendAnnouncesNothing) {
  std::unique_ptr<ConferenceBase> base;
  ASSERT_TRUE(openbase(config, conf, Access::kWrite, Creation::kOnFirstUse, &base).ok());
  ASSERT_TRUE(base->lock(1000).ok());
  ASSERT_TRUE(base->recover().ok());
  const std::int64_t before = base->highest();
  Message m = posting();
  TextPieces text({"Hel", "lo\r"}, TextPieces::Reads::kFailAfterFirst);
  bool told = false;
  Hooks hooks;
  hooks.committed = [&told](std::uint32_t, msgbase::Told*) {
    told = true;
    return Status();
  };
  std::uint32_t number = 0;
  EXPECT_FALSE(base->append(&m, &text, hooks, &number).ok());
  EXPECT_FALSE(told);
  std::unique_ptr<ConferenceBase> again;
  ASSERT_TRUE(openbase(config, conf, Access::kRead, Creation::kNever, &again).ok());
  EXPECT_EQ(before, again->highest());
}

// A making of the base cut short, by a kill or a power loss, may leave the file that tells
// the base is there, empty: the base is not there yet, and the next posting makes it.
TEST_P(Seam, AnEmptyMarkerIsNoBase) {
  if (!GetParam()->create) GTEST_SKIP() << "the sysop makes this format's area";
  dir.write(std::string("base") + GetParam()->marker, "");
  EXPECT_FALSE(baseexists(conf));
  std::unique_ptr<ConferenceBase> base;
  const Status s = openbase(config, conf, Access::kWrite, Creation::kOnFirstUse, &base);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(baseexists(conf));
  EXPECT_EQ(0u, base->highest());
}

INSTANTIATE_TEST_SUITE_P(Table, Seam, ::testing::ValuesIn(formats()),
                         [](const ::testing::TestParamInfo<const Format*>& i) {
                           return std::string(i.param->name);
                         });

// The table names each format once, and finds each by its name.
TEST(FormatTable, EachRowByItsName) {
  for (const Format* f : formats()) {
    SCOPED_TRACE(f->name);
    EXPECT_EQ(f, findformat(f->name));
    ASSERT_NE(nullptr, f->make);
    EXPECT_EQ(f, &f->make()->format());
  }
  EXPECT_EQ(formats().front(), defaultformat());
  EXPECT_EQ(nullptr, findformat("local"));
}

// A base that another program is always in the middle of writing, of a format that is only a
// row: takebase() gives up at the end of the wait and names the packer that row gives.
class AlwaysBusy final : public ConferenceBase {
 public:
  explicit AlwaysBusy(const Format& f) : format_(f) {}
  const Format& format() const override { return format_; }
  Status open(const std::string&, Access) override { return Status(); }
  const std::string& path() const override { return path_; }
  std::int64_t highest() const override { return 0; }
  std::int64_t lowest() const override { return 1; }
  Status numbers(const std::function<Status(std::uint32_t)>&) const override { return Status(); }
  Status read(std::uint32_t, Detail, Shown*) const override { return Status(); }
  Status check(std::vector<std::string>*, std::size_t*, std::vector<Counter>*) const override {
    return Status();
  }
  Status lock(int) override { return Status(); }
  Status recover() override { return Status::failure(path_, "message 2 is half-written"); }
  bool busy() const override { return true; }
  Status latestidentities(std::uint32_t, Identities*) const override { return Status(); }
  Status append(Message*, TextSource*, const Hooks&, std::uint32_t*) override { return Status(); }

 private:
  const Format& format_;
  const std::string path_ = "base";
};

TEST(TakeBase, BusyForTheWholeWaitNamesTheRowsPacker) {
  const struct {
    const char* packer;
    std::string message;
  } rows[] = {
      {"xpack",
       "base: message 2 is half-written for the whole lock wait; if no program is writing the "
       "base, the tosser's packer (xpack) mends it"},
      {nullptr,
       "base: message 2 is half-written for the whole lock wait; if no program is writing the "
       "base, the tosser's packer mends it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.packer ? row.packer : "none");
    Format f = *defaultformat();
    f.packer = row.packer;
    AlwaysBusy base(f);
    Refusal refusal = Refusal::kNone;
    Status s = takebase(0, &base, &refusal);
    EXPECT_EQ(Refusal::kBusy, refusal);
    EXPECT_EQ(row.message, s.message());
  }
}

}  // namespace
}  // namespace msgbase
