// What Synchronet's own programs make of the bases our SMB writer appends to: chksmb finds
// nothing, not even what it still passes, after every append, and smbutil lists and reads
// each message as we stored it; and what we make of bases that smbutil made.
#include "tests/support/smb_tools.h"

#include <gtest/gtest.h>

#include "msgbase/smb/smb_base.h"
#include "msgbase/smb/smb_conference.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_fixtures.h"

namespace {

using smb::Base;

constexpr std::uint32_t kImported = 0x65e31cf4;  // 2024-03-02 12:35:00 UTC

platform::Status post(const std::string& path, const msgbase::Message& m, const std::string& text) {
  platform::Status s = smb::create(path, kImported, 1000);
  Base b;
  if (s.ok()) s = b.open(path, Base::Access::kWrite);
  if (s.ok()) s = b.lock(1000);
  if (s.ok()) s = b.reread_and_recover();
  msgbase::TextPieces t(text, 7);
  const std::string identity = "identity";
  if (s.ok()) s = b.append(smb::smbheader(m), &t, smb::idhost(m.address), nullptr, &identity);
  return s;
}

// A handful of messages of every kind a posting makes: echo with its FidoNet fields, local,
// private, with an empty text, and one whose text fills several blocks.
std::vector<std::pair<msgbase::Message, std::string>> postings() {
  std::vector<std::pair<msgbase::Message, std::string>> out;
  msgbase::Message echo = e2e::smbsample();
  echo.arrivedoffset = 0;
  echo.echo = echo.outgoing = true;
  echo.msgid = "2:5020/1 0000abcd";
  echo.pid = "utiimprt 1.0";
  echo.kludges = {"TZUTC: 0100", "CHRS: CP437 2"};
  out.push_back({echo, "Hello world.\rSecond line.\r"});
  msgbase::Message local = e2e::smbsample();
  local.arrivedoffset = 0;
  local.from = "Sysop";
  local.subject = "Re: a reply";
  local.kludges = {"TZUTC: -0500"};
  out.push_back({local, std::string(700, 'x') + "\r" + std::string(300, 'y') + "\r"});
  msgbase::Message priv = local;
  priv.priv = true;
  priv.to = "John Doe";
  out.push_back({priv, ""});
  return out;
}

void postall(const std::string& path) {
  for (const auto& [m, text] : postings()) {
    ASSERT_TRUE(post(path, m, text).ok());
    EXPECT_EQ("", smbtools::findings(path));
  }
}

// Each case starts from another kind of base: none at all, one smbutil made and imported a
// message into, and an empty hyper-allocated one that smbutil imported into first.
TEST(SmbToolsPosix, ChksmbFindsNothing) {
  SMBTOOLS_REQUIRED();
  const struct {
    const char* name;
    bool bysmbutil;
    bool hyper;
  } rows[] = {{"ours", false, false}, {"smbutil's", true, false}, {"hyper", true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    e2e::Scratch dir;
    const std::string path = dir.path("base");
    if (r.bysmbutil) {
      ASSERT_TRUE(smb::create(path, kImported, 1000).ok());
      if (r.hyper) {
        platform::File shd;
        ASSERT_TRUE(shd.open(path + ".shd", platform::File::Mode::kReadWrite).ok());
        ASSERT_TRUE(shd.writeat(30, e2e::le(smb::kHyperAlloc, 2).data(), 2).ok());
      }
      dir.write("in.txt", "Imported by smbutil.\r\n");
      e2e::Scratch after;
      const e2e::Run run = smbtools::smbutil(
          {"-tAll", "-fSysop", "-sFirst", "i" + dir.path("in.txt")}, path, &after);
      ASSERT_EQ("", run.err);
      smbtools::copybase(after.path("base"), dir.dir());
      ASSERT_EQ("", smbtools::findings(path));
    }
    postall(path);
    Base b;
    ASSERT_TRUE(b.open(path, Base::Access::kRead).ok());
    EXPECT_EQ(r.bysmbutil ? 4u : 3u, b.highest());
    EXPECT_EQ(!r.hyper, dir.exists("base.sha"));
  }
  // What chksmb still calls OK counts as a finding too.
  e2e::Scratch dir;
  postall(dir.path("base"));
  ASSERT_TRUE(platform::removefile(dir.path("base.hash")).ok());
  EXPECT_NE(std::string::npos, smbtools::findings(dir.path("base")).find("Missing Hash Records"));
}

// A base where smbutil's maintenance freed the blocks of purged messages: the free blocks
// are left alone, the new message goes at the end of the maps, and chksmb finds nothing new
// (smbutil's purge itself leaves a hash record missing, which chksmb reports before and after).
TEST(SmbToolsPosix, AppendsPastBlocksThatMaintenanceFreed) {
  SMBTOOLS_REQUIRED();
  e2e::Scratch dir;
  const std::string path = dir.path("base");
  // smbutil works on the base itself here: each step builds on the one before.
  auto smbutil = [&](std::vector<std::string> args) {
    e2e::Options o;
    o.cwd = dir.dir();
    o.env["TZ"] = "UTC";
    o.input = "q\n";
    args.push_back(path);
    return e2e::run(smbtools::tool("smbutil"), args, o);
  };
  ASSERT_TRUE(smb::create(path, kImported, 1000).ok());
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    dir.write("in" + n, "message " + n + "\r\n");
    ASSERT_EQ("", smbutil({"-tAll", "-fSysop", "-sS" + n, "i" + dir.path("in" + n)}).err);
  }
  {
    platform::File shd;
    ASSERT_TRUE(shd.open(path + ".shd", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(24, e2e::le(1, 4).data(), 4).ok());  // max_msgs 1
  }
  ASSERT_EQ("", smbutil({"m"}).err);
  EXPECT_EQ(std::string("\0\0\1", 3), dir.read("base.sha"));
  // The findings, without chksmb's report of its progress after them.
  auto found = [&path] {
    const std::string all = smbtools::findings(path);
    return all.substr(0, all.find("\n\n"));
  };
  const std::string before = found();
  EXPECT_NE(std::string::npos, before.find("Missing Hash Records                (!): 1\n"));
  ASSERT_TRUE(post(path, postings()[0].first, "After the purge.\r").ok());
  EXPECT_EQ(before, found());
  Base b;
  smb::IndexRecord r;
  smb::Message m;
  ASSERT_TRUE(b.open(path, Base::Access::kRead).ok());
  ASSERT_EQ(2u, b.header().total_msgs);
  ASSERT_TRUE(b.readindex(1, &r).ok() && b.readmessage(r, &m).ok());
  EXPECT_EQ(4u, r.number);
  EXPECT_EQ(32u + 3 * 256, r.offset);
  EXPECT_EQ(3u * 256, m.header.offset);
  EXPECT_EQ("After the purge.", m.text);
}

// smbutil's view of each header shows the fields as we stored them, and its reading the text.
TEST(SmbToolsPosix, SmbutilReadsWhatWeWrote) {
  SMBTOOLS_REQUIRED();
  e2e::Scratch dir;
  const std::string path = dir.path("base");
  postall(path);
  const e2e::Run list = smbtools::smbutil({"l"}, path);
  EXPECT_NE(std::string::npos,
            list.out.find("   1/#1    Joe                       All                       Hi\n"))
      << list.out;
  EXPECT_NE(
      std::string::npos,
      list.out.find("   3/#3    Sysop                     John Doe                  Re: a reply\n"))
      << list.out;
  const e2e::Run view = smbtools::smbutil({"V"}, path);
  for (const char* want :
       {"X-FTN-MSGID      2:5020/1 0000abcd\n", "X-FTN-PID        utiimprt 1.0\n",
        "X-FTN-CHRS       CP437 2\n", "Message-ID       <65E31CF4.1.base@2:5020/1>\n",
        "when_written     65E30EE0 003C Sat Mar  2 11:34:56 2024 UTC+1:00\n",
        "when_imported    65E31CF4 0000 Sat Mar  2 12:35:00 2024 UTC\n",
        "attr             0001h (PRIVATE)\n"})
    EXPECT_NE(std::string::npos, view.out.find(want)) << want << "\n" << view.out;
  EXPECT_EQ(std::string::npos, view.out.find("TZUTC")) << view.out;
  const e2e::Run read = smbtools::smbutil({"r"}, path);
  EXPECT_NE(std::string::npos, read.out.find("\nHello world.\r\nSecond line.\r\n\n")) << read.out;
}

}  // namespace
