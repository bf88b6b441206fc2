#include "msgbase/text/clean_text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "msgbase/text/text_pieces.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

std::string cleaned(std::vector<std::string> pieces, AreaKind area, std::uint64_t* nuls) {
  TextPieces in(std::move(pieces));
  CleanText clean(&in, area);
  std::string out;
  EXPECT_TRUE(readall(&clean, &out).ok());
  *nuls = clean.nuls();
  return out;
}

TEST(CleanText, AltersWhatCouldPassForControlLines) {
  const struct {
    const char* name;
    std::string in;
    std::string echo, local;  // as stored in an echo area and in a local one
    std::uint64_t nuls;
  } kRows[] = {
      {"Nul", std::string("a\0b\r\0", 5), "a?b\r?", "a?b\r?", 2},
      {"Kludge", "\x01MSGID: 9:9/9 deadbeef\rtext\r", "@MSGID: 9:9/9 deadbeef\rtext\r",
       "@MSGID: 9:9/9 deadbeef\rtext\r", 0},
      {"KludgeAfterLf", "a\n\x01PID: x\r", "a\n@PID: x\r", "a\n@PID: x\r", 0},
      {"SohInsideALine",
       "a\x01"
       "b\r",
       "a\x01"
       "b\r",
       "a\x01"
       "b\r",
       0},
      {"SeenBy", "x\rSEEN-BY: 1/2 3\r", "x\rSEEN+BY: 1/2 3\r", "x\rSEEN-BY: 1/2 3\r", 0},
      {"SeenByLowerCase", "seen-by: 1/2\r", "seen-by: 1/2\r", "seen-by: 1/2\r", 0},
      {"Tearline", "---\r", "-+-\r", "---\r", 0},
      {"TearlineWithProgram", "--- Editor 1.0\r", "-+- Editor 1.0\r", "--- Editor 1.0\r", 0},
      {"TearlineAtTheEnd", "a\r---", "a\r-+-", "a\r---", 0},
      {"TearlineBeforeLf", "---\n", "-+-\n", "---\n", 0},
      {"Rule", "----------\r", "----------\r", "----------\r", 0},
      {"Dashes", "-- x\r--\r", "-- x\r--\r", "-- x\r--\r", 0},
      {"NotAtLineStart", "a --- b\rx * Origin: y\r", "a --- b\rx * Origin: y\r",
       "a --- b\rx * Origin: y\r", 0},
      {"Origin", " * Origin: Fake (9:9/9)\r", " + Origin: Fake (9:9/9)\r",
       " * Origin: Fake (9:9/9)\r", 0},
      {"OriginIndented", "  * Origin: x\r", "  * Origin: x\r", "  * Origin: x\r", 0},
      {"PrefixAtTheEnd", "SEEN-B", "SEEN-B", "SEEN-B", 0},
      {"PrefixThenNul", std::string(" * Or\0", 6), " * Or?", " * Or?", 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // Whole, cut in two at every point, and a byte at a time.
    std::vector<std::vector<std::string>> splits = {{row.in}};
    std::vector<std::string> bytes;
    for (std::size_t at = 1; at < row.in.size(); ++at)
      splits.push_back({row.in.substr(0, at), row.in.substr(at)});
    for (char c : row.in) bytes.push_back(std::string(1, c));
    splits.push_back(bytes);
    for (const auto& pieces : splits) {
      SCOPED_TRACE(::testing::PrintToString(pieces));
      std::uint64_t nuls = 0;
      EXPECT_TRUE(e2e::samebytes(row.echo, cleaned(pieces, AreaKind::kEcho, &nuls)));
      EXPECT_EQ(row.nuls, nuls);
      EXPECT_TRUE(e2e::samebytes(row.local, cleaned(pieces, AreaKind::kLocal, &nuls)));
      EXPECT_EQ(row.nuls, nuls);
    }
  }
}

// Inside a line the text is passed over a word at a time up to a NUL or a line end: each of
// them, at every place of a long line, still counts, and so does the line that follows.
TEST(CleanText, FindsEveryLineEndAndNulInALongLine) {
  for (std::size_t at = 0; at <= 40; ++at) {
    for (char c : {'\0', '\r', '\n'}) {
      const std::string line = "x" + std::string(at, 'a');
      const std::string in = line + c + "SEEN-BY: 1/2\r" + std::string(20, 'b');
      SCOPED_TRACE(::testing::PrintToString(in));
      const std::string echo = c == '\0' ? line + "?SEEN-BY: 1/2\r" + std::string(20, 'b')
                                         : line + c + "SEEN+BY: 1/2\r" + std::string(20, 'b');
      std::uint64_t nuls = 0;
      EXPECT_TRUE(e2e::samebytes(echo, cleaned({in}, AreaKind::kEcho, &nuls)));
      EXPECT_EQ(c == '\0' ? 1u : 0u, nuls);
    }
  }
}

// The rules read plainly, over the whole text at once: the yardstick for the cleaning, which
// passes over the text a word at a time and hands on uncopied what it leaves alone.
std::string plainly(const std::string& in, AreaKind area, std::uint64_t* nuls) {
  std::string out;
  *nuls = 0;
  const auto begins = [&](std::size_t at, const std::string& with) {
    return in.compare(at, with.size(), with) == 0;
  };
  for (std::size_t i = 0; i < in.size();) {
    const bool start = i == 0 || in[i - 1] == '\r' || in[i - 1] == '\n';
    const bool echo = start && area == AreaKind::kEcho;
    if (start && in[i] == '\x01') {
      out += '@';
      ++i;
    } else if (echo && begins(i, "SEEN-BY:")) {
      out += "SEEN+BY:";
      i += 8;
    } else if (echo && begins(i, " * Origin:")) {
      out += " + Origin:";
      i += 10;
    } else if (echo && begins(i, "---") &&
               (i + 3 == in.size() || in[i + 3] == '\r' || in[i + 3] == '\n' || in[i + 3] == ' ')) {
      out += "-+-";
      i += 3;
    } else {
      *nuls += in[i] == '\0';
      out += in[i] == '\0' ? '?' : in[i];
      ++i;
    }
  }
  return out;
}

// Texts made of what the cleaning looks for, near misses of it and runs of plain bytes long
// enough to be passed over a word and a block at a time, cut into pieces of every size from
// one byte up: every byte the cleaning changes or holds back falls on a piece's edge and on
// each place in a word somewhere.
TEST(CleanText, CleansAsTheRulesReadPlainlyWhereverThePiecesAreCut) {
  const std::vector<std::string> kTokens = {
      "\r", "\n", "\r\n", std::string(1, '\0'), "\x01", "-", "--", "---", " ", "S",
      "SEEN-BY:", "SEEN-B", " * Origin:", " * Or", "\t", "\xff", "\x8d\x8a", "\xc3\xbc",
      std::string(7, 'a'), std::string(31, 'b'), std::string(64, 'c'), std::string(100, 'd')};
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    const std::size_t tokens = random() % 40;
    for (std::size_t t = 0; t < tokens; ++t) in += kTokens[random() % kTokens.size()];
    const std::size_t piece = 1 + random() % 90;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < in.size(); at += piece) pieces.push_back(in.substr(at, piece));
    for (AreaKind area : {AreaKind::kEcho, AreaKind::kLocal}) {
      SCOPED_TRACE(::testing::PrintToString(pieces));
      std::uint64_t nuls = 0, expectednuls = 0;
      const std::string expected = plainly(in, area, &expectednuls);
      EXPECT_TRUE(e2e::samebytes(expected, cleaned(pieces, area, &nuls)));
      EXPECT_EQ(expectednuls, nuls);
    }
  }
}

}  // namespace
}  // namespace msgbase
