/*
 * Checks what readoptions() makes of argument lists and how readnumber() reads numbers, from
 * tables of inputs and expected results. An option case edits one default Options by hand, lets
 * the parser fill another, and compares the two as strings along with the captured console text.
 * Options objects are made afresh for each case, because readoptions() leaves a field alone when
 * no argument sets it.
 */
#include "tavro/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "tests/support/scratch.h"

namespace tavro {
namespace {

// What readoptions printed, and the values, in one string that shows every field.
std::string describe(const Options& o) {
  // Each bool shows as 0 or 1. A field added to Options has to be added here as well, or the
  // comparison in the Passes test would overlook a wrong value in it.
  return "confid=" + o.confid + " confset=" + std::to_string(o.confset) + " msgfile=" + o.msgfile +
         " fileid=" + std::to_string(o.fileid) + " parmfile=" + std::to_string(o.parmfile) +
         " to=" + o.to + " from=" + o.from + " subject=" + o.subject +
         " priv=" + std::to_string(o.priv) + " echo=" + std::to_string(o.echo);
}

std::string readwithconsole(const std::vector<std::string>& args, Options* options) {
  return e2e::printed([&](std::FILE* console) { readoptions(args, options, console); });
}

// `expect` receives a default Options and changes only what the arguments should change. A
// `console` left out demands that nothing was printed, which holds without an /ID.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Options&)> expect;  // how the values differ from the defaults
  std::string console = "";
};

TEST(Options, Passes) {
  const std::string from30 = "abcdefghijklmnopqrstuvwxyz1234";
  const std::string file81 = std::string(80, 'p') + "q";
  // A value starts one character past the matched name: /SUBJECT=News matches /SUB, the J is
  // skipped and ECT=News is left. The order of the passes outranks the order of the arguments:
  // /PUB is applied before /PRIV, so /PRIV followed by /PUB still ends private.
  const OptionCase cases[] = {
      {"nothing matches", {"hello", "/T=x", "TO=x"}, [](Options&) {}},
      {"lower-case name", {"/to=Sysop"}, [](Options& o) { o.to = "Sysop"; }},
      {"upper-case name", {"/TO=Sysop"}, [](Options& o) { o.to = "Sysop"; }},
      {"any character after the name is skipped",
       {"/TO:Sysop"},
       [](Options& o) { o.to = "Sysop"; }},
      {"no separator loses a character", {"/TOSysop"}, [](Options& o) { o.to = "ysop"; }},
      {"longer word matches its prefix",
       {"/SUBJECT=News"},
       [](Options& o) { o.subject = "ECT=News"; }},
      {"bare options are empty",
       {"/TO", "/FROM=", "/SUB"},
       [](Options& o) { o.to = o.from = o.subject = ""; }},
      {"sender cut to 25", {"/FROM=" + from30}, [&](Options& o) { o.from = from30.substr(0, 25); }},
      {"path taken whole",
       {"/FILE=" + file81},
       [&](Options& o) {
         o.msgfile = file81;
         o.fileid = true;
       }},
      {"CR or LF ends a header text",
       {"/TO=Sys\rop", "/FROM=a\nb", "/SUB=\r\nNews"},
       [](Options& o) {
         // The third text starts with its line end, so the subject becomes empty instead of
         // keeping its default.
         o.to = "Sys";
         o.from = "a";
         o.subject = "";
       }},
      {"the cut to 25 comes first",
       {"/SUB=" + from30 + "\nx"},
       [&](Options& o) { o.subject = from30.substr(0, 25); }},
      {"a path may hold CR and LF",
       {"/FILE=a\r\nb"},
       [](Options& o) {
         o.msgfile = "a\r\nb";
         o.fileid = true;
       }},
      {"parm keeps the header defaults",
       {"/TO=X", "/PARM", "/PRIV", "/ECHO=OFF"},
       [](Options& o) { o.parmfile = true; }},
      {"parm does not stop id and file",
       {"/PARM", "/ID=2", "/FILE=m"},
       [](Options& o) {
         // /ID and /FILE are read before readoptions() returns early for /PARM, so they count even
         // when they come after it.
         o.parmfile = o.confset = o.fileid = true;
         o.confid = "2";
         o.msgfile = "m";
       },
       "Conference ID: 2\n\n"},
      {"priv wins over a later pub", {"/PRIV", "/PUB"}, [](Options& o) { o.priv = true; }},
      {"last of several decides", {"/TO=a", "/TO=b"}, [](Options& o) { o.to = "b"; }},
      {"echo off", {"/ECHO=off"}, [](Options& o) { o.echo = false; }},
      {"echo OFFLINE", {"/ECHO=OFFLINE"}, [](Options& o) { o.echo = false; }},
      {"echo ONCE turns it back on", {"/ECHO=OFF", "/ECHO=ONCE"}, [](Options&) {}},
      {"echo maybe and OF change nothing",
       {"/ECHO=OFF", "/ECHO=maybe", "/ECHO=OF"},
       [](Options& o) { o.echo = false; }},
      {"two ids print two lines",
       {"/ID=3", "/id=5"},
       [](Options& o) {
         o.confid = "5";
         o.confset = true;
       },
       "Conference ID: 3\n\nConference ID: 5\n\n"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options expected;
    c.expect(expected);
    Options actual;
    // This call fills `actual`, so it has to come before the fields are compared.
    EXPECT_EQ(readwithconsole(c.args, &actual), c.console);
    EXPECT_EQ(describe(actual), describe(expected));
  }
}

// A name is cut to 25 bytes; a UTF-8 one where a character begins, so that neither the
// import file nor the summary ever holds half of one. Other texts have a character a byte.
TEST(Options, NamesAreCutAtACharacter) {
  // The fillers place a character's bytes around offset 25, the first one cut off. With a24 and a
  // 2-byte character that offset holds \xBC, a continuation byte, so the cut steps back to 24;
  // with a23 it holds the z, and all 25 bytes stay.
  const std::string a22(22, 'a'), a23(23, 'a'), a24(24, 'a');
  const struct {
    const char* name;
    std::string value, kept;
  } cases[] = {
      {"ASCII", std::string(30, 'x'), std::string(25, 'x')},
      {"a 2-byte character across the limit", a24 + "\xC3\xBC", a24},
      {"a 2-byte character that ends at the limit", a23 + "\xC3\xBC" + "z", a23 + "\xC3\xBC"},
      {"a 3-byte character across the limit", a23 + "\xE2\x82\xAC", a23},
      {"a 3-byte character one byte in", a24 + "\xE2\x82\xAC", a24},
      {"a 4-byte character across the limit", a22 + "\xF0\x9F\x98\x80", a22},
      {"a 4-byte character that ends at the limit", a22 + "\xC3\xBC" + "\xF0\x9F\x98\x80" + "z",
       a22 + "\xC3\xBC"},
      {"a name with fewer characters than bytes",
       "J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC"
       "denscheidt aus K\xC3\xB6ln",
       "J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC"
       "densch"},
      {"CP437 bytes, which are no UTF-8", a24 + "\x81\x81", a24 + "\x81"},
      {"CP437 bytes that look like the start of UTF-8", a23 + "\x81\xC3\xBC", a23 + "\x81\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    readwithconsole({"/TO=" + c.value, "/FROM=" + c.value, "/SUB=" + c.value}, &o);
    EXPECT_TRUE(e2e::samebytes(c.kept, o.to));
    EXPECT_TRUE(e2e::samebytes(c.kept, o.from));
    EXPECT_TRUE(e2e::samebytes(c.kept, o.subject));
  }
}

TEST(Options, ConferenceNumbers) {
  // The number is stored as the decimal text of what was read, so 007 becomes 7. Text without
  // digits gives 0 and still counts as a given /ID.
  const std::pair<std::string, std::string> cases[] = {
      {"/ID=007", "7"},
      {"/ID=12abc", "12"},
      {"/ID=x", "0"},
      {"/ID=", "0"},
      {"/ID", "0"},
      {"/ID= \t-4", "-4"},
      {"/ID=65536", "65536"},
      {"/ID=32768", "32768"},
      {"/ID=-32769", "-32769"},
      {"/ID=+8", "8"},
      {"/ID=99999999999999999999", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Options o;
    EXPECT_EQ(readwithconsole({c.first}, &o), "Conference ID: " + c.second + "\n\n");
    EXPECT_EQ(o.confid, c.second);
    EXPECT_TRUE(o.confset);
  }
}

TEST(Options, NumberReading) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The limit is tested before each digit is added. For 9223372036854775808 the value so far,
  // 922337203685477580, exceeds (kMax - 8) / 10, which is 922337203685477579, so the result is
  // kMax; a final 7 still fits. The explicit length 3 keeps the NUL in the last text, where it
  // ends the digits.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"", 0},
      {"41", 41},
      {"41 messages", 41},
      {"  \t-1\r\n", -1},
      {"\n5", 0},  // only blanks and tabs are skipped
      {"+-3", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"123456789012345678901234567890", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {std::string("7\0"
                   "9",
                   3),
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(readnumber(c.first), c.second);
  }
}

}  // namespace
}  // namespace tavro
