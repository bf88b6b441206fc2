/*
 * Checks charset conversion mostly through tables of byte strings, comparing the exact output and
 * the count of characters replaced. Long texts reach the decoder and the UTF-8 check in pieces, so
 * those tests repeat each case with the input cut at different bytes and demand the same result.
 * Header fields are converted in one call under a byte limit instead. The last two tests cover the
 * host's code page tables and how global and conference settings choose the charsets.
 */
#include "msgbase/charset.h"

#include <gtest/gtest.h>

#include "msgbase/stored_text.h"
#include "tests/scratch.h"

namespace msgbase {
namespace {

// Converts `in` fed as the pieces that cutting it at `cuts` gives.
std::string convert(const Conversion& c, const std::string& in,
                    const std::vector<std::size_t>& cuts, std::uint64_t* replaced) {
  Decoder d(c.encoding, &c.fromtable);
  // A target without a codepage gets no table, so the encoder has to manage without one for it.
  Encoder e(c.to->codepage ? &c.totable : nullptr);
  std::u32string chars;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // The same decoder takes each piece and appends to the same chars, so a character split by a
    // cut has to be completed from what the decoder kept of the piece before.
    d.decode(in.data() + from, cut - from, &chars);
    from = cut;
  }
  d.decode(in.data() + from, in.size() - from, &chars);
  // Only here does the decoder learn that no bytes follow. What it still holds is then settled:
  // the rows expect a high surrogate at the end to become one "?", but a UTF-8 character cut
  // short, or half a UTF-16 unit, to vanish uncounted.
  d.finish(&chars);
  std::string out;
  e.encode(chars, &out);
  *replaced = e.replaced();
  return out;
}

TEST(Charset, ConvertsWhereverThePiecesAreCut) {
  struct Row {
    const char* name;
    Encoding encoding;
    const char* from;  // the 8-bit charset read, for kTable
    const char* to;
    std::string in, out;
    std::uint64_t replaced;
  };
  // UTF-16 inputs carry an explicit length because their NUL bytes would end a C string. In
  // Utf16LeLineEnds the bytes 0D 00 0D 0A 00 are CR, an added 0D, then LF, and give one "\r"; the
  // later 0D 0A 00 is an LF alone and also gives one "\r". A character the target lacks, such as
  // the euro in CP437, becomes "?" and adds one to replaced.
  const Row kRows[] = {
      {"Utf8ToCp437", Encoding::kUtf8, nullptr, "CP437",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       "Gr\x81\xe1"
       "e ?",
       1},
      {"Utf8ToUtf8", Encoding::kUtf8, nullptr, "UTF-8",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac\r",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac\r",
       0},
      {"Utf8ByteOrderMarkDropped", Encoding::kUtf8, nullptr, "UTF-8", "\xef\xbb\xbfHi", "Hi", 0},
      {"Utf8CutShortAtTheEnd", Encoding::kUtf8, nullptr, "UTF-8", "a\xe2\x82", "a", 0},
      {"Utf8ToLatin1", Encoding::kUtf8, nullptr, "LATIN-1", "\xc3\xa9\xe2\x82\xac", "\xe9?", 1},
      {"Utf8ToCp866", Encoding::kUtf8, nullptr, "CP866", "\xd0\x9f\xd1\x80\xd0\xb8", "\x8f\xe0\xa8",
       0},
      {"Cp437ToUtf8", Encoding::kTable, "CP437", "UTF-8",
       "Gr\x81\xe1"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       0},
      {"Cp1251ToCp866", Encoding::kTable, "CP1251", "CP866", "\xcf\xf0\xe8", "\x8f\xe0\xa8", 0},
      {"Cp1251UndefinedByte", Encoding::kTable, "CP1251", "UTF-8",
       "a\x98"
       "b",
       "a?b", 1},
      {"Cp1252ToCp437", Encoding::kTable, "CP1252", "CP437", "caf\xe9 \x80", "caf\x82 ?", 1},
      // UTF-16 as tavro copies it: a CR byte before every LF byte that had none.
      {"Utf16LeLineEnds", Encoding::kUtf16Le, nullptr, "UTF-8",
       std::string("\xff\xfeG\0\xfc\0\r\0\r\n\0a\0\r\n\0b\0", 18), "G\xc3\xbc\ra\rb", 0},
      {"Utf16BeLineEnds", Encoding::kUtf16Be, nullptr, "UTF-8",
       std::string("\xfe\xff\0G\0\r\0\r\n\0\r\n\0a\0\r", 16), "G\r\ra\r", 0},
      {"Utf16LoneCrIsKept", Encoding::kUtf16Le, nullptr, "UTF-8", std::string("\r\0A\0", 4), "\rA",
       0},
      // U+0D15 has 0x0D as its high byte: followed by LF, tavro added nothing.
      {"Utf16HighByteCrBeforeLf", Encoding::kUtf16Le, nullptr, "UTF-8",
       std::string("\x15\r\n\0", 4), "\xe0\xb4\x95\r", 0},
      {"Utf16SurrogatePair", Encoding::kUtf16Le, nullptr, "UTF-8",
       std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80", 0},
      {"Utf16LoneSurrogate", Encoding::kUtf16Le, nullptr, "CP437",
       std::string("\x3d\xd8"
                   "a\0",
                   4),
       "?a", 1},
      {"Utf16HighSurrogateAtTheEnd", Encoding::kUtf16Le, nullptr, "UTF-8",
       std::string("a\0\x3d\xd8", 4), "a?", 1},
      {"Utf16HalfUnitAtTheEnd", Encoding::kUtf16Be, nullptr, "UTF-8", std::string("\0a\0", 3), "a",
       0},
      {"Utf16ToCp437", Encoding::kUtf16Le, nullptr, "CP437", std::string("\xfc\0\xac\x20", 4),
       "\x81?", 1},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Conversion c;
    Status s =
        prepare(row.encoding, row.from ? findcharset(row.from) : nullptr, findcharset(row.to), &c);
    // A fatal assertion, as the conversions below would run on a Conversion that was not prepared;
    // it ends the whole test, not just this row.
    ASSERT_TRUE(s.ok()) << s.message();
    // Starts with the uncut input; the loop adds one set for each single cut, and the last set
    // cuts at every byte. An input of 4 bytes is thus converted five times: whole, cut at 1, at 2,
    // at 3, and at 1, 2 and 3 together.
    std::vector<std::vector<std::size_t>> cutsets = {{}};
    std::vector<std::size_t> bytes;
    for (std::size_t at = 1; at < row.in.size(); ++at) {
      cutsets.push_back({at});
      bytes.push_back(at);
    }
    // Pieces of one byte make the decoder carry its state over several calls in a row, which a
    // single cut cannot show for a character of three or four bytes.
    cutsets.push_back(bytes);
    for (const auto& cuts : cutsets) {
      SCOPED_TRACE(::testing::PrintToString(cuts));
      std::uint64_t replaced = 0;
      EXPECT_TRUE(e2e::samebytes(row.out, convert(c, row.in, cuts, &replaced)));
      // The count must not depend on the cuts either: a character split between pieces is replaced
      // once, not once for each piece.
      EXPECT_EQ(row.replaced, replaced);
    }
  }
}

// Two verdicts are checked: valid() wants whole characters to the end, while validcut() also
// accepts a last character that lacks bytes. "caf\xe9" passes only the second, since E9 can begin
// a character of three bytes; in "caf\xe9 ok" a space follows E9 and both fail.
TEST(Charset, TellsValidUtf8WhereverThePiecesAreCut) {
  const struct {
    std::string text;
    bool valid;
    bool cut = false;  // valid when a character may be cut short at the end
  } kRows[] = {
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       true},
      {"plain", true},
      {"cut short \xe2\x82", false, true},
      {"caf\xe9", false, true},
      {"Gr\x81\xe1"
       "e",
       false},                      // CP437
      {"caf\xe9 ok", false},        // LATIN-1
      {"\xc0\xaf", false},          // a longer form than needed
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},
      {"\xe2\x82"
       "a",
       false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    // Both ends are included, so the check is also fed an empty piece first (at 0) and last (at
    // the full size), which must change nothing.
    for (std::size_t at = 0; at <= row.text.size(); ++at) {
      Utf8Check check;
      check.feed(row.text.data(), at);
      check.feed(row.text.data() + at, row.text.size() - at);
      EXPECT_EQ(row.valid, check.valid()) << "cut at " << at;
      // A text that is valid as a whole must pass validcut() too, so the rows set cut only where
      // the two verdicts differ.
      EXPECT_EQ(row.valid || row.cut, check.validcut()) << "cut at " << at;
    }
  }
}

TEST(Charset, FieldsAreCutAtACharacter) {
  const struct {
    const char* name;
    std::string in;
    const char* textcharset;
    const char* to;
    std::string out;
    std::uint64_t replaced;
  } kRows[] = {
      {"Utf8IntoCp437", "J\xc3\xbcrgen \xe2\x82\xac", "CP437", "CP437", "J\x81rgen ?", 1},
      {"Cp437IntoUtf8", "J\x81rgen", "CP437", "UTF-8", "J\xc3\xbcrgen", 0},
      // 24 bytes, then a character of two: it does not fit and goes whole.
      {"GrownPastTheLimit", std::string(23, 'a') + "\x81\x81", "CP437", "UTF-8",
       std::string(23, 'a') + "\xc3\xbc", 0},
      {"EuroAtTheLimit", std::string(23, 'a') + "\xe2\x82\xac", "CP437", "UTF-8",
       std::string(23, 'a'), 0},
      // tavro cut the name at 25 bytes, inside a character: the rest is UTF-8 still.
      {"CutByTavro", std::string(24, 'a') + "\xc3", "CP437", "UTF-8", std::string(24, 'a'), 0},
      {"SameCharsetUnchanged", "caf\xe9", "LATIN-1", "LATIN-1", "caf\xe9", 0},
      {"TextCharsetReadsIt", "caf\xe9", "CP1252", "UTF-8", "caf\xc3\xa9", 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string out;
    std::uint64_t replaced = 0;
    // The limit of 25 counts bytes of the output. After 23 letters a two-byte character just fits,
    // while the three-byte euro would make 26 and is left out whole, without counting as replaced.
    // The charset given for the text does not decide alone: in Utf8IntoCp437 the field is read as
    // UTF-8 although CP437 is named.
    Status s = convertfield(row.in, findcharset(row.textcharset), findcharset(row.to), 25, &out,
                            &replaced);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(e2e::samebytes(row.out, out));
    EXPECT_EQ(row.replaced, replaced);
  }
}

TEST(Charset, EveryNamedCharsetIsOnTheHost) {
  for (std::string name : {"CP437", "CP850", "CP852", "CP866", "CP1250", "CP1251", "CP1252",
                           "LATIN-1", "LATIN-2", "LATIN-5", "LATIN-9", "KOI8-R", "KOI8-U"}) {
    SCOPED_TRACE(name);
    const Charset* c = findcharset(name);
    // Fatal, since the next lines read through the pointer.
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2, c->level);
    platform::ByteTable t;
    Status s = platform::bytetable(c->codepage, &t);
    ASSERT_TRUE(s.ok()) << s.message();
    // The lower half of each table has to be plain ASCII, byte for byte; only bytes from 0x80 up
    // may differ between these charsets.
    for (char32_t b = 0; b < 0x80; ++b) EXPECT_EQ(b, t[b]) << "byte " << static_cast<unsigned>(b);
  }
  EXPECT_EQ(4, findcharset("UTF-8")->level);
  // Names are matched in their exact case, and a name that is not known gives nullptr, so callers
  // have to check before they use the result.
  EXPECT_EQ(nullptr, findcharset("utf-8"));
  EXPECT_EQ(nullptr, findcharset("IBMPC"));
}

// The conference's own setting wins over the global one, for the stored charset and the text
// charset alike. An 8-bit stored charset also serves for the text when no text charset is set, but
// UTF-8 does not: in OwnUtf8 the text falls back to CP437, not to the global CP866.
TEST(Charset, ConferenceSettingsAndDefaults) {
  const struct {
    const char* name;
    std::string global, globaltext, own, owntext;
    const char* stored;
    const char* text;
  } kRows[] = {
      {"Defaults", "", "", "", "", "UTF-8", "CP437"},
      {"GlobalCharset", "CP866", "", "", "", "CP866", "CP866"},
      {"OwnCharset", "CP866", "", "LATIN-1", "", "LATIN-1", "LATIN-1"},
      {"OwnUtf8", "CP866", "", "UTF-8", "", "UTF-8", "CP437"},
      {"GlobalText", "", "CP1252", "", "", "UTF-8", "CP1252"},
      {"OwnText", "", "CP1252", "", "CP850", "UTF-8", "CP850"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Config config;
    config.charset = row.global;
    config.textcharset = row.globaltext;
    Conference conf;
    conf.charset = row.own;
    conf.textcharset = row.owntext;
    Charsets c = charsetsof(config, conf);
    // Compares the names by content, as the two pointers need not be equal for equal names.
    EXPECT_STREQ(row.stored, c.stored->name);
    EXPECT_STREQ(row.text, c.text->name);
  }
}

}  // namespace
}  // namespace msgbase
