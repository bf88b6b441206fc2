#include "msgbase/smb/smb_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "msgbase/smb/smb_conference.h"
#include "msgbase/smb/smb_hashes.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_fixtures.h"

namespace smb {
namespace {

using e2e::le;
using e2e::padded;
using Posting = msgbase::Message;

Posting sample() {
  return e2e::smbsample();
}

constexpr std::uint32_t kImported = 0x65e31cf4;  // 2024-03-02 12:35:00 UTC

class SmbBaseTest : public ::testing::Test {
 protected:
  std::string base() const { return scratch_.path("area"); }

  // Appends one message through a fresh Base, the way a utility run would.
  Status append(const Posting& m, const std::string& text, const std::string& identity = "",
                bool failing = false,
                const std::function<Status(std::uint32_t)>& announce = nullptr) {
    Status s = create(base(), kImported, 1000);
    Base b;
    if (s.ok()) s = b.open(base(), Base::Access::kWrite);
    if (s.ok()) s = b.lock(1000);
    if (s.ok()) s = b.reread_and_recover();
    msgbase::TextPieces t(
        text, 4,
        failing ? msgbase::TextPieces::Reads::kFailAfterFirst : msgbase::TextPieces::Reads::kAll);
    if (s.ok()) s = b.append(smbheader(m), &t, idhost(m.address), announce, &identity);
    return s;
  }

  std::vector<Message> messages() const {
    Base b;
    std::vector<Message> out;
    EXPECT_TRUE(b.open(base(), Base::Access::kRead).ok());
    for (std::uint32_t i = 0; i < b.header().total_msgs; ++i) {
      IndexRecord r;
      Message m;
      EXPECT_TRUE(b.readindex(i, &r).ok());
      EXPECT_TRUE(b.readmessage(r, &m).ok());
      out.push_back(m);
    }
    return out;
  }

  std::string files() const {
    std::string all;
    for (const char* ext : {".shd", ".sdt", ".sid", ".sha", ".sda", ".hash"})
      all += scratch_.exists(std::string("area") + ext) ? scratch_.read(std::string("area") + ext)
                                                        : "-";
    return all;
  }

  e2e::Scratch scratch_;
};

TEST_F(SmbBaseTest, NewBase) {
  ASSERT_TRUE(create(base(), 0x6b2e4c62, 1000).ok());
  EXPECT_TRUE(e2e::samebytes(std::string("SMB\x1a\x10\x03\x20\x00", 8) + std::string(8, '\0') +
                                 le(32, 4) + std::string(12, '\0'),
                             scratch_.read("area.shd")));
  EXPECT_EQ("", scratch_.read("area.sdt") + scratch_.read("area.sid"));
  EXPECT_EQ("Created = 0x6b2e4c62\n", scratch_.read("area.ini"));
  EXPECT_EQ((std::vector<std::string>{"area.ini", "area.sdt", "area.shd", "area.sid"}),
            scratch_.list());
  // A base that is there is left as it is.
  scratch_.write("area.ini", "kept");
  ASSERT_TRUE(create(base(), 1, 1000).ok());
  EXPECT_EQ("kept", scratch_.read("area.ini"));
}

TEST_F(SmbBaseTest, OneMessageByteForByte) {
  std::uint32_t announced = 0;
  Posting m = sample();
  m.msgid = "2:5020/1 0000abcd";
  m.pid = "t 1";
  ASSERT_TRUE(append(m, "Hello\rworld\r", "", false, [&](std::uint32_t n) {
                announced = n;
                return Status();
              }).ok());
  EXPECT_EQ(1u, announced);
  const std::string msgid = "<65E31CF4.1.area@2:5020/1>";
  const std::string fields = le(0x30, 2) + le(3, 2) + "All" + le(0, 2) + le(3, 2) + "Joe" +
                             le(0x60, 2) + le(2, 2) + "Hi" + le(0xa4, 2) + le(17, 2) +
                             "2:5020/1 0000abcd" + le(0xa6, 2) + le(3, 2) + "t 1" + le(0xb1, 2) +
                             le(msgid.size(), 2) + msgid;
  const std::size_t length = 70 + 10 + fields.size();
  // Written 12:34:56 at UTC+1 is 11:34:56 UTC, stored as a moment with its zone.
  const std::string fixed = std::string("SHD\x1a", 4) + le(0, 2) + le(0x0310, 2) + le(length, 2) +
                            le(0, 2) + le(0, 4) + le(0, 2) + le(0, 2) + le(0x65e30ee0, 4) +
                            le(60, 2) + le(kImported, 4) + le(60, 2) + le(1, 4) +
                            std::string(12, '\0') + le(0, 4) + le(1, 4) + std::string(8, '\0') +
                            le(0, 4) + le(1, 2) + le(0, 2) + le(0, 4) + le(14, 4);
  EXPECT_TRUE(e2e::samebytes(std::string("SMB\x1a\x10\x03\x20\x00", 8) + le(1, 4) + le(1, 4) +
                                 le(32, 4) + std::string(12, '\0') + padded(fixed + fields, 256),
                             scratch_.read("area.shd")));
  EXPECT_TRUE(e2e::samebytes(padded(le(0, 2) + "Hello\r\nworld", 256), scratch_.read("area.sdt")));
  EXPECT_TRUE(e2e::samebytes(le(0x4f36, 2) + le(crc16("joe"), 2) + le(crc16("hi"), 2) + le(0, 2) +
                                 le(32, 4) + le(1, 4) + le(kImported, 4),
                             scratch_.read("area.sid")));
  EXPECT_EQ(std::string(1, '\1'), scratch_.read("area.sha"));
  EXPECT_EQ(le(1, 2), scratch_.read("area.sda"));
  // Hash records carry the time they were made at, the real one.
  const std::string hashes = scratch_.read("area.hash");
  ASSERT_EQ(3 * kHashSize, hashes.size());
  const std::uint8_t sources[] = {kMessageIdHash, kFtnMsgIdHash, kBodyHash};
  for (int i = 0; i < 3; ++i) {
    HashRecord r;
    ASSERT_TRUE(
        decode(reinterpret_cast<const std::uint8_t*>(hashes.data()) + i * kHashSize, kHashSize, &r)
            .ok());
    EXPECT_EQ(sources[i], r.source);
    EXPECT_EQ(1u, r.number);
    EXPECT_LE(std::time(nullptr) - 60, static_cast<std::time_t>(r.time));
  }
}

TEST_F(SmbBaseTest, MessagesReadBackAsWritten) {
  struct Sent {
    Posting m;
    std::string text, stored;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < 4; ++i) {
    Posting m = sample();
    m.to = i % 2 ? "Sysop" : "All";
    m.subject = "Number " + std::to_string(i + 1);
    m.priv = i == 3;
    std::string text = i == 2 ? "" : std::string(i * 300, 'x') + "\rline\r";
    std::string stored = i == 2 ? "" : std::string(i * 300, 'x') + "\r\nline";
    sent.push_back({m, text, stored});
    ASSERT_TRUE(append(m, text, "id " + std::to_string(i)).ok());
  }
  const std::vector<Message> got = messages();
  ASSERT_EQ(4u, got.size());
  for (std::uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const Message& m = got[n - 1];
    const Sent& want = sent[n - 1];
    EXPECT_EQ(n, m.header.number);
    EXPECT_EQ(want.m.from, *field(m.header, kSender));
    EXPECT_EQ(want.m.to, *field(m.header, kRecipient));
    EXPECT_EQ(want.m.subject, *field(m.header, kSubject));
    EXPECT_EQ(n == 4 ? kPrivate : 0, m.header.attr);
    EXPECT_EQ(m.header.attr, m.index.attr);
    EXPECT_EQ(want.stored, m.text);
    EXPECT_EQ(want.text.empty() ? 0u : 1u, m.header.dfields.size());
  }
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  std::vector<std::pair<std::uint32_t, std::string>> ids;
  ASSERT_TRUE(b.latestidentities(3, &ids).ok());
  EXPECT_EQ(
      (std::vector<std::pair<std::uint32_t, std::string>>{{4, "id 3"}, {3, "id 2"}, {2, "id 1"}}),
      ids);
}

// The identities of the latest messages come from their headers alone: a text that cannot be
// read here (one that Synchronet stored compressed), or a long one, is never read for them.
TEST_F(SmbBaseTest, IdentitiesAreReadWithoutTheTexts) {
  ASSERT_TRUE(append(sample(), "Hello\r", "the identity").ok());
  std::string sdt = scratch_.read("area.sdt");
  sdt.replace(0, 2, le(9, 2));  // the translation word: LZH
  scratch_.write("area.sdt", sdt);
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kRead).ok());
  IndexRecord r;
  Message m;
  ASSERT_TRUE(b.readindex(0, &r).ok());
  ASSERT_FALSE(b.readmessage(r, &m).ok());
  std::vector<std::pair<std::uint32_t, std::string>> ids;
  ASSERT_TRUE(b.latestidentities(3, &ids).ok());
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::string>>{{1, "the identity"}}), ids);
}

// A write that fails before the commit leaves every file as it was.
TEST_F(SmbBaseTest, FailedAppendsAreUndone) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  const std::string before = files();
  EXPECT_EQ("text: read error", append(sample(), "second\r", "", true).message());
  EXPECT_TRUE(e2e::samebytes(before, files()));
  EXPECT_EQ(base() + ".sdt: the text holds a NUL byte",
            append(sample(), std::string("a\0b", 3)).message());
  EXPECT_TRUE(e2e::samebytes(before, files()));
  Posting big = sample();
  big.kludges = {"X: " + std::string(65500, 'x')};
  EXPECT_EQ(base() + ".shd: the message header would pass 65535 bytes",
            append(big, "t\r").message());
  EXPECT_TRUE(e2e::samebytes(before, files()));
  // A failed announcement comes after the commit: the message stays, and says so.
  EXPECT_EQ("x: y; message 2 is in the base",
            append(sample(), "third\r", "", false, [](std::uint32_t) {
              return Status::failure("x", "y");
            }).message());
  EXPECT_EQ(2u, messages().size());
}

// A sub that keeps body checksums refuses a text it holds, however its lines are spaced.
TEST_F(SmbBaseTest, BodyChecksumsRefuseDuplicates) {
  ASSERT_TRUE(create(base(), kImported, 1000).ok());
  {
    platform::File shd;
    ASSERT_TRUE(shd.open(base() + ".shd", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(20, le(2, 4).data(), 4).ok());  // max_crcs 2
  }
  ASSERT_TRUE(append(sample(), "same text\r").ok());
  const std::string before = files();
  EXPECT_EQ(base() +
                ": the base keeps body checksums (max_crcs 2), and message 1 has this "
                "text already",
            append(sample(), "same  text \r\r").message());
  EXPECT_TRUE(e2e::samebytes(before, files()));
  ASSERT_TRUE(append(sample(), "other\r").ok());
  ASSERT_TRUE(append(sample(), "third\r").ok());
  // The history keeps the latest two checksums.
  EXPECT_EQ(le(historycrc("other"), 4) + le(historycrc("third"), 4), scratch_.read("area.sch"));
  // Without the hash file, the history alone still knows the text.
  ASSERT_TRUE(platform::removefile(base() + ".hash").ok());
  EXPECT_EQ(base() + ": the base keeps body checksums (max_crcs 2), and holds this text already",
            append(sample(), "third\r").message());
}

// A hyper-allocated base has no maps: headers and data go at the ends of their files.
TEST_F(SmbBaseTest, HyperAllocatedBase) {
  ASSERT_TRUE(create(base(), kImported, 1000).ok());
  {
    platform::File shd;
    ASSERT_TRUE(shd.open(base() + ".shd", platform::File::Mode::kReadWrite).ok());
    ASSERT_TRUE(shd.writeat(30, le(kHyperAlloc, 2).data(), 2).ok());
  }
  ASSERT_TRUE(append(sample(), std::string(300, 'a') + "\r").ok());
  ASSERT_TRUE(append(sample(), "b\r").ok());
  EXPECT_FALSE(scratch_.exists("area.sha"));
  EXPECT_FALSE(scratch_.exists("area.sda"));
  const std::vector<Message> got = messages();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(32u + 256, got[1].index.offset);
  EXPECT_EQ(512u, got[1].header.offset);
  EXPECT_EQ("b", got[1].text);
}

// Each leftover of an append killed before its commit is cut off by the next writer, which
// then numbers its message as if the killed one had never been.
TEST_F(SmbBaseTest, LeftoversOfAKilledAppendAreCutOff) {
  ASSERT_TRUE(append(sample(), "first\r").ok());
  const std::string committed = files();
  ASSERT_TRUE(append(sample(), "killed\r").ok());
  const std::string after = files();
  const std::string shd = scratch_.read("area.shd"), sdt = scratch_.read("area.sdt"),
                    sid = scratch_.read("area.sid"), sha = scratch_.read("area.sha"),
                    sda = scratch_.read("area.sda"), hash = scratch_.read("area.hash");
  e2e::Scratch keep;
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    // The killed append's writes as far as step `step`, without its commit.
    std::string status = shd.substr(0, 32);
    status.replace(8, 8, le(1, 4) + le(1, 4));
    scratch_.write("area.sda", sda);
    scratch_.write("area.sha", step >= 1 ? sha : sha.substr(0, 1));
    scratch_.write("area.shd", status + shd.substr(32, step >= 2 ? std::string::npos : 256));
    scratch_.write("area.sdt", step >= 3 ? sdt : sdt.substr(0, 256));
    scratch_.write("area.hash", step >= 4 ? hash : hash.substr(0, 2 * kHashSize));
    scratch_.write("area.sid", sid);
    Base b;
    ASSERT_TRUE(b.open(base(), Base::Access::kWrite).ok());
    ASSERT_TRUE(b.lock(1000).ok());
    ASSERT_TRUE(b.reread_and_recover().ok());
    EXPECT_TRUE(e2e::samebytes(committed, files()));
    b = Base();
    ASSERT_TRUE(append(sample(), "killed\r").ok());
    EXPECT_EQ(2u, messages().back().header.number);
  }
  (void)after;
}

// A power loss while the base is made or takes its first message: what it leaves without a
// message counted is no base yet, and the next posting makes message 1 of it. Once anything
// names a message, the fault stays for the sysop.
TEST_F(SmbBaseTest, APowerLossBeforeTheFirstCommit) {
  const struct {
    const char* name;
    std::string shd, sdt, sid;
    const char* refused;  // what opening says, or null where the posting goes in
  } cases[] = {
      {"header kept as its length only", std::string(32, '\0'), "", "", nullptr},
      {"first data kept, its map lost", "", std::string(256, 'x'), "", nullptr},
      {"an index record names a message", std::string(32, '\0'), "", std::string(20, '\1'),
       "no SMB id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".shd", ".sdt", ".sid", ".sha", ".sda", ".hash", ".ini"})
      std::remove(scratch_.path(std::string("area") + ext).c_str());
    ASSERT_TRUE(create(base(), kImported, 1000).ok());
    if (!c.shd.empty()) scratch_.write("area.shd", c.shd);
    scratch_.write("area.sdt", c.sdt);
    scratch_.write("area.sid", c.sid);
    const Status s = append(sample(), "first\r");
    if (c.refused) {
      EXPECT_NE(std::string::npos, s.message().find(c.refused)) << s.message();
      EXPECT_EQ(c.sid, scratch_.read("area.sid"));
      continue;
    }
    if (!s.ok()) {
      ADD_FAILURE() << s.message();
      continue;
    }
    const std::vector<Message> all = messages();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(1u, all[0].header.number);
    EXPECT_EQ("first", all[0].body);
    EXPECT_EQ(256u, scratch_.read("area.sdt").size());
    EXPECT_EQ("SMB\x1a", scratch_.read("area.shd").substr(0, 4));
  }
}

// BASE.lock keeps a writer off the base until it is gone, within the wait allowed.
TEST_F(SmbBaseTest, WaitsForMaintenance) {
  ASSERT_TRUE(create(base(), kImported, 1000).ok());
  scratch_.write("area.lock", "");
  Base b;
  ASSERT_TRUE(b.open(base(), Base::Access::kWrite).ok());
  EXPECT_EQ(base() + ".lock: the base is in use by a maintenance program", b.lock(100).message());
  std::thread gone([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(platform::removefile(base() + ".lock").ok());
  });
  EXPECT_TRUE(b.lock(5000).ok());
  gone.join();
}

}  // namespace
}  // namespace smb
