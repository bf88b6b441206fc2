#include "tavro/import_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"

namespace tavro {
namespace {

// Converts `in` handed over in the pieces that `cuts` (ascending offsets) mark.
std::string convertinpieces(const std::string& in, const std::vector<std::size_t>& cuts) {
  std::string out;
  TextState state;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(in.size());
  for (std::size_t to : ends) {
    std::string piece(2 * (to - from), '\0');
    piece.resize(converttext(in.data() + from, to - from, piece.data(), &state));
    out += piece;
    from = to;
  }
  return out;
}

TEST(ImportFile, TextCopy) {
  const std::string line200(200, 'w');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"one\ntwo\n\n", "one\r\ntwo\r\n\r\n"},
      {"\n", "\r\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"cr\r\r\nlf", "cr\r\r\nlf"},
      {"last line", "last line"},
      {"end\nmid\x1Aline\nlost\n", "end\r\nmid"},
      {"\x1A\n", ""},
      {std::string("nul\0byte\n\0", 11), std::string("nul\0byte\r\n\0", 12)},
      {"high \xFF\x80\x1B bytes", "high \xFF\x80\x1B bytes"},
      {line200 + "\n", line200 + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(e2e::hexdump(c.first));
    EXPECT_TRUE(e2e::samebytes(c.second, convertinpieces(c.first, {})));
    // Every place a piece can end, among them a CR that ends one piece and an LF that
    // starts the next.
    for (std::size_t cut = 0; cut <= c.first.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_TRUE(e2e::samebytes(c.second, convertinpieces(c.first, {cut})));
    }
    std::vector<std::size_t> bytewise;
    for (std::size_t i = 1; i < c.first.size(); ++i) bytewise.push_back(i);
    EXPECT_TRUE(e2e::samebytes(c.second, convertinpieces(c.first, bytewise)));
  }
}

Header headerfor(const Options& options, std::int64_t number) {
  Header header = stampheader({1994, 3, 1, 9, 5, 0});
  finishheader(options, number, &header);
  return header;
}

TEST(ImportFile, WholeFile) {
  Options privlocal;
  privlocal.priv = true;
  privlocal.echo = false;
  privlocal.to = "Sysop";
  struct Case {
    const char* name;
    Options options;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"defaults", Options(), "Hello\nWorld\n",
       e2e::importfile({.number = "42"}, "Hello\r\nWorld\r\n")},
      {"empty text", Options(), "", e2e::importfile({.number = "42"}, "")},
      {"no line end at the end", Options(), "Bye", e2e::importfile({.number = "42"}, "Bye")},
      {"private and local", privlocal, "x\r\n",
       e2e::importfile({.to = "Sysop", .number = "42", .security = "PRIVATE", .echo = "N"},
                       "x\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Scratch dir;
    dir.write("msg.txt", c.text);
    dir.write("TAVRO.MSG", "an earlier file");
    WriteResult r =
        writeimportfile(headerfor(c.options, 42), dir.path("msg.txt"), dir.path("TAVRO.MSG"));
    EXPECT_EQ(r.outcome, Written::kDone) << r.reason;
    EXPECT_TRUE(e2e::samebytes(c.expected, dir.read("TAVRO.MSG")));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"TAVRO.MSG", "TAVRO1.MSG", "msg.txt"}));
    EXPECT_EQ("an earlier file", dir.read("TAVRO1.MSG"));
    EXPECT_EQ(r.keptas, dir.path("TAVRO1.MSG"));
  }
}

// An import file kept by an earlier run keeps its bytes and its identity on the host under
// the first name of its own that is free; a new file takes TAVRO.MSG.
TEST(ImportFile, KeptFileIsSetAsideUnderAFreeName) {
  e2e::Scratch dir;
  dir.write("msg.txt", "new\n");
  dir.write("TAVRO.MSG", "kept third");
  dir.write("TAVRO1.MSG", "kept first");
  dir.write("TAVRO2.MSG", "kept second");
  std::string before, after;
  platform::File f;
  ASSERT_TRUE(f.open(dir.path("TAVRO.MSG"), platform::File::Mode::kRead).ok());
  ASSERT_TRUE(f.identity(&before).ok());
  // Windows keeps the name of a file that is open until its last handle goes.
  ASSERT_TRUE(f.close().ok());
  WriteResult r =
      writeimportfile(headerfor(Options(), 42), dir.path("msg.txt"), dir.path("TAVRO.MSG"));
  ASSERT_EQ(r.outcome, Written::kDone) << r.reason;
  EXPECT_EQ(r.keptas, dir.path("TAVRO3.MSG"));
  EXPECT_EQ("kept first", dir.read("TAVRO1.MSG"));
  EXPECT_EQ("kept second", dir.read("TAVRO2.MSG"));
  EXPECT_EQ("kept third", dir.read("TAVRO3.MSG"));
  EXPECT_TRUE(e2e::samebytes(e2e::importfile({.number = "42"}, "new\r\n"), dir.read("TAVRO.MSG")));
  ASSERT_TRUE(f.open(dir.path("TAVRO3.MSG"), platform::File::Mode::kRead).ok());
  ASSERT_TRUE(f.identity(&after).ok());
  EXPECT_EQ(before, after);
}

// Text larger than the pieces it is read in, with line ends across their borders.
TEST(ImportFile, LongText) {
  std::string text;
  const char* ends[] = {"\n", "\r\n", "\r", ""};
  for (int i = 0; text.size() < 1100 * 1000; ++i)
    text += std::string(i % 97, static_cast<char>('a' + i % 26)) + ends[i % 4];
  // A CR as the last byte of the first piece and an LF as the first of the next.
  text.replace(256 * 1024 - 1, 2, "\r\n");
  std::string converted;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
    converted += text[i];
  }
  const std::string expected = e2e::importfile({.number = "42"}, converted);
  e2e::Scratch dir;
  dir.write("msg.txt", text);
  WriteResult r =
      writeimportfile(headerfor(Options(), 42), dir.path("msg.txt"), dir.path("TAVRO.MSG"));
  EXPECT_EQ(r.outcome, Written::kDone) << r.reason;
  EXPECT_TRUE(e2e::samebytes(expected, dir.read("TAVRO.MSG")));
}

TEST(ImportFile, Failures) {
  e2e::Scratch dir;
  Header header = headerfor(Options(), 42);
  std::string out = dir.path("TAVRO.MSG");
  dir.write("TAVRO.MSG", "an earlier file");
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("textdir")));

  // A text that cannot be had leaves the earlier import file alone.
  // The reason names the text and says why.
  const struct {
    const char* text;
    const char* why;
  } unhad[] = {{"missing.txt", ": No such file or directory"},
               {"textdir", ": not a regular file"},
               {"", ": not a regular file"}};
  for (const auto& c : unhad) {
    SCOPED_TRACE(c.text);
    WriteResult r = writeimportfile(header, dir.path(c.text), out);
    EXPECT_EQ(r.outcome, Written::kNoText);
    EXPECT_EQ(r.reason, dir.path(c.text) + c.why);
    EXPECT_EQ(dir.read("TAVRO.MSG"), "an earlier file");
  }

  dir.write("msg.txt", "text\n");
  // Nowhere to create the file: the reason is the host's.
  WriteResult nowhere = writeimportfile(header, dir.path("msg.txt"), dir.path("gone/TAVRO.MSG"));
  EXPECT_EQ(nowhere.outcome, Written::kNotCreated);
  std::string gone;
  ASSERT_TRUE(platform::fullpath(dir.path("gone"), &gone).ok());
  EXPECT_EQ(nowhere.reason,
            gone + ": cannot create TAVRO.MSG in this directory: No such file or directory");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TAVRO.MSG", "msg.txt", "textdir"}));
  ASSERT_TRUE(std::filesystem::remove(out));

  // The finished file cannot take the name: it goes, and so does the temporary file.
  ASSERT_TRUE(std::filesystem::create_directory(out));
  WriteResult r = writeimportfile(header, dir.path("msg.txt"), out);
  EXPECT_EQ(r.outcome, Written::kNotWritten);
  EXPECT_EQ(r.reason, out + ": Is a directory");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TAVRO.MSG", "msg.txt", "textdir"}));
}

}  // namespace
}  // namespace tavro
