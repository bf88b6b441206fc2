// utiimprt, utihigh and utilist on conferences of every format in the table: the same import
// cases give the same console text, exit codes and stored message in each; each format adds
// only the checks of its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "msgbase/conference_base.h"
#include "msgbase/format.h"
#include "msgbase/le_bytes.h"
#include "msgbase/smb/smb_base.h"
#include "msgbase/smb/smb_conference.h"
#include "msgbase/squish/squish_base.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_tools.h"
#include "tests/support/squish_check.h"

namespace {

using e2e::le;
using e2e::padded;

// Each case runs in every format of the table; what differs is told by the format's name.
using Format = const msgbase::Format*;

std::string name(Format f) {
  return f->name;
}

std::string importfile(const std::string& number, const std::string& text,
                       const std::string& security = "PUBLIC", const std::string& echo = "Y") {
  return e2e::importfile({.number = number, .security = security, .echo = echo}, text);
}

// A stored message told the same way for every format: FTS-0001 attribute bits, the kludges
// (JAM's MSGID, PID and FTSKLUDGE subfields), the text up to its end.
struct Neutral {
  std::string from, to, subject;
  unsigned attributes = 0;  // 1 Private, 8 Sent, 0x100 Local
  std::vector<std::string> kludges;
  std::string text;
};

class Conferences : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string word = name(format());
    dir.write("msgbase.conf",
              "address 2:250/1\norigin Test Board\n"
              "echotoss toss.log\n"
              "conference 1 local " +
                  word + " " + base("local") + "\n" + "conference 2 echo FIDO.TEST " + word + " " +
                  base("echo") + "\n");
    for (const char* area : {"local", "echo"}) {
      ASSERT_TRUE(platform::makedirectories(dir.path(area)).ok());
      // Tossers keep their high-water mark in 1.msg; the messages start at 2.
      if (is("msg")) dir.write(std::string(area) + "/1.msg", std::string(191, '\0'));
    }
  }
  std::string base(const std::string& area) const {
    return format()->directory ? area : area + "/base";
  }
  e2e::Run run(const std::string& program, const std::vector<std::string>& args) const {
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["HOME"] = dir.path("home");
    o.env["TZ"] = "UTC";
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    return e2e::run(e2e::bindir() + "/" + program, args, o);
  }
  // Posts as tavro does: asks utihigh for the number, then imports.
  e2e::Run post(const std::string& conf, const std::string& text,
                const std::string& security = "PUBLIC", const std::string& echo = "Y") {
    e2e::Run h = run("utihigh", {conf, "TAVRO.HI"});
    if (h.status != 0) return h;
    const long next = std::stol(dir.read("TAVRO.HI")) + 1;
    dir.write("TAVRO.MSG", importfile(std::to_string(next), text, security, echo));
    return run("utiimprt", {conf, "TAVRO.MSG"});
  }
  // The number the first posting gets.
  std::uint32_t first() const { return is("msg") ? 2 : 1; }
  std::vector<Neutral> stored(const std::string& area) const;

  virtual Format format() const = 0;
  bool is(const std::string& name) const { return format()->name == name; }

  e2e::Scratch dir;
};

// One row of kRows in one format.
class Formats : public Conferences, public ::testing::WithParamInterface<std::tuple<Format, int>> {
 protected:
  Format format() const override { return std::get<0>(GetParam()); }
};

class EachFormat : public Conferences, public ::testing::WithParamInterface<Format> {
 protected:
  Format format() const override { return GetParam(); }
};

// The FTS-0001 bits that the attribute names of a read message stand for. JAM's names of the
// kind of area are no attribute bits, and bits that the view leaves as hex digits count in
// the low half only: Squish keeps its own flags in the high one. Any other name shows as a bit
// no row expects.
unsigned ftsbits(const std::string& flags) {
  static const struct {
    const char* name;
    unsigned bit;
  } kBits[] = {{"PRIVATE", 1},   {"CRASH", 2},       {"READ", 4},
               {"SENT", 8},      {"KILLSENT", 0x80}, {"LOCAL", 0x100},
               {"TYPELOCAL", 0}, {"TYPEECHO", 0},    {"TYPENET", 0}};
  unsigned bits = 0;
  std::istringstream words(flags);
  for (std::string word; words >> word;) {
    unsigned bit = 0x80000000u;
    for (const auto& b : kBits)
      if (word == b.name) bit = b.bit;
    if (word.size() == 8 && word.find_first_not_of("0123456789abcdef") == std::string::npos)
      bit = std::stoul(word, nullptr, 16) & 0xffffu;
    bits |= bit;
  }
  return bits;
}

// Every message of the area, read through the seam as utilist reads it.
std::vector<Neutral> Conferences::stored(const std::string& area) const {
  std::vector<Neutral> all;
  std::unique_ptr<msgbase::ConferenceBase> b = format()->make();
  if (!b->open(dir.path(base(area)), msgbase::Access::kRead).ok()) return all;
  EXPECT_TRUE(
      b->numbers([&](std::uint32_t n) {
         // *.MSG's 1.msg is the tossers' high-water mark, no posting.
         if (n < first()) return platform::Status();
         msgbase::Shown m;
         platform::Status s = b->read(n, msgbase::Detail::kWhole, &m);
         EXPECT_TRUE(s.ok()) << s.message();
         EXPECT_FALSE(m.deleted) << n;
         // SMB keeps no Local bit: every message of these bases was posted here.
         const unsigned local = is("smb") ? 0x100 : 0;
         all.push_back({m.from, m.to, m.subject, ftsbits(m.flags) | local, m.kludges, m.text});
         return platform::Status();
       }).ok());
  return all;
}

// The MSGID's serial comes from the clock: only its form is checked.
std::vector<std::string> masked(std::vector<std::string> kludges) {
  for (std::string& k : kludges)
    k = std::regex_replace(k, std::regex("^(MSGID: 2:250/1) [0-9a-f]{8}$"), "$1 ########");
  return kludges;
}

const char kTrailer[] = "--- utiimprt 1.0\r * Origin: Test Board (2:250/1)\r";

struct Row {
  const char* name;
  const char* conf;
  std::string text, security, echo;
  std::string out;  // "{N}" for the number the message gets
  unsigned attributes;
  std::vector<std::string> kludges;
  std::string stored;
  bool tossed;  // whether the area's tag is in the toss log afterwards
};
const std::vector<Row> kRows = {
    {"local", "1", "Hello\r\n", "PUBLIC", "Y", "", 0x100, {"TZUTC: 0000"}, "Hello\r", false},
    {"echo",
     "2",
     "Hello\r\n",
     "PUBLIC",
     "Y",
     "",
     0x100,
     {"MSGID: 2:250/1 ########", "PID: utiimprt 1.0", "TZUTC: 0000"},
     std::string("Hello\r") + kTrailer,
     true},
    {"echo kept here",
     "2",
     "Hi\r\n",
     "PUBLIC",
     "N",
     "utiimprt: message {N} is not to be echoed: it stays on this board, stored as sent\n",
     0x108,
     {"MSGID: 2:250/1 ########", "PID: utiimprt 1.0", "TZUTC: 0000"},
     std::string("Hi\r") + kTrailer,
     false},
    {"echo private",
     "2",
     "Hi\r\n",
     "PRIVATE",
     "Y",
     "utiimprt: message {N} is private: it stays on this board, stored as sent\n",
     0x109,
     {"MSGID: 2:250/1 ########", "PID: utiimprt 1.0", "TZUTC: 0000"},
     std::string("Hi\r") + kTrailer,
     false},
    {"utf-8 labelled",
     "1",
     "Gr\xc3\xbc\xc3\x9f"
     "e \xe2\x82\xac\r\n",
     "PUBLIC",
     "Y",
     "",
     0x100,
     {"TZUTC: 0000", "CHRS: UTF-8 4"},
     "Gr\xc3\xbc\xc3\x9f"
     "e \xe2\x82\xac\r",
     false},
    {"forged kludge and NUL cleaned",
     "1",
     std::string("\x01MSGID: 9:9/9 1\r\na\0b\r\n", 22),
     "PUBLIC",
     "Y",
     "utiimprt: TAVRO.MSG: 1 NUL byte in the text became ?\n",
     0x100,
     {"TZUTC: 0000"},
     "@MSGID: 9:9/9 1\ra?b\r",
     false},
};
TEST_P(Formats, ImportCases) {
  const Row& row = kRows[std::get<1>(GetParam())];
  {
    e2e::Run r = post(row.conf, row.text, row.security, row.echo);
    std::string out = row.out;
    if (std::size_t at = out.find("{N}"); at != std::string::npos)
      out.replace(at, 3, std::to_string(first()));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(out, r.out);
    EXPECT_EQ("", r.err);
    const std::vector<Neutral> all = stored(row.conf == std::string("1") ? "local" : "echo");
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("Zefton Automessage", all[0].from);
    EXPECT_EQ("ALL", all[0].to);
    EXPECT_EQ("Automessage", all[0].subject);
    EXPECT_EQ(row.attributes, all[0].attributes);
    EXPECT_EQ(row.kludges, masked(all[0].kludges));
    // Synchronet's tosser adds its own tearline and origin line on export.
    std::string text = row.stored;
    if (is("smb") && text.size() > std::strlen(kTrailer) &&
        text.compare(text.size() - std::strlen(kTrailer), std::string::npos, kTrailer) == 0)
      text.resize(text.size() - std::strlen(kTrailer));
    EXPECT_TRUE(e2e::samebytes(text, all[0].text));
    // Synchronet's tosser finds new messages by itself.
    EXPECT_EQ(row.tossed && !is("smb") ? "FIDO.TEST\n" : "",
              dir.exists("toss.log") ? dir.read("toss.log") : "");
    // echomail.jam names JAM bases only.
    EXPECT_EQ(is("jam") && row.tossed, dir.exists("echomail.jam"));
    // The retry of the same file posts nothing and says where it is.
    e2e::Run again = run("utiimprt", {row.conf, "TAVRO.MSG"});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(
        "utiimprt: TAVRO.MSG is in the base already, as number " + std::to_string(first()) + "\n",
        again.out);
    EXPECT_EQ(1u, stored(row.conf == std::string("1") ? "local" : "echo").size());
    // A second run that writes a file of the same bytes is a new posting: the run makes a new
    // file, as tavro does.
    const std::string bytes = dir.read("TAVRO.MSG");
    std::remove(dir.path("TAVRO.MSG").c_str());
    dir.write("TAVRO.MSG", bytes);
    e2e::Run second = run("utiimprt", {row.conf, "TAVRO.MSG"});
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ(2u, stored(row.conf == std::string("1") ? "local" : "echo").size());
    e2e::Run check = run("utilist", {"-c", row.conf});
    EXPECT_EQ(0, check.status) << check.out;
    const std::string area = row.conf == std::string("1") ? "local" : "echo";
    if (is("squish")) {
      EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(dir.path(base(area))));
    }
    if (is("smb")) {
      EXPECT_EQ("", smbtools::findingsifrunnable(dir.path(base(area))));
    }
  }
}

// What every format refuses alike, with the same exit status and nothing stored.
TEST_P(EachFormat, Refusals) {
  ASSERT_EQ(0, post("1", "First\r\n").status);
  struct Refusal {
    const char* name;
    std::string config;  // "" keeps the fixture's
    std::string file;
    int status;
    std::string err;  // its start
  } rows[] = {
      {"malformed import file", "", "ALL\r\nnot an import file\r\n", 3, "utiimprt: TAVRO.MSG: "},
      {"echo area without echotoss",
       std::string("address 2:250/1\norigin O\nconference 1 echo T ") + name(format()) + " " +
           base("local") + "\n",
       importfile("3", "x\r\n"), 2,
       is("jam") || is("smb")
           ? ""
           : std::string("utiimprt: ") + dir.path("msgbase.conf") + ": echo area T: a " +
                 name(format()) + " area is announced through echotoss, which is not set\n"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    // JAM areas are announced through echomail.jam, SMB areas need no announcing.
    if (row.err.empty()) continue;
    const std::string config = dir.read("msgbase.conf");
    if (!row.config.empty()) dir.write("msgbase.conf", row.config);
    dir.write("TAVRO.MSG", row.file);
    e2e::Run r = run("utiimprt", {"1", "TAVRO.MSG"});
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err.substr(0, row.err.size()));
    EXPECT_EQ("", r.out);
    dir.write("msgbase.conf", config);
    EXPECT_EQ(1u, stored("local").size());
  }
  // The lock of a JAM or Squish base held by another program for the whole lock wait.
  if (!is("msg")) {
    dir.write("msgbase.conf", dir.read("msgbase.conf") + "lockwait 0.2\n");
    platform::File holder;
    ASSERT_TRUE(holder
                    .open(dir.path(base("local") + (is("jam")   ? ".jhr"
                                                    : is("smb") ? ".shd"
                                                                : ".sqd")),
                          platform::File::Mode::kReadWrite)
                    .ok());
    ASSERT_TRUE(holder.lockfirstbyte(0).ok());
    dir.write("TAVRO.MSG", importfile("2", "Blocked\r\n"));
    e2e::Run r = run("utiimprt", {"1", "TAVRO.MSG"});
    EXPECT_EQ(5, r.status);
    // The base's path as the utilities spell it: absolute and in the host's own way.
    std::string locked;
    ASSERT_TRUE(platform::fullpath(holder.path(), &locked).ok());
    EXPECT_EQ("utiimprt: " + locked + ": locked by another process\n", r.err);
    EXPECT_EQ(1u, stored("local").size());
  }
  // A *.MSG area's directory must exist; the other formats make their base on first use.
  if (is("msg")) {
    dir.write("msgbase.conf", "conference 5 local msg nowhere\n");
    e2e::Run r = run("utihigh", {"5", "TAVRO.HI"});
    EXPECT_EQ(4, r.status);
    EXPECT_NE(std::string::npos, r.err.find("nowhere")) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Formats,
                         ::testing::Combine(::testing::ValuesIn(msgbase::formats()),
                                            ::testing::Range(0, static_cast<int>(kRows.size()))),
                         [](const ::testing::TestParamInfo<std::tuple<Format, int>>& i) {
                           std::string n =
                               name(std::get<0>(i.param)) + "_" + kRows[std::get<1>(i.param)].name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// 1994-03-01 09:05:00 as a DOS stamp, date word first.
const std::string kWritten = le(0x48a01c61, 4);

class GoldenBytes : public Conferences, public ::testing::WithParamInterface<Format> {
 protected:
  Format format() const override { return GetParam(); }
};

// One local posting through utiimprt, byte for byte; the stamp of its arrival is the clock's.
TEST_P(GoldenBytes, OneLocalMessage) {
  ASSERT_EQ(0, post("1", "Hello\r\n").status);
  if (is("msg")) {
    const std::string bytes = dir.read("local/2.msg");
    ASSERT_EQ(190u + 13 + 6 + 1, bytes.size()) << e2e::hexdump(bytes);
    const std::string expected = padded("Zefton Automessage", 36) + padded("ALL", 36) +
                                 padded("Automessage", 72) + padded("01 Mar 94  09:05:00", 20) +
                                 le(0, 2) + le(0, 2) + le(1, 2) + le(0, 2) + le(250, 2) + le(0, 2) +
                                 kWritten + bytes.substr(180, 4) + le(0, 2) + le(0x0100, 2) +
                                 le(0, 2) + "\x01TZUTC: 0000\rHello\r" + std::string(1, '\0');
    EXPECT_TRUE(e2e::samebytes(expected, bytes));
    return;
  }
  if (is("smb")) {
    // The moment of the import, its Message-ID and the import file's identity are the run's.
    const std::string shd = dir.read("local/base.shd");
    ASSERT_EQ(32u + 256, shd.size()) << e2e::hexdump(shd);
    const std::string imported = shd.substr(32 + 0x1a, 4);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%08X",
                  static_cast<unsigned>(
                      msgbase::get32(reinterpret_cast<const std::uint8_t*>(imported.data()))));
    const std::string msgid = std::string("<") + stamp + ".1.base@2:250/1>";
    auto hfield = [](std::uint16_t type, const std::string& data) {
      return le(type, 2) + le(data.size(), 2) + data;
    };
    const std::string fields = hfield(0x30, "ALL") + hfield(0x00, "Zefton Automessage") +
                               hfield(0x60, "Automessage") + hfield(0xb1, msgid);
    const std::size_t before = 70 + 10 + fields.size();
    const std::size_t idlength = shd[32 + before + 2] & 0xff;
    const std::string identity = shd.substr(32 + before + 4, idlength);
    EXPECT_TRUE(std::regex_match(identity, std::regex("[0-9a-f:.]+ [0-9a-f]+ [0-9a-f]{16}")))
        << identity;
    const std::string all = fields + hfield(0xff, identity);
    const std::string record = std::string("SHD\x1a", 4) + le(0, 2) + le(0x0310, 2) +
                               le(70 + 10 + all.size(), 2) + le(0, 2) + le(0, 4) + le(0, 2) +
                               le(0, 2) + le(762512700, 4) + le(0, 2) + imported + le(0, 2) +
                               le(1, 4) + std::string(16, '\0') + le(1, 4) + std::string(8, '\0') +
                               le(0, 4) + le(1, 2) + le(0, 2) + le(0, 4) + le(7, 4) + all;
    EXPECT_TRUE(e2e::samebytes(std::string("SMB\x1a\x10\x03\x20\x00", 8) + le(1, 4) + le(1, 4) +
                                   le(32, 4) + std::string(12, '\0') + padded(record, 256),
                               shd));
    EXPECT_TRUE(e2e::samebytes(padded(le(0, 2) + "Hello", 256), dir.read("local/base.sdt")));
    EXPECT_TRUE(e2e::samebytes(
        le(smb::namecrc("ALL"), 2) + le(smb::namecrc("Zefton Automessage"), 2) +
            le(smb::subjectcrc("Automessage"), 2) + le(0, 2) + le(32, 4) + le(1, 4) + imported,
        dir.read("local/base.sid")));
    EXPECT_EQ(std::string(1, '\1'), dir.read("local/base.sha"));
    EXPECT_EQ(le(1, 2), dir.read("local/base.sda"));
    EXPECT_EQ(2 * smb::kHashSize, dir.read("local/base.hash").size());  // Message-ID and text
    EXPECT_EQ("", smbtools::findingsifrunnable(dir.path("local/base")));
    return;
  }
  const std::string sqd = dir.read("local/base.sqd");
  ASSERT_GT(sqd.size(), 256u + 28 + 238);
  const std::string frame = sqd.substr(256);
  const std::string ctrl = "\x01TZUTC: 0000", text = "Hello\r";
  const std::size_t used = 238 + ctrl.size() + text.size();
  // What follows the message in its frame is the import file's identity, in its own form.
  const std::string identity = frame.substr(28 + used);
  EXPECT_TRUE(std::regex_match(identity, std::regex("[0-9a-f:.]+ [0-9a-f]+ [0-9a-f]{16}")))
      << identity;
  const std::string expected =
      le(0xafae4453, 4) + le(0, 4) + le(0, 4) + le(used + identity.size(), 4) + le(used, 4) +
      le(ctrl.size(), 4) + le(0, 2) + le(0, 2) + le(0x00020100, 4) +
      padded("Zefton Automessage", 36) + padded("ALL", 36) + padded("Automessage", 72) + le(2, 2) +
      le(250, 2) + le(1, 2) + le(0, 2) + std::string(8, '\0') + kWritten +
      frame.substr(28 + 168, 4) + le(0, 2) + le(0, 4) + std::string(36, '\0') + le(1, 4) +
      padded("01 Mar 94  09:05:00", 20) + ctrl + text + identity;
  EXPECT_TRUE(e2e::samebytes(expected, frame));
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(dir.path("local/base")));
}

// A lost serial file is rebuilt from the latest MSGIDs of the area, whatever its format, so
// that no MSGID repeats even after a burst that ran ahead of the clock.
TEST_P(EachFormat, LostSerialIsRebuiltFromTheBase) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, post("2", "Burst\r\n").status);
  const unsigned long last = std::stoul(dir.read("msgid.serial"), nullptr, 16);
  ASSERT_TRUE(platform::removefile(dir.path("msgid.serial")).ok());
  ASSERT_EQ(0, post("2", "After the loss\r\n").status);
  EXPECT_EQ(last + 1, std::stoul(dir.read("msgid.serial"), nullptr, 16));
  if (is("smb")) {
    EXPECT_EQ("", smbtools::findingsifrunnable(dir.path(base("echo"))));
  }
}

// utilist lists every format alike, and its check names a message damaged before the last one,
// which utiimprt does not look at, ending with status 4.
TEST_P(EachFormat, ListAndCheck) {
  for (const char* text : {"One\r\n", "Two\r\n", "Three\r\n"}) ASSERT_EQ(0, post("1", text).status);
  const std::string flags = is("jam")      ? "LOCAL TYPELOCAL"
                            : is("squish") ? "LOCAL 00020000"
                            : is("smb")    ? ""
                                           : "LOCAL";
  const std::string line =
      "  1994-03-01 09:05  Zefton Automessage         ALL                "
      "        Automessage                " +
      flags + "\n";
  const std::uint32_t n = first();
  // A *.MSG area lists its 1.msg too, here the fixture's empty high-water mark.
  std::string want = is("msg") ? "1       -" + std::string(83, ' ') + "\n" : "";
  for (std::uint32_t i = n; i < n + 3; ++i) want += std::to_string(i) + "     " + line;
  e2e::Run list = run("utilist", {"1"});
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_EQ(want, list.out);
  if (is("smb")) {
    EXPECT_EQ("", smbtools::findingsifrunnable(dir.path(base("local"))));
  }

  // The first message damaged: its frame's signature, its file cut short, its header's.
  if (is("squish")) {
    std::string sqd = dir.read("local/base.sqd");
    sqd[256] = 'X';
    dir.write("local/base.sqd", sqd);
  } else if (is("msg")) {
    dir.write("local/2.msg", dir.read("local/2.msg").substr(0, 100));
  } else if (is("smb")) {
    std::string shd = dir.read("local/base.shd");
    shd[32] = 'X';
    dir.write("local/base.shd", shd);
  } else {
    std::string jhr = dir.read("local/base.jhr");
    jhr[1024] = 'X';
    dir.write("local/base.jhr", jhr);
  }
  e2e::Run check = run("utilist", {"-c", "1"});
  EXPECT_EQ(4, check.status) << check.err;
  EXPECT_EQ(0u, check.out.find("message " + std::to_string(n) + ": ")) << check.out;
  const std::string verdict =
      is("msg") ? ": 4 messages, 1 fault found\n" : ": 3 messages, 1 fault found\n";
  EXPECT_EQ(verdict, check.out.substr(check.out.size() - verdict.size())) << check.out;
  // utiimprt checks only the last message and the links it rewrites, and still appends.
  EXPECT_EQ(0, post("1", "Four\r\n").status);
}

// A counter that other software left out of step with the messages: utilist -c names it and
// the cure, and utilist --repair recounts the base, sets it and says what it changed, leaving
// every other byte as it was. A *.MSG area keeps no counters and is left alone.
TEST_P(EachFormat, RepairSetsTheCountersFromARecount) {
  for (const char* text : {"One\r\n", "Two\r\n", "Three\r\n"}) ASSERT_EQ(0, post("1", text).status);
  e2e::Run sound = run("utilist", {"-c", "1"});
  ASSERT_EQ(0, sound.status) << sound.err;
  const std::string path = sound.out.substr(0, sound.out.find(": "));
  // SMB's total_msgs is held to the index by every opening of the base, and its last_msg to
  // at least total_msgs, so a base of numbers without gaps is left as it is.
  if (is("msg") || is("smb")) {
    const std::string file = is("msg") ? "local/2.msg" : "local/base.shd";
    const std::string before = dir.read(file);
    e2e::Run r = run("utilist", {"--repair", "1"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(path + (is("msg") ? ": a msg base keeps no counters, so nothing needed repair\n"
                                : ": the counters are right, nothing needed repair\n"),
              r.out);
    EXPECT_EQ(before, dir.read(file));
    return;
  }
  // Where each format keeps its counters, what is written there, and what the check and the
  // repair then say.
  auto u32 = [](const std::string& bytes, std::size_t at) {
    return msgbase::get32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
  };
  std::string file, damaged;
  std::vector<std::string> found, repaired;
  auto expect = [&](const std::string& where, const std::string& name, unsigned long stored,
                    unsigned long counted) {
    found.push_back(where + ": " + name + " is " + std::to_string(stored) +
                    ", while the base holds " + std::to_string(counted) + "\n");
    repaired.push_back(path + ": " + where + ": " + name + " " + std::to_string(stored) + " -> " +
                       std::to_string(counted) + "\n");
  };
  if (is("jam")) {
    file = "local/base.jhr";
    damaged = dir.read(file);
    damaged.replace(12, 4, le(5, 4));  // ActiveMsgs
    expect("fixed header", "ActiveMsgs", 5, 3);
  } else {
    file = "local/base.sqd";
    damaged = dir.read(file);
    const std::uint32_t last = u32(damaged, 108);
    // num_msg and high_msg one short, last_frame pointing at the second frame, uid at the last
    // UMSGID: as a writer that was cut short before counting the third message would leave it,
    // had it linked the frame in.
    const std::uint32_t second = u32(damaged, last + 8);
    damaged.replace(4, 8, le(2, 4) + le(2, 4));
    damaged.replace(20, 4, le(3, 4));
    damaged.replace(108, 4, le(second, 4));
    expect("base header", "num_msg", 2, 3);
    expect("base header", "high_msg", 2, 3);
    expect("base header", "last_frame", second, last);
    expect("base header", "uid", 3, 4);
  }
  const std::string good = dir.read(file);
  dir.write(file, damaged);
  e2e::Run check = run("utilist", {"-c", "1"});
  EXPECT_EQ(4, check.status) << check.err;
  std::string want;
  for (const std::string& line : found) want += line;
  // Squish counts its messages by num_msg, which is one short here.
  want += path + (is("squish") ? ": 2 messages, " : ": 3 messages, ") +
          (found.size() == 1 ? "1 fault found" : std::to_string(found.size()) + " faults found") +
          "; `utilist --repair 1` puts the counters right\n";
  EXPECT_EQ(want, check.out);
  EXPECT_EQ("", check.err);

  e2e::Run r = run("utilist", {"--repair", "1"});
  EXPECT_EQ(0, r.status) << r.err;
  want.clear();
  for (const std::string& line : repaired) want += line;
  EXPECT_EQ(want, r.out);
  // JAM counts the change in ModCounter, as every writer of the fixed header does.
  std::string after = dir.read(file);
  if (is("jam")) {
    EXPECT_EQ(u32(good, 8) + 1, u32(after, 8));
    after.replace(8, 4, good.substr(8, 4));
  }
  EXPECT_EQ(good, after);
  EXPECT_EQ(sound.out, run("utilist", {"-c", "1"}).out);
  e2e::Run again = run("utilist", {"--repair", "1"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(path + ": the counters are right, nothing needed repair\n", again.out);
  if (is("squish")) {
    EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(dir.path("local/base")));
    // Counts that disagree with each other keep the base from being opened for an import, but
    // not from being recounted: the check names the counter out of step and the cure, which
    // mends it.
    damaged = good;
    damaged.replace(8, 4, le(1, 4));  // high_msg
    dir.write(file, damaged);
    e2e::Run refused = run("utilist", {"-c", "1"});
    EXPECT_EQ(4, refused.status);
    EXPECT_EQ(path + ".sqd: num_msg and high_msg differ\nbase header: high_msg is 1, while the "
                     "base holds 3\n" +
                  path + ": 2 faults found; `utilist --repair 1` puts the counters right\n",
              refused.out);
    EXPECT_EQ("", refused.err);
    e2e::Run mended = run("utilist", {"--repair", "1"});
    EXPECT_EQ(0, mended.status) << mended.err;
    EXPECT_EQ(path + ": base header: high_msg 1 -> 3\n", mended.out);
    EXPECT_EQ(good, dir.read(file));
    // A chain that does not hold cannot be recounted: the check names no cure, and the repair
    // leaves the base as it is.
    damaged.replace(256, 4, "XXXX");  // the first frame's id
    dir.write(file, damaged);
    e2e::Run unmendable = run("utilist", {"-c", "1"});
    EXPECT_EQ(4, unmendable.status);
    EXPECT_EQ("", unmendable.out);
    EXPECT_EQ("utilist: " + path + ".sqd: num_msg and high_msg differ\n", unmendable.err);
    e2e::Run broken = run("utilist", {"--repair", "1"});
    EXPECT_EQ(4, broken.status);
    EXPECT_EQ("", broken.out);
    EXPECT_EQ("utilist: " + path + ".sqd: frame at offset 256: frame header with a wrong id\n",
              broken.err);
    EXPECT_EQ(damaged, dir.read(file));
    // A power loss may keep the link to a third frame that the header never counted: that
    // frame is no message yet, so nothing is out of step, and the next posting drops it.
    const std::uint32_t last = u32(good, 108), second = u32(good, last + 8);
    damaged = good;
    damaged.replace(4, 8, le(2, 4) + le(2, 4));
    damaged.replace(20, 4, le(3, 4));
    damaged.replace(108, 4, le(second, 4));
    damaged.replace(120, 4, le(last, 4));  // end_frame
    dir.write(file, damaged);
    e2e::Run cut = run("utilist", {"-c", "1"});
    EXPECT_EQ(0, cut.status) << cut.err;
    EXPECT_EQ(path + ": 2 messages, no damage found\n", cut.out);
    e2e::Run kept = run("utilist", {"--repair", "1"});
    EXPECT_EQ(0, kept.status) << kept.err;
    EXPECT_EQ(path + ": the counters are right, nothing needed repair\n", kept.out);
    EXPECT_EQ(damaged, dir.read(file));
  }
  EXPECT_EQ(0, post("1", "Four\r\n").status);
  if (is("squish")) {
    EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(dir.path("local/base")));
  }
}

// tavro posting through the real utilities into a conference of each format: the same
// console text and exit code as into JAM, and the message stored.
TEST(FormatsTavro, PostingLooksTheSameInEveryFormat) {
  std::string jamout;
  for (Format f : msgbase::formats()) {
    SCOPED_TRACE(name(f));
    e2e::Scratch dir;
    for (const char* program : {"tavro", "utihigh", "utiimprt"}) dir.install(program, program);
    ASSERT_TRUE(platform::makedirectories(dir.path("area")).ok());
    dir.write("msgbase.conf", std::string("conference 1 local ") + name(f) + " " +
                                  (f->directory ? "area" : "area/base") + "\n");
    dir.write("m.txt", "Hello\n");
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["HOME"] = dir.path("home");
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    e2e::Run r = e2e::run(dir.path("tavro"), {"/ID=1", "/FILE=m.txt"}, o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // The date and time lines are the clock's; the number is the format's, checked below.
    const std::string out = std::regex_replace(
        r.out, std::regex("(Date     : |Time     : |Number   : )[0-9/:]+"), "$1");
    if (name(f) == "jam")
      jamout = out;
    else
      EXPECT_EQ(jamout, out);
    EXPECT_NE(std::string::npos,
              r.out.find("Number   : " + std::string(name(f) == "msg" ? "2" : "1")))
        << r.out;
    EXPECT_FALSE(dir.exists("TAVRO.MSG"));
    e2e::Run list = e2e::run(e2e::bindir() + "/utilist", {"1"}, o);
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_NE(std::string::npos, list.out.find("Zefton Automessage")) << list.out;
  }
}

// smapi, which hpt writes Squish bases through, adds a message in two steps and lets go of
// the lock between them: the base header already counts an index record without a frame.
class SquishBesideSmapiPosix : public Conferences {
 protected:
  Format format() const override { return msgbase::findformat("squish"); }
  std::string sqd() const { return dir.path(base("local") + ".sqd"); }
  std::string sqi() const { return dir.path(base("local") + ".sqi"); }
  // Another writer's first step, leaving `record` as the new message's index record.
  void firststep(const std::string& record) {
    std::string header = dir.read(base("local") + ".sqd").substr(0, squish::kBaseHeaderSize);
    squish::BaseHeader h;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header.data());
    ASSERT_TRUE(squish::decode(bytes, header.size(), &h).ok());
    ++h.num_msg;
    ++h.high_msg;
    ++h.uid;
    std::uint8_t out[squish::kBaseHeaderSize];
    squish::encode(h, out);
    platform::File f, g;
    ASSERT_TRUE(f.open(sqd(), platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(f.writeat(0, out, sizeof out).ok());
    std::uint64_t size = 0;
    ASSERT_TRUE(g.open(sqi(), platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(g.size(&size).ok());
    ASSERT_TRUE(g.writeat(size, record.data(), record.size()).ok());
  }
};

// smapi's half-written record: frame offset 0, the UMSGID it took (here 2), hash 0xffffffff.
const std::string kHalfWritten = le(0, 4) + le(2, 4) + le(0xffffffff, 4);

TEST_F(SquishBesideSmapiPosix, HalfWrittenIsBusyAndZeroFilledIsDamage) {
  ASSERT_EQ(0, post("1", "First\r\n").status);
  dir.write("msgbase.conf", dir.read("msgbase.conf") + "lockwait 0.3\n");
  std::string full;
  ASSERT_TRUE(platform::fullpath(sqi(), &full).ok());
  const struct {
    const char* name;
    std::string record;
    int status;
    std::string err;
  } rows[] = {
      {"half-written, its writer gone", kHalfWritten, 5,
       "utiimprt: " + full +
           ": message 2 is half-written by another program (its index record has frame offset "
           "0) for the whole lock wait; if no program is writing the base, the tosser's packer "
           "(sqpack) mends it\n"},
      {"zero-filled", std::string(12, '\0'), 4,
       "utiimprt: " + full + ": message 2 has no frame (its index record has frame offset 0)\n"},
  };
  const std::string before = dir.read(base("local") + ".sqd") + dir.read(base("local") + ".sqi");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string sqdbytes = dir.read(base("local") + ".sqd");
    const std::string sqibytes = dir.read(base("local") + ".sqi");
    firststep(row.record);
    const std::string made = dir.read(base("local") + ".sqd") + dir.read(base("local") + ".sqi");
    dir.write("TAVRO.MSG", importfile("2", "Second\r\n"));
    e2e::Run r = run("utiimprt", {"1", "TAVRO.MSG"});
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
    // Another writer's base is left as that writer left it.
    EXPECT_TRUE(
        e2e::samebytes(made, dir.read(base("local") + ".sqd") + dir.read(base("local") + ".sqi")));
    dir.write(base("local") + ".sqd", sqdbytes);
    dir.write(base("local") + ".sqi", sqibytes);
  }
  EXPECT_TRUE(
      e2e::samebytes(before, dir.read(base("local") + ".sqd") + dir.read(base("local") + ".sqi")));
}

// The other writer ends its add within the lock wait (here it takes the message back, under
// the lock, as smapi does when its second step fails): the posting waits, then goes in.
TEST_F(SquishBesideSmapiPosix, WaitsForTheOtherWriterWithinTheLockWait) {
  ASSERT_EQ(0, post("1", "First\r\n").status);
  dir.write("msgbase.conf", dir.read("msgbase.conf") + "lockwait 10\n");
  const std::string sqdbytes = dir.read(base("local") + ".sqd");
  const std::string sqibytes = dir.read(base("local") + ".sqi");
  firststep(kHalfWritten);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::File f, g;
    ASSERT_TRUE(f.open(sqd(), platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(f.lockfirstbyte(10000).ok());
    ASSERT_TRUE(g.open(sqi(), platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(g.truncate(sqibytes.size()).ok());
    ASSERT_TRUE(f.writeat(0, sqdbytes.data(), squish::kBaseHeaderSize).ok());
  });
  dir.write("TAVRO.MSG", importfile("2", "Second\r\n"));
  e2e::Run r = run("utiimprt", {"1", "TAVRO.MSG"});
  writer.join();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  ASSERT_EQ(2u, stored("local").size());
  EXPECT_EQ("Second\r", stored("local")[1].text.substr(0, 7));
  EXPECT_EQ(std::vector<std::string>{}, squishcheck::faults(dir.path(base("local"))));
}

// JAM's bytes through utiimprt are pinned by the tests of the JAM utilities.
INSTANTIATE_TEST_SUITE_P(Both, GoldenBytes,
                         ::testing::Values(msgbase::findformat("squish"),
                                           msgbase::findformat("msg"), msgbase::findformat("smb")),
                         [](const ::testing::TestParamInfo<Format>& i) { return name(i.param); });

INSTANTIATE_TEST_SUITE_P(Table, EachFormat, ::testing::ValuesIn(msgbase::formats()),
                         [](const ::testing::TestParamInfo<Format>& i) { return name(i.param); });

}  // namespace
