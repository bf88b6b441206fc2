// utiimprt's echo postings into a Synchronet sub as Synchronet's tosser exports them: the
// FidoNet fields in the header and none of them in the text, no tearline or origin line of
// our own, the export pointer left alone, the echomail semaphore touched, and the sub's rule
// on duplicate texts kept.
#include <gtest/gtest.h>

#include "msgbase/smb/smb_base.h"
#include "platform/file.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_tools.h"

namespace {

class SmbEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::makedirectories(dir.path("subs")).ok());
    dir.write("msgbase.conf",
              "address 2:250/1@fidonet\norigin Test Board\n"
              "echosemaphore data/fidoout.now\n"
              "conference 2 echo FIDO.TEST smb subs/fidotest\n");
  }
  e2e::Run post(const std::string& text, const std::string& security = "PUBLIC",
                const std::string& number = "1") {
    dir.write("TAVRO.MSG",
              e2e::importfile({.number = number, .security = security, .echo = "Y"}, text));
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TZ"] = "UTC";
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    return e2e::run(e2e::bindir() + "/utiimprt", {"2", "TAVRO.MSG"}, o);
  }
  smb::Message last() const {
    smb::Base b;
    smb::IndexRecord r;
    smb::Message m;
    EXPECT_TRUE(b.open(dir.path("subs/fidotest"), smb::Base::Access::kRead).ok());
    EXPECT_TRUE(b.readindex(b.header().total_msgs - 1, &r).ok());
    EXPECT_TRUE(b.readmessage(r, &m).ok());
    return m;
  }
  // `name` in the scratch directory as the programs show it, spelt as the host spells paths.
  std::string shown(const std::string& name) const {
    std::string full;
    EXPECT_TRUE(platform::fullpath(dir.path(name), &full).ok());
    return full;
  }
  e2e::Run utilist(const std::vector<std::string>& args) const {
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TZ"] = "UTC";
    o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
    return e2e::run(e2e::bindir() + "/utilist", args, o);
  }
  void setmaxcrcs(std::uint32_t n) {
    platform::File shd;
    ASSERT_TRUE(shd.open(dir.path("subs/fidotest.shd"), platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(20, e2e::le(n, 4).data(), 4).ok());
  }

  e2e::Scratch dir;
};

TEST_F(SmbEcho, StoredAsSynchronetExportsIt) {
  const e2e::Run r = post("Hello\r\n\x01PID: forged\r\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // sbbsecho keeps its export pointer in BASE.ini; a posting leaves the file as it is.
  const std::string ini = dir.read("subs/fidotest.ini") + "[SBBSecho]\nFIDO.TEST.export_ptr = 0\n";
  dir.write("subs/fidotest.ini", ini);
  ASSERT_EQ(0, post("Second\r\n", "PUBLIC", "2").status);
  EXPECT_EQ(ini, dir.read("subs/fidotest.ini"));
  const smb::Message m = last();
  const std::string* msgid = smb::field(m.header, smb::kFtnMsgId);
  ASSERT_NE(nullptr, msgid);
  EXPECT_EQ(0u, msgid->find("2:250/1@fidonet ")) << *msgid;
  EXPECT_EQ("utiimprt 1.0", *smb::field(m.header, smb::kFtnPid));
  // A local posting: no sender network type, which would have the tosser pass it by.
  EXPECT_EQ(nullptr, smb::field(m.header, smb::kSenderNetType));
  EXPECT_EQ(0, m.header.netattr);
  EXPECT_EQ("Second", m.text);
  EXPECT_TRUE(dir.exists("data/fidoout.now"));
  EXPECT_EQ("", smbtools::findingsifrunnable(dir.path("subs/fidotest")));
  // The forged kludge line of the first text is text, its ^A made harmless.
  smb::Base b;
  smb::IndexRecord first;
  smb::Message one;
  ASSERT_TRUE(b.open(dir.path("subs/fidotest"), smb::Base::Access::kRead).ok());
  ASSERT_TRUE(b.readindex(0, &first).ok() && b.readmessage(first, &one).ok());
  EXPECT_EQ("Hello\r\n@PID: forged", one.text);
}

// A private posting stays on the board: nothing tells the tosser to look.
TEST_F(SmbEcho, PrivateTouchesNoSemaphore) {
  const e2e::Run r = post("Hi\r\n", "PRIVATE");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("utiimprt: message 1 is private: it stays on this board, stored as sent\n", r.out);
  EXPECT_FALSE(dir.exists("data/fidoout.now"));
  const smb::Message m = last();
  EXPECT_EQ(smb::kPrivate, m.header.attr);
  // Marked sent, and as from this system's FidoNet node, which the tosser does not export.
  EXPECT_EQ(0x0004, m.header.netattr);
  EXPECT_EQ(e2e::le(2, 2), *smb::field(m.header, smb::kSenderNetType));
  EXPECT_EQ(e2e::le(2, 2) + e2e::le(250, 2) + e2e::le(1, 2) + e2e::le(0, 2),
            *smb::field(m.header, smb::kSenderNetAddr));
  EXPECT_EQ("", smbtools::findingsifrunnable(dir.path("subs/fidotest")));
}

// A sub that keeps body checksums refuses a text it holds, even from a new run, and says
// which setting; the retry of the same file is still known as posted.
TEST_F(SmbEcho, SubKeepingChecksumsRefusesADuplicateText) {
  ASSERT_EQ(0, post("Same text\r\n").status);
  setmaxcrcs(50);
  const e2e::Run again = post("Same text\r\n", "PUBLIC", "2");
  EXPECT_EQ(6, again.status);
  // The base's path as the utilities spell it: absolute and in the host's own way.
  std::string path;
  ASSERT_TRUE(platform::fullpath(dir.path("subs/fidotest"), &path).ok());
  EXPECT_EQ("utiimprt: " + path +
                ": the base keeps body checksums (max_crcs 50), and message 1 has this text "
                "already\n",
            again.err);
  EXPECT_EQ(1u, last().header.number);
  ASSERT_EQ(0, post("Another text\r\n", "PUBLIC", "2").status);
  EXPECT_EQ(2u, last().header.number);
  EXPECT_EQ("", smbtools::findingsifrunnable(dir.path("subs/fidotest")));
}

// Synchronet locks the whole status range, bytes 0 to 31 of the .shd (through LockFileEx on
// Windows, fcntl on POSIX), and holds the maps and the hash file alone while it appends (on
// Windows opened without sharing, so that another's open of them fails meanwhile). A writer
// that holds only the status range's last byte, or one of those files, keeps the posting
// waiting for the whole lock wait, status 5, and once it lets go the posting goes in.
TEST_F(SmbEcho, WaitsForAWriterHoldingTheStatusRangeOrAFile) {
  ASSERT_EQ(0, post("First\r\n").status);
  dir.write("msgbase.conf", dir.read("msgbase.conf") + "lockwait 0.2\n");
  std::uint32_t number = 1;
  for (const char* held : {".shd", ".sha", ".sda", ".hash"}) {
    SCOPED_TRACE(held);
    platform::File holder;
    const std::string path = dir.path(std::string("subs/fidotest") + held);
    if (std::string(held) == ".shd") {
      ASSERT_TRUE(holder.open(path, platform::File::Mode::kReadWrite).ok());
      ASSERT_TRUE(holder.lockregion(31, 1, 0).ok());
    } else {
      ASSERT_TRUE(holder.openalone(path, 0).ok());
    }
    const std::string n = std::to_string(++number);
    const e2e::Run blocked = post("Blocked " + n + "\r\n", "PUBLIC", n);
    EXPECT_EQ(5, blocked.status);
    EXPECT_EQ(
        "utiimprt: " + shown(std::string("subs/fidotest") + held) + ": locked by another process\n",
        blocked.err);
    ASSERT_TRUE(holder.close().ok());
    ASSERT_EQ(0, post("Blocked " + n + "\r\n", "PUBLIC", n).status);
    EXPECT_EQ(number, last().header.number);
  }
}

// utilist shows an SMB message whole, and its check finds an index record that no longer
// matches its header, which chksmb calls an index/header mismatch.
TEST_F(SmbEcho, ListedWholeAndChecked) {
  ASSERT_EQ(0, post("Hello\r\nthere\r\n").status);
  e2e::Options o;
  o.cwd = dir.dir();
  o.env["TZ"] = "UTC";
  o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
  const e2e::Run whole = e2e::run(e2e::bindir() + "/utilist", {"2", "1"}, o);
  EXPECT_EQ(0, whole.status) << whole.err;
  for (const char* want :
       {"From          Zefton Automessage\n", "Subject       Automessage\n",
        "Kludge        PID: utiimprt 1.0\n", "Kludge        TZUTC: 0000\n", "\nHello\nthere\n"})
    EXPECT_NE(std::string::npos, whole.out.find(want)) << want << "\n" << whole.out;
  EXPECT_NE(std::string::npos, whole.out.find("Message-ID    <")) << whole.out;
  const e2e::Run clean = e2e::run(e2e::bindir() + "/utilist", {"-c", "2"}, o);
  EXPECT_EQ(0, clean.status) << clean.out;
  std::string sid = dir.read("subs/fidotest.sid");
  sid[4] ^= 1;  // the subject's CRC
  dir.write("subs/fidotest.sid", sid);
  const e2e::Run check = e2e::run(e2e::bindir() + "/utilist", {"-c", "2"}, o);
  EXPECT_EQ(4, check.status);
  EXPECT_EQ(0u, check.out.find("message 1: its index record's CRCs do not match its header\n"))
      << check.out;
}

// A message without its hash records: utilist's check names each one.
TEST_F(SmbEcho, CheckFindsMissingHashes) {
  ASSERT_EQ(0, post("Hello\r\n").status);
  ASSERT_TRUE(platform::removefile(dir.path("subs/fidotest.hash")).ok());
  const e2e::Run check = utilist({"-c", "2"});
  EXPECT_EQ(4, check.status);
  EXPECT_EQ(
      "message 1: no hash record of its Message-ID\n"
      "message 1: no hash record of its FidoNet MSGID\n"
      "message 1: no hash record of its text\n" +
          shown("subs/fidotest") + ": 1 message, 3 faults found\n",
      check.out);
}

// Synchronet's chksmb, which is built for POSIX hosts only, reports such a message too.
using SmbEchoPosix = SmbEcho;
TEST_F(SmbEchoPosix, ChksmbFindsMissingHashes) {
  SMBTOOLS_REQUIRED();
  ASSERT_EQ(0, post("Hello\r\n").status);
  ASSERT_TRUE(platform::removefile(dir.path("subs/fidotest.hash")).ok());
  const std::string found = smbtools::findings(dir.path("subs/fidotest"));
  // Its count of them, as utilist's: the Message-ID, the FidoNet MSGID and the text.
  const std::size_t at = found.find("Missing Hash Records");
  ASSERT_NE(std::string::npos, at) << found;
  EXPECT_EQ("(!): 3", found.substr(found.find("(!)", at), 6)) << found;
}

// A text that Synchronet stored compressed is listed, refused plainly when shown, and no fault
// to the check, which still finds the hash records of its IDs.
TEST_F(SmbEcho, CompressedTextIsListedButNotShown) {
  ASSERT_EQ(0, post("Hello\r\n").status);
  std::string sdt = dir.read("subs/fidotest.sdt");
  sdt.replace(0, 2, e2e::le(9, 2));  // the translation word of LZH
  dir.write("subs/fidotest.sdt", sdt);
  const e2e::Run list = utilist({"2"});
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_EQ(0u, list.out.find("1       1994-03-01 09:05  Zefton Automessage ")) << list.out;
  const e2e::Run whole = utilist({"2", "1"});
  EXPECT_EQ(4, whole.status);
  EXPECT_EQ("", whole.out);
  EXPECT_EQ("utilist: " + shown("subs/fidotest.sdt") +
                ": message 1: its text is stored compressed (LZH), which is not read here\n",
            whole.err);
  const e2e::Run check = utilist({"-c", "2"});
  EXPECT_EQ(0, check.status) << check.out;
}

// An index one or two records short of what the base header counts is refused by every
// program, naming the file and both counts, and left as it is.
TEST_F(SmbEcho, ShortIndexIsRefused) {
  for (const char* text : {"One\r\n", "Two\r\n", "Three\r\n"}) ASSERT_EQ(0, post(text).status);
  const std::string sid = dir.read("subs/fidotest.sid");
  for (std::size_t missing : {1, 2}) {
    SCOPED_TRACE(missing);
    dir.write("subs/fidotest.sid", sid.substr(0, sid.size() - missing * smb::kIndexSize));
    const std::string why = shown("subs/fidotest.sid") + ": holds " + std::to_string(3 - missing) +
                            " index records, where the base header counts 3 messages\n";
    const e2e::Run check = utilist({"-c", "2"});
    EXPECT_EQ(4, check.status);
    EXPECT_EQ("utilist: " + why, check.err);
    const e2e::Run again = post("Four\r\n");
    EXPECT_EQ(4, again.status);
    EXPECT_EQ("utiimprt: " + why, again.err);
    EXPECT_EQ(sid.size() - missing * smb::kIndexSize, dir.read("subs/fidotest.sid").size());
  }
}

}  // namespace
