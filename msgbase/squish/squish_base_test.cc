/*
 * Exercises a message base on disk from the outside: messages are appended through a fixture that
 * goes through creation, locking, recovery and append in that order, and the resulting files are
 * then compared byte for byte, read back or damaged on purpose. Damage is patched in at fixed
 * offsets, which hold because the fixture messages have known lengths. Where an operation must
 * refuse or undo, the bytes of both files are captured beforehand and compared afterwards. A
 * separate checker, squishcheck, confirms that bases expected to be sound have no faults.
 */
#include "msgbase/squish/squish_base.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"
#include "tests/support/squish_check.h"

namespace squish {
namespace {

using e2e::le;
using e2e::padded;
using e2e::sample;

// GoogleTest builds a new fixture for every test, so no base carries over between tests. Loops
// inside one test do share the base, which is why the table tests that need a fresh one delete its
// files first.
class SquishBaseTest : public ::testing::Test {
 protected:
  // The name without extension, as create() and Base::open() take it; callers that patch bytes add
  // ".sqd" or ".sqi" themselves.
  std::string base() const { return scratch_.path("area"); }

  // Appends one message through a fresh Base, the way a utility run would.
  Status append(const stored::Message& m, const std::string& text, bool failing = false,
                const std::function<Status(std::uint32_t)>& announce = nullptr) {
    // Each step runs only if the ones before it succeeded, so the returned status is that of the
    // first failure. The order is what Base::append() requires: the lock first, then the header
    // read again under it.
    Status s = create(base(), 1000);
    Base b;
    if (s.ok()) s = b.open(base(), Base::Access::kWrite);
    if (s.ok()) s = b.lock(1000);
    if (s.ok()) s = b.reread_and_recover();
    // With `failing`, the error comes from the text source, so the base is already locked and
    // checked when append() meets it.
    msgbase::TextPieces t(
        text, 4,
        failing ? msgbase::TextPieces::Reads::kFailAfterFirst : msgbase::TextPieces::Reads::kAll);
    if (s.ok()) s = b.append(m, &t, announce);
    return s;
  }

  // Data file first, index second, so that one comparison shows a change in either.
  std::string files() const { return scratch_.read("area.sqd") + scratch_.read("area.sqi"); }

  e2e::Scratch scratch_;
};

// The expected files are spelled out field by field instead of being built with the codec, so a
// mistake shared by its encoder and decoder would still show.
TEST_F(SquishBaseTest, OneMessageByteForByte) {
  // Message numbers start at 1, so a 0 left here would mean that the announcement never ran.
  std::uint32_t announced = 0;
  ASSERT_TRUE(append(sample(), "Hello\r", false, [&](std::uint32_t n) {
                announced = n;
                return Status();
              }).ok());
  EXPECT_EQ(1u, announced);
  // 238 bytes of XMSG, 9 of control information (the 0x01 byte and "PID: t 1") and 6 of text, 253
  // together.
  const std::uint32_t length = 238 + 9 + 6;
  // One message: num_msg and high_msg are 1 and the next UMSGID is 2. The first and the last frame
  // are both the one at 256, the free chain is empty, and end_frame is 256 + 28 + 253 = 537.
  const std::string header = le(256, 2) + le(0, 2) + le(1, 4) + le(1, 4) + le(0, 4) + le(0, 4) +
                             le(2, 4) + padded("", 80) + le(256, 4) + le(256, 4) + le(0, 4) +
                             le(0, 4) + le(256 + 28 + length, 4) + le(0, 4) + le(0, 2) + le(28, 2) +
                             padded("", 124);
  // A lone frame has no neighbours, so both links are 0. frame_length equals msg_length because an
  // appended frame gets no spare room here, and the 9 marks where the control information ends.
  const std::string frame = le(0xafae4453, 4) + le(0, 4) + le(0, 4) + le(length, 4) +
                            le(length, 4) + le(9, 4) + le(0, 2) + le(0, 2);
  // The two time stamps are in DOS form, date word before time word, low byte first. 0x5862 is
  // year 44 after 1980, month 3, day 2; 0x645c is 12:34 and 28 two-second units, so 12:34:56. The
  // second stamp, 0x6460, is 12:35:00.
  const std::string xmsg = le(0x00020100, 4) + padded("Joe", 36) + padded("All", 36) +
                           padded("Hi", 72) + le(2, 2) + le(5020, 2) + le(1, 2) + le(0, 2) +
                           le(2, 2) + le(5020, 2) + le(2, 2) + le(0, 2) + "\x62\x58\x5c\x64" +
                           "\x62\x58\x60\x64" + le(0, 2) + le(0, 4) + padded("", 36) + le(1, 4) +
                           padded("02 Mar 24  12:34:56", 20);
  // Nothing separates the control information from the text and no NUL ends the text; the lengths
  // in the frame header alone mark the borders.
  EXPECT_TRUE(e2e::samebytes(header + frame + xmsg + "\x01PID: t 1" + "Hello\r",
                             scratch_.read("area.sqd")));
  // Frame offset, UMSGID and a hash of the recipient's name. For "All" in lower case, shifting
  // left by 4 bits and adding the next letter gives 0x61, 0x67c and 0x682c.
  EXPECT_TRUE(e2e::samebytes(le(256, 4) + le(1, 4) + le(0x682c, 4), scratch_.read("area.sqi")));
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base()));
}

// The messages differ in recipient, subject length, attributes, kludges and text size, so a length
// or offset taken from the wrong message would show on reading back.
TEST_F(SquishBaseTest, MessagesReadBackAsWritten) {
  struct Sent {
    stored::Message m;
    std::string text;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < 4; ++i) {
    stored::Message m = sample();
    m.to = i % 2 ? "Sysop" : "All";
    // Long and short subjects alternate, so when `line` is reused below, a short one follows a
    // long one and any leftover tail would be seen.
    m.subject = i % 2 ? "Number " + std::to_string(i + 1)
                      : "A much longer subject, number " + std::to_string(i + 1);
    m.attributes = static_cast<std::uint16_t>(i == 3 ? stored::kPrivate | stored::kRead : 0);
    // The third message has no kludges and must read back as an empty list, not as a list holding
    // an empty string.
    m.kludges =
        i == 2 ? std::vector<std::string>{}
               : std::vector<std::string>{"MSGID: 2:5020/1 " + std::to_string(i), "TZUTC: 0100"};
    // Text lengths are 5, 705, 1405 and 2105 bytes, so the frames have different sizes.
    sent.push_back({m, std::string(i * 700, 'x') + "line\r"});
    ASSERT_TRUE(append(m, sent.back().text).ok());
  }
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  EXPECT_EQ(4u, b.highest());
  // A listing reads every line into one message, which keeps nothing of the one before.
  Message line;
  for (std::uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Message got;
    ASSERT_TRUE(b.readmessage(n, &got).ok());
    ASSERT_TRUE(b.readline(n, &line).ok());
    EXPECT_EQ(got.xmsg.from, line.xmsg.from);
    EXPECT_EQ(got.xmsg.to, line.xmsg.to);
    EXPECT_EQ(got.xmsg.subj, line.xmsg.subj);
    EXPECT_EQ(got.xmsg.attr, line.xmsg.attr);
    EXPECT_EQ(got.xmsg.date_written, line.xmsg.date_written);
    EXPECT_TRUE(b.checkhead(n).ok());
    const Sent& want = sent[n - 1];
    EXPECT_EQ(want.m.from, got.xmsg.from);
    EXPECT_EQ(want.m.to, got.xmsg.to);
    EXPECT_EQ(want.m.subject, got.xmsg.subj);
    // append() adds kUmsgidValid to the attributes it is given. The UMSGID equals the message
    // number here because the base started empty and only gained messages.
    EXPECT_EQ(want.m.attributes | kUmsgidValid, got.xmsg.attr);
    EXPECT_EQ(n, got.xmsg.umsgid);
    EXPECT_TRUE(want.m.orig == got.xmsg.orig);
    EXPECT_EQ(want.m.kludges, got.kludges);
    EXPECT_EQ(want.text, got.text);
  }
  Message none;
  EXPECT_EQ(base() + ": no message 5", b.readmessage(5, &none).message());
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base()));
}

// A write that fails at any point, the announcement included, leaves both files as they were.
TEST_F(SquishBaseTest, FailedAppendsAreUndone) {
  // With a message already present, undoing has to bring back the old last frame and the header as
  // well as the file lengths.
  ASSERT_TRUE(append(sample(), "first\r").ok());
  const std::string before = files();
  struct Case {
    const char* name;
    stored::Message m;
    std::string text;
    bool failing;
    std::string error;
  };
  stored::Message longsubject = sample();
  // One byte too many: the subject field of the XMSG has 72 bytes, and one of them is kept for the
  // closing NUL.
  longsubject.subject = std::string(72, 's');
  // The text with a NUL is built with an explicit length of 4, as a plain literal would end at the
  // NUL and the case would test nothing.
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
       .error = base() + ".sqd: the text holds a NUL byte"},
      {.name = "subject too long",
       .m = longsubject,
       .text = "x\r",
       .failing = false,
       .error = base() + ": subject: longer than 71 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The announcement would succeed, so the error can only come from the case itself. The base is
    // shared by the cases, and remains of one failure would also show in the next.
    Status s = append(c.m, c.text, c.failing, [&](std::uint32_t) { return Status(); });
    EXPECT_EQ(c.error, s.message());
    EXPECT_TRUE(e2e::samebytes(before, files()));
  }
  // A good append afterwards shows that the base is still usable, not merely unchanged.
  ASSERT_TRUE(append(sample(), "second\r").ok());
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base()));
}

// Once the base header counts the message, readers see it: an announcement that fails
// takes nothing back, and says that the message is in.
TEST_F(SquishBaseTest, FailedAnnouncementKeepsTheCommittedMessage) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  // The caller gets the announcement's own error followed by a note that the message stays, so it
  // can tell this from an append that was undone.
  Status s = append(sample(), "second\r", false,
                    [](std::uint32_t) { return Status::failure("announce: no"); });
  EXPECT_EQ("announce: no; message 2 is in the base, and the next import into it finishes it",
            s.message());
  squish::Base b;
  ASSERT_TRUE(b.open(base(), squish::Base::Access::kRead).ok());
  EXPECT_EQ(2u, b.highest());
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(base()));
}

// A damaged base is refused before anything is written to it, with the file named.
TEST_F(SquishBaseTest, DamagedBasesAreRefusedUntouched) {
  struct Case {
    const char* name;
    const char* file;
    std::uint64_t at;
    std::string bytes;
    std::string error;
  };
  // Two messages of 238 + 9 + 6 bytes: frames at 256 and 537.
  const Case cases[] = {
      {"last frame's id", ".sqd", 537, "XXXX",
       ".sqd: frame at offset 537: frame header with a wrong id"},
      {"last index record points into the header", ".sqi", 12, le(100, 4),
       ".sqd: frame at offset 100: outside the frames"},
      {"last index record points at the first frame", ".sqi", 12, le(256, 4),
       ".sqi: the last record is not the last frame"},
      {"first frame links elsewhere", ".sqd", 256 + 4, le(256, 4),
       ".sqd: frame at offset 256: its next link misses the last frame"},
      {"last frame marked busy", ".sqd", 537 + 24, le(3, 2),
       ".sqd: frame at offset 537: busy, being rewritten by another program"},
      {"msg_length above frame_length", ".sqd", 537 + 16, le(9999, 4),
       ".sqd: frame at offset 537: msg_length is larger than frame_length"},
      {"header counts three", ".sqd", 4, le(3, 4) + le(3, 4),
       ".sqi: fewer index records than the base has messages"},
      {"UMSGID of the last record too high", ".sqi", 16, le(3, 4),
       ".sqi: the last UMSGID is not below the next one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files have to go: create() keeps an existing .sqd, and it refuses a missing one beside
    // an index that is not empty.
    std::remove(scratch_.path("area.sqd").c_str());
    std::remove(scratch_.path("area.sqi").c_str());
    ASSERT_TRUE(append(sample(), "first\r").ok());
    ASSERT_TRUE(append(sample(), "other\r").ok());
    e2e::patch(base() + c.file, c.at, c.bytes);
    const std::string before = files();
    Status s = append(sample(), "third\r");
    EXPECT_EQ(base() + c.error, s.message());
    EXPECT_TRUE(e2e::samebytes(before, files()));
  }
}

// The recount walks both chains and holds the index to the message chain; what it finds wrong
// is named with its place, the chains' faults before the index's, and a sound walk gives every
// count as the frames have it.
TEST_F(SquishBaseTest, RecountNamesTheFirstFaultOrGivesTheCounts) {
  struct Case {
    const char* name;
    // Pairs of a file offset and the bytes written there, applied after three sound appends.
    std::vector<std::pair<std::uint64_t, std::string>> sqd, sqi;
    std::string error;                // empty: the recount succeeds
    std::vector<std::uint32_t> want;  // the counts as walked, when it does
    std::uintmax_t sqisize = 36;      // the .sqi cut to this length
  };
  // Three messages of 238 + 9 + 6 bytes: frames at 256, 537 and 818, ending at 1099.
  const std::vector<std::uint32_t> sound = {3, 3, 818, 0, 1099, 4};
  // Header offsets used here: counts at 4 and 8, uid at 20, last_frame at 108, free_frame at 112,
  // end_frame at 120. With end_frame set to 818, the second frame's next link points exactly
  // there, so the walk stops at two messages although a third frame still lies in the file. The
  // UMSGID lies 214 bytes into the XMSG; a 9 there makes the next one 10. Cutting the index to 24
  // bytes leaves two records for three messages.
  const Case cases[] = {
      {"sound", {}, {}, "", sound},
      {"counts behind the frames", {{4, le(2, 4) + le(2, 4)}}, {}, "", sound},
      {"a link to end_frame, which counts no frame there",
       {{4, le(2, 4) + le(2, 4)}, {20, le(3, 4)}, {108, le(537, 4)}, {120, le(818, 4)}},
       {},
       "",
       {2, 2, 537, 0, 818, 3}},
      {"a UMSGID above the next one",
       {{537 + 28 + 214, le(9, 4)}},
       {},
       "",
       {3, 3, 818, 0, 1099, 10}},
      {"a frame after the first with a wrong id",
       {{537, "XXXX"}},
       {},
       ".sqd: frame at offset 537: frame header with a wrong id",
       {}},
      {"a link out of the file",
       {{256 + 4, le(5000, 4)}},
       {},
       ".sqd: frame at offset 5000: outside the file",
       {}},
      {"a prev link that misses",
       {{818 + 8, le(256, 4)}},
       {},
       ".sqd: frame at offset 818: its prev link misses the frame before it",
       {}},
      {"a free frame in the message chain",
       {{537 + 24, le(1, 2)}},
       {},
       ".sqd: frame at offset 537: not a message frame",
       {}},
      {"msg_length shorter than the XMSG",
       {{818 + 16, le(100, 4)}},
       {},
       ".sqd: frame at offset 818: msg_length is shorter than a header",
       {}},
      {"frame_length past the end",
       {{818 + 12, le(9999, 4)}},
       {},
       ".sqd: frame at offset 818: frame_length runs past the end of the file",
       {}},
      {"a message frame in the free chain",
       {{112, le(537, 4)}},
       {},
       ".sqd: frame at offset 537: a frame in the free chain is not free",
       {}},
      {"index records out of order",
       {},
       {{12, le(818, 4)}, {24, le(537, 4)}},
       ".sqi: index record 2 does not point at frame 2 of the message chain",
       {}},
      {"the chain's fault before the index's",
       {{818, "XXXX"}},
       {{12, le(818, 4)}},
       ".sqd: frame at offset 818: frame header with a wrong id",
       {}},
      {"the free chain's fault before the index's",
       {{112, le(537, 4)}},
       {{12, le(818, 4)}},
       ".sqd: frame at offset 537: a frame in the free chain is not free",
       {}},
      {"one index record short of the chain",
       {},
       {},
       ".sqi: fewer index records than the chain has messages",
       {},
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(scratch_.path("area.sqd").c_str());
    std::remove(scratch_.path("area.sqi").c_str());
    // The three texts are 6 bytes each, which keeps the frames at the offsets the table patches.
    for (const char* text : {"first\r", "other\r", "third\r"})
      ASSERT_TRUE(append(sample(), text).ok());
    for (const auto& [at, bytes] : c.sqd) e2e::patch(base() + ".sqd", at, bytes);
    for (const auto& [at, bytes] : c.sqi) e2e::patch(base() + ".sqi", at, bytes);
    // Three records of 12 bytes make 36, so the default length cuts nothing.
    std::filesystem::resize_file(scratch_.path("area.sqi"), c.sqisize);
    Base b;
    // kRepair does not hold the header's counts to the files, so a base with wrong counts still
    // opens and recount() gets to judge it.
    ASSERT_TRUE(b.open(base(), Base::Access::kRepair).ok());
    std::vector<Base::Count> counts;
    Status s = b.recount(&counts);
    if (!c.error.empty()) {
      EXPECT_EQ(base() + c.error, s.message());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    std::vector<std::uint32_t> got;
    for (const Base::Count& n : counts) got.push_back(n.counted);
    EXPECT_EQ(c.want, got);
  }
}

TEST_F(SquishBaseTest, CreateKeepsAnExistingBaseAndRefusesAnOrphanedIndex) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  const std::string before = files();
  ASSERT_TRUE(create(base(), 1000).ok());
  EXPECT_TRUE(e2e::samebytes(before, files()));
  // The .sqd gone, or left empty: the refusal says which, and leaves it as it was.
  for (bool empty : {false, true}) {
    // The .sqi from the first append stays in place through both rounds, and it is what makes
    // create() refuse instead of starting a new base.
    SCOPED_TRACE(empty ? "empty" : "missing");
    std::remove(scratch_.path("area.sqd").c_str());
    if (empty) scratch_.write("area.sqd", "");
    EXPECT_EQ(base() + ".sqd: " + (empty ? "empty" : "missing") + ", while " + base() +
                  ".sqi is not empty",
              create(base(), 1000).message());
    // `empty` is also whether a .sqd should exist afterwards: a refused create() must neither make
    // the missing file nor fill the empty one.
    EXPECT_EQ(empty, scratch_.exists("area.sqd"));
    if (empty) EXPECT_EQ("", scratch_.read("area.sqd"));
  }
}

}  // namespace
}  // namespace squish
