/*
 * Feeds configuration texts, as strings, to parseconfig() and checks either the Config it fills in
 * or the exact message it fails with. The directory that relative paths start from is an argument
 * too, so the results do not depend on where the tests run. Expected paths are written in POSIX
 * style and pass through full(), because the parser spells its paths with the same
 * platform::fullpath(). Tables that parse a text give each row its own Config, since the parser
 * adds to the one it gets and a conference left from an earlier row would count as configured
 * twice. One table calls parseconf() directly, for the number syntax alone.
 */
#include "msgbase/config.h"

#include <gtest/gtest.h>

#include "msgbase/text/charset.h"
#include "platform/file.h"

namespace msgbase {
namespace {

// How the host spells an absolute POSIX-style path: itself on POSIX, on its drive on Windows.
std::string full(const std::string& path) {
  // A path that cannot be spelt is recorded as a failure here, but the calling test goes on with
  // whatever `f` holds.
  std::string f;
  EXPECT_TRUE(platform::fullpath(path, &f).ok());
  return f;
}

TEST(Config, ReadsEverySetting) {
  // The layout is part of the test: a CRLF ending beside plain LF ones, an indented comment, an
  // empty line, a tab after the key, and blanks around values. The origin holds a '#' in mid-line,
  // which has to survive as text.
  const std::string text =
      "# A board with one echo area\r\n"
      "address   2:250/1.3@fidonet\n"
      "  # an indented comment\n"
      "origin Zefton Central #1, the board by the sea  \n"
      "\n"
      "lockwait\t0.25\n"
      "echomail /var/spool/ftn/echomail.jam\n"
      "msgidserial serial\n"
      "seqdir ../husky/seq\n"
      "conference 0 local /var/bbs/main board\n"
      "conference 4294967295 echo FIDO.TEST fido/test\n";
  Config c;
  // The echo area passes the checks made after the last line because address and origin are both
  // set, and because a JAM area, the default format, needs no echotoss.
  Status s = parseconfig(text, "/etc/tavro", &c);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ("2:250/1.3@fidonet", c.address);
  EXPECT_EQ("Zefton Central #1, the board by the sea", c.origin);
  // "0.25" splits into "0" and "25"; the fraction is padded to "250", giving 0 * 1000 + 250
  // milliseconds.
  EXPECT_EQ(250, c.lockwait_ms);
  EXPECT_EQ(full("/var/spool/ftn/echomail.jam"), c.echomail);
  EXPECT_EQ(full("/etc/tavro/serial"), c.serial);
  // Joined as /etc/tavro/../husky/seq, which loses the ".." and the directory before it.
  EXPECT_EQ(full("/etc/husky/seq"), c.seqdir);
  // Checked before the lookups below, because operator[] on the map would quietly add a default
  // conference for a missing number.
  ASSERT_EQ(2u, c.conferences.size());
  // No format word starts this path, so all that follows "local" is the base, blank included. Only
  // an echo area announced through echomail.jam is refused for blanks.
  EXPECT_EQ(full("/var/bbs/main board"), c.conferences[0].base);
  EXPECT_FALSE(c.conferences[0].echo);
  EXPECT_EQ(full("/etc/tavro/fido/test"), c.conferences[4294967295u].base);
  EXPECT_TRUE(c.conferences[4294967295u].echo);
  EXPECT_EQ("FIDO.TEST", c.conferences[4294967295u].tag);

  Conference found;
  // parseconfig() sets neither `file` nor `lookedat`, so the message ends here without saying
  // which file was read or looked for.
  EXPECT_EQ("conference 7: not configured", findconference(c, 7, &found).message());
}

// Messages without a "line N: " prefix come from the checks over all conferences once every line
// is read: address and origin first, then echotoss. The others stop at the first bad line, and the
// hint about '#' is added only when that line holds one.
TEST(Config, ErrorsNameTheLine) {
  // `text` is a std::string so that a row can hold a NUL: that row gives its length, 28, since a
  // plain literal would end at the NUL. The long address is 8 + 84 = 92 bytes, one more than the
  // limit.
  const struct {
    std::string text;
    const char* error;
  } kRows[] = {
      {"\nfoo bar\n", "line 2: unknown setting 'foo'"},
      {"address 2:250\n", "line 1: expected an address Z:N/N[.P][@domain]"},
      {"address 2:250/1.\n", "line 1: expected an address Z:N/N[.P][@domain]"},
      {"address 2:250/1.x\n", "line 1: expected an address Z:N/N[.P][@domain]"},
      {"address 0:250/1\n", "line 1: an address's zone is 1 or more"},
      {"address 2:65536/1\n", "line 1: an address's zone, net, node and point are at most 65535"},
      {"address 2:250/65536\n", "line 1: an address's zone, net, node and point are at most 65535"},
      {"address 2:250/1.65536\n",
       "line 1: an address's zone, net, node and point are at most 65535"},
      {"address 65536:250/1\n", "line 1: an address's zone, net, node and point are at most 65535"},
      {"address 2/250:1\n", "line 1: expected an address Z:N/N[.P][@domain]"},
      {"origin O\nconference 1 echo T /b\n",
       "echo area T: the configuration needs an address and an origin"},
      {"address 2:250/1@fido net\n", "line 1: expected an address Z:N/N[.P][@domain]"},
      {"address 2:250/1@" + std::string(84, 'd') + "\n",
       "line 1: the address is longer than 91 bytes"},
      {"origin\n", "line 1: origin needs a text"},
      {"lockwait 1.2345\n", "line 1: expected seconds"},
      {"lockwait -1\n", "line 1: expected seconds"},
      {"echomail\n", "line 1: echomail needs a path"},
      {"conference x local /b\n", "line 1: expected a conference number"},
      {"conference 4294967296 local /b\n", "line 1: expected a conference number"},
      {"conference 1 remote /b\n",
       "line 1: expected local, echo or area after the conference number"},
      {"conference 1 echo TAG\n", "line 1: expected the base path"},
      {"conference 1 area\n", "line 1: expected one area tag"},
      {"conference 1 area FIDO.TEST /b/fido\n", "line 1: expected one area tag"},
      {"fidoconfig\n", "line 1: fidoconfig needs a path"},
      {"conference 1 echo TAG /my bases/fido\n",
       "line 1: an echo area's base path cannot hold blanks"},
      {"conference 1 local /a\nconference 1 local /b\n",
       "line 2: conference 1 is configured twice"},
      {"lockwait 10 # ten seconds\n",
       "line 1: expected seconds ('#' starts a comment only at the start of a line)"},
      {"origin # no comment\nfoo # bar\n",
       "line 2: unknown setting 'foo' ('#' starts a comment only at the start of a line)"},
      {std::string("conference 0 local /b/ma\0in\n", 28),
       "line 1: control character 0x00 in the setting"},
      {"address 2:250/1\nconference 1 echo T /b/fi\rdo\n",
       "line 2: control character 0x0d in the setting"},
      {"echomail /spool/\fechomail.jam\r\n", "line 1: control character 0x0c in the setting"},
      {"origin The \x1b[5mboard\n", "line 1: control character 0x1b in the setting"},
      {"origin Rubout\x7f\n", "line 1: control character 0x7f in the setting"},
      {"conference 1 local /var/bbs/\n",
       "line 1: the base path /var/bbs/ ends at a directory, not a name"},
      {"conference 1 local squish .\n", "line 1: the base path . ends at a directory, not a name"},
      {"conference 1 local /\n", "line 1: the base path / ends at a directory, not a name"},
      {"address 2:250/1\norigin O\nconference 1 echo T squish /b\n",
       "echo area T: a squish area is announced through echotoss, which is not set"},
      {"address 2:250/1\norigin O\nconference 1 echo T msg /b\n",
       "echo area T: a msg area is announced through echotoss, which is not set"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    Config c;
    EXPECT_EQ(row.error, parseconfig(row.text, "/etc", &c).message());
  }
}

// The format word before the path, which is one only when a path follows it; and blanks
// in the path of a Squish or *.MSG echo area, which no echomail.jam line names.
TEST(Config, FormatOfEachConference) {
  const struct {
    const char* line;
    std::string format;  // its name in the table of formats
    const char* base;
  } kRows[] = {
      {"conference 1 local /b", "jam", "/b"},
      {"conference 1 local jam /b", "jam", "/b"},
      {"conference 1 local squish /b/sq", "squish", "/b/sq"},
      {"conference 1 local msg /b/net mail", "msg", "/b/net mail"},
      {"conference 1 local msg", "jam", "msg"},
      {"conference 1 echo T squish /my bases/sq", "squish", "/my bases/sq"},
      {"conference 1 echo T msg /b/echo", "msg", "/b/echo"},
      {"conference 1 local smb /sbbs/data/subs/local", "smb", "/sbbs/data/subs/local"},
      {"conference 1 echo T smb subs/fido", "smb", "subs/fido"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.line);
    Config c;
    // The lines put before each row satisfy the checks on echo areas: address and origin for every
    // one, echotoss for the squish and msg rows.
    Status s = parseconfig(
        std::string("address 2:250/1\norigin O\nechotoss /t\n") + row.line + "\n", "/etc", &c);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(row.format, c.conferences[1].format->name);
    // A base without a leading '/' is taken from /etc, so "msg" is expected as /etc/msg.
    EXPECT_EQ(
        full(std::string(row.base).front() == '/' ? row.base : "/etc/" + std::string(row.base)),
        c.conferences[1].base);
  }
}

// Leading zeros go and a point of 0 is dropped, while a domain stays: "2:250/1.00@fidonet" becomes
// "2:250/1@fidonet". The last row holds the largest numbers accepted; 65536 is refused in
// ErrorsNameTheLine.
TEST(Config, AddressesAreWrittenPlainly) {
  const struct {
    const char* text;
    const char* address;
  } kRows[] = {
      {"2:250/1.0", "2:250/1"},
      {"2:250/1.00@fidonet", "2:250/1@fidonet"},
      {"02:0250/001.07", "2:250/1.7"},
      {"1:0/0", "1:0/0"},
      {"65535:65535/65535.65535@fidonet", "65535:65535/65535.65535@fidonet"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    Config c;
    Status s = parseconfig(std::string("address ") + row.text + "\n", "/etc", &c);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(row.address, c.address);
  }
}

// Tossers match echomail.jam's paths textually against their own configuration.
TEST(Config, PathsAreAbsoluteAndPlain) {
  // Rows cover doubled separators, "." and ".." within a path, a trailing separator on a directory
  // format's area, and more ".." than there are levels, which stops at the root.
  const struct {
    const char* line;
    const char* path;
  } kRows[] = {
      {"conference 1 echo T ../tavro/./jam/s", "/srv/tavro/jam/s"},
      {"conference 1 echo T /var//spool/./a/../b", "/var/spool/b"},
      {"conference 1 local msg /var/./netmail/", "/var/netmail"},
      {"conference 1 echo T ../../../../x", "/x"},
      {"echomail ./spool/echomail.jam", "/srv/bbs/spool/echomail.jam"},
      {"msgidserial ../serial", "/srv/serial"},
      {"echotoss log/../echotoss.log", "/srv/bbs/echotoss.log"},
      {"echosemaphore ../data/fidoout.now", "/srv/data/fidoout.now"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.line);
    Config c;
    // The directory is itself not plain, so "../serial" is joined as /srv/bbs/.//../serial and
    // still has to come out as /srv/serial.
    Status s = parseconfig("address 2:250/1\norigin O\n" + std::string(row.line) + "\n",
                           "/srv/bbs/./", &c);
    ASSERT_TRUE(s.ok()) << s.message();
    // Each row sets one path, and parseconfig() fills in no default for the others, so the first
    // one present is the row's. count() is used because operator[] would create conference 1.
    const std::string got = c.conferences.count(1) ? c.conferences[1].base
                            : !c.echomail.empty()  ? c.echomail
                            : !c.serial.empty()    ? c.serial
                            : !c.echotoss.empty()  ? c.echotoss
                                                   : c.echosemaphore;
    EXPECT_EQ(full(row.path), got);
  }
  // A relative path takes the configuration's directory in; a control character there would
  // reach file names and echomail.jam lines as well.
  Config c;
  // The setting's own bytes are fine here; the newline sits in the directory and is found only
  // once the full path has been put together.
  EXPECT_EQ("line 1: control character 0x0a in the setting",
            parseconfig("conference 1 local bases/a\n", "/srv/nl\nx", &c).message());
}

// Leading zeros are accepted, but a sign, a blank or a trailing letter is not. 4294967295 is the
// largest 32-bit number, and one more is refused rather than wrapped to 0.
TEST(Config, ConferenceArgumentIsPlainDecimal) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t conf;
  } kRows[] = {{"0", true, 0},           {"007", true, 7}, {"4294967295", true, 4294967295u},
               {"4294967296", false, 0}, {"", false, 0},   {"+1", false, 0},
               {" 1", false, 0},         {"1a", false, 0}, {"-1", false, 0}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    std::uint32_t conf = 0;
    EXPECT_EQ(row.ok, parseconf(row.text, &conf));
    // The number is compared only on success; what a refused argument leaves in `conf` is not
    // tested.
    if (row.ok) {
      EXPECT_EQ(row.conf, conf);
    }
  }
}

}  // namespace
}  // namespace msgbase

namespace msgbase {
namespace {

// Conference 1 keeps empty strings, which stand for the global settings: the parser does not copy
// CP850 or CP1252 into it. Conference 2's own settings must follow the line that creates it, as
// they are stored in its existing entry.
TEST(Config, CharsetSettings) {
  Config c;
  Status s = parseconfig(
      "charset CP850\ntextcharset CP1252\nconference 1 local a\nconference 2 local b\n"
      "conference 2 charset UTF-8\nconference 2 textcharset CP437\n",
      "/etc", &c);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ("CP850", c.charset);
  EXPECT_EQ("CP1252", c.textcharset);
  EXPECT_EQ("", c.conferences[1].charset);
  EXPECT_EQ("", c.conferences[1].textcharset);
  EXPECT_EQ("UTF-8", c.conferences[2].charset);
  EXPECT_EQ("CP437", c.conferences[2].textcharset);

  // The list of known names comes from charsetnames(), so the expected messages follow the charset
  // table when it changes. Names are matched by case: 'cp437' is refused although CP437 is
  // accepted above.
  const struct {
    std::string text;
    std::string error;
  } kRows[] = {
      {"charset cp437\n", "line 1: unknown charset 'cp437' (known: " + charsetnames() + ")"},
      {"charset\n", "line 1: unknown charset '' (known: " + charsetnames() + ")"},
      {"textcharset UTF-8\n",
       "line 1: textcharset must be an 8-bit charset: it reads what is not UTF-8"},
      {"conference 3 charset CP437\nconference 3 local /b\n",
       "line 1: charset for conference 3 before its own line"},
      {"conference 3 local /b\nconference 3 textcharset IBMPC\n",
       "line 2: unknown charset 'IBMPC' (known: " + charsetnames() + ")"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    Config config;
    EXPECT_EQ(row.error, parseconfig(row.text, "/etc", &config).message());
  }
}

}  // namespace
}  // namespace msgbase
