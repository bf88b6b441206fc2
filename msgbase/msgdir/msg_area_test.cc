#include "msgbase/msgdir/msg_area.h"

#include <gtest/gtest.h>

#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"

namespace msgdir {
namespace {

using e2e::le;
using e2e::padded;
using e2e::sample;

class MsgAreaTest : public ::testing::Test {
 protected:
  // Appends one message through a fresh Area, the way a utility run would.
  Status append(const stored::Message& m, const std::string& text, std::uint32_t* number = nullptr,
                bool failing = false,
                const std::function<Status(std::uint32_t)>& announce = nullptr) {
    Area a;
    Status s = a.open(scratch_.dir(), Area::Access::kWrite);
    if (s.ok()) s = a.reread_and_recover();
    msgbase::TextPieces t(
        text, 4,
        failing ? msgbase::TextPieces::Reads::kFailAfterFirst : msgbase::TextPieces::Reads::kAll);
    if (s.ok())
      s = a.append(m, &t, [&](std::uint32_t n) {
        if (number) *number = n;
        return announce ? announce(n) : Status();
      });
    return s;
  }

  // Appends a short message through `a` as it stands, giving its number.
  static Status appendto(Area* a, std::uint32_t* number) {
    msgbase::TextPieces t("text\r", 100);
    return a->append(sample(), &t, [number](std::uint32_t n) {
      *number = n;
      return Status();
    });
  }

  // Every file of the area with its bytes.
  std::string files() const {
    std::string out;
    for (const std::string& name : scratch_.list()) out += name + "=" + scratch_.read(name) + "\n";
    return out;
  }

  e2e::Scratch scratch_;
};

TEST_F(MsgAreaTest, OneMessageByteForByte) {
  std::uint32_t number = 0;
  ASSERT_TRUE(append(sample(), "Hello\r", &number).ok());
  EXPECT_EQ(2u, number);
  const std::string header = padded("Joe", 36) + padded("All", 36) + padded("Hi", 72) +
                             padded("02 Mar 24  12:34:56", 20) + le(0, 2) + le(2, 2) + le(1, 2) +
                             le(0, 2) + le(5020, 2) + le(5020, 2) + "\x62\x58\x5c\x64" +
                             "\x62\x58\x60\x64" + le(0, 2) + le(0x0100, 2) + le(0, 2);
  EXPECT_EQ((std::vector<std::string>{kNotesName, "2.msg"}), scratch_.list());
  EXPECT_TRUE(e2e::samebytes(header + "\x01PID: t 1\r" + "Hello\r" + std::string(1, '\0'),
                             scratch_.read("2.msg")));
}

TEST_F(MsgAreaTest, MessagesReadBackAsWritten) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    stored::Message m = sample();
    m.subject = "Number " + std::to_string(i);
    m.kludges =
        i == 1 ? std::vector<std::string>{}
               : std::vector<std::string>{"MSGID: 2:5020/1 " + std::to_string(i), "CHRS: CP437 2"};
    texts.push_back(std::string(i * 300, 'y') + "end\r");
    std::uint32_t number = 0;
    ASSERT_TRUE(append(m, texts.back(), &number).ok());
    EXPECT_EQ(i + 2u, number);
    Area a;
    ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kRead).ok());
    EXPECT_EQ(number, a.highest());
    Message got;
    ASSERT_TRUE(a.readmessage(number, &got).ok());
    EXPECT_EQ("Joe", got.header.from);
    EXPECT_EQ("All", got.header.to);
    EXPECT_EQ(m.subject, got.header.subject);
    EXPECT_EQ("02 Mar 24  12:34:56", got.header.datetime);
    EXPECT_EQ(stored::kLocal, got.header.attribute);
    EXPECT_EQ(m.kludges, got.kludges);
    EXPECT_EQ(texts.back(), got.text);
  }
}

// The highest number is that of any N.msg, whatever else is in the directory; the next
// append never takes 1.msg, the tossers' high-water mark, nor a number that appeared since.
TEST_F(MsgAreaTest, NumbersComeFromTheNamesInTheDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::uint32_t highest;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"high-water mark only", {"1.msg"}, 1},
      {"gaps and other names", {"1.msg", "7.msg", "3.msg", "lastread", "12.txt", "x.msg"}, 7},
      {"upper case from DOS", {"2.msg", "9.MSG"}, 9},
      {"leading zero is not a message name", {"2.msg", "010.msg"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Scratch dir;
    for (const std::string& name : c.present) dir.write(name, padded("", 191));
    Area a;
    ASSERT_TRUE(a.open(dir.dir(), Area::Access::kWrite).ok());
    EXPECT_EQ(c.highest, a.highest());
    // Another writer takes the next number after the listing.
    const std::uint32_t next = std::max(c.highest + 1, 2u);
    dir.write(std::to_string(next) + ".msg", "theirs");
    std::uint32_t number = 0;
    ASSERT_TRUE(appendto(&a, &number).ok());
    EXPECT_EQ(next + 1, number);
    EXPECT_EQ("theirs", dir.read(std::to_string(next) + ".msg"));
    EXPECT_EQ(next + 1, a.highest());
  }
}

TEST_F(MsgAreaTest, FailedAppendsLeaveTheAreaAsItWas) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  const std::string before = files();
  stored::Message longname = sample();
  longname.to = std::string(36, 't');
  struct Case {
    const char* name;
    stored::Message m;
    std::string text;
    bool failing;
    std::string error;  // after the area's directory
  };
  const Case cases[] = {
      {.name = "text read error",
       .m = sample(),
       .text = "second text\r",
       .failing = true,
       .error = "text: read error"},
      {.name = "NUL in the text",
       .m = sample(),
       .text = std::string("a\0b\r", 4),
       .failing = false,
       .error = "the text holds a NUL byte"},
      {.name = "receiver too long",
       .m = longname,
       .text = "x\r",
       .failing = false,
       .error = "receiver name: longer than 35 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = append(c.m, c.text, nullptr, c.failing, [&](std::uint32_t) { return Status(); });
    EXPECT_NE(std::string::npos, s.message().find(c.error)) << s.message();
    EXPECT_EQ(before, files());
  }
}

// Once the message has its name, readers and tossers see it: an announcement that fails
// takes nothing back, and says that the message is in.
TEST_F(MsgAreaTest, FailedAnnouncementKeepsTheNamedMessage) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  Status s = append(sample(), "second\r", nullptr, false,
                    [](std::uint32_t) { return Status::failure("announce: no"); });
  EXPECT_EQ("announce: no; message 3 is in the area, and the next import into it finishes it",
            s.message());
  EXPECT_TRUE(platform::pathexists(scratch_.path("3.msg")));
}

TEST_F(MsgAreaTest, LeftoversOfKilledAppendsGoAndDamageIsRefused) {
  scratch_.write(std::string(kTemporaryPrefix) + "0123456789abcdef.tmp", "half a message");
  scratch_.write("5.msg", "short");
  Area a;
  ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kWrite).ok());
  ASSERT_TRUE(a.reread_and_recover().ok());
  EXPECT_EQ((std::vector<std::string>{"5.msg"}), scratch_.list());
  Message m;
  EXPECT_EQ(scratch_.path("5.msg") + ": shorter than the 190-byte header",
            a.readmessage(5, &m).message());
  EXPECT_FALSE(a.readmessage(4, &m).ok());
  EXPECT_FALSE(a.open(scratch_.path("missing"), Area::Access::kRead).ok());
}

// A writer that keeps the listing its open() made still numbers above what other writers
// added since, in either case, and still removes the leftovers that listing found.
TEST_F(MsgAreaTest, KeptListingSeesWhatOthersAddedSince) {
  const std::string leftover = std::string(kTemporaryPrefix) + "0123456789abcdef.tmp";
  scratch_.write("2.msg", padded("", 191));
  scratch_.write(leftover, "half a message");
  Area a;
  ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kRead).ok());
  EXPECT_EQ(2u, a.highest());
  scratch_.write("3.msg", "theirs");
  scratch_.write("4.MSG", "from DOS");
  a.keeplisting();
  ASSERT_TRUE(a.lock(1000).ok());
  ASSERT_TRUE(a.reread_and_recover().ok());
  EXPECT_EQ(4u, a.highest());
  std::uint32_t number = 0;
  ASSERT_TRUE(appendto(&a, &number).ok());
  EXPECT_EQ(5u, number);
  EXPECT_EQ((std::vector<std::string>{kNotesName, "2.msg", "3.msg", "4.MSG", "5.msg"}),
            scratch_.list());
  EXPECT_EQ("theirs", scratch_.read("3.msg"));
}

// The notes keep what each append was given beside its message, stay a few kilobytes however
// many messages come, and a message found by its note is the one that was given it, also
// after a tosser marks it sent.
TEST_F(MsgAreaTest, NotesNameTheLatestMessagesAndStaySmall) {
  for (int i = 0; i < 400; ++i) {
    Area a;
    ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kWrite).ok());
    msgbase::TextPieces t("Text\r", 8);
    const std::string id = "import " + std::to_string(i) + " " + std::string(60, 'x');
    ASSERT_TRUE(a.append(sample(), &t, nullptr, &id).ok());
  }
  EXPECT_LE(scratch_.read(kNotesName).size(), 16u * 1024 + 200);
  // A tosser rewrites the header of 401.msg, marking it sent.
  std::string bytes = scratch_.read("401.msg");
  bytes[186] = static_cast<char>(bytes[186] | stored::kSent);
  scratch_.write("401.msg", bytes);
  Area a;
  ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kRead).ok());
  std::vector<std::pair<std::uint32_t, std::string>> found;
  ASSERT_TRUE(a.latest_unexported(3, &found).ok());
  const std::string tail = " " + std::string(60, 'x');
  EXPECT_EQ(
      (std::vector<std::pair<std::uint32_t, std::string>>{
          {401, "import 399" + tail}, {400, "import 398" + tail}, {399, "import 397" + tail}}),
      found);
  // A line end in what is to be kept would split the notes' lines.
  msgbase::TextPieces t("Text\r", 8);
  const std::string bad = "two\nlines";
  EXPECT_FALSE(a.append(sample(), &t, nullptr, &bad).ok());
  EXPECT_FALSE(scratch_.exists("402.msg"));
}

// A note cut short by a kill leaves a line without its end; the next note starts a line of
// its own, so it is found.
TEST_F(MsgAreaTest, NoteAfterALineCutShortIsFound) {
  scratch_.write(kNotesName, "cut short by a ki");
  Area a;
  ASSERT_TRUE(a.open(scratch_.dir(), Area::Access::kWrite).ok());
  msgbase::TextPieces t("Text\r", 8);
  const std::string id = "import";
  std::uint32_t number = 0;
  ASSERT_TRUE(a.append(
                   sample(), &t,
                   [&](std::uint32_t n) {
                     number = n;
                     return Status();
                   },
                   &id)
                  .ok());
  std::vector<std::pair<std::uint32_t, std::string>> found;
  ASSERT_TRUE(a.latest_unexported(64, &found).ok());
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::string>>{{number, id}}), found);
}

TEST(MsgCodec, MessageNames) {
  struct Case {
    const char* name;
    std::uint32_t number;
  };
  const Case cases[] = {{"1.msg", 1},   {"65535.msg", 65535},  {"12.MSG", 12},
                        {"12.Msg", 12}, {"0.msg", 0},          {"012.msg", 0},
                        {".msg", 0},    {"12.msg.tmp", 0},     {"12msg", 0},
                        {"1a.msg", 0},  {"1234567890.msg", 0}, {"999999999.msg", 999999999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.number, filenumber(c.name));
  }
  EXPECT_EQ("42.msg", filename(42));
}

TEST(MsgCodec, KludgesAreTheLeadingControlLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> kludges;
    std::string text;
  };
  const Case cases[] = {
      {"kludges then text",
       std::string("\x01MSGID: 1\r\x01PID: x\rHi\r\0", 21),
       {"MSGID: 1", "PID: x"},
       "Hi\r"},
      {"a later ^A line stays in the text", "Hi\r\x01PATH: 1/1\r", {}, "Hi\r\x01PATH: 1/1\r"},
      {"no NUL: up to the end of the file", "\x01PID: x", {"PID: x"}, ""},
      {"bytes after the NUL are not text", std::string("Hi\r\0junk", 8), {}, "Hi\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kludges;
    std::string text;
    splittext(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), &kludges,
              &text);
    EXPECT_EQ(c.kludges, kludges);
    EXPECT_EQ(c.text, text);
  }
}

}  // namespace
}  // namespace msgdir
