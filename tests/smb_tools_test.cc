// What Synchronet's own programs make of the bases our SMB writer appends to: chksmb finds
// nothing, not even what it still passes, after every append, and smbutil lists and reads
// each message as we stored it; and what we make of bases that smbutil made.
#include "tests/support/smb_tools.h"

#include <gtest/gtest.h>

#include "msgbase/le_bytes.h"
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

// smbutil on the base `path` itself, in `dir`: each step of a test builds on the one before.
e2e::Run smbutil(const e2e::Scratch& dir, const std::string& path, std::vector<std::string> args) {
  e2e::Options o;
  o.cwd = dir.dir();
  o.env["TZ"] = "UTC";
  o.input = "q\n";
  args.push_back(path);
  return e2e::run(smbtools::tool("smbutil"), args, o);
}

// What chksmb finds in the base, without its report of its progress after that.
std::string found(const std::string& path) {
  const std::string all = smbtools::findings(path);
  return all.substr(0, all.find("\n\n"));
}

// A base where smbutil's maintenance freed the blocks of purged messages: the free blocks
// are left alone, the new message goes at the end of the maps, and chksmb finds nothing new
// (smbutil's purge itself leaves a hash record missing, which chksmb reports before and after).
TEST(SmbToolsPosix, AppendsPastBlocksThatMaintenanceFreed) {
  SMBTOOLS_REQUIRED();
  e2e::Scratch dir;
  const std::string path = dir.path("base");
  ASSERT_TRUE(smb::create(path, kImported, 1000).ok());
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    dir.write("in" + n, "message " + n + "\r\n");
    ASSERT_EQ("",
              smbutil(dir, path, {"-tAll", "-fSysop", "-sS" + n, "i" + dir.path("in" + n)}).err);
  }
  {
    platform::File shd;
    ASSERT_TRUE(shd.open(path + ".shd", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(24, e2e::le(1, 4).data(), 4).ok());  // max_msgs 1
  }
  ASSERT_EQ("", smbutil(dir, path, {"m"}).err);
  EXPECT_EQ(std::string("\0\0\1", 3), dir.read("base.sha"));
  const std::string before = found(path);
  EXPECT_NE(std::string::npos, before.find("Missing Hash Records                (!): 1\n"));
  ASSERT_TRUE(post(path, postings()[0].first, "After the purge.\r").ok());
  EXPECT_EQ(before, found(path));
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

// Maintenance that purged messages past our newest, and smbutil's import that took their freed
// blocks since: the headers that maintenance left in free blocks are no leftovers of ours, and
// our posting after them frees nothing that smbutil's message uses.
TEST(SmbToolsPosix, PostingBesideBlocksThatMaintenanceFreedAndSmbutilReused) {
  SMBTOOLS_REQUIRED();
  e2e::Scratch dir;
  const std::string path = dir.path("base");
  auto import = [&](const std::string& n, const std::string& text) {
    dir.write("in" + n, text);
    return smbutil(dir, path, {"-tAll", "-fSysop", "-sS" + n, "i" + dir.path("in" + n)}).err;
  };
  ASSERT_TRUE(post(path, postings()[0].first, "Ours first.\r").ok());
  for (int i = 2; i <= 3; ++i)
    ASSERT_EQ("", import(std::to_string(i), std::string(600, 'a' + i) + "\r\n"));
  {
    platform::File shd;
    ASSERT_TRUE(shd.open(path + ".shd", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(24, e2e::le(1, 4).data(), 4).ok());  // max_msgs 1
  }
  ASSERT_EQ("", smbutil(dir, path, {"m"}).err);
  ASSERT_EQ("", import("4", std::string(900, 'z') + "\r\n"));
  // smbutil's message took the purged messages' data blocks: the text file did not grow.
  ASSERT_EQ(7u * 256, dir.read("base.sdt").size());
  const std::string before = found(path);
  ASSERT_TRUE(post(path, postings()[1].first, "Ours again.\r").ok());
  EXPECT_EQ(before, found(path));
  ASSERT_TRUE(post(path, postings()[1].first, std::string(2000, 'w') + "\r").ok());
  EXPECT_EQ(before, found(path));
  Base b;
  ASSERT_TRUE(b.open(path, Base::Access::kRead).ok());
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < b.header().total_msgs; ++i) {
    smb::IndexRecord r;
    smb::Message m;
    ASSERT_TRUE(b.readindex(i, &r).ok() && b.readmessage(r, &m).ok());
    texts.push_back(m.text.substr(0, 12));
  }
  EXPECT_EQ(
      (std::vector<std::string>{"dddddddddddd", "zzzzzzzzzzzz", "Ours again.", "wwwwwwwwwwww"}),
      texts);
}

// The old copy of a header that was moved elsewhere, left in blocks the map marks free and
// numbered as its message is, which chksmb reports as an orphan: it is no leftover of ours, and
// our next posting leaves it as it is, freeing neither the blocks of that message's text nor
// its hash records.
TEST(SmbToolsPosix, OldCopyOfAMovedHeaderIsNoLeftover) {
  SMBTOOLS_REQUIRED();
  e2e::Scratch dir;
  const std::string path = dir.path("base");
  ASSERT_TRUE(post(path, postings()[0].first, "Ours first.\r").ok());
  const std::string text(600, 't');
  dir.write("in2", text + "\r\n");
  ASSERT_EQ("", smbutil(dir, path, {"-tAll", "-fSysop", "-sTheirs", "i" + dir.path("in2")}).err);
  std::uint32_t first = 0;
  {
    Base b;
    ASSERT_TRUE(b.open(path, Base::Access::kRead).ok());
    first = b.header().header_offset;
  }
  std::string sid = dir.read("base.sid"), shd = dir.read("base.shd"), sha = dir.read("base.sha");
  ASSERT_EQ(2 * smb::kIndexSize, sid.size());
  auto* record = reinterpret_cast<std::uint8_t*>(&sid[smb::kIndexSize]);
  smb::IndexRecord r;
  ASSERT_TRUE(smb::decode(record, smb::kIndexSize, &r).ok());
  const std::size_t blocks =
      (msgbase::get16(reinterpret_cast<const std::uint8_t*>(shd.data() + r.offset + 8)) +
       smb::kBlock - 1) /
      smb::kBlock;
  const std::uint32_t moved = static_cast<std::uint32_t>(shd.size());
  shd += shd.substr(r.offset, blocks * smb::kBlock);
  sha.replace((r.offset - first) / smb::kBlock, blocks, std::string(blocks, '\0'));
  sha += std::string(blocks, '\1');
  r.offset = moved;
  smb::encode(r, record);
  dir.write("base.shd", shd);
  dir.write("base.sha", sha);
  dir.write("base.sid", sid);
  const std::string before = found(path);
  EXPECT_NE(std::string::npos, before.find("Orphaned Headers"));
  ASSERT_TRUE(post(path, postings()[1].first, "Ours again.\r").ok());
  EXPECT_EQ(before, found(path));
  EXPECT_EQ(sha + '\1', dir.read("base.sha"));
  Base b;
  smb::Message m;
  ASSERT_TRUE(b.open(path, Base::Access::kRead).ok());
  ASSERT_TRUE(b.readindex(1, &r).ok() && b.readmessage(r, &m).ok());
  EXPECT_EQ(text, m.text.substr(0, text.size()));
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
