#include "msgbase/import_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

Posting posting(std::uint64_t file, std::uint32_t number, std::int64_t at, bool committed = false) {
  Posting p;
  p.committed = committed;
  p.file = file;
  p.content = file * 3;
  p.number = number;
  p.msgid = number == 0 ? 0 : 0xabcd0000u + number;
  p.names = 0x1234;
  p.at = at;
  return p;
}

platform::Status lookfor(const std::string& path, std::uint64_t file, std::int64_t born,
                         std::vector<Posting>* found) {
  ImportRecord r;
  platform::Status s = r.look(path);
  if (s.ok()) s = findpostings(r, file, born, found);
  return s;
}

std::vector<std::uint32_t> numbersof(const std::string& path, std::uint64_t file,
                                     std::int64_t born = -1) {
  std::vector<Posting> found;
  EXPECT_TRUE(lookfor(path, file, born, &found).ok());
  std::vector<std::uint32_t> numbers;
  for (const Posting& p : found) numbers.push_back(p.number * (p.committed ? 10 : 1));
  return numbers;
}

// Lines come back newest first, with every field; a line that a power loss left torn or as
// zeros is passed by, and the next line goes where the torn one began.
TEST(ImportRecord, KeepsWhatAPowerLossLeavesWhole) {
  e2e::Scratch dir;
  const std::string path = dir.path("base.tid");
  EXPECT_EQ(std::vector<std::uint32_t>{}, numbersof(path, 7));
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(posting(7, 1, 1000)).ok());
    ASSERT_TRUE(r.add(posting(8, 2, 1001)).ok());
    ASSERT_TRUE(r.add(posting(7, 1, 1002, true)).ok());
  }
  std::vector<Posting> found;
  ASSERT_TRUE(lookfor(path, 7, -1, &found).ok());
  ASSERT_EQ(2u, found.size());
  EXPECT_TRUE(found[0].committed);
  EXPECT_EQ(21u, found[0].content);
  EXPECT_EQ(1u, found[0].number);
  EXPECT_EQ(0xabcd0001u, found[0].msgid);
  EXPECT_EQ(0x1234u, found[0].names);
  EXPECT_EQ(1002, found[0].at);
  EXPECT_FALSE(found[1].committed);

  const std::string whole = dir.read("base.tid");
  ASSERT_EQ(3u * 128, whole.size());
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::uint32_t> kept;
  };
  // A changed byte in the number of the first line, which its digest finds.
  std::string flipped = whole;
  flipped[40] ^= 1;
  for (const Row& row : {Row{"a line of zeros", whole + std::string(128, '\0'), {10, 1}},
                         Row{"a torn line", whole + whole.substr(0, 60), {10, 1}},
                         Row{"a line with a byte changed", flipped, {10}}}) {
    SCOPED_TRACE(row.name);
    dir.write("base.tid", row.bytes);
    EXPECT_EQ(row.kept, numbersof(path, 7));
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(posting(7, 4, 1003)).ok());
    std::vector<std::uint32_t> then{4};
    then.insert(then.end(), row.kept.begin(), row.kept.end());
    EXPECT_EQ(then, numbersof(path, 7));
    EXPECT_EQ(0u, dir.read("base.tid").size() % 128);
  }
}

// Each field comes back with all its digits, whatever they are.
TEST(ImportRecord, KeepsEveryDigitOfEachField) {
  e2e::Scratch dir;
  const std::string path = dir.path("base.tid");
  Posting p;
  p.committed = true;
  p.file = 0xfedcba9876543210;
  p.content = 0x0123456789abcdef;
  p.number = 0xffffffff;
  p.msgid = 0x8000000000000001;
  p.names = 0xffffffffffffffff;
  p.at = 0x7edcba9876543210;
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(p).ok());
  }
  std::vector<Posting> found;
  ASSERT_TRUE(lookfor(path, p.file, -1, &found).ok());
  ASSERT_EQ(1u, found.size());
  EXPECT_TRUE(found[0].committed);
  EXPECT_EQ(p.content, found[0].content);
  EXPECT_EQ(p.number, found[0].number);
  EXPECT_EQ(p.msgid, found[0].msgid);
  EXPECT_EQ(p.names, found[0].names);
  EXPECT_EQ(p.at, found[0].at);
}

// A look goes back to about when the file was born, and never past the window; a clock set
// back since the file's posting does not end it before that posting.
TEST(ImportRecord, LooksBackToTheFilesBirthAndOverTheWindowAtMost) {
  e2e::Scratch dir;
  const std::string path = dir.path("base.tid");
  constexpr std::uint32_t kOld = kRecordWindow / 2;
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(posting(7, 1, 1000)).ok());
    for (std::uint32_t n = 2; n < kRecordWindow; ++n)
      ASSERT_TRUE(r.add(posting(8, n, n <= kOld ? 1000 : 1000 + 2 * kClockSlack)).ok());
    ASSERT_TRUE(r.add(posting(7, kRecordWindow, 1000 + 2 * kClockSlack)).ok());
  }
  // The first line is the window's last.
  EXPECT_EQ(std::vector<std::uint32_t>({kRecordWindow, 1}), numbersof(path, 7));
  // A file born after the first half was written cannot be in it.
  EXPECT_EQ(std::vector<std::uint32_t>({kRecordWindow}),
            numbersof(path, 7, 1000 + kClockSlack + 1));
  EXPECT_EQ(std::vector<std::uint32_t>({kRecordWindow, 1}), numbersof(path, 7, 1000 + kClockSlack));
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    // A posting under a clock set back by more than the slack.
    ASSERT_TRUE(r.add(posting(8, 0, 1000)).ok());
  }
  EXPECT_EQ(std::vector<std::uint32_t>({kRecordWindow}),
            numbersof(path, 7, 1000 + 2 * kClockSlack));
}

// A line whose time a changed byte makes new, among a batch of old ones, does not carry the
// look on to older lines: only a whole line tells how new a batch is.
TEST(ImportRecord, ATornTimeDoesNotCarryTheLookOn) {
  e2e::Scratch dir;
  const std::string path = dir.path("base.tid");
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(posting(7, 1, 1000)).ok());
    for (std::uint32_t n = 2; n <= 1024; ++n) ASSERT_TRUE(r.add(posting(8, n, 1000)).ok());
  }
  const std::int64_t born = 1000 + 2 * kClockSlack;
  EXPECT_EQ(std::vector<std::uint32_t>{}, numbersof(path, 7, born));
  std::string bytes = dir.read("base.tid");
  // The first digit of the time of the newest line and of one in the middle of its batch.
  for (std::size_t line : {std::size_t{1023}, std::size_t{800}}) {
    SCOPED_TRACE(line);
    std::string torn = bytes;
    torn[line * kRecordLine + 79] = '7';
    dir.write("base.tid", torn);
    EXPECT_EQ(std::vector<std::uint32_t>{}, numbersof(path, 7, born));
  }
  dir.write("base.tid", bytes);
  EXPECT_EQ(std::vector<std::uint32_t>{1}, numbersof(path, 7));
}

// A record that has grown to its bound is cut back to the lines a look reads, and what is
// added then follows them.
TEST(ImportRecord, IsCutBackToTheWindowOnceItGrowsToItsBound) {
  e2e::Scratch dir;
  const std::string path = dir.path("base.tid");
  const std::uint64_t lines = kRecordTrimmed / kRecordLine;
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    for (std::uint64_t i = 1; i < lines; ++i) ASSERT_TRUE(r.add(posting(i, 1, 1000)).ok());
  }
  {
    ImportRecord r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_TRUE(r.add(posting(lines, 1, 1000)).ok());
  }
  EXPECT_EQ(kRecordTrimmed, dir.read("base.tid").size());
  ImportRecord r;
  ASSERT_TRUE(r.open(path).ok());
  EXPECT_EQ(kRecordWindow * kRecordLine, dir.read("base.tid").size());
  EXPECT_EQ(std::vector<std::uint32_t>({1}), numbersof(path, lines - kRecordWindow + 1));
  ASSERT_TRUE(r.add(posting(7, 2, 1000)).ok());
  EXPECT_EQ((kRecordWindow + 1) * kRecordLine, dir.read("base.tid").size());
  EXPECT_EQ(std::vector<std::uint32_t>({2}), numbersof(path, 7));
  EXPECT_EQ(std::vector<std::uint32_t>({1}), numbersof(path, lines));
  std::vector<std::string> names;
  ASSERT_TRUE(platform::listdirectory(dir.dir(), &names).ok());
  EXPECT_EQ(std::vector<std::string>{"base.tid"}, names);
}

}  // namespace
}  // namespace msgbase
