/*
 * Exercises a JAM message base as files on disk, byte for byte. Most tests let create() make an
 * empty base in a scratch directory, add messages in the order open, lock, reread_and_recover and
 * append, and then compare the files' bytes or read back through a newly opened Base. Some damage
 * the files in between or make an append fail, to check the error and what the files hold
 * afterwards. The samples' dates and sizes are fixed, so offsets and whole files can be written
 * out as literals.
 */
#include "msgbase/jam/jam_base.h"

#include <gtest/gtest.h>

#include "msgbase/text/text_pieces.h"
#include "tests/support/scratch.h"

namespace jam {
namespace {

using msgbase::TextPieces;

// Also the order in which the tests join the files' contents. The note file main.jnl is not
// listed, so comparisons made through this array say nothing about it.
const char* const kExts[] = {".jhr", ".jdt", ".jdx", ".jlr"};

// Bytes from pairs of hex digits: "0a00" gives 10 and 0. Spaces and newlines may stand between
// pairs but not inside one, and a lone last digit is dropped.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// The three subfields take 8 + 3, 8 + 3 and 8 + 2 bytes, 32 together, so with its 76-byte header
// the message fills 108 bytes of .jhr. The offsets in the tests below rest on that. Number,
// SubfieldLen, text offset and text length are left for append() to fill in.
Message sample() {
  Message m;
  m.header.datewritten = 0x2d73053c;  // 1994-03-01 09:05
  m.header.dateprocessed = 0x2d730600;
  m.header.attribute = kLocal | kTypeLocal;
  m.subfields = {{kSenderName, 0, "Joe"}, {kReceiverName, 0, "All"}, {kSubject, 0, "Hi"}};
  return m;
}

// Googletest builds a new fixture for each test, so no test sees another's base. The helpers use
// ASSERT macros, which return from the helper only: after a failure there the test itself goes on.
class JamBaseTest : public ::testing::Test {
 protected:
  std::string base() const { return dir.path("main"); }
  // Each file's bytes follow its extension and "=", so bytes that move from one file to the next
  // change the result too.
  std::string files() const {
    std::string all;
    for (const char* ext : kExts)
      all += std::string(ext) + "=" + dir.read(std::string("main") + ext);
    return all;
  }
  // The Base lives only as long as the call, so that a second call can open and lock the files
  // again. reread_and_recover() comes after lock() because the append must build on the state the
  // files have under the lock.
  void addsample(const std::string& text = "Hello\r") {
    Base b;
    Message m = sample();
    TextPieces t(text, 4);
    ASSERT_TRUE(b.open(base(), Base::Access::kWrite).ok());
    ASSERT_TRUE(b.lock(100).ok());
    ASSERT_TRUE(b.reread_and_recover().ok());
    Status s = b.append(&m, &t, nullptr);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  // Message `number` of the base as a reader gets it: its header and subfields, and its text.
  void readback(std::uint32_t number, Message* m, std::string* text) {
    Base b;
    IndexRecord r;
    ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
    ASSERT_TRUE(b.readindex(number, &r).ok());
    ASSERT_TRUE(b.readmessage(r, m).ok());
    ASSERT_TRUE(b.readtext(m->header, text).ok());
  }
  e2e::Scratch dir;
};

// The 24 bytes before the reserved area: signature, creation date, ModCounter 1, ActiveMsgs 0, no
// password, and 1 as the first message number.
const char kNewHeader[] = "4a414d00 3c05732d 01000000 00000000 ffffffff 01000000";

TEST_F(JamBaseTest, NewBaseIsAFixedHeaderAndThreeEmptyFiles) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  EXPECT_TRUE(e2e::samebytes(unhex(kNewHeader) + std::string(1000, '\0'), dir.read("main.jhr")));
  for (const char* ext : {"main.jdt", "main.jdx", "main.jlr"}) EXPECT_EQ("", dir.read(ext)) << ext;
  EXPECT_EQ((std::vector<std::string>{"main.jdt", "main.jdx", "main.jhr", "main.jlr"}), dir.list());

  // A second creation leaves the base alone.
  dir.write("main.jdt", "x");
  ASSERT_TRUE(create(base(), 0, 100).ok());
  EXPECT_EQ("x", dir.read("main.jdt"));
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  // Numbering starts at 1 and the index has no records, so the highest number is one below the
  // first.
  EXPECT_EQ(0, b.highest());
}

// The header file gone, or left empty, beside messages: the refusal says which, and leaves
// it as it was.
TEST_F(JamBaseTest, CreationRefusesLeftoverMessages) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "missing");
    // The result is not looked at, since the header is normally absent already. The .jdx written
    // in the first round is still there in the second.
    std::remove(dir.path("main.jhr").c_str());
    if (empty) dir.write("main.jhr", "");
    dir.write("main.jdx", std::string(8, '\0'));
    EXPECT_EQ(base() + ".jhr: " + (empty ? "empty" : "missing") + ", while " + base() +
                  ".jdx is not empty",
              create(base(), 0, 100).message());
    // Refusing must neither make the missing header nor remove the empty one.
    EXPECT_EQ(empty, dir.exists("main.jhr"));
    if (empty) EXPECT_EQ("", dir.read("main.jhr"));
  }
}

// Other programs make bases without the lastread file, which may be absent.
TEST_F(JamBaseTest, BaseWithoutLastreadFileTakesAndGivesMessages) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  ASSERT_TRUE(platform::removefile(base() + ".jlr").ok());
  addsample("Hello\r");
  // The append leaves its note file main.jnl behind and does not make the missing main.jlr.
  EXPECT_EQ((std::vector<std::string>{"main.jdt", "main.jdx", "main.jhr", "main.jnl"}), dir.list());
  Message m;
  std::string text;
  readback(1, &m, &text);
  EXPECT_EQ("Hello\r", text);
}

TEST_F(JamBaseTest, AppendWritesGoldenBytesAndReadsBack) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  e2e::patch(base() + ".jhr", 24, "\x07\0\0\0");  // another program's highwater mark
  addsample("Hello\r");
  // An empty text makes a message as well: it gets a header and an index record but adds nothing
  // to .jdt.
  addsample("");
  // The fields stand in the order encode() writes them. After the dates come number 1, attribute
  // 0x00800001 (kLocal | kTypeLocal), a zero Attribute2, text offset 0 and text length 6.
  const std::string header =
      "4a414d00 0100 0000 20000000 00000000 ffffffff ffffffff"  // SubfieldLen 32
      " 00000000 00000000 00000000 3c05732d 00000000 0006732d"  // dates
      " 01000000 01008000 00000000 00000000 06000000 ffffffff 00000000"
      " 0200 0000 03000000 4a6f65"  // SENDERNAME Joe
      " 0300 0000 03000000 416c6c"  // RECEIVERNAME All
      " 0600 0000 02000000 4869";   // SUBJECT Hi
  // The text offset is 6, the end of .jdt after the first message's six bytes, and the length is
  // 0.
  const std::string second =
      "4a414d00 0100 0000 20000000 00000000 ffffffff ffffffff"
      " 00000000 00000000 00000000 3c05732d 00000000 0006732d"
      " 02000000 01008000 00000000 06000000 00000000 ffffffff 00000000"
      " 0200 0000 03000000 4a6f65 0300 0000 03000000 416c6c 0600 0000 02000000 4869";
  // ModCounter has gone from 1 to 3, one step for each append, and ActiveMsgs from 0 to 2. The 7
  // patched in at byte 24, the first reserved one, must come through both appends.
  const std::string fixed = "4a414d00 3c05732d 03000000 02000000 ffffffff 01000000";
  EXPECT_TRUE(e2e::samebytes(unhex(fixed) + std::string("\x07", 1) + std::string(999, '\0') +
                                 unhex(header) + unhex(second),
                             dir.read("main.jhr")));
  // Each record is the CRC of the receiver's name, c4e78e22 for "All", and then the header's
  // offset: 0x400 is 1024, and 0x46c is 1132, one 108-byte message further on.
  EXPECT_TRUE(e2e::samebytes(unhex("228ee7c4 00040000 228ee7c4 6c040000"), dir.read("main.jdx")));
  EXPECT_TRUE(e2e::samebytes("Hello\r", dir.read("main.jdt")));
  EXPECT_EQ("", dir.read("main.jlr"));

  Message m;
  std::string text;
  readback(1, &m, &text);
  EXPECT_EQ("Hello\r", text);
  EXPECT_EQ(1u, m.header.messagenumber);
  ASSERT_EQ(3u, m.subfields.size());
  EXPECT_EQ("Hi", m.subfields[2].data);
  Base b;
  IndexRecord r;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  EXPECT_EQ(2, b.highest());
  EXPECT_EQ(base() + ": no message 3", b.readindex(3, &r).message());
}

// The latest messages' subfields come from the ends of .jdx and .jhr: no more messages than
// asked for, only those whose headers lie in the window and have the subfield, deleted
// slots and unreadable headers passed by.
TEST_F(JamBaseTest, LatestMessagesWithinTheirBounds) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  for (int i = 0; i < 6; ++i) addsample();
  // Headers of 108 bytes at 1024, 1132, ..., 1564; the .jhr ends at 1672.
  e2e::patch(base() + ".jdx", 3 * 8, unhex("ffffffff ffffffff"));  // message 4 deleted
  e2e::patch(base() + ".jhr", 1564, "XAM");                        // message 6 unreadable
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  struct Row {
    const char* name;
    std::uint32_t most;
    std::size_t window;
    std::uint16_t loid;
    std::vector<std::uint32_t> numbers;
  };
  // Slots count towards `most` even when they give nothing: the last four are 3 to 6, and without
  // the deleted 4 and the unreadable 6 only 3 and 5 are left. The window is measured back from the
  // end of .jhr at 1672: 432 bytes reach 1240, where the header of message 3 begins, while 431
  // reach only 1241, so that message drops out.
  const Row kRows[] = {
      {"everything", 64, 65536, kSubject, {1, 2, 3, 5}},
      {"the last four slots", 4, 65536, kSubject, {3, 5}},
      {"the window begins at message 3", 64, 1672 - 1240, kSubject, {3, 5}},
      {"the window begins a byte past it", 64, 1672 - 1241, kSubject, {5}},
      {"none asked for", 0, 65536, kSubject, {}},
      {"a subfield no message has", 64, 65536, kPid, {}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::uint32_t, std::string>> latest;
    ASSERT_TRUE(b.latestsubfields(row.most, row.window, row.loid, &latest).ok());
    std::vector<std::uint32_t> numbers;
    for (const auto& [n, subject] : latest) {
      numbers.push_back(n);
      EXPECT_EQ("Hi", subject);
    }
    // The vectors are compared in order, so the lowest number has to come first.
    EXPECT_EQ(row.numbers, numbers);
  }
}

// The base already holds one message, so putting back means restoring its earlier contents and
// counters, not just emptying the files. The callback succeeds, which leaves the text as the
// source of the failure.
TEST_F(JamBaseTest, FailedAppendPutsEveryFileBack) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  addsample();
  const std::string before = files();
  Base b;
  Message m = sample();
  TextPieces t(std::string(100, 'x'), 10, TextPieces::Reads::kFailAfterFirst);
  ASSERT_TRUE(b.open(base(), Base::Access::kWrite).ok());
  ASSERT_TRUE(b.lock(100).ok());
  ASSERT_TRUE(b.reread_and_recover().ok());
  Status s = b.append(&m, &t, [&](std::uint32_t, msgbase::Told*) { return Status(); });
  EXPECT_EQ("text: read error", s.message());
  EXPECT_TRUE(e2e::samebytes(before, files()));
}

// Once the index record is on disk the message is there for every reader, and a tosser may
// have sent it: a failing announcement takes nothing back. The note stays, and the next
// append's recovery finds the message committed, to finish it.
TEST_F(JamBaseTest, FailedAnnouncementKeepsTheCommittedMessage) {
  ASSERT_TRUE(create(base(), 0x2d73053c, 100).ok());
  addsample();
  {
    // Closed before the next append opens the base: on Windows a lock holds off every other
    // handle, this process's own too.
    Base b;
    Message m = sample();
    TextPieces t(std::string(100, 'x'), 10, TextPieces::Reads::kAll);
    ASSERT_TRUE(b.open(base(), Base::Access::kWrite).ok());
    ASSERT_TRUE(b.lock(100).ok());
    ASSERT_TRUE(b.reread_and_recover().ok());
    // The callback gets the new message's number, and its error becomes that of append(), with a
    // tail saying that the message was kept.
    Status s = b.append(&m, &t, [&](std::uint32_t number, msgbase::Told*) {
      EXPECT_EQ(2u, number);
      return Status::failure("echomail.jam: disk full");
    });
    EXPECT_EQ(
        "echomail.jam: disk full; message 2 is in the base, and the next import into it "
        "finishes it",
        s.message());
  }
  EXPECT_NE("", dir.read("main.jnl"));
  Base next;
  ASSERT_TRUE(next.open(base(), Base::Access::kWrite).ok());
  ASSERT_TRUE(next.lock(100).ok());
  ASSERT_TRUE(next.reread_and_recover().ok());
  // recovered() gives the number of the message the recovery finished. Index and ActiveMsgs must
  // both say 2: the message is kept, and counted once.
  EXPECT_EQ(2u, next.recovered());
  EXPECT_EQ(2u, next.count());
  EXPECT_EQ(2u, next.fixed().activemsgs);
}

TEST_F(JamBaseTest, DamagedBaseIsRefusedAndLeftAlone) {
  // Each row spoils one thing in a base of one message, whose .jhr is 1132 bytes, .jdx 8 and .jdt
  // 6. Index offset 65536 lies past .jhr; 16 lies inside it, but in the fixed header, and gets the
  // same words. SubfieldLen 4096 runs past the file, while 10 leaves 2 bytes after the first
  // subfield's 8-byte head, where "Joe" needs 3. The last rows set the text length to 100 and the
  // text offset to 16777215.
  const struct {
    const char* name;
    const char* file;
    std::uint64_t at;  // patch `bytes` in at this offset; ~0 truncates to `cut`
    std::string bytes;
    std::uint64_t cut;
    std::string error;
  } kRows[] = {
      {.name = "fixed header signature",
       .file = ".jhr",
       .at = 0,
       .bytes = "JAX",
       .cut = 0,
       .error = ".jhr: not a JAM base (wrong signature)"},
      {.name = "short .jhr",
       .file = ".jhr",
       .at = ~0ull,
       .bytes = "",
       .cut = 1000,
       .error = ".jhr: shorter than the 1024-byte fixed header"},
      {.name = "ragged .jdx",
       .file = ".jdx",
       .at = 8,
       .bytes = "abc",
       .cut = 0,
       .error = ".jdx: size is not a multiple of 8"},
      {.name = "index past .jhr",
       .file = ".jdx",
       .at = 4,
       .bytes = unhex("00000100"),
       .cut = 0,
       .error = ".jdx: index points past the end of"},
      {.name = "index into the fixed header",
       .file = ".jdx",
       .at = 4,
       .bytes = unhex("10000000"),
       .cut = 0,
       .error = ".jdx: index points past the end of"},
      {.name = "message header signature",
       .file = ".jhr",
       .at = 1024,
       .bytes = "X",
       .cut = 0,
       .error = ".jhr: header at offset 1024: message header with a wrong signature"},
      {.name = "SubfieldLen past the file",
       .file = ".jhr",
       .at = 1024 + 8,
       .bytes = unhex("00100000"),
       .cut = 0,
       .error = ".jhr: header at offset 1024: SubfieldLen runs past the end of the file"},
      {.name = "subfield past SubfieldLen",
       .file = ".jhr",
       .at = 1024 + 8,
       .bytes = unhex("0a000000"),
       .cut = 0,
       .error = ".jhr: header at offset 1024: subfield data runs past SubfieldLen"},
      {.name = "text past .jdt",
       .file = ".jhr",
       .at = 1024 + 64,
       .bytes = unhex("64000000"),
       .cut = 0,
       .error = ".jdt: the text of the header at offset 1024 runs past the end of the file"},
      {.name = "text offset past .jdt",
       .file = ".jhr",
       .at = 1024 + 60,
       .bytes = unhex("ffffff00"),
       .cut = 0,
       .error = ".jdt: the text of the header at offset 1024 runs past the end of the file"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row keeps one row's damage from reaching the next.
    e2e::Scratch fresh;
    const std::string path = fresh.path("main");
    ASSERT_TRUE(create(path, 0x2d73053c, 100).ok());
    {
      // The block closes this Base before the files are changed underneath it.
      Base b;
      Message m = sample();
      TextPieces t("Hello\r", 64);
      ASSERT_TRUE(b.open(path, Base::Access::kWrite).ok() && b.lock(100).ok() &&
                  b.reread_and_recover().ok());
      ASSERT_TRUE(b.append(&m, &t, nullptr).ok());
    }
    if (row.at == ~0ull) {
      platform::File f;
      ASSERT_TRUE(f.open(path + row.file, platform::File::Mode::kReadWrite).ok());
      ASSERT_TRUE(f.truncate(row.cut).ok());
    } else {
      e2e::patch(path + row.file, row.at, row.bytes);
    }
    std::string before;
    for (const char* ext : kExts) before += fresh.read(std::string("main") + ext);

    // Both ways in are refused: reading the message, and getting ready to append.
    Base b;
    Status s = b.open(path, Base::Access::kWrite);
    // Some damage is refused by open() already, and that status then stands for both ways in.
    // Otherwise each way goes on to its first failure. readtext() is not called, so a text running
    // past .jdt has to be refused by the time readmessage() returns.
    Status read = s, write = s;
    if (s.ok()) {
      IndexRecord r;
      Message m;
      read = b.readindex(1, &r);
      if (read.ok()) read = b.readmessage(r, &m);
      write = b.lock(100);
      if (write.ok()) write = b.reread_and_recover();
    }
    // IsSubstring takes the needle first. The row's error need only be part of the message, which
    // may go on after it, but the file's full path must stand right before it.
    EXPECT_PRED_FORMAT2(::testing::IsSubstring, path + row.error, read.message());
    EXPECT_PRED_FORMAT2(::testing::IsSubstring, path + row.error, write.message());
    std::string after;
    for (const char* ext : kExts) after += fresh.read(std::string("main") + ext);
    // However far the refused attempt got, the lock and the recovery may not have changed any of
    // the four files.
    EXPECT_TRUE(e2e::samebytes(before, after));
  }
}

}  // namespace
}  // namespace jam
