#include "msgbase/text/import_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "msgbase/text/text_pieces.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

using e2e::importfile;
using e2e::ImportLines;

TEST(ImportFile, ReadsHeaderAndStreamsText) {
  e2e::Scratch dir;
  const ImportLines lines = {.to = std::string(25, 'T'),
                             .number = "42",
                             .date = "02/29/00",
                             .time = "23:59",
                             .security = "PRIVATE",
                             .echo = "N"};
  dir.write("TAVRO.MSG", importfile(lines, "One\r\ntwo\xff\r\n\r\nend"));
  ImportFile in(3);  // a tiny buffer, so that CR LF pairs fall across pieces
  Status s = in.open(dir.path("TAVRO.MSG"));
  ASSERT_TRUE(s.ok()) << s.message();
  const ImportHeader& h = in.header();
  EXPECT_EQ(std::string(25, 'T'), h.to);
  EXPECT_EQ("Zefton Automessage", h.from);
  EXPECT_EQ("Automessage", h.subject);
  EXPECT_EQ(42, h.number);
  EXPECT_EQ(2000, h.year);
  EXPECT_EQ(2, h.month);
  EXPECT_EQ(29, h.day);
  EXPECT_EQ(23, h.hour);
  EXPECT_EQ(59, h.minute);
  EXPECT_TRUE(h.priv);
  EXPECT_FALSE(h.echo);
  std::string text;
  EXPECT_TRUE(readall(&in, &text).ok());
  EXPECT_TRUE(e2e::samebytes("One\rtwo\xff\r\rend", text));
}

TEST(ImportFile, CenturyRule) {
  const struct {
    const char* date;
    int year;
  } kRows[] = {{"01/01/00", 2000}, {"12/31/79", 2079}, {"01/01/80", 1980}, {"03/01/94", 1994}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.date);
    const std::string bytes = importfile({.date = row.date}, "");
    ImportHeader h;
    ASSERT_TRUE(parseheader(bytes.data(), bytes.size(), &h).ok());
    EXPECT_EQ(row.year, h.year);
  }
}

TEST(ImportFile, MalformedFilesNameTheLine) {
  const struct {
    std::string ImportLines::*line;  // the line to replace; nullptr leaves the header as it is
    std::string value;
    std::string text;
    std::string error;
  } kRows[] = {
      {&ImportLines::to, std::string(26, 'x'), "", "line 1: longer than 25 bytes"},
      {&ImportLines::from, "a\rb", "", "line 2: holds a lone CR"},
      {&ImportLines::subject, "a\nb", "", "line 3: does not end in CR LF"},
      {&ImportLines::to, std::string("A\0l", 3), "", "line 1: holds a NUL byte"},
      {&ImportLines::number, "4x", "", "line 4: expected a message number"},
      {&ImportLines::number, "", "", "line 4: expected a message number"},
      {&ImportLines::number, "12345678901", "", "line 4: expected a message number"},
      {&ImportLines::reference, "1", "", "line 5: expected 0"},
      {&ImportLines::date, "13/01/94", "", "line 6: expected a date MM/DD/YY"},
      {&ImportLines::date, "02/29/99", "", "line 6: expected a date MM/DD/YY"},
      {&ImportLines::date, "04/31/94", "", "line 6: expected a date MM/DD/YY"},
      {&ImportLines::date, "3/1/94", "", "line 6: expected a date MM/DD/YY"},
      {&ImportLines::time, "24:00", "", "line 7: expected a time HH:MM"},
      {&ImportLines::time, "09:60", "", "line 7: expected a time HH:MM"},
      {&ImportLines::security, "public", "", "line 8: expected PRIVATE or PUBLIC"},
      {&ImportLines::received, "Y", "", "line 9: expected N"},
      {&ImportLines::echo, "YES", "", "line 10: expected Y or N"},
      {&ImportLines::marker, "TEXT", "", "line 11: expected TEXT:"},
      {nullptr, "", "no terminator", "does not end with the line of the byte 0xFF"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.error);
    ImportLines lines;
    lines.number = "42";
    if (row.line) lines.*row.line = row.value;
    std::string bytes = importfile(lines, row.text);
    if (!row.text.empty()) bytes.resize(bytes.size() - 3);
    e2e::Scratch dir;
    dir.write("TAVRO.MSG", bytes);
    ImportFile in;
    EXPECT_EQ(dir.path("TAVRO.MSG") + ": " + row.error, in.open(dir.path("TAVRO.MSG")).message());
  }
  // Files cut short, at every point of the header and the terminator.
  const std::string whole = importfile({.number = "42"}, "");
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    e2e::Scratch dir;
    dir.write("TAVRO.MSG", whole.substr(0, n));
    ImportFile in;
    EXPECT_FALSE(in.open(dir.path("TAVRO.MSG")).ok());
  }
}

// The digest covers every byte of the file, whatever the pieces it is read in: one byte
// changed anywhere (header, text, a CR LF made LF LF) gives another digest.
TEST(ImportFile, DigestOfEveryByteInAnyPieces) {
  e2e::Scratch dir;
  const std::string text(1000, 'x');
  const std::string file = importfile({.number = "42"}, text + "\r\n" + text + "\r\n");
  auto digest = [&dir](const std::string& bytes, std::size_t buffer) {
    dir.write("TAVRO.MSG", bytes);
    ImportFile in(buffer);
    EXPECT_TRUE(in.open(dir.path("TAVRO.MSG")).ok());
    std::string read;
    EXPECT_TRUE(readall(&in, &read).ok());
    return in.digest();
  };
  const std::uint64_t whole = digest(file, 1 << 20);
  for (std::size_t buffer : {1, 7, 31, 32, 33, 1000})
    EXPECT_EQ(whole, digest(file, buffer)) << buffer;
  const std::size_t textat = file.size() - text.size() * 2 - 7;
  struct Change {
    std::size_t at;
    char to;
  };
  std::set<std::uint64_t> seen{whole};
  for (const Change& c : {Change{1, 'l'}, Change{textat + 500, 'y'},
                          Change{textat + text.size(), '\n'}, Change{file.size() - 6, 'y'}}) {
    std::string changed = file;
    changed[c.at] = c.to;
    EXPECT_TRUE(seen.insert(digest(changed, 7)).second) << c.at;
  }
}

// A short file is read once: each later reader of it takes the text from that read, from its
// start and in its own line ends, with the same digest, whatever happened to the file since.
TEST(ImportFile, ShortFileReadOnceForEveryPass) {
  e2e::Scratch dir;
  const std::string file = importfile({.number = "42"}, "One\r\ntwo\r\n");
  dir.write("TAVRO.MSG", file);
  ImportFile first(4);
  ASSERT_TRUE(first.open(dir.path("TAVRO.MSG")).ok());
  std::string text;
  ASSERT_TRUE(readall(&first, &text).ok());
  EXPECT_EQ("One\rtwo\r", text);
  dir.write("TAVRO.MSG", importfile({.number = "43"}, "changed\r\n"));
  for (const ImportFile::LineEnds ends :
       {ImportFile::LineEnds::kKept, ImportFile::LineEnds::kToCr}) {
    ImportFile again(3, ends);
    ASSERT_TRUE(again.openagain(first).ok());
    EXPECT_EQ(42, again.header().number);
    text.clear();
    ASSERT_TRUE(readall(&again, &text).ok());
    EXPECT_EQ(ends == ImportFile::LineEnds::kKept ? "One\r\ntwo\r\n" : "One\rtwo\r", text);
    EXPECT_EQ(first.digest(), again.digest());
  }
}

// A long file is read again through the handle that opened it: a later pass reads the file
// that was checked, with the same digest, even once its name is another file's.
TEST(ImportFile, LongFileReadAgainIsTheFileOpened) {
  e2e::Scratch dir;
  const std::string line = std::string(79, 'x') + "\r\n";
  std::string text;
  while (text.size() <= ImportFile::kWholeMost) text += line;
  dir.write("TAVRO.MSG", importfile({.number = "42"}, text));
  ImportFile first;
  ASSERT_TRUE(first.open(dir.path("TAVRO.MSG")).ok());
  std::string firsttext;
  ASSERT_TRUE(readall(&first, &firsttext).ok());
  dir.write("OTHER.MSG", importfile({.number = "43"}, "changed\r\n"));
  std::error_code renamed;
  std::filesystem::rename(dir.path("OTHER.MSG"), dir.path("TAVRO.MSG"), renamed);
  if (renamed) GTEST_SKIP() << "the host keeps the name of an open file: " << renamed.message();
  ImportFile again;
  ASSERT_TRUE(again.openagain(first).ok());
  EXPECT_EQ(42, again.header().number);
  std::string againtext;
  ASSERT_TRUE(readall(&again, &againtext).ok());
  EXPECT_TRUE(againtext == firsttext) << againtext.size() << " bytes read again";
  EXPECT_EQ(first.digest(), again.digest());
}

// A block of the file that a power loss kept as zeros is refused wherever the pieces fall;
// fewer NUL bytes, or as many not filling one block of the file, are text.
TEST(ImportFile, BlockOfNulsIsRefused) {
  const std::string head = importfile({}, "");
  const std::size_t textstart = head.size() - 3;  // the terminator line follows the text
  const std::size_t block = 4096;
  const struct {
    const char* name;
    std::size_t from, n;  // where the NULs go, counted from the start of the file
    bool refused;
  } kRows[] = {
      {"one block", block, block, true},
      {"the third block, in a longer run", 2 * block - 7, block + 20, true},
      {"one byte short of a block", block + 1, block - 1, false},
      {"a block's worth across two blocks", block + 100, block, false},
  };
  for (const auto& row : kRows) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      std::string text(4 * block, 'x');
      text.replace(row.from - textstart, row.n, row.n, '\0');
      e2e::Scratch dir;
      dir.write("TAVRO.MSG", importfile({}, text));
      ImportFile in(piece, ImportFile::LineEnds::kKept);
      ASSERT_TRUE(in.open(dir.path("TAVRO.MSG")).ok());
      std::string got;
      Status s = readall(&in, &got);
      if (row.refused) {
        const std::size_t at = (row.from + block - 1) / block * block;
        EXPECT_EQ(dir.path("TAVRO.MSG") + ": the 4096 bytes at offset " + std::to_string(at) +
                      " are all NUL: the file was cut short by a crash",
                  s.message());
      } else {
        EXPECT_TRUE(s.ok()) << s.message();
        EXPECT_EQ(text, got);
      }
    }
  }
}

TEST(CrLfToCr, KeepsEveryOtherByteAcrossAnySplit) {
  const std::string input("a\r\nb\r\r\n\nc\n\r\0\xff\r\n", 15);
  const std::string expected("a\rb\r\r\nc\n\r\0\xff\r", 12);
  for (std::size_t split = 0; split <= input.size(); ++split) {
    SCOPED_TRACE(split);
    CrLfToCr convert;
    std::string first = input.substr(0, split), second = input.substr(split);
    first.resize(convert.convert(first.data(), first.size()));
    second.resize(convert.convert(second.data(), second.size()));
    EXPECT_TRUE(e2e::samebytes(expected, first + second));
  }
}

}  // namespace
}  // namespace msgbase
