#include "msgbase/text/charset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase/text/stored_text.h"
#include "msgbase/text/terminal_text.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// Converts `in` fed as the pieces that cutting it at `cuts` gives.
std::string convert(const Conversion& c, const std::string& in,
                    const std::vector<std::size_t>& cuts, std::uint64_t* replaced) {
  Decoder d(c.encoding, &c.fromtable);
  Encoder e(c.to->codepage ? &c.totable : nullptr);
  std::u32string chars;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    d.decode(in.data() + from, cut - from, &chars);
    from = cut;
  }
  d.decode(in.data() + from, in.size() - from, &chars);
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
  const Row kRows[] = {
      {.name = "Utf8ToCp437",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "CP437",
       .in = "Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x82\xac",
       .out = "Gr\x81\xe1"
              "e ?",
       .replaced = 1},
      {.name = "Utf8ToUtf8",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "UTF-8",
       .in = "Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x82\xac\r",
       .out = "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac\r",
       .replaced = 0},
      {.name = "Utf8ByteOrderMarkDropped",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "UTF-8",
       .in = "\xef\xbb\xbfHi",
       .out = "Hi",
       .replaced = 0},
      {.name = "Utf8CutShortAtTheEnd",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "UTF-8",
       .in = "a\xe2\x82",
       .out = "a",
       .replaced = 0},
      {.name = "Utf8ToLatin1",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "LATIN-1",
       .in = "\xc3\xa9\xe2\x82\xac",
       .out = "\xe9?",
       .replaced = 1},
      {.name = "Utf8ToCp866",
       .encoding = Encoding::kUtf8,
       .from = nullptr,
       .to = "CP866",
       .in = "\xd0\x9f\xd1\x80\xd0\xb8",
       .out = "\x8f\xe0\xa8",
       .replaced = 0},
      {.name = "Cp437ToUtf8",
       .encoding = Encoding::kTable,
       .from = "CP437",
       .to = "UTF-8",
       .in = "Gr\x81\xe1"
             "e",
       .out = "Gr\xc3\xbc\xc3\x9f"
              "e",
       .replaced = 0},
      {.name = "Cp1251ToCp866",
       .encoding = Encoding::kTable,
       .from = "CP1251",
       .to = "CP866",
       .in = "\xcf\xf0\xe8",
       .out = "\x8f\xe0\xa8",
       .replaced = 0},
      {.name = "Cp1251UndefinedByte",
       .encoding = Encoding::kTable,
       .from = "CP1251",
       .to = "UTF-8",
       .in = "a\x98"
             "b",
       .out = "a?b",
       .replaced = 1},
      {.name = "Cp1252ToCp437",
       .encoding = Encoding::kTable,
       .from = "CP1252",
       .to = "CP437",
       .in = "caf\xe9 \x80",
       .out = "caf\x82 ?",
       .replaced = 1},
      // UTF-16 as tavro copies it: a CR byte before every LF byte that had none.
      {.name = "Utf16LeLineEnds",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\xff\xfeG\0\xfc\0\r\0\r\n\0a\0\r\n\0b\0", 18),
       .out = "G\xc3\xbc\ra\rb",
       .replaced = 0},
      {.name = "Utf16BeLineEnds",
       .encoding = Encoding::kUtf16Be,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\xfe\xff\0G\0\r\0\r\n\0\r\n\0a\0\r", 16),
       .out = "G\r\ra\r",
       .replaced = 0},
      {.name = "Utf16LoneCrIsKept",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\r\0A\0", 4),
       .out = "\rA",
       .replaced = 0},
      // U+0D15 has 0x0D as its high byte: followed by LF, tavro added nothing.
      {.name = "Utf16HighByteCrBeforeLf",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\x15\r\n\0", 4),
       .out = "\xe0\xb4\x95\r",
       .replaced = 0},
      {.name = "Utf16SurrogatePair",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\x3d\xd8\x00\xde", 4),
       .out = "\xf0\x9f\x98\x80",
       .replaced = 0},
      {.name = "Utf16LoneSurrogate",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "CP437",
       .in = std::string("\x3d\xd8"
                         "a\0",
                         4),
       .out = "?a",
       .replaced = 1},
      {.name = "Utf16HighSurrogateAtTheEnd",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("a\0\x3d\xd8", 4),
       .out = "a?",
       .replaced = 1},
      {.name = "Utf16HalfUnitAtTheEnd",
       .encoding = Encoding::kUtf16Be,
       .from = nullptr,
       .to = "UTF-8",
       .in = std::string("\0a\0", 3),
       .out = "a",
       .replaced = 0},
      {.name = "Utf16ToCp437",
       .encoding = Encoding::kUtf16Le,
       .from = nullptr,
       .to = "CP437",
       .in = std::string("\xfc\0\xac\x20", 4),
       .out = "\x81?",
       .replaced = 1},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Conversion c;
    Status s =
        prepare(row.encoding, row.from ? findcharset(row.from) : nullptr, findcharset(row.to), &c);
    ASSERT_TRUE(s.ok()) << s.message();
    std::vector<std::vector<std::size_t>> cutsets = {{}};
    std::vector<std::size_t> bytes;
    for (std::size_t at = 1; at < row.in.size(); ++at) {
      cutsets.push_back({at});
      bytes.push_back(at);
    }
    cutsets.push_back(bytes);
    for (const auto& cuts : cutsets) {
      SCOPED_TRACE(::testing::PrintToString(cuts));
      std::uint64_t replaced = 0;
      EXPECT_TRUE(e2e::samebytes(row.out, convert(c, row.in, cuts, &replaced)));
      EXPECT_EQ(row.replaced, replaced);
    }
  }
}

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
      // Long ASCII runs between the characters, which the check passes over in words.
      {"\xc3\xa9" + std::string(40, 'b') + "\xe2\x82\xac" + std::string(33, 'c'), true},
      {"\xc3\xa9" + std::string(40, 'b') + "\xff" + std::string(9, 'c'), false},
      {std::string(70, 'd') + "\xa9", false},
  };
  for (const auto& row : kRows) {
    // After every count of ASCII bytes up to 40, so that each byte that matters comes at
    // every place in a word and in a block of four words.
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      const std::string text = std::string(pad, 'a') + row.text;
      SCOPED_TRACE(::testing::PrintToString(text));
      const bool eightbit = std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
      for (std::size_t at = 0; at <= text.size(); ++at) {
        Utf8Check check;
        check.feed(text.data(), at);
        check.feed(text.data() + at, text.size() - at);
        EXPECT_EQ(row.valid, check.valid()) << "cut at " << at;
        EXPECT_EQ(row.valid || row.cut, check.validcut()) << "cut at " << at;
        EXPECT_EQ(eightbit, check.eightbit()) << "cut at " << at;
      }
      Utf8Check bytes;
      for (char c : text) bytes.feed(&c, 1);
      EXPECT_EQ(row.valid, bytes.valid()) << "a byte at a time";
      EXPECT_EQ(eightbit, bytes.eightbit()) << "a byte at a time";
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
      {.name = "Utf8IntoCp437",
       .in = "J\xc3\xbcrgen \xe2\x82\xac",
       .textcharset = "CP437",
       .to = "CP437",
       .out = "J\x81rgen ?",
       .replaced = 1},
      {.name = "Cp437IntoUtf8",
       .in = "J\x81rgen",
       .textcharset = "CP437",
       .to = "UTF-8",
       .out = "J\xc3\xbcrgen",
       .replaced = 0},
      // 24 bytes, then a character of two: it does not fit and goes whole.
      {.name = "GrownPastTheLimit",
       .in = std::string(23, 'a') + "\x81\x81",
       .textcharset = "CP437",
       .to = "UTF-8",
       .out = std::string(23, 'a') + "\xc3\xbc",
       .replaced = 0},
      {.name = "EuroAtTheLimit",
       .in = std::string(23, 'a') + "\xe2\x82\xac",
       .textcharset = "CP437",
       .to = "UTF-8",
       .out = std::string(23, 'a'),
       .replaced = 0},
      // tavro cut the name at 25 bytes, inside a character: the rest is UTF-8 still.
      {.name = "CutByTavro",
       .in = std::string(24, 'a') + "\xc3",
       .textcharset = "CP437",
       .to = "UTF-8",
       .out = std::string(24, 'a'),
       .replaced = 0},
      {.name = "SameCharsetUnchanged",
       .in = "caf\xe9",
       .textcharset = "LATIN-1",
       .to = "LATIN-1",
       .out = "caf\xe9",
       .replaced = 0},
      {.name = "TextCharsetReadsIt",
       .in = "caf\xe9",
       .textcharset = "CP1252",
       .to = "UTF-8",
       .out = "caf\xc3\xa9",
       .replaced = 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string out;
    std::uint64_t replaced = 0;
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
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2, c->level);
    platform::ByteTable t;
    Status s = platform::bytetable(c->codepage, &t);
    ASSERT_TRUE(s.ok()) << s.message();
    for (char32_t b = 0; b < 0x80; ++b) EXPECT_EQ(b, t[b]) << "byte " << static_cast<unsigned>(b);
  }
  EXPECT_EQ(4, findcharset("UTF-8")->level);
  EXPECT_EQ(nullptr, findcharset("utf-8"));
  EXPECT_EQ(nullptr, findcharset("IBMPC"));
}

TEST(Charset, ConferenceSettingsAndDefaults) {
  const struct {
    const char* name;
    std::string global, globaltext, own, owntext;
    const char* stored;
    const char* text;
  } kRows[] = {
      {.name = "Defaults",
       .global = "",
       .globaltext = "",
       .own = "",
       .owntext = "",
       .stored = "UTF-8",
       .text = "CP437"},
      {.name = "GlobalCharset",
       .global = "CP866",
       .globaltext = "",
       .own = "",
       .owntext = "",
       .stored = "CP866",
       .text = "CP866"},
      {.name = "OwnCharset",
       .global = "CP866",
       .globaltext = "",
       .own = "LATIN-1",
       .owntext = "",
       .stored = "LATIN-1",
       .text = "LATIN-1"},
      {.name = "OwnUtf8",
       .global = "CP866",
       .globaltext = "",
       .own = "UTF-8",
       .owntext = "",
       .stored = "UTF-8",
       .text = "CP437"},
      {.name = "GlobalText",
       .global = "",
       .globaltext = "CP1252",
       .own = "",
       .owntext = "",
       .stored = "UTF-8",
       .text = "CP1252"},
      {.name = "OwnText",
       .global = "",
       .globaltext = "CP1252",
       .own = "",
       .owntext = "CP850",
       .stored = "UTF-8",
       .text = "CP850"},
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
    EXPECT_STREQ(row.stored, c.stored->name);
    EXPECT_STREQ(row.text, c.text->name);
  }
}

}  // namespace
}  // namespace msgbase

namespace msgbase {
namespace {

// Texts shown on a terminal of an 8-bit charset: converted to its bytes, a character it lacks
// as '?', and padded by the columns the terminal shows, a byte each.
TEST(TerminalText, EightBitTerminal) {
  const struct {
    const char* stored;
    std::string text, shown;
  } cases[] = {
      {"UTF-8", "J\xC3\xBCrgen", "J\x81rgen    "},
      {"UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", "??        "},
      {"CP866", "\x88\xA2\xA0\xAD", "????      "},
      {"CP437", "J\x81rgen", "J\x81rgen    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + (" " + c.text));
    TerminalText t;
    ASSERT_TRUE(t.prepare(findcharset(c.stored), findcharset("CP437")).ok());
    EXPECT_EQ(t.padded(c.text, 10), c.shown);
  }
}

TEST(TerminalText, Columns) {
  EXPECT_EQ(columns('a'), 1u);
  EXPECT_EQ(columns(0x00FC), 1u);   // ü
  EXPECT_EQ(columns(0x0301), 0u);   // a combining acute accent
  EXPECT_EQ(columns(0x65E5), 2u);   // 日
  EXPECT_EQ(columns(0x1F600), 2u);  // an emoji
}

}  // namespace
}  // namespace msgbase
