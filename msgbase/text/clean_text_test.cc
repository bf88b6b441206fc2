#include "msgbase/text/clean_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace msgbase
