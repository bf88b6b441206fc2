/*
 * Checks that converting a message text gives the same result wherever the reads cut it. Each
 * row's text is written as an import file, planned with plantext(), then read through StoredText
 * by readall(). The stored bytes are compared with the row and with what the plan foretold.
 */
#include "msgbase/text/stored_text.h"

#include <gtest/gtest.h>

#include "msgbase/text/text_pieces.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// Texts longer than the piece the import file is read in, so that what a piece ends or
// begins with is seen across the cut.
TEST(StoredText, PiecesOfALongText) {
  // Equals the buffer size that plantext() and StoredText give their ImportFile; the rows' lengths
  // are built around it, so the two must change together.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const struct {
    const char* name;
    const char* charset;
    std::string text, tail;  // the text, and how the stored text ends
    // In the first row, kPiece - 1 letters, one CP437 byte for the two of UTF-8, "b" and a lone CR
    // make kPiece + 2.
    std::size_t size;        // of the stored text
    std::uint64_t replaced;
    // False in the second row although its text holds bytes above 0x7f: they are stored as '?',
    // which plantext() learns from its dry run.
    bool eightbit;
  } kRows[] = {
      {.name = "CharacterAcrossTheCut",
       .charset = "CP437",
       .text = std::string(kPiece - 1, 'a') + "\xc3\xbc"
                                              "b\r\n",
       .tail = "a\x81"
               "b\r",
       .size = kPiece + 2,
       .replaced = 0,
       .eightbit = true},
      {.name = "ByteOrderMarkInsideIsACharacter",
       .charset = "CP437",
       .text = std::string(kPiece, 'a') + "\xef\xbb\xbfx",
       .tail = "a?x",
       .size = kPiece + 2,
       .replaced = 1,
       .eightbit = false},
      {.name = "ByteOrderMarkAtTheStartOnly",
       .charset = "UTF-8",
       .text = "\xef\xbb\xbf" + std::string(kPiece, 'a') + "\xef\xbb\xbfx",
       .tail = "a\xef\xbb\xbfx",
       .size = kPiece + 4,
       .replaced = 0,
       .eightbit = true},
      {.name = "ByteOrderMarkBeforeAscii",
       .charset = "UTF-8",
       .text = "\xef\xbb\xbf" + std::string(kPiece, 'a') + "x",
       .tail = "ax",
       .size = kPiece + 1,
       .replaced = 0,
       .eightbit = false},
      {.name = "AsciiAfterTheFirstPiece",
       .charset = "CP437",
       .text = "\xc3\xbc" + std::string(2 * kPiece, 'a'),
       .tail = "aaa",
       .size = 2 * kPiece + 1,
       .replaced = 0,
       .eightbit = true},
  };
  e2e::Scratch dir;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    dir.write("TAVRO.MSG", e2e::importfile({.echo = "N"}, row.text));
    Charsets charsets;
    charsets.stored = findcharset(row.charset);
    // Every row is valid UTF-8, so this fallback decodes none of them.
    charsets.text = findcharset("CP437");
    // Left with empty names, so that only the text can set the plan's eightbit.
    ImportHeader h;
    TextPlan plan;
    Status s = plantext(dir.path("TAVRO.MSG"), h, charsets, AreaKind::kLocal, "", "", &plan);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(row.eightbit, plan.eightbit);
    // Keeps a reference to the plan, which must outlive it.
    StoredText text(plan);
    s = text.open(dir.path("TAVRO.MSG"));
    ASSERT_TRUE(s.ok()) << s.message();
    std::string stored;
    s = readall(&text, &stored);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(row.size, stored.size());
    EXPECT_TRUE(e2e::samebytes(row.tail, stored.substr(stored.size() - row.tail.size())));
    // Counted while pieces are converted, so complete only after readall().
    EXPECT_EQ(row.replaced, text.replaced());
    EXPECT_EQ(row.eightbit, eightbit(stored.data(), stored.size()));
  }
}

}  // namespace
}  // namespace msgbase
