// Messages posted by tavro through our utilities, read back through Debian's jamnntpd and
// through a JAM reader of the tests' own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/jamreader/jam_check.h"
#include "tests/jamreader/nntp.h"
#include "tests/jamreader/server.h"
#include "tests/support/needs.h"
#include "tests/support/scratch.h"

namespace {

constexpr char kFaketime[] = "/usr/bin/faketime";
// Every post runs at this moment, in a zone away from UTC, so that a date stored in UTC or an
// offset lost on the way shows.
constexpr char kClock[] = "@1994-03-01 09:05:00";
constexpr char kDate[] = "Tue, 1 Mar 1994 09:05:00 ";
constexpr char kZone[] = "XYZ-5:30";  // POSIX spelling of UTC+05:30

struct Post {
  const char* name;
  std::vector<std::string> args;  // all but /FILE
  std::string text;               // the message file
  const char* group;
  std::string from, to, subject, attributes;  // as the reader shows them
  bool echo;                                  // MSGID and PID expected
  std::string body;
  const char* zone = kZone;
  std::string offset = "+0530";
  std::string chrs = "";  // the CHRS kludge expected
};

// The kludges of an article that are not TZUTC.
std::string otherkludges(const jamreader::Article& a) {
  std::string all;
  for (const auto& h : a.headers)
    if (h.first == "X-JAM-FTSKLUDGE" && h.second.compare(0, 6, "TZUTC:") != 0)
      all += (all.empty() ? "" : "|") + h.second;
  return all;
}

void PrintTo(const Post& p, std::ostream* os) {
  *os << p.name;
}

class ReadBack : public ::testing::Test {
 protected:
  void SetUp() override { start(jamreader::Translation::kNone); }

  void start(jamreader::Translation translation) {
    std::string why = jamreader::Server::unavailable();
    if (why.empty() && access(kFaketime, X_OK) != 0)
      why = std::string(kFaketime) + " missing: install Debian's faketime";
    TAVRO_NEED(why);
    for (const char* program : {"tavro", "utihigh", "utiimprt"}) dir_.install(program, program);
    mkdir(dir_.path("config").c_str(), 0755);
    // Conference 0 is not configured: it lives in its default place under XDG_DATA_HOME.
    std::string config = "address 1:2/3\norigin Tavro Test Board\n";
    config += "conference 1 local " + base("priv") + "\n";
    config += "conference 2 echo TAVRO.TEST " + base("echo") + "\n";
    config += "conference 3 local " + base("dos") + "\nconference 3 charset CP437\n";
    dir_.write("config/msgbase.conf", config);
    platform::Status s = server_.start(dir_.dir(),
                                       {{"main", base("main")},
                                        {"priv", base("priv")},
                                        {"echo", base("echo")},
                                        {"dos", base("dos")}},
                                       translation);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  std::string base(const std::string& group) const {
    return group == "main" ? dir_.path("data/tavro/main") : dir_.path(group);
  }

  // Posts `text` with tavro as a scheduler would, and returns the number tavro printed.
  long post(std::vector<std::string> args, const std::string& text, const char* zone = kZone) {
    dir_.write("message.txt", text);
    args.insert(args.begin(), {"-f", kClock, dir_.path("tavro")});
    args.push_back("/FILE=message.txt");
    e2e::Run run = e2e::run(kFaketime, args,
                            {dir_.dir(),
                             {{"TZ", zone},
                              {"PATH", "/usr/bin:/bin"},
                              {"TAVRO_MSGBASE_CONFIG", dir_.path("config/msgbase.conf")},
                              {"XDG_DATA_HOME", dir_.path("data")}},
                             {},
                             ""});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_FALSE(dir_.exists("TAVRO.MSG")) << run.out << run.err;
    std::size_t at = run.out.find("Number   : ");
    return at == std::string::npos ? -1 : std::atol(run.out.c_str() + at + 11);
  }

  // Connects and selects the group `name`, so that articles can be read next.
  jamreader::Group select(jamreader::NntpClient* client, const std::string& name) {
    jamreader::Group g;
    platform::Status s = client->connect(server_.port());
    if (s.ok()) s = client->group(name, &g);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(211, g.code) << "group " << name;
    return g;
  }

  jamreader::Group group(const std::string& name) {
    jamreader::NntpClient client;
    return select(&client, name);
  }

  jamreader::Article read(const std::string& group, long number) {
    jamreader::NntpClient client;
    jamreader::Article a;
    if (select(&client, group).code == 211) {
      platform::Status s = client.article(number, &a);
      EXPECT_TRUE(s.ok()) << s.message();
    }
    client.quit();
    return a;
  }

  jamreader::JamBase expectsound(const std::string& group) {
    jamreader::JamBase jam = jamreader::readjam(base(group));
    for (const std::string& fault : jam.faults) ADD_FAILURE() << base(group) << ": " << fault;
    return jam;
  }

  e2e::Scratch dir_;
  jamreader::Server server_;
};

class ReadBackPost : public ReadBack, public ::testing::WithParamInterface<Post> {};

TEST_P(ReadBackPost, ShowsWhatWasPosted) {
  const Post& p = GetParam();
  ASSERT_EQ(1, post(p.args, p.text, p.zone));
  jamreader::Article a = read(p.group, 1);
  ASSERT_EQ(220, a.code);
  EXPECT_EQ(p.from, a.header("X-JAM-From"));
  EXPECT_EQ(p.to, a.header("X-JAM-To"));
  EXPECT_EQ(p.subject, a.header("Subject"));
  EXPECT_EQ(kDate + p.offset, a.header("Date"));
  EXPECT_EQ(p.attributes, a.header("X-JAM-Attributes"));
  EXPECT_EQ("TZUTC: " + p.offset.substr(p.offset[0] == '+'), a.header("X-JAM-FTSKLUDGE"));
  EXPECT_EQ(p.chrs, otherkludges(a));
  std::string msgid = a.header("X-JAM-MSGID");
  if (p.echo) {
    EXPECT_EQ(14u, msgid.size()) << msgid;
    EXPECT_EQ("1:2/3 ", msgid.substr(0, 6));
    EXPECT_EQ(std::string::npos, msgid.find_first_not_of("0123456789abcdef", 6)) << msgid;
    EXPECT_EQ("utiimprt 1.0", a.header("X-JAM-PID"));
  } else {
    EXPECT_EQ("", msgid);
    EXPECT_EQ("", a.header("X-JAM-PID"));
  }
  EXPECT_TRUE(e2e::samebytes(p.body, a.body));

  // The server drops LF and adds a line end after the last line, so the stored text itself
  // must show that lines end in a lone CR.
  jamreader::JamBase jam = expectsound(p.group);
  ASSERT_EQ(1u, jam.messages.size());
  // The subfield naming the import file is our own bookkeeping: the reader shows it nowhere.
  const std::string identity = jam.messages[0].subfield(0x7476);
  ASSERT_NE("", identity);
  for (const auto& [name, value] : a.headers)
    EXPECT_EQ(std::string::npos, value.find(identity.substr(0, identity.find(' ')))) << name;
  EXPECT_EQ(std::string::npos, a.body.find(identity.substr(0, identity.find(' '))));
  std::string stored = p.body;
  for (std::size_t at = 0; (at = stored.find("\r\n", at)) != std::string::npos; ++at)
    stored.erase(at + 1, 1);
  if (p.text.back() != '\n') stored.pop_back();
  EXPECT_TRUE(e2e::samebytes(stored, jam.messages[0].text));
}

// Words without trailing blanks: the reader breaks long lines at blanks for format=flowed,
// which the client joins again, and it drops trailing blanks, which the text therefore avoids.
std::string longline() {
  std::string line = "start";
  while (line.size() < 200) line += " word";
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Posts, ReadBackPost,
    ::testing::Values(
        Post{"MainBoard",
             {"/ID=0", "/TO=Sysop", "/FROM=Tavro Tester", "/SUB=Hello"},
             "First line\nSecond line\n",
             "main",
             "Tavro Tester",
             "Sysop",
             "Hello",
             "Local TypeLocal",
             false,
             "First line\r\nSecond line\r\n"},
        Post{"Private",
             {"/ID=1", "/TO=Bob Smith", "/PRIV", "/ECHO=OFF"},
             "Only for you.\n",
             "priv",
             "Zefton Automessage",
             "Bob Smith",
             "Automessage",
             "Local Private TypeLocal",
             false,
             "Only for you.\r\n",
             "XYZ+3:30",
             "-0330"},
        // Not UTF-8, so read as CP437, and stored as UTF-8, the conference's default.
        Post{"Cp437TextAndLayout",
             {"/ID=0",
              "/TO=J\x9aRGEN \x8e"
              "BC",
              "/FROM=Caf\x82 Owner",
              "/SUB=Gr\x81\xe1"
              "e"},
             "Stra\xe1"
             "e und Pl\x84tze\r\n\n  two blanks\n\ta tab\n.\n.dot\n" +
                 longline() + "\nno line end",
             "main",
             "Caf\xc3\xa9 Owner",
             "J\xc3\x9cRGEN \xc3\x84"
             "BC",
             "Gr\xc3\xbc\xc3\x9f"
             "e",
             "Local TypeLocal",
             false,
             "Stra\xc3\x9f"
             "e und Pl\xc3\xa4tze\r\n\r\n  two blanks\r\n\ta tab\r\n.\r\n.dot\r\n" +
                 longline() + "\r\nno line end\r\n",
             kZone,
             "+0530",
             "CHRS: UTF-8 4"},
        Post{"EchoArea",
             {"/ID=2", "/TO=All", "/SUB=Echo news"},
             "Hello echo\n",
             "echo",
             "Zefton Automessage <1:2/3>",
             "All",
             "Echo news",
             "Local TypeEcho",
             true,
             "Hello echo\r\n--- utiimprt 1.0\r\n * Origin: Tavro Test Board (1:2/3)\r\n"},
        // Kept on this board: a tosser that exports local, unsent messages skips it.
        Post{"EchoAreaStaysHere",
             {"/ID=2", "/ECHO=OFF"},
             "Not for the network\n",
             "echo",
             "Zefton Automessage <1:2/3>",
             "ALL",
             "Automessage",
             "Local Sent TypeEcho",
             true,
             "Not for the network\r\n--- utiimprt 1.0\r\n * Origin: Tavro Test Board (1:2/3)\r\n"}),
    [](const ::testing::TestParamInfo<Post>& info) { return std::string(info.param.name); });

// A reader that translates by the CHRS kludge shows each text as it was written, whatever
// charset it came in and whatever charset the conference stores.
class ReadBackTranslated : public ReadBack {
 protected:
  void SetUp() override { start(jamreader::Translation::kToUtf8); }
};

TEST_F(ReadBackTranslated, ShowsTheCharactersWritten) {
  const std::string utf16 = std::string("\xff\xfeG\0r\0\xfc\0\xdf\0e\0 \0\xac\x20\r\0\n\0", 18);
  const struct {
    const char* name;
    const char* conf;
    const char* group;
    std::string text, from;  // as written
    std::string body, shownfrom;
  } kRows[] = {
      {.name = "Utf8",
       .conf = "0",
       .group = "main",
       .text = "Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82\xac\n",
       .from = "J\xc3\xbcrgen",
       .body = "Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82\xac\r\n",
       .shownfrom = "J\xc3\xbcrgen"},
      {.name = "Utf16",
       .conf = "0",
       .group = "main",
       .text = utf16,
       .from = "Bob",
       .body = "Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82\xac\r\n",
       .shownfrom = "Bob"},
      {.name = "Cp437",
       .conf = "0",
       .group = "main",
       .text = "Gr\x81\xe1"
               "e\n",
       .from = "J\x81rgen",
       .body = "Gr\xc3\xbc\xc3\x9f"
               "e\r\n",
       .shownfrom = "J\xc3\xbcrgen"},
      // CP437 has no euro sign.
      {.name = "Utf8IntoCp437",
       .conf = "3",
       .group = "dos",
       .text = "Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82\xac\n",
       .from = "J\xc3\xbcrgen",
       .body = "Gr\xc3\xbc\xc3\x9f"
               "e ?\r\n",
       .shownfrom = "J\xc3\xbcrgen"},
  };
  long posted[4] = {0, 0, 0, 0};  // by conference
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const int conf = std::atoi(row.conf);
    ASSERT_EQ(++posted[conf],
              post({std::string("/ID=") + row.conf, "/FROM=" + row.from}, row.text));
    jamreader::Article a = read(row.group, posted[conf]);
    ASSERT_EQ(220, a.code);
    EXPECT_EQ("text/plain; charset=utf-8", a.header("Content-Type").substr(0, 25));
    EXPECT_EQ(row.shownfrom, a.header("X-JAM-From"));
    EXPECT_TRUE(e2e::samebytes(row.body, a.body));
  }
}

TEST_F(ReadBack, SeveralMessagesKeepTheNumbersTavroPrinted) {
  // Conference 0 and the echo area take turns; each numbers its own messages.
  const std::vector<std::pair<int, std::string>> posts{
      {0, "One"}, {2, "Echoed"}, {0, "Two"}, {0, "Three"}, {2, "Echoed again"}};
  std::vector<long> numbers;
  for (const auto& p : posts)
    numbers.push_back(
        post({"/ID=" + std::to_string(p.first), "/SUB=" + p.second}, "Text of " + p.second + "\n"));
  EXPECT_EQ((std::vector<long>{1, 1, 2, 3, 2}), numbers);

  jamreader::Group main = group("main"), echo = group("echo");
  EXPECT_EQ(3, main.count);
  EXPECT_EQ(1, main.low);
  EXPECT_EQ(3, main.high);
  EXPECT_EQ(2, echo.count);
  EXPECT_EQ(2, echo.high);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(posts[i].second);
    jamreader::Article a = read(posts[i].first == 0 ? "main" : "echo", numbers[i]);
    ASSERT_EQ(220, a.code);
    EXPECT_EQ(posts[i].second, a.header("Subject"));
    EXPECT_EQ("Text of " + posts[i].second + "\r\n", a.body.substr(0, a.body.find("---")));
  }
  EXPECT_EQ(423, read("main", 4).code);  // nothing past the last number
  expectsound("main");
  expectsound("echo");
}

// The check's CRC must be right for its verdicts on our bases to mean anything.
TEST(JamCheck, CrcOfNames) {
  EXPECT_EQ(0xc4e78e22u, jamreader::jamcrc("All"));
  EXPECT_EQ(0x84f80a7bu, jamreader::jamcrc("Sysop Joe"));
  EXPECT_EQ(0x84f80a7bu, jamreader::jamcrc("SYSOP JOE"));
  EXPECT_EQ(0xffffffffu, jamreader::jamcrc(""));
}

// The structure check must see faults that the news server lets pass.
TEST_F(ReadBack, StructureCheckFindsDamage) {
  ASSERT_EQ(1, post({"/ID=0"}, "Some text\n"));
  struct Damage {
    const char* file;
    std::size_t at;  // byte to change; past the end appends one
    const char* fault;
  } rows[] = {
      {".jdx", 0, "UserCRC"},
      {".jhr", 12, "ActiveMsgs"},
      {".jhr", 16, "area password"},
      {".jhr", 1024 + 16, "MSGIDcrc"},
      {".jhr", 1024 + 48, "number"},
      {".jhr", 1024 + 4, "revision"},
      {".jdt", 1000, ".jdt: 1 bytes after the last text"},
  };
  const std::string path = base("main");
  for (const Damage& d : rows) {
    SCOPED_TRACE(std::string(d.file) + " byte " + std::to_string(d.at));
    const std::string name = "data/tavro/main" + std::string(d.file), good = dir_.read(name);
    std::string bad = good;
    if (d.at < bad.size())
      bad[d.at] = static_cast<char>(bad[d.at] ^ 0x01);
    else
      bad += 'x';
    dir_.write(name, bad);
    std::vector<std::string> faults = jamreader::readjam(path).faults;
    dir_.write(name, good);
    ASSERT_EQ(1u, faults.size()) << ::testing::PrintToString(faults);
    EXPECT_NE(std::string::npos, faults[0].find(d.fault)) << faults[0];
  }
  EXPECT_TRUE(jamreader::readjam(path).faults.empty());
}

}  // namespace
