/*
 * Tests how a posted message is built, from the import header to what a reader of the base sees.
 * The first test follows makemessage() through jammessage() and compares the JAM header and
 * subfields for local and echo areas. The other two cover the lines that echolines() makes: how
 * the origin line is fitted into its limit, and how TrailedText joins both lines to a text that
 * arrives in pieces.
 */
#include "msgbase/make_message.h"

#include <gtest/gtest.h>

#include "msgbase/jam/jam_conference.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/jam_subfield.h"

namespace msgbase {
namespace {

using e2e::subfield;

TEST(MakeMessage, AttributesAndSubfieldsByArea) {
  Config config;
  config.address = "2:250/1";
  config.origin = "Zefton Central";
  Conference local, echo;
  echo.echo = true;
  echo.tag = "FIDO.TEST";
  // Posted in winter, written in summer: the TZUTC is the offset of the writing.
  const Clock clock{1000000000, 3600, 7200};
  // kSent is expected just on the echo messages that must stay here, whether private or kept by
  // their echo line. Local messages go nowhere either, but do not carry it.
  const struct {
    const char* name;
    const Conference* area;
    bool priv, echoline;
    std::uint32_t attribute;
  } kRows[] = {
      {"local public", &local, false, true, jam::kLocal | jam::kTypeLocal},
      {"local private", &local, true, false, jam::kLocal | jam::kTypeLocal | jam::kPrivate},
      {"echo", &echo, false, true, jam::kLocal | jam::kTypeEcho},
      {"echo private", &echo, true, true,
       jam::kLocal | jam::kTypeEcho | jam::kPrivate | jam::kSent},
      {"echo kept here", &echo, false, false, jam::kLocal | jam::kTypeEcho | jam::kSent},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    ImportHeader h;
    h.to = "Sysop";
    h.from = "Joe";
    h.subject = "Hi";
    h.year = 1994, h.month = 3, h.day = 1, h.hour = 9, h.minute = 5;
    h.priv = row.priv;
    h.echo = row.echoline;
    Message posted;
    // The serial has seven hex digits, so the MSGID expected below shows that it is padded to
    // eight.
    ASSERT_TRUE(makemessage(h, *row.area, config, clock, 0x5f5e100, &posted).ok());
    // As JAM stores it.
    const jam::Message m = jam::jammessage(posted);
    EXPECT_EQ(row.attribute, m.header.attribute);
    // The written date is stored as the wall clock read, 1994-03-01 09:05, with no offset applied.
    EXPECT_EQ(762512700u, m.header.datewritten);
    // Arrival is the clock's UTC time moved to local time: 1000000000 + 3600. The 7200 of the
    // writing shows up only in the TZUTC line.
    EXPECT_EQ(1000003600u, m.header.dateprocessed);
    EXPECT_EQ(0u, m.header.datereceived);
    EXPECT_EQ("Joe", subfield(m, jam::kSenderName));
    EXPECT_EQ("Sysop", subfield(m, jam::kReceiverName));
    EXPECT_EQ("Hi", subfield(m, jam::kSubject));
    EXPECT_EQ("TZUTC: 0200", subfield(m, jam::kFtsKludge));
    const bool isecho = row.area->echo;
    // A local message has no MSGID, origin address or PID, and its MSGID CRC is the kNone value
    // instead of the CRC of an empty string.
    EXPECT_EQ(isecho ? "2:250/1 05f5e100" : e2e::kNoSubfield, subfield(m, jam::kMsgId));
    EXPECT_EQ(isecho ? jam::crc("2:250/1 05f5e100") : jam::kNone, m.header.msgidcrc);
    EXPECT_EQ(isecho ? "2:250/1" : e2e::kNoSubfield, subfield(m, jam::kOAddress));
    EXPECT_EQ(isecho ? "utiimprt " MSGBASE_VERSION : e2e::kNoSubfield, subfield(m, jam::kPid));
  }
}

TEST(MakeMessage, OriginLineHoldsFourDAddressWithin79) {
  // For 2:250/1 the start of the line takes 11 characters and the bracketed address with its blank
  // 10, which leaves 58 of 79 for the text: these fifty and eight more. The longest address takes
  // 26 and leaves 42.
  const std::string fifty(50, 'o');
  const struct {
    const char* name;
    std::string address, origin;
    std::string line;  // the origin line, without its CR
  } kRows[] = {
      {"domain left out", "2:250/1.3@fidonet", "Zefton Central",
       " * Origin: Zefton Central (2:250/1.3)"},
      {"exactly 79", "2:250/1", fifty + std::string(8, 'x'),
       " * Origin: " + fifty + std::string(8, 'x') + " (2:250/1)"},
      {"cut to 79", "2:250/1", fifty + std::string(30, 'x'),
       " * Origin: " + fifty + std::string(8, 'x') + " (2:250/1)"},
      {"blanks at the cut go", "2:250/1", fifty + std::string(7, 'x') + "  tail",
       " * Origin: " + fifty + std::string(7, 'x') + " (2:250/1)"},
      {"UTF-8 character not cut apart", "2:250/1", fifty + std::string(7, 'x') + "\xc3\xa9z",
       " * Origin: " + fifty + std::string(7, 'x') + " (2:250/1)"},
      {"longest address", "65535:65535/65535.65535@fidonet", std::string(100, 'o'),
       " * Origin: " + std::string(42, 'o') + " (65535:65535/65535.65535)"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Config config;
    config.address = row.address;
    config.origin = row.origin;
    std::string tearline, origin;
    echolines(config, &tearline, &origin);
    const std::string line = origin + "\r";
    EXPECT_EQ(row.line + "\r", line);
    // The limit leaves out the CR, which is taken off the length again here.
    EXPECT_LE(line.size() - 1, kOriginLine);
  }
}

TEST(MakeMessage, TrailerStartsOnItsOwnLine) {
  Config config;
  config.address = "2:250/1";
  config.origin = "Zefton Central";
  Message m;
  echolines(config, &m.tearline, &m.origin);
  const std::string trailer = msgbase::trailer(m);
  EXPECT_EQ("--- utiimprt " MSGBASE_VERSION "\r * Origin: Zefton Central (2:250/1)\r", trailer);
  // A CR is added before the trailer only if the text does not end in one, even when that CR comes
  // as a piece of its own. An empty text gets one too, and an empty trailer leaves the text
  // untouched.
  const struct {
    std::vector<std::string> pieces;
    std::string trailer;
    std::string expected;
  } kRows[] = {
      {{"Hi\r"}, trailer, "Hi\r" + trailer},
      {{"Hi\r", "there"}, trailer, "Hi\rthere\r" + trailer},
      {{"Hi", "\r"}, trailer, "Hi\r" + trailer},
      {{}, trailer, "\r" + trailer},
      {{"Hi"}, "", "Hi"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.expected);
    TextPieces inner(row.pieces);
    TrailedText text(&inner, row.trailer);
    std::string out;
    EXPECT_TRUE(readall(&text, &out).ok());
    EXPECT_EQ(row.expected, out);
  }
}

}  // namespace
}  // namespace msgbase
