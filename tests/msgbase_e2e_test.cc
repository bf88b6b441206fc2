// utihigh, utiimprt and utilist as the posting program and a sysop run them: in a scratch
// directory, configured through TAVRO_MSGBASE_CONFIG, read back through the JAM base reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "msgbase/digest.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_conference.h"
#include "msgbase/jam/jam_date.h"
#include "msgbase/text/text_pieces.h"
#include "platform/file.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/jam_subfield.h"
#include "tests/support/scratch.h"

namespace {

using e2e::importfile;
using e2e::subfield;

struct Stored {
  jam::FixedHeader fixed;
  std::vector<jam::Message> messages;
  std::vector<std::string> texts;
};

class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    configure("conference 0 local base/main\n");
    ASSERT_TRUE(platform::makedirectories(dir.path("base")).ok());
  }
  void configure(const std::string& text) { dir.write("msgbase.conf", text); }
  e2e::Run run(const std::string& program, const std::vector<std::string>& args,
               bool configured = true) const {
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["HOME"] = dir.path("home");
    o.unset = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    if (configured)
      o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    else
      o.unset.push_back("TAVRO_MSGBASE_CONFIG");
    return e2e::run(e2e::bindir() + "/" + program, args, o);
  }
  void import(const std::string& conf, const std::string& bytes) {
    dir.write("TAVRO.MSG", bytes);
    e2e::Run r = run("utiimprt", {conf, "TAVRO.MSG"});
    ASSERT_EQ(0, r.status) << r.err;
  }
  std::string high(const std::string& conf, bool configured = true) {
    e2e::Run r = run("utihigh", {conf, "TAVRO.HI"}, configured);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);
    return dir.read("TAVRO.HI");
  }
  Stored stored(const std::string& base) const {
    Stored s;
    jam::Base b;
    platform::Status st = b.open(base, jam::Base::Access::kRead);
    EXPECT_TRUE(st.ok()) << st.message();
    s.fixed = b.fixed();
    for (std::uint32_t n = b.fixed().basemsgnum; st.ok() && n <= b.highest(); ++n) {
      jam::IndexRecord r;
      jam::Message m;
      std::string text;
      st = b.readindex(n, &r);
      if (st.ok()) st = b.readmessage(r, &m);
      if (st.ok()) st = b.readtext(m.header, &text);
      EXPECT_TRUE(st.ok()) << st.message();
      // The index holds the CRC of the receiver's name; of an empty name when there is none.
      const std::string to = subfield(m, jam::kReceiverName);
      EXPECT_EQ(jam::crc(to == e2e::kNoSubfield ? "" : to), r.usercrc);
      s.messages.push_back(m);
      s.texts.push_back(text);
    }
    return s;
  }
  std::string files(const std::string& base) const {
    std::string all;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) all += dir.read(base + ext) + "|";
    return all;
  }
  // A base's path as the utilities spell it in their messages and in echomail.jam.
  std::string full(const std::string& name) const {
    std::string path;
    EXPECT_TRUE(platform::fullpath(dir.path(name), &path).ok());
    return path;
  }

  e2e::Scratch dir;
};

TEST_F(Utilities, HighNumberOfEmptyAndFilledBase) {
  // Conference 0 needs no configuration: its base is made on first use in the default place.
  dir.write("TAVRO.HI", "12345\r\n");
  EXPECT_EQ("0\r\n", high("0", false));
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    EXPECT_TRUE(dir.exists(std::string("home/.local/share/tavro/main") + ext)) << ext;

  EXPECT_EQ("0\r\n", high("0"));
  import("0", importfile({.number = "1"}, "One\r\n"));
  import("0", importfile({.number = "2"}, "Two\r\n"));
  EXPECT_EQ("2\r\n", high("0"));

  // Numbers start at the base's BaseMsgNum, as another program may have left it.
  platform::File jhr;
  ASSERT_TRUE(jhr.open(dir.path("base/main.jhr"), platform::File::Mode::kReadWrite).ok());
  ASSERT_TRUE(jhr.writeat(20, "\x64\0\0\0", 4).ok());
  EXPECT_EQ("101\r\n", high("0"));
}

TEST_F(Utilities, ImportThenList) {
  import("0", importfile({.number = "1"}, "Hello\r\nworld\r\n"));
  dir.write(
      "TAVRO.MSG",
      importfile({.to = "Sysop", .number = "2", .security = "PRIVATE", .echo = "N"}, "PS\r\n"));
  e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out + r.err);
  EXPECT_TRUE(dir.exists("TAVRO.MSG"));  // the caller deletes it

  r = run("utilist", {"0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "1       1994-03-01 09:05  Zefton Automessage         ALL                        "
      "Automessage                LOCAL TYPELOCAL\n"
      "2       1994-03-01 09:05  Zefton Automessage         Sysop                      "
      "Automessage                LOCAL PRIVATE TYPELOCAL\n",
      r.out);

  r = run("utilist", {"0", "1"});
  EXPECT_EQ(0, r.status) << r.err;
  std::string out = r.out;
  const std::size_t processed = out.find("DateProcessed ");
  ASSERT_NE(std::string::npos, processed);
  out.erase(processed, out.find('\n', processed) + 1 - processed);
  // The import file is named by what a power cut leaves of the file (five fields on POSIX:
  // the device's two numbers, inode, directory and birth time; three on Windows), its size (0x63
  // bytes) and its 16-digit digest.
  const std::size_t named = out.find("IMPORTFILE    ");
  ASSERT_NE(std::string::npos, named) << out;
  const std::string line = out.substr(named, out.find('\n', named) + 1 - named);
  const std::size_t sizeat = line.find(' ', 14);
  const bool posix = std::string(platform::kPathSeparators) == "/";
  EXPECT_EQ(posix ? 4 : 2, std::count(line.begin() + 14, line.begin() + sizeat, ':')) << line;
  EXPECT_EQ(" 63 ", line.substr(sizeat, 4)) << line;
  EXPECT_EQ(sizeat + 4 + 16 + 1, line.size()) << line;
  EXPECT_EQ(std::string::npos, line.substr(sizeat + 4, 16).find_first_not_of("0123456789abcdef"))
      << line;
  out.erase(named, line.size());
  EXPECT_EQ(
      "Message       1\n"
      "Attribute     00800001 LOCAL TYPELOCAL\n"
      "DateWritten   1994-03-01 09:05:00\n"
      "DateReceived  -\n"
      "ReplyTo       0\n"
      "MSGIDcrc      ffffffff\n"
      "UserCRC       c4e78e22\n"
      "Text          12 bytes at 0\n"
      "SENDERNAME    Zefton Automessage\n"
      "RECEIVERNAME  ALL\n"
      "SUBJECT       Automessage\n"
      "FTSKLUDGE     TZUTC: 0000\n"
      "\n"
      "Hello\n"
      "world\n",
      out);

  const Stored s = stored(dir.path("base/main"));
  EXPECT_EQ(2u, s.fixed.activemsgs);
  EXPECT_EQ(3u, s.fixed.modcounter);
  ASSERT_EQ(2u, s.texts.size());
  EXPECT_TRUE(e2e::samebytes("Hello\rworld\r", s.texts[0]));
  EXPECT_TRUE(e2e::samebytes("PS\r", s.texts[1]));
}

// The same import file imported again where it is, as a retry does it, posts nothing and
// leaves the base as it was; another file with the same bytes is a posting of its own.
TEST_F(Utilities, TheSameImportFileIsPostedOnce) {
  import("0", importfile({.number = "1"}, "Once\r\n"));
  const std::string before = files("base/main");
  e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 1\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(e2e::samebytes(before, files("base/main")));

  dir.write("OTHER.MSG", importfile({.number = "1"}, "Once\r\n"));
  r = run("utiimprt", {"0", "OTHER.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: OTHER.MSG asked for number 1; the message got number 2\n", r.out);
  EXPECT_EQ(2u, stored(dir.path("base/main")).messages.size());
}

// An import file longer than one read names its bytes by the digest of them all, UTF-16 too,
// and its retry finds it by that digest and posts nothing.
TEST_F(Utilities, ALongImportFileIsNamedByAllItsBytes) {
  const struct {
    const char* name;
    std::string unit;  // repeated past a megabyte
  } kRows[] = {
      {"Ascii", std::string(79, 'x') + "\r\n"},
      {"Utf16", std::string("a\0\xfc\0\r\n\0", 7)},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    configure("conference 0 local base/" + std::string(row.name) + "\n");
    std::string text = row.name == std::string("Utf16") ? "\xff\xfe" : "";
    while (text.size() <= (std::size_t{1} << 20)) text += row.unit;
    const std::string bytes = importfile({.number = "1"}, text);
    import("0", bytes);
    msgbase::Digest digest;
    digest.add(bytes.data(), bytes.size());
    char hex[24];
    std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(digest.value()));
    const Stored first = stored(dir.path("base/" + std::string(row.name)));
    ASSERT_EQ(1u, first.messages.size());
    const std::string identity = subfield(first.messages[0], jam::kImportIdentity);
    EXPECT_TRUE(identity.size() > 17 && identity.substr(identity.size() - 17) == hex) << identity;

    const std::string before = files("base/" + std::string(row.name));
    e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 1\n", r.out);
    EXPECT_TRUE(e2e::samebytes(before, files("base/" + std::string(row.name))));
  }
}

TEST_F(Utilities, TheBaseNumberWins) {
  import("0", importfile({.number = "1"}, ""));
  dir.write("TAVRO.MSG", importfile({.number = "-32768"}, "Late\r\n"));
  e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG asked for number -32768; the message got number 2\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(2u, stored(dir.path("base/main")).messages.at(1).header.messagenumber);
}

TEST_F(Utilities, EchoAreaMessagesAndWhatTellsTheTosser) {
  // The directories of echomail.jam, the serial and the toss log are made when missing.
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail spool/new/echomail.jam\n"
      "msgidserial spool/state/serial\nechotoss spool/toss/echotoss.log\n"
      "conference 3 echo FIDO.TEST base/fido\nconference 4 echo ZEFTON.CHAT base/./chat\n");
  const struct {
    const char* conf;
    std::string input;
    std::string out;  // what utiimprt says
  } kPosts[] = {
      {"3", importfile({.number = "1"}, "Out\r\nthere"), ""},
      {"3", importfile({.number = "2", .echo = "N"}, "Stays\r\n"),
       "utiimprt: message 2 is not to be echoed: it stays on this board, stored as sent\n"},
      {"3", importfile({.number = "3", .security = "PRIVATE"}, "Mine\r\n"),
       "utiimprt: message 3 is private: it stays on this board, stored as sent\n"},
      {"4", importfile({.number = "1"}, "Chat\r\n"), ""},
      {"3", importfile({.number = "4"}, "Again\r\n"), ""},
  };
  for (const auto& p : kPosts) {
    dir.write("TAVRO.MSG", p.input);
    e2e::Run r = run("utiimprt", {p.conf, "TAVRO.MSG"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(p.out, r.out);
    EXPECT_EQ("", r.err);
  }

  const std::string base = full("base/fido"), chat = full("base/chat");
  EXPECT_EQ(base + " 1\n" + chat + " 1\n" + base + " 4\n", dir.read("spool/new/echomail.jam"));
  EXPECT_EQ("FIDO.TEST\nZEFTON.CHAT\n", dir.read("spool/toss/echotoss.log"));
  const Stored s = stored(base);
  ASSERT_EQ(4u, s.messages.size());
  const std::string trailer = "--- utiimprt 1.0\r * Origin: Zefton Central (2:250/1)\r";
  EXPECT_TRUE(e2e::samebytes("Out\rthere\r" + trailer, s.texts[0]));
  EXPECT_TRUE(e2e::samebytes("Stays\r" + trailer, s.texts[1]));
  const std::uint32_t kEcho = jam::kLocal | jam::kTypeEcho;
  EXPECT_EQ(kEcho, s.messages[0].header.attribute);
  EXPECT_EQ(kEcho | jam::kSent, s.messages[1].header.attribute);
  EXPECT_EQ(kEcho | jam::kPrivate | jam::kSent, s.messages[2].header.attribute);
  std::set<std::string> msgids;
  for (const jam::Message& m : s.messages) {
    const std::string msgid = subfield(m, jam::kMsgId);
    EXPECT_EQ(16u, msgid.size()) << msgid;
    EXPECT_EQ(0u, msgid.find("2:250/1 ")) << msgid;
    EXPECT_EQ(jam::crc(msgid), m.header.msgidcrc);
    EXPECT_EQ("2:250/1", subfield(m, jam::kOAddress));
    EXPECT_EQ("utiimprt 1.0", subfield(m, jam::kPid));
    EXPECT_EQ(0u, subfield(m, jam::kFtsKludge).find("TZUTC: "));
    msgids.insert(msgid);
  }
  EXPECT_EQ(4u, msgids.size()) << "serials repeat within one second";

  // A toss log that a tosser left with a last line unended, or that holds the tag already.
  // The tosser took the chat area's tag before it saw that message, still unsent: the chat
  // area is tagged again, once.
  dir.write("spool/toss/echotoss.log", "OTHER.AREA");
  import("3", importfile({.number = "5"}, "More\r\n"));
  import("3", importfile({.number = "6"}, "More\r\n"));
  EXPECT_EQ("OTHER.AREA\nFIDO.TEST\nZEFTON.CHAT\n", dir.read("spool/toss/echotoss.log"));
}

// The list of our unsent messages after the tosser deleted its toss log and echomail.jam:
// the next import, into another area, writes the tag and line again for a listed message that
// is still unsent and less than a week old, and drops one older than that, one its base does
// not hold, and a garbled line.
TEST_F(Utilities, UnsentMessagesAreAnnouncedAgainForAWeek) {
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail echomail.jam\nechotoss toss.log\n"
      "conference 3 echo FIDO.TEST base/fido\nconference 4 echo ZEFTON.CHAT base/chat\n");
  import("3", importfile({.number = "1"}, "Old\r\n"));
  import("3", importfile({.number = "2"}, "Recent\r\n"));
  const std::string fido = full("base/fido"), chat = full("base/chat");
  const std::string listed = dir.read("toss.log.unsent");
  ASSERT_EQ(2, std::count(listed.begin(), listed.end(), '\n')) << listed;
  const std::string recent = listed.substr(listed.find('\n') + 1);
  ASSERT_EQ(" 2 jam FIDO.TEST " + fido + "\n", recent.substr(recent.find(' ')));
  const std::string weekago = std::to_string(std::time(nullptr) - 8 * 24 * 3600);
  dir.write("toss.log.unsent", weekago + " 1 jam FIDO.TEST " + fido + "\nnot a line\n" + recent +
                                   std::to_string(std::time(nullptr)) + " 9 jam FIDO.TEST " + fido +
                                   "\n");
  std::remove(dir.path("toss.log").c_str());
  std::remove(dir.path("echomail.jam").c_str());

  import("4", importfile({.number = "1"}, "Chat\r\n"));
  EXPECT_EQ("ZEFTON.CHAT\nFIDO.TEST\n", dir.read("toss.log"));
  EXPECT_EQ(chat + " 1\n" + fido + " 2\n", dir.read("echomail.jam"));
  const std::string now = dir.read("toss.log.unsent");
  ASSERT_EQ(0u, now.find(recent)) << now;
  const std::string added = now.substr(recent.size());
  EXPECT_EQ(" 1 jam ZEFTON.CHAT " + chat + "\n", added.substr(added.find(' '))) << now;
}

// A listed message whose base cannot be read for a moment when a pass comes (a file of it away
// for a packer's rename, a directory where a file is, a file cut to garbage) stays in the list,
// and the first pass once the base is back tags and announces it again. A message that a base
// which reads no longer holds leaves the list at the first pass.
TEST_F(Utilities, UnsentMessageOfABaseUnreadableForAMomentWaitsForItsBase) {
  enum class Fault { kRenamedAway, kDirectory, kGarbage, kDeleted };
  const struct {
    const char* name;
    const char* format;  // of the echo area FIDO.TEST, "base/fido"
    const char* file;    // of the base, as the fault leaves it for the pass
    Fault fault;
    std::size_t keep;  // the bytes a garbled file keeps before its garbage
    bool kept;
  } kRows[] = {
      {"index renamed away", "jam", "base/fido.jdx", Fault::kRenamedAway, 0, true},
      {"header file a directory", "jam", "base/fido.jhr", Fault::kDirectory, 0, true},
      {"header file garbage", "jam", "base/fido.jhr", Fault::kGarbage, 0, true},
      {"headers cut off, the fixed one whole", "jam", "base/fido.jhr", Fault::kGarbage, 1024, true},
      {"Squish data renamed away", "squish", "base/fido.sqd", Fault::kRenamedAway, 0, true},
      {"Squish index garbage", "squish", "base/fido.sqi", Fault::kGarbage, 0, true},
      {"*.MSG file a directory", "msg", "base/fido/2.msg", Fault::kDirectory, 0, true},
      {"*.MSG file deleted", "msg", "base/fido/2.msg", Fault::kDeleted, 0, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir.path("base"));
    for (const char* f : {"toss.log", "toss.log.unsent", "echomail.jam"})
      std::filesystem::remove(dir.path(f));
    ASSERT_TRUE(platform::makedirectories(dir.path("base/chat")).ok());
    if (std::string(row.format) == "msg")
      ASSERT_TRUE(platform::makedirectories(dir.path("base/fido")).ok());
    configure(std::string("address 2:250/1\norigin Zefton Central\nechomail echomail.jam\n"
                          "echotoss toss.log\nconference 3 echo FIDO.TEST ") +
              row.format + " base/fido\nconference 4 echo ZEFTON.CHAT msg base/chat\n");
    import("3", importfile({.number = "1"}, "Waits\r\n"));
    const std::string listed = dir.read("toss.log.unsent");
    ASSERT_NE(std::string::npos, listed.find(std::string(row.format) + " FIDO.TEST ")) << listed;
    // The tosser took the toss log and echomail.jam away before it saw the message.
    std::filesystem::remove(dir.path("toss.log"));
    std::filesystem::remove(dir.path("echomail.jam"));

    const std::string file = dir.path(row.file), bytes = dir.read(row.file);
    switch (row.fault) {
      case Fault::kRenamedAway:
        std::filesystem::rename(file, file + ".away");
        break;
      case Fault::kDirectory:
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        break;
      case Fault::kGarbage:
        dir.write(row.file, bytes.substr(0, row.keep) + "ZZZZZZZ");
        break;
      case Fault::kDeleted:
        std::filesystem::remove(file);
        break;
    }
    import("4", importfile({.number = "1"}, "One\r\n"));
    EXPECT_EQ("ZEFTON.CHAT\n", dir.read("toss.log"));
    EXPECT_EQ(row.kept, dir.read("toss.log.unsent").find(listed) == 0)
        << dir.read("toss.log.unsent");
    if (row.fault != Fault::kDeleted) {
      std::filesystem::remove_all(file);
      if (row.fault == Fault::kRenamedAway)
        std::filesystem::rename(file + ".away", file);
      else
        dir.write(row.file, bytes);
    }

    import("4", importfile({.number = "2"}, "Two\r\n"));
    EXPECT_EQ(row.kept ? "ZEFTON.CHAT\nFIDO.TEST\n" : "ZEFTON.CHAT\n", dir.read("toss.log"));
    if (std::string(row.format) == "jam")
      EXPECT_EQ(full("base/fido") + " 1\n", dir.read("echomail.jam"));
  }
}

// A board whose tosser never empties the list: its lines beyond the latest 1000 are cut only
// once 250 of them have gathered, so that the list is not written again at every posting.
TEST_F(Utilities, UnsentListIsCutBackOnceItsOldLinesGather) {
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail echomail.jam\n"
      "conference 3 echo FIDO.TEST base/fido\n");
  import("3", importfile({.number = "1"}, "First\r\n"));
  const std::string fido = full("base/fido");
  const std::string now = std::to_string(std::time(nullptr));
  std::string earlier = dir.read("echomail.jam.unsent"), lines;
  for (int n = 10001; n <= 11247; ++n) {
    earlier += now + " " + std::to_string(n) + " jam FIDO.TEST " + fido + "\n";
    lines += fido + " " + std::to_string(n) + "\n";
  }
  dir.write("echomail.jam.unsent", earlier);
  dir.write("echomail.jam", dir.read("echomail.jam") + lines);
  const auto count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };

  import("3", importfile({.number = "2"}, "Second\r\n"));
  std::string list = dir.read("echomail.jam.unsent");
  EXPECT_EQ(1249, count(list));
  EXPECT_EQ(0u, list.find(earlier));

  import("3", importfile({.number = "3"}, "Third\r\n"));
  list = dir.read("echomail.jam.unsent");
  EXPECT_EQ(1000, count(list));
  EXPECT_EQ(0u, list.find(now + " 10250 jam FIDO.TEST " + fido + "\n")) << list.substr(0, 200);
  const std::string last = list.substr(list.rfind('\n', list.size() - 2) + 1);
  EXPECT_EQ(" 3 jam FIDO.TEST " + fido + "\n", last.substr(last.find(' ')));
}

// A listed number that, after a packer renumbered the base, names a message that came in from
// the network: it is not announced as new, and leaves the list; a local one still unsent is.
TEST_F(Utilities, UnsentNumberOfAMessageFromTheNetworkIsNotAnnounced) {
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail echomail.jam\nechotoss toss.log\n"
      "conference 3 echo FIDO.TEST base/fido\nconference 4 echo ZEFTON.CHAT base/chat\n");
  import("3", importfile({.number = "1"}, "Renumbered\r\n"));
  import("3", importfile({.number = "2"}, "Local\r\n"));
  const std::string fido = full("base/fido"), chat = full("base/chat");
  {
    // Message 1, the first header after the fixed one, as a tosser stores a message it tossed.
    platform::File jhr;
    ASSERT_TRUE(jhr.open(fido + ".jhr", platform::File::Mode::kReadWrite).ok());
    std::uint8_t attribute[4];
    ASSERT_TRUE(jhr.readat(1024 + 52, attribute, 4).ok());
    ASSERT_EQ(jam::kLocal, attribute[0] & jam::kLocal);
    attribute[0] &= ~jam::kLocal;
    ASSERT_TRUE(jhr.writeat(1024 + 52, attribute, 4).ok());
  }
  ASSERT_EQ(0u, stored(fido).messages[0].header.attribute & jam::kLocal);
  std::remove(dir.path("toss.log").c_str());
  std::remove(dir.path("echomail.jam").c_str());

  import("4", importfile({.number = "1"}, "Chat\r\n"));
  EXPECT_EQ(chat + " 1\n" + fido + " 2\n", dir.read("echomail.jam"));
  EXPECT_EQ("ZEFTON.CHAT\nFIDO.TEST\n", dir.read("toss.log"));
  const std::string listed = dir.read("toss.log.unsent");
  EXPECT_EQ(std::string::npos, listed.find(" 1 jam FIDO.TEST ")) << listed;
  EXPECT_NE(std::string::npos, listed.find(" 2 jam FIDO.TEST ")) << listed;
}

// A list of unsent messages that cannot be written, here a directory where it goes, keeps
// back neither the tag nor the echomail.jam line, and does not stop the next posting: it only
// lets a later import announce again, so each posting says why on standard error and ends with
// its message in and announced.
TEST_F(Utilities, UnwritableUnsentListKeepsBackNoAnnouncement) {
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail echomail.jam\nechotoss toss.log\n"
      "conference 3 echo FIDO.TEST base/fido\n");
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("toss.log.unsent")));
  for (const char* number : {"1", "2"}) {
    dir.write("TAVRO.MSG", importfile({.number = number}, "Out\r\n"));
    e2e::Run r = run("utiimprt", {"3", "TAVRO.MSG"});
    EXPECT_EQ(6, r.status) << r.err;
    EXPECT_EQ("", r.out) << r.out;
    EXPECT_EQ("utiimprt: " + full("toss.log.unsent") +
                  ": Is a directory; the message is in the base, and the next import announces "
                  "again what this one could not\n",
              r.err);
  }
  const std::string fido = full("base/fido");
  EXPECT_EQ(fido + " 1\n" + fido + " 2\n", dir.read("echomail.jam"));
  EXPECT_EQ("FIDO.TEST\n", dir.read("toss.log"));
  EXPECT_EQ(2u, stored(fido).messages.size());
}

// A lost serial file (a restore, a clean-up) is rebuilt from the newest MSGID of ours in
// each echo area, so that a burst that ran ahead of the clock is not issued again. The
// newest message of an area need not be ours: a tosser puts the network's in too.
TEST_F(Utilities, LostSerialIsRebuiltFromTheBases) {
  configure("address 2:250/1\norigin O\nconference 1 echo A base/a\nconference 2 echo B base/b\n");
  for (int i = 0; i < 5; ++i) import("1", importfile({.number = "1"}, "Burst\r\n"));
  import("2", importfile({.number = "1"}, "Other area\r\n"));
  const std::string before = dir.read("msgid.serial");
  // A message from elsewhere, appended the way a tosser would: MSGID of another system.
  {
    jam::Base b;
    ASSERT_TRUE(b.open(dir.path("base/a"), jam::Base::Access::kWrite).ok());
    ASSERT_TRUE(b.lock(1000).ok());
    ASSERT_TRUE(b.reread_and_recover().ok());
    jam::Message m;
    m.header.attribute = jam::kTypeEcho;
    jam::Subfield id;
    id.loid = jam::kMsgId;
    id.data = "1:1/1 ffffffff";
    m.subfields.push_back(id);
    msgbase::TextPieces text({});
    ASSERT_TRUE(b.append(&m, &text, [](std::uint32_t, msgbase::Told*) {
                   return platform::Status();
                 }).ok());
  }
  ASSERT_TRUE(platform::removefile(dir.path("msgid.serial")).ok());
  import("1", importfile({.number = "1"}, "After the loss\r\n"));

  const unsigned long last = std::stoul(before, nullptr, 16);
  const std::string after = dir.read("msgid.serial");
  EXPECT_EQ(last + 1, std::stoul(after, nullptr, 16)) << before << " then " << after;
  std::set<std::string> msgids;
  for (const char* area : {"base/a", "base/b"})
    for (const jam::Message& m : stored(dir.path(area)).messages)
      EXPECT_TRUE(msgids.insert(subfield(m, jam::kMsgId)).second) << subfield(m, jam::kMsgId);
}

TEST_F(Utilities, RefusalsAndTheirStatus) {
  import("0", importfile({.number = "1"}, "Kept\r\n"));
  const std::string before = files("base/main");
  const std::string conf = dir.path("msgbase.conf");
  const struct {
    const char* name;
    std::string config;  // "" keeps the default one
    std::string program;
    std::vector<std::string> args;
    std::string input;  // TAVRO.MSG
    int status;
    std::string err;
  } kRows[] = {
      {.name = "unknown conference",
       .config = "",
       .program = "utiimprt",
       .args = {"7", "TAVRO.MSG"},
       .input = importfile({.number = "1"}, ""),
       .status = 2,
       .err = "utiimprt: conference 7: not configured in " + conf + "\n"},
      {.name = "unknown conference",
       .config = "",
       .program = "utihigh",
       .args = {"7", "TAVRO.HI"},
       .input = "",
       .status = 2,
       .err = "utihigh: conference 7: not configured in " + conf + "\n"},
      {.name = "non-decimal CONF",
       .config = "",
       .program = "utihigh",
       .args = {"+0", "TAVRO.HI"},
       .input = "",
       .status = 1,
       .err = "utihigh: +0: not a conference number\n"},
      {.name = "CONF too large",
       .config = "",
       .program = "utiimprt",
       .args = {"4294967296", "TAVRO.MSG"},
       .input = "",
       .status = 1,
       .err = "utiimprt: 4294967296: not a conference number\n"},
      {.name = "FILE with a slash",
       .config = "",
       .program = "utihigh",
       .args = {"0", "sub/TAVRO.HI"},
       .input = "",
       .status = 1,
       .err = "utihigh: sub/TAVRO.HI: not a file name in the current directory\n"},
      {.name = "FILE dot-dot",
       .config = "",
       .program = "utiimprt",
       .args = {"0", ".."},
       .input = "",
       .status = 1,
       .err = "utiimprt: ..: not a file name in the current directory\n"},
      {.name = "one argument",
       .config = "",
       .program = "utiimprt",
       .args = {"0"},
       .input = "",
       .status = 1,
       .err = "usage: utiimprt CONF FILE\n"},
      {.name = "no conference, as a tavro run without /ID passes it",
       .config = "",
       .program = "utihigh",
       .args = {"", "TAVRO.HI"},
       .input = "",
       .status = 1,
       .err = "utihigh: CONF is empty: no conference number was given\n"},
      {.name = "zone 0",
       .config = "address 0:250/1\n",
       .program = "utiimprt",
       .args = {"0", "TAVRO.MSG"},
       .input = importfile({.number = "1"}, ""),
       .status = 2,
       .err = "utiimprt: " + conf + ": line 1: an address's zone is 1 or more\n"},
      {.name = "bad configuration",
       .config = "conference 0 locale x\n",
       .program = "utihigh",
       .args = {"0", "TAVRO.HI"},
       .input = "",
       .status = 2,
       .err = "utihigh: " + conf +
              ": line 1: expected local, echo or area after the conference number\n"},
      {.name = "malformed import file",
       .config = "",
       .program = "utiimprt",
       .args = {"0", "TAVRO.MSG"},
       .input = importfile({.number = "1", .security = "public"}, ""),
       .status = 3,
       .err = "utiimprt: TAVRO.MSG: line 8: expected PRIVATE or PUBLIC\n"},
      {.name = "missing import file",
       .config = "",
       .program = "utiimprt",
       .args = {"0", "NONE.MSG"},
       .input = "",
       .status = 3,
       .err = "utiimprt: NONE.MSG: No such file or directory\n"},
      {.name = "hand-off file is a directory",
       .config = "",
       .program = "utihigh",
       .args = {"0", "base"},
       .input = "",
       .status = 3,
       .err = "utihigh: base: Is a directory\n"},
      {.name = "echo area without an origin",
       .config = "address 2:250/1\nconference 0 echo T base/main\n",
       .program = "utiimprt",
       .args = {"0", "TAVRO.MSG"},
       .input = importfile({.number = "1"}, ""),
       .status = 2,
       .err = "utiimprt: " + conf +
              ": echo area T: the configuration needs an address and an origin\n"},
      {.name = "NUL in a base path",
       .config = std::string("conference 0 local base/ma\0in\n", 30),
       .program = "utihigh",
       .args = {"0", "TAVRO.HI"},
       .input = "",
       .status = 2,
       .err = "utihigh: " + conf + ": line 1: control character 0x00 in the setting\n"},
      {.name = "missing base directory",
       .config = "conference 0 local nodir/fidotest\n",
       .program = "utihigh",
       .args = {"0", "TAVRO.HI"},
       .input = "",
       .status = 4,
       .err = "utihigh: " + full("nodir") + ": no such directory for the base " +
              full("nodir/fidotest") + "\n"},
      {.name = "list a missing message",
       .config = "",
       .program = "utilist",
       .args = {"0", "2"},
       .input = "",
       .status = 4,
       .err = "utilist: " + full("base/main") + ": no message 2\n"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    configure(row.config.empty() ? "conference 0 local base/main\n" : row.config);
    dir.write("TAVRO.MSG", row.input);
    e2e::Run r = run(row.program, row.args);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(e2e::samebytes(before, files("base/main")));
  }
  EXPECT_FALSE(dir.exists("base/ma"));
  EXPECT_FALSE(dir.exists("nodir"));
  // A configuration file named by the variable must be there.
  dir.write("msgbase.conf", "");
  std::remove(conf.c_str());
  e2e::Run r = run("utihigh", {"0", "TAVRO.HI"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("utihigh: " + conf + ": No such file or directory\n", r.err);
}

// A relative TAVRO_MSGBASE_CONFIG is taken from the directory the utility starts in, and
// the base paths it holds come out absolute.
// utilist shows names and subjects in the terminal's charset, converted from the
// conference's, and lines its columns up by the columns each character takes. Under cron
// there is no locale: the C locale's plain ASCII counts as UTF-8. Windows takes the console's
// code page instead.
class TerminalPosix : public Utilities {};

TEST_F(TerminalPosix, ListsInTheTerminalsCharset) {
  configure(
      "conference 0 local base/main\n"
      "conference 1 local base/dos\nconference 1 charset CP437\n"
      "conference 2 local base/ru\nconference 2 charset CP866\n");
  // UTF-8 names, as the import file gives them; each conference stores them in its charset.
  const struct {
    const char* conf;
    const char* stored;  // the base's own bytes of the sender
    std::string from, to, subject;
    std::size_t fromwidth, towidth, subjectwidth;  // in columns
  } kRows[] = {
      {"1", "J\x81rgen", "J\xC3\xBCrgen", "M\xC3\xBCller", "K\xC3\xB6ln", 6, 6, 4},
      {"2", "\x88\xA2\xA0\xAD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
       "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80", "\xD0\x9C\xD0\xB8\xD1\x80", 4, 4, 3},
      {"0", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "\xE6\x97\xA5\xE6\x9C\xAC", "e\xCC\x81t\xC3\xA9", 6,
       4, 3},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.conf);
    import(row.conf,
           importfile({.to = row.to, .from = row.from, .subject = row.subject}, "Hi\r\n"));
    for (const char* locale : {"C", "C.UTF-8"}) {
      SCOPED_TRACE(locale);
      e2e::Options o;
      o.cwd = dir.dir();
      o.env = {{"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")}, {"LC_ALL", locale}};
      e2e::Run r = e2e::run(e2e::bindir() + "/utilist", {row.conf}, o);
      EXPECT_EQ(0, r.status) << r.err;
      const std::string columns = row.from + std::string(25 - row.fromwidth, ' ') + "  " + row.to +
                                  std::string(25 - row.towidth, ' ') + "  " + row.subject +
                                  std::string(25 - row.subjectwidth, ' ') + "  ";
      EXPECT_NE(std::string::npos, r.out.find(columns)) << e2e::hexdump(r.out);
    }
  }
  // What the bases hold is their own charset's, not what was shown.
  for (const auto& row : kRows) {
    const std::string base = std::string("base/") + (row.conf[0] == '0'   ? "main"
                                                     : row.conf[0] == '1' ? "dos"
                                                                          : "ru");
    EXPECT_NE(std::string::npos, dir.read(base + ".jhr").find(row.stored)) << row.conf;
  }
}

// The check's verdict counts the messages in words: one message, then messages.
TEST_F(Utilities, CheckCountsTheMessages) {
  for (const char* counted : {"1 message", "2 messages"}) {
    SCOPED_TRACE(counted);
    import("0", importfile({.number = counted[0] == '1' ? "1" : "2"}, "One\r\n"));
    e2e::Run r = run("utilist", {"-c", "0"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(full("base/main") + ": " + counted + ", no damage found\n", r.out);
  }
}

// A listing far longer than one write of standard output holds every message in order, each
// line as its own header has it: a deleted slot, a name given twice (the first counts), a
// subject wider than its column. The check counts the same messages.
TEST_F(Utilities, ALongListingIsWhole) {
  constexpr std::uint32_t kCount = 3000, kDeleted = 1234;
  const auto pad = [](std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
  };
  jam::FixedHeader fixed;
  fixed.activemsgs = kCount - 1;
  std::string jhr(jam::kFixedHeaderSize, '\0'), jdx, want;
  jam::encode(fixed, reinterpret_cast<std::uint8_t*>(jhr.data()));
  for (std::uint32_t n = 1; n <= kCount; ++n) {
    jam::IndexRecord r;
    const std::string number = std::to_string(n);
    if (n == kDeleted) {
      want += pad(number, 6) + "  (deleted)\n";
    } else {
      const std::string from = "Sender " + number;
      const std::string subject = n % 7 ? "Subject " + number : std::string(30, 's');
      std::vector<jam::Subfield> fields = {
          {jam::kSenderName, 0, from}, {jam::kReceiverName, 0, "All"}, {jam::kSubject, 0, subject}};
      if (n % 5 == 0) fields.push_back({jam::kSenderName, 0, "Not shown"});
      const std::string bytes = jam::encode(fields);
      jam::MessageHeader h;
      h.messagenumber = n;
      h.subfieldlen = static_cast<std::uint32_t>(bytes.size());
      h.datewritten = msgbase::jamdate(2023, 11, 14, 22, 13, static_cast<int>(n % 60));
      h.attribute = jam::kLocal | jam::kTypeLocal;
      r.usercrc = jam::crc("All");
      r.hdroffset = static_cast<std::uint32_t>(jhr.size());
      std::uint8_t head[jam::kMessageHeaderSize];
      jam::encode(h, head);
      jhr.append(reinterpret_cast<const char*>(head), sizeof head);
      jhr += bytes;
      want += pad(number, 6) + "  2023-11-14 22:13  " + pad(from, 25) + "  " + pad("All", 25) +
              "  " + pad(subject, 25) + "  LOCAL TYPELOCAL\n";
    }
    std::uint8_t record[jam::kIndexRecordSize];
    jam::encode(r, record);
    jdx.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  dir.write("base/main.jhr", jhr);
  dir.write("base/main.jdx", jdx);
  dir.write("base/main.jdt", "");
  dir.write("base/main.jlr", "");

  e2e::Run r = run("utilist", {"0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // The first line that differs, rather than all of them.
  const auto [miss, got] = std::mismatch(want.begin(), want.end(), r.out.begin(), r.out.end());
  const std::size_t at = want.rfind('\n', miss - want.begin()) + 1;
  EXPECT_EQ(want.size(), r.out.size());
  EXPECT_EQ(want.substr(at, want.find('\n', at) - at), r.out.substr(at, r.out.find('\n', at) - at));
  r = run("utilist", {"-c", "0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(full("base/main") + ": 3000 messages, no damage found\n", r.out);
}

// Each utility tells what it is and how it is called, on standard output with status 0;
// arguments that do not fit its usage line get that line on standard error and status 1.
TEST_F(Utilities, HelpVersionAndUsage) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } kRows[] = {
      {"utihigh",
       {"--help"},
       0,
       "usage: utihigh CONF FILE\nWrites the highest message number of conference CONF into "
       "FILE in the current directory.\n",
       ""},
      {"utiimprt",
       {"--help"},
       0,
       "usage: utiimprt CONF FILE\nAdds the message in the import file FILE, in the current "
       "directory, to conference CONF.\n",
       ""},
      {"utilist",
       {"--help"},
       0,
       "usage: utilist [CONF [N]] | -c CONF | --repair CONF\nLists the conferences, or the "
       "messages of conference CONF one a line, shows message N whole, checks every message of "
       "conference CONF, or puts its base's counters right.\n",
       ""},
      {"utihigh", {"--version"}, 0, "utihigh (tavro) " TAVRO_VERSION "\n", ""},
      {"utiimprt", {"--version"}, 0, "utiimprt (tavro) " TAVRO_VERSION "\n", ""},
      {"utilist", {"--version"}, 0, "utilist (tavro) " TAVRO_VERSION "\n", ""},
      {"utihigh", {"0"}, 1, "", "usage: utihigh CONF FILE\n"},
      {"utiimprt", {"0", "TAVRO.MSG", "x"}, 1, "", "usage: utiimprt CONF FILE\n"},
      {"utilist", {"0", "1", "2"}, 1, "", "usage: utilist [CONF [N]] | -c CONF | --repair CONF\n"},
      {"utilist", {"--repair", "x"}, 1, "", "utilist: x: not a conference number\n"},
      {"utilist", {"--help", "0"}, 1, "", "utilist: --help: not a conference number\n"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.program) + " " + row.args.front());
    e2e::Run r = run(row.program, row.args);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ(row.err, r.err);
  }
}

TEST_F(Utilities, RelativeConfigurationPath) {
  import("0", importfile({.number = "1"}, "One\r\n"));
  e2e::Options o;
  o.cwd = dir.dir();
  o.env["TAVRO_MSGBASE_CONFIG"] = "msgbase.conf";
  e2e::Run r = e2e::run(e2e::bindir() + "/utilist", {"0", "2"}, o);
  EXPECT_EQ(4, r.status);
  EXPECT_EQ("utilist: " + full("base/main") + ": no message 2\n", r.err);
}

TEST_F(Utilities, LockTimeOut) {
  configure("lockwait 0.2\nconference 0 local base/main\n");
  import("0", importfile({.number = "1"}, ""));
  const std::string before = files("base/main");
  platform::File holder;
  ASSERT_TRUE(holder.open(dir.path("base/main.jhr"), platform::File::Mode::kReadWrite).ok());
  ASSERT_TRUE(holder.lockfirstbyte(0).ok());
  dir.write("TAVRO.MSG", importfile({.number = "2"}, "Blocked\r\n"));
  e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(5, r.status);
  EXPECT_EQ("utiimprt: " + full("base/main") + ".jhr: locked by another process\n", r.err);
  EXPECT_TRUE(e2e::samebytes(before, files("base/main")));
  // The repair waits for the same lock, as long. On a POSIX host, reading the files above
  // closed a handle of the .jhr in this process, which let go of its lock: it is taken anew.
  holder.unlockfirstbyte();
  ASSERT_TRUE(holder.lockfirstbyte(0).ok());
  r = run("utilist", {"--repair", "0"});
  EXPECT_EQ(5, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("utilist: " + full("base/main") + ".jhr: locked by another process\n", r.err);
  EXPECT_TRUE(e2e::samebytes(before, files("base/main")));

  holder.unlockfirstbyte();
  r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
}

// A tosser that holds echomail.jam past the lock wait keeps a committed message from its
// line. The message, which readers and the tosser may have seen already, stays; the retry of
// the kept import file posts nothing and gives the message its one line.
TEST_F(Utilities, EchomailLockedPastTheWait) {
  configure("lockwait 0.2\naddress 2:250/1\norigin O\nconference 0 echo T base/main\n");
  platform::File holder;
  ASSERT_TRUE(holder.open(dir.path("echomail.jam"), platform::File::Mode::kCreate).ok());
  ASSERT_TRUE(holder.lockfirstbyte(0).ok());
  dir.write("TAVRO.MSG", importfile({.number = "1"}, "Held up\r\n"));
  e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(6, r.status);
  // echomail.jam lies beside the configuration, spelled as the host spells paths.
  EXPECT_EQ("utiimprt: " + full("echomail.jam") +
                ": locked by another process; message 1 is in the base, and the next import "
                "into it finishes it\n",
            r.err);
  EXPECT_EQ(1u, stored(dir.path("base/main")).messages.size());

  holder.unlockfirstbyte();
  r = run("utiimprt", {"0", "TAVRO.MSG"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 1\n", r.out);
  EXPECT_EQ(1u, stored(dir.path("base/main")).messages.size());
  EXPECT_EQ(full("base/main") + " 1\n", dir.read("echomail.jam"));
}

// A file size limit is what makes a write fail even for root; it exists on POSIX only.
class UtilitiesPosix : public Utilities {
 protected:
  // An echo area whose serial file and echomail.jam are in spool/, with message 1 posted.
  void postfirstwithspool() {
    configure(
        "address 2:250/1\norigin O\nechomail spool/echomail.jam\nmsgidserial spool/serial\n"
        "conference 0 echo T base/main\n");
    ASSERT_TRUE(platform::makedirectories(dir.path("spool")).ok());
    import("0", importfile({.number = "1"}, "One\r\n"));
  }
};

// No program writes through a symbolic link it finds where it writes; the file the link
// points at stays as it was, and so does the base.
TEST_F(UtilitiesPosix, SymbolicLinksAreNotWrittenThrough) {
  postfirstwithspool();
  const struct {
    const char* name;
    std::string link;  // made to point at the file "target"
    std::string program;
    std::string file;  // the utility's FILE argument
    int status;
    std::string err;
    bool committed;  // the message is in the base before the link is met
  } kRows[] = {
      {.name = "TAVRO.HI",
       .link = "TAVRO.HI",
       .program = "utihigh",
       .file = "TAVRO.HI",
       .status = 3,
       .err = "utihigh: TAVRO.HI: a symbolic link, not written through\n",
       .committed = false},
      {.name = "a base file",
       .link = "base/main.jdt",
       .program = "utiimprt",
       .file = "TAVRO.MSG",
       .status = 4,
       .err = "utiimprt: " + dir.path("base/main.jdt") + ": a symbolic link, not written through\n",
       .committed = false},
      {.name = "the MSGID serial file",
       .link = "spool/serial",
       .program = "utiimprt",
       .file = "TAVRO.MSG",
       .status = 6,
       .err = "utiimprt: " + dir.path("spool/serial") + ": a symbolic link, not written through\n",
       .committed = false},
      {.name = "echomail.jam",
       .link = "spool/echomail.jam",
       .program = "utiimprt",
       .file = "TAVRO.MSG",
       .status = 6,
       .err = "utiimprt: " + dir.path("spool/echomail.jam") +
              ": a symbolic link, not written through; message 2 is in the base, and the next "
              "import into it finishes it\n",
       .committed = true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string real = dir.exists(row.link) ? dir.read(row.link) : "";
    dir.write("target", "the link's target\n");
    std::remove(dir.path(row.link).c_str());
    std::filesystem::create_symlink(dir.path("target"), dir.path(row.link));
    const std::string before = files("base/main");
    dir.write("TAVRO.MSG", importfile({.number = "2"}, "Two\r\n"));
    e2e::Run r = run(row.program, {"0", row.file});
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ("the link's target\n", dir.read("target"));
    if (row.committed) {
      EXPECT_EQ(2u, stored(dir.path("base/main")).messages.size());
    } else {
      EXPECT_TRUE(e2e::samebytes(before, files("base/main")));
    }
    std::remove(dir.path(row.link).c_str());
    dir.write(row.link, real);
  }
  EXPECT_EQ(dir.path("base/main") + " 1\n", dir.read("spool/echomail.jam"));
}

// A FIFO where utiimprt keeps the MSGID serial or echomail.jam is refused for what it is,
// without waiting for a reader, whether the message is committed before it is met or not.
TEST_F(UtilitiesPosix, FifoInPlaceOfAnEchoFile) {
  postfirstwithspool();
  const struct {
    const char* name;
    std::string fifo;
    std::string err;
    std::uint32_t messages;  // in the base after the run
  } kRows[] = {
      {.name = "the MSGID serial file",
       .fifo = "spool/serial",
       .err = "utiimprt: " + dir.path("spool/serial") + ": not a regular file\n",
       .messages = 1},
      {.name = "echomail.jam",
       .fifo = "spool/echomail.jam",
       .err = "utiimprt: " + dir.path("spool/echomail.jam") +
              ": not a regular file; message 2 is in the base, and the next import into it "
              "finishes it\n",
       .messages = 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string real = dir.read(row.fifo);
    std::remove(dir.path(row.fifo).c_str());
    ASSERT_EQ(0, e2e::run("/usr/bin/mkfifo", {dir.path(row.fifo)}, {}).status);
    const std::string before = files("base/main");
    dir.write("TAVRO.MSG", importfile({.number = "2"}, "Two\r\n"));
    e2e::Run r = run("utiimprt", {"0", "TAVRO.MSG"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ(row.messages, stored(dir.path("base/main")).messages.size());
    if (row.messages == 1) {
      EXPECT_TRUE(e2e::samebytes(before, files("base/main")));
    }
    std::remove(dir.path(row.fifo).c_str());
    dir.write(row.fifo, real);
  }
}

// TAVRO.HI is written whole or not at all: when the disk refuses the number, neither a part
// of it, nor the file of an earlier run, nor the temporary file is left.
TEST_F(UtilitiesPosix, HighFileCompleteOrAbsent) {
  import("0", importfile({.number = "1"}, "One\r\n"));
  for (const char* limit : {"--fsize=0", "--fsize=2"}) {
    SCOPED_TRACE(limit);
    dir.write("TAVRO.HI", "12345\r\n");
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    // Standard error goes through a pipe, which the limit does not reach.
    e2e::Run r = e2e::run("/bin/bash",
                          {"-c", "set -o pipefail; \"$@\" 2>&1 | /bin/cat >&2", "bash",
                           "/usr/bin/prlimit", limit, e2e::bindir() + "/utihigh", "0", "TAVRO.HI"},
                          o);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(0u, r.err.find("utihigh: TAVRO.HI.")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(".tmp: File too large\n")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"TAVRO.MSG", "base", "msgbase.conf"}), dir.list());
  }
}

// utilist's output is what it is for: when it cannot be written, utilist says so and fails.
TEST_F(UtilitiesPosix, OutputThatCannotBeWritten) {
  import("0", importfile({.number = "1"}, "One\r\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"0"}, {"0", "1"}, {"-c", "0"}}) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" >/dev/full",
                                   e2e::bindir() + "/utilist"};
    shell.insert(shell.end(), args.begin(), args.end());
    e2e::Options o;
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    e2e::Run r = e2e::run("/bin/sh", shell, o);
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("utilist: standard output: No space left on device\n", r.err);
  }
}

// A reader that has seen enough, as head has, closes the pipe: a listing, the list of the
// conferences or a message shown ends there quietly with status 0, while a check, whose
// verdict did not arrive, fails.
// The pipe has lost its reader before utilist starts, so its first write finds it closed.
TEST_F(UtilitiesPosix, AClosedPipeEndsAListingQuietly) {
  for (int n = 1; n <= 3; ++n) import("0", importfile({.number = std::to_string(n)}, "One\r\n"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } kRows[] = {
      {{}, 0, ""},
      {{"0"}, 0, ""},
      {{"0", "2"}, 0, ""},
      {{"-c", "0"}, 7, "utilist: standard output: Broken pipe\n"},
  };
  for (const auto& row : kRows) {
    std::string call = "utilist";
    for (const std::string& a : row.args) call += " " + a;
    SCOPED_TRACE(call);
    std::remove(dir.path("pipe").c_str());
    std::vector<std::string> shell{
        "-c", "mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && exec \"$0\" \"$@\" >&4 4>&-",
        e2e::bindir() + "/utilist"};
    shell.insert(shell.end(), row.args.begin(), row.args.end());
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    e2e::Run r = e2e::run("/bin/sh", shell, o);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
  }
}

// The TZUTC is the offset in force when the message was written, whatever the offset is when
// it is imported; faketime sets the import's clock.
TEST_F(UtilitiesPosix, TzutcIsTheOffsetAtDateWritten) {
  const struct {
    const char* zone;
    const char* now;      // the clock when utiimprt runs
    const char* written;  // the import file's date and time
    const char* tzutc;
  } kRows[] = {
      {"Europe/Berlin", "@2026-01-15 12:00:00", "07/15/26\r\n09:05", "TZUTC: 0200"},
      {"Europe/Berlin", "@2026-07-15 12:00:00", "01/15/26\r\n09:05", "TZUTC: 0100"},
      {"America/New_York", "@2026-07-15 12:00:00", "12/24/25\r\n23:59", "TZUTC: -0500"},
      {"Australia/Sydney", "@2026-01-15 12:00:00", "07/01/26\r\n00:30", "TZUTC: 1000"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.written);
    std::string text = importfile({.number = "1"}, "When?\r\n");
    text.replace(text.find("03/01/94\r\n09:05"), 15, row.written);
    dir.write("TAVRO.MSG", text);
    e2e::Options o;
    o.cwd = dir.dir();
    o.env = {{"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")}, {"TZ", row.zone}};
    e2e::Run r = e2e::run("/usr/bin/faketime",
                          {"-f", row.now, e2e::bindir() + "/utiimprt", "0", "TAVRO.MSG"}, o);
    ASSERT_EQ(0, r.status) << r.err;
    const Stored s = stored(dir.path("base/main"));
    EXPECT_EQ(row.tzutc, subfield(s.messages.back(), jam::kFtsKludge));
  }
}

TEST_F(Utilities, TwentyAtOnce) {
  configure("address 2:250/1\norigin O\nconference 0 echo T base/main\n");
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i)
    dir.write("M" + std::to_string(i),
              importfile({.number = "1"}, "Text " + std::to_string(i) + "\r\n"));
  std::vector<e2e::Run> runs(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { runs[i] = run("utiimprt", {"0", "M" + std::to_string(i)}); });
  for (std::thread& t : threads) t.join();
  for (const e2e::Run& r : runs) EXPECT_EQ(0, r.status) << r.err;

  // A fresh base, twenty writers: one creation, distinct consecutive numbers, each text once,
  // twenty distinct MSGIDs.
  const std::string base = full("base/main");
  const Stored s = stored(base);
  EXPECT_EQ(std::uint32_t{kRuns}, s.fixed.activemsgs);
  ASSERT_EQ(std::size_t{kRuns}, s.messages.size());
  std::vector<std::string> texts = s.texts, expected;
  std::set<std::string> msgids;
  std::string announced;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(std::uint32_t(i + 1), s.messages[i].header.messagenumber);
    expected.push_back("Text " + std::to_string(i) +
                       "\r--- utiimprt 1.0\r * Origin: O (2:250/1)\r");
    msgids.insert(subfield(s.messages[i], jam::kMsgId));
    announced += base + " " + std::to_string(i + 1) + "\n";
  }
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, texts);
  EXPECT_EQ(std::size_t{kRuns}, msgids.size()) << "a MSGID repeats";
  // The lines go out under the base's lock, so they are in the order of the numbers.
  EXPECT_TRUE(e2e::samebytes(announced, dir.read("echomail.jam")));
}

// What a text and its names become in the base: the conference's charset, the CHRS kludge
// where a stored byte is 8-bit, and no NUL or imitated control line.
TEST_F(Utilities, TextsAreStoredInTheConferenceCharsetAndCleaned) {
  configure(
      "address 2:250/1\norigin Zefton Central\nechomail spool/echomail.jam\n"
      "msgidserial spool/serial\nconference 0 local base/main\n"
      "conference 1 local base/dos\nconference 1 charset CP437\n"
      "conference 2 echo FIDO.TEST base/fido\n"
      "conference 3 local base/west\nconference 3 textcharset CP1252\n");
  ASSERT_TRUE(platform::makedirectories(dir.path("spool")).ok());
  const std::string utf8 =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac";  // "Grüße €"
  const struct {
    const char* name;
    const char* conf;
    std::string to, text;  // as tavro wrote them
    std::string storedto, stored;
    const char* chrs;
    std::string out;
  } kRows[] = {
      {.name = "Ascii",
       .conf = "0",
       .to = "ALL",
       .text = "Hello\r\n",
       .storedto = "ALL",
       .stored = "Hello\r",
       .chrs = "",
       .out = ""},
      {.name = "Utf8",
       .conf = "0",
       .to = "ALL",
       .text = utf8 + "\r\n",
       .storedto = "ALL",
       .stored = utf8 + "\r",
       .chrs = "CHRS: UTF-8 4",
       .out = ""},
      {.name = "Utf8ByteOrderMark",
       .conf = "0",
       .to = "ALL",
       .text = "\xef\xbb\xbfHi\r\n",
       .storedto = "ALL",
       .stored = "Hi\r",
       .chrs = "",
       .out = ""},
      {.name = "Utf8Name",
       .conf = "0",
       .to = "J\xc3\xbcrgen",
       .text = "Hi\r\n",
       .storedto = "J\xc3\xbcrgen",
       .stored = "Hi\r",
       .chrs = "CHRS: UTF-8 4",
       .out = ""},
      {.name = "Cp437Text",
       .conf = "0",
       .to = "J\x81rgen",
       .text = "Gr\x81\xe1"
               "e\r\n",
       .storedto = "J\xc3\xbcrgen",
       .stored = "Gr\xc3\xbc\xc3\x9f"
                 "e\r",
       .chrs = "CHRS: UTF-8 4",
       .out = ""},
      {.name = "Cp437Conference",
       .conf = "1",
       .to = "J\xc3\xbcrgen",
       .text = utf8 + "\r\n",
       .storedto = "J\x81rgen",
       .stored = "Gr\x81\xe1"
                 "e ?\r",
       .chrs = "CHRS: CP437 2",
       .out = "utiimprt: TAVRO.MSG: 1 character could not be stored in CP437 and became ?\n"},
      {.name = "Cp437ConferenceAllLost",
       .conf = "1",
       .to = "\xe2\x82\xac",
       .text = "\xe2\x82\xac\r\n",
       .storedto = "?",
       .stored = "?\r",
       .chrs = "",
       .out = "utiimprt: TAVRO.MSG: 2 characters could not be stored in CP437 and became ?\n"},
      {.name = "Utf16",
       .conf = "0",
       .to = "ALL",
       .text = std::string("\xff\xfeH\0\xfc\0\r\0\r\n\0!\0", 13),
       .storedto = "ALL",
       .stored = "H\xc3\xbc\r!",
       .chrs = "CHRS: UTF-8 4",
       .out = ""},
      {.name = "TextCharset",
       .conf = "3",
       .to = "ALL",
       .text = "caf\xe9\r\n",
       .storedto = "ALL",
       .stored = "caf\xc3\xa9\r",
       .chrs = "CHRS: UTF-8 4",
       .out = ""},
      {.name = "Nul",
       .conf = "0",
       .to = "ALL",
       .text = std::string("a\0b\0\r\n", 6),
       .storedto = "ALL",
       .stored = "a?b?\r",
       .chrs = "",
       .out = "utiimprt: TAVRO.MSG: 2 NUL bytes in the text became ?\n"},
      {.name = "Utf16Nul",
       .conf = "0",
       .to = "ALL",
       .text = std::string("\xff\xfe"
                           "a\0\0\0",
                           6),
       .storedto = "ALL",
       .stored = "a?",
       .chrs = "",
       .out = "utiimprt: TAVRO.MSG: 1 NUL byte in the text became ?\n"},
      {.name = "LocalKludge",
       .conf = "0",
       .to = "ALL",
       .text = "\x01MSGID: 9:9/9 deadbeef\r\nSEEN-BY: 9/9\r\n",
       .storedto = "ALL",
       .stored = "@MSGID: 9:9/9 deadbeef\rSEEN-BY: 9/9\r",
       .chrs = "",
       .out = ""},
      {.name = "EchoImitations",
       .conf = "2",
       .to = "ALL",
       .text = "\x01MSGID: 9:9/9 deadbeef\r\n--- Fake 1.0\r\n * Origin: Fake (9:9/9)\r\nSEEN-BY: "
               "9/9\r\n",
       .storedto = "ALL",
       .stored = "@MSGID: 9:9/9 deadbeef\r-+- Fake 1.0\r + Origin: Fake (9:9/9)\rSEEN+BY: 9/9\r"
                 "--- utiimprt 1.0\r * Origin: Zefton Central (2:250/1)\r",
       .chrs = "",
       .out = ""},
  };
  const char* kBases[] = {"base/main", "base/dos", "base/fido", "base/west"};
  int count[4] = {};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const int conf = std::atoi(row.conf);
    dir.write("TAVRO.MSG",
              importfile({.to = row.to, .number = std::to_string(++count[conf])}, row.text));
    e2e::Run r = run("utiimprt", {row.conf, "TAVRO.MSG"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ("", r.err);
    const Stored s = stored(dir.path(kBases[conf]));
    ASSERT_FALSE(s.messages.empty());
    const jam::Message& m = s.messages.back();
    EXPECT_TRUE(e2e::samebytes(row.stored, s.texts.back()));
    EXPECT_TRUE(e2e::samebytes(row.storedto, subfield(m, jam::kReceiverName)));
    std::string chrs;
    for (const jam::Subfield& f : m.subfields)
      if (f.loid == jam::kFtsKludge && f.data.compare(0, 6, "TZUTC:") != 0) chrs += f.data;
    EXPECT_EQ(row.chrs, chrs);
    EXPECT_EQ(std::string::npos, subfield(m, jam::kMsgId).find('|')) << "two MSGIDs";
  }
}

// A fresh account sets neither the XDG variables nor HOME, nor names a configuration; it has
// the folders its host gives every user, here under the scratch directory.
e2e::Options nosetting(const e2e::Scratch& dir) {
  e2e::Options o;
  o.cwd = dir.dir();
  o.env = {{"APPDATA", dir.path("Roaming")}, {"LOCALAPPDATA", dir.path("Local")}};
  o.unset = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TAVRO_MSGBASE_CONFIG"};
  return o;
}

// Windows keeps the configuration in %APPDATA%\tavro and conference 0 in %LOCALAPPDATA%\tavro.
class FoldersWin32 : public Utilities {};

TEST_F(FoldersWin32, FirstPostingNeedsNoSetting) {
  ASSERT_TRUE(platform::makedirectories(dir.path("Roaming/tavro")).ok());
  ASSERT_TRUE(platform::makedirectories(dir.path("Local")).ok());
  dir.write("Roaming/tavro/msgbase.conf", "conference 7 local base7\n");
  const e2e::Options o = nosetting(dir);
  // Before the first posting there is no base; the place where it would be is spelt in the
  // host's one kind of separator, though made from a folder and names of ours.
  e2e::Run none = e2e::run(e2e::bindir() + "/utilist", {"0"}, o);
  EXPECT_EQ(4, none.status);
  EXPECT_NE(std::string::npos, none.err.find("\\Local\\tavro\\main")) << none.err;
  EXPECT_EQ(std::string::npos, none.err.find('/')) << none.err;
  for (const char* conf : {"0", "7"}) {
    SCOPED_TRACE(conf);
    e2e::Run r = e2e::run(e2e::bindir() + "/utihigh", {conf, "TAVRO.HI"}, o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ("0\r\n", dir.read("TAVRO.HI"));
  }
  dir.write("TAVRO.MSG", importfile({.number = "1"}, "Hello\r\n"));
  e2e::Run r = e2e::run(e2e::bindir() + "/utiimprt", {"0", "TAVRO.MSG"}, o);
  EXPECT_EQ(0, r.status) << r.err;
  r = e2e::run(e2e::bindir() + "/utilist", {"0"}, o);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "1       1994-03-01 09:05  Zefton Automessage         ALL                        "
      "Automessage                LOCAL TYPELOCAL\n",
      r.out);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(dir.exists(std::string("Local/tavro/main") + ext)) << ext;
    EXPECT_TRUE(dir.exists(std::string("Roaming/tavro/base7") + ext)) << ext;
  }
}

// POSIX hosts keep to the XDG variables and HOME: the Windows folders mean nothing there.
class FoldersPosix : public Utilities {};

TEST_F(FoldersPosix, NoPlaceWithoutXdgOrHome) {
  e2e::Run r = e2e::run(e2e::bindir() + "/utihigh", {"0", "TAVRO.HI"}, nosetting(dir));
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(
      "utihigh: conference 0: no place for its base (neither XDG_DATA_HOME nor HOME is set)\n",
      r.out + r.err);
  EXPECT_FALSE(dir.exists("Local"));
  EXPECT_FALSE(dir.exists("TAVRO.HI"));
}

}  // namespace

// A retry is known under a clock that went back after the import file was born, or that runs
// behind the file system's (an import directory on another machine): the record's postings
// read older than the file itself, and a posting made since under the clock set back stands
// between the retry and its own.
TEST_F(UtilitiesPosix, RetryUnderAClockSetBackPostsNothing) {
  const struct {
    const char* name;
    bool between;  // another posting under the clock set back, before the retry
  } kRows[] = {{"clock behind the file", false}, {"posting in between", true}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string base = std::string("base/") + (row.between ? "between" : "behind");
    configure("conference 0 local " + base + "\n");
    std::remove(dir.path("TAVRO.MSG").c_str());
    dir.write("TAVRO.MSG", importfile({.number = "1"}, "Once\r\n"));
    e2e::Options o;
    o.cwd = dir.dir();
    o.env = {{"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")}, {"HOME", dir.path("home")}};
    auto back = [&](const std::string& file) {
      return e2e::run("/usr/bin/faketime", {"-f", "-3h", e2e::bindir() + "/utiimprt", "0", file},
                      o);
    };
    e2e::Run first = row.between ? run("utiimprt", {"0", "TAVRO.MSG"}) : back("TAVRO.MSG");
    ASSERT_EQ(0, first.status) << first.err;
    if (row.between) {
      dir.write("OTHER.MSG", importfile({.number = "1"}, "Other\r\n"));
      ASSERT_EQ(0, back("OTHER.MSG").status);
    }
    e2e::Run again = back("TAVRO.MSG");
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ("utiimprt: TAVRO.MSG is in the base already, as number 1\n", again.out);
    EXPECT_EQ(row.between ? 2u : 1u, stored(dir.path(base)).messages.size());
  }
}
