// What the FidoNet network receives from our echo areas: tavro posts through our utilities,
// Debian's CrashMail exports the new messages as a packet for a linked node, and the test
// reads that packet byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/needs.h"
#include "tests/support/scratch.h"
#include "tests/support/utiimprt_run.h"
#include "tests/tosser/crashmail.h"

namespace {

constexpr char kFaketime[] = "/usr/bin/faketime";
// A summer day under a zone with daylight saving time: the TZUTC must be the summer offset.
constexpr char kClock[] = "@2026-07-15 09:05:00";
constexpr char kZone[] = "Europe/Berlin";
constexpr char kDate[] = "15 Jul 26  09:05:00";
constexpr char kTag[] = "TAVRO.TEST";

const std::vector<std::string> kKludges = {"PID: utiimprt 1.0", "TZUTC: 0200"};

struct Post {
  std::string user;               // whose HOME and XDG_DATA_HOME the run has
  std::vector<std::string> args;  // tavro's arguments but /FILE
  std::string text;               // the message file
};

struct Sent {
  std::string from, to, subject;
  std::string body;  // the text after the kludges, up to and with the origin line
};

struct Row {
  const char* name;
  std::string settings;  // configuration lines besides the address, origin and echo area
  std::vector<Post> posts;
  std::vector<Sent> sent;                       // in the order of posting
  std::vector<std::string> kludges = kKludges;  // besides MSGID, in order
  std::string msgid = "2:250/1";                // the address its MSGIDs carry
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

std::string trailer(const std::string& origin) {
  return "--- utiimprt 1.0\r * Origin: " + origin + " (2:250/1)\r";
}

// One posting by user "a" with tavro's defaults for the header.
Post plain(const std::string& text) {
  return {"a", {"/ID=1"}, text};
}
Sent plainsent(const std::string& body) {
  return {"Zefton Automessage", "ALL", "Automessage", body};
}

// Each row is posted into a JAM area, announced through echomail.jam, and into a *.MSG area,
// announced through the toss log.
class Export : public ::testing::TestWithParam<std::tuple<Row, bool>> {
 protected:
  void SetUp() override {
    std::string why = tosser::CrashMail::unavailable();
    if (why.empty() && access(kFaketime, X_OK) != 0)
      why = std::string(kFaketime) + " missing: install Debian's faketime";
    TAVRO_NEED(why);
    for (const char* program : {"tavro", "utihigh", "utiimprt"}) dir_.install(program, program);
    ASSERT_TRUE(crashmail_
                    .configure(dir_.path("tosser"),
                               {{kTag, dir_.path("bases/test"), msg() ? "MSG" : "JAM"}})
                    .ok());
  }
  bool msg() const { return std::get<1>(GetParam()); }

  // The base is named the way a sysop might write it, relative to the configuration and
  // with "./" in it; the tosser's own configuration names it plainly. echomail.jam and the
  // serial are in their default place, beside the configuration.
  void configure(const std::string& settings) {
    mkdir(dir_.path("config").c_str(), 0755);
    mkdir(dir_.path("bases").c_str(), 0755);
    if (msg()) mkdir(dir_.path("bases/test").c_str(), 0755);
    dir_.write("config/msgbase.conf",
               "address 2:250/1\norigin Zefton Central\n" + settings +
                   (msg() ? "echotoss toss.log\nconference 1 echo TAVRO.TEST msg ../bases/./test\n"
                          : "conference 1 echo TAVRO.TEST ../bases/./test\n"));
  }

  void post(const Post& p) {
    dir_.write("message.txt", p.text);
    std::vector<std::string> args = {"-f", kClock, dir_.path("tavro")};
    args.insert(args.end(), p.args.begin(), p.args.end());
    args.push_back("/FILE=message.txt");
    const std::string home = dir_.path("home-" + p.user);
    e2e::Run r = e2e::run(kFaketime, args,
                          {dir_.dir(),
                           {{"TZ", kZone},
                            {"PATH", "/usr/bin:/bin"},
                            {"HOME", home},
                            {"XDG_DATA_HOME", home + "/data"},
                            {"TAVRO_MSGBASE_CONFIG", dir_.path("config/msgbase.conf")}},
                           {"XDG_CONFIG_HOME"},
                           ""});
    EXPECT_EQ(0, r.status) << r.out << r.err;
  }

  e2e::Scratch dir_;
  tosser::CrashMail crashmail_;
};

TEST_P(Export, NetworkReceivesEachMessageWhole) {
  const Row& row = std::get<0>(GetParam());
  configure(row.settings);
  for (const Post& p : row.posts) post(p);
  std::vector<tosser::Packed> got;
  std::string log;
  platform::Status s = msg() ? crashmail_.scanlist(dir_.path("config/toss.log"), &got, &log)
                             : crashmail_.scandotjam(dir_.path("config/echomail.jam"), &got, &log);
  ASSERT_TRUE(s.ok()) << s.message() << "\n" << log;
  ASSERT_EQ(row.sent.size(), got.size()) << log;
  std::set<std::string> msgids;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    const tosser::Packed& m = got[i];
    const Sent& want = row.sent[i];
    EXPECT_EQ(kTag, m.area);
    EXPECT_EQ(want.from, m.from);
    EXPECT_EQ(want.to, m.to);
    EXPECT_EQ(want.subject, m.subject);
    EXPECT_EQ(kDate, m.date);
    EXPECT_TRUE(e2e::samebytes(want.body, m.body));
    EXPECT_EQ(1, m.orignode);
    EXPECT_EQ(250, m.orignet);
    EXPECT_EQ(2, m.destnode);
    EXPECT_EQ(250, m.destnet);
    EXPECT_EQ(std::vector<std::string>{"250/1 2"}, m.seenby);
    EXPECT_EQ("250/1", m.path);
    // Exactly one MSGID, of our address, and none the network has had from us before.
    std::vector<std::string> others, ids;
    for (const std::string& k : m.kludges) (k.compare(0, 7, "MSGID: ") ? others : ids).push_back(k);
    EXPECT_EQ(row.kludges, others);
    ASSERT_EQ(1u, ids.size()) << ::testing::PrintToString(m.kludges);
    const std::string start = "MSGID: " + row.msgid + " ";
    EXPECT_EQ(start.size() + 8, ids[0].size()) << ids[0];
    EXPECT_EQ(0u, ids[0].find(start)) << ids[0];
    EXPECT_EQ(std::string::npos, ids[0].find_first_not_of("0123456789abcdef", start.size()))
        << ids[0];
    EXPECT_TRUE(msgids.insert(ids[0]).second) << ids[0] << " repeats";
  }
}

const std::string kLongOrigin =
    "The Zefton Central board by the sea, open day and night for all who call";

INSTANTIATE_TEST_SUITE_P(
    Rows, Export,
    ::testing::Combine(
        ::testing::Values(
            Row{"Ordinary",
                "",
                {plain("Hello there\nLine two\n")},
                {plainsent("Hello there\rLine two\r" + trailer("Zefton Central"))}},
            Row{"LongOrigin",
                "origin " + kLongOrigin + "\n",
                {plain("Hi\n")},
                {plainsent("Hi\r" + trailer(kLongOrigin.substr(0, 58)))}},
            Row{"DomainStaysOutOfTheOriginLine",
                "address 2:250/1@fidonet\n",
                {plain("Hi\n")},
                {plainsent("Hi\r" + trailer("Zefton Central"))},
                kKludges,
                "2:250/1@fidonet"},
            // Cron as the BBS user and the sysop by hand: one serial, one echomail.jam.
            Row{"TwoUsersOneConfiguration",
                "",
                {{"a", {"/ID=1", "/SUB=From cron"}, "One\n"},
                 {"b", {"/ID=1", "/SUB=By hand", "/FROM=Sysop"}, "Two\n"},
                 {"a", {"/ID=1", "/SUB=Cron again"}, "Three\n"}},
                {{"Zefton Automessage", "ALL", "From cron", "One\r" + trailer("Zefton Central")},
                 {"Sysop", "ALL", "By hand", "Two\r" + trailer("Zefton Central")},
                 {"Zefton Automessage", "ALL", "Cron again",
                  "Three\r" + trailer("Zefton Central")}}},
            // The text in the area's charset, labelled; the names too.
            Row{"Utf8Text",
                "",
                {{"a",
                  {"/ID=1", "/FROM=J\xc3\xbcrgen"},
                  "Gr\xc3\xbc\xc3\x9f"
                  "e \xe2\x82\xac\n"}},
                {{"J\xc3\xbcrgen", "ALL", "Automessage",
                  "Gr\xc3\xbc\xc3\x9f"
                  "e \xe2\x82\xac\r" +
                      trailer("Zefton Central")}},
                {"PID: utiimprt 1.0", "TZUTC: 0200", "CHRS: UTF-8 4"}},
            Row{"Cp437Area",
                "charset CP437\n",
                {{"a",
                  {"/ID=1", "/FROM=J\xc3\xbcrgen"},
                  "Gr\xc3\xbc\xc3\x9f"
                  "e \xe2\x82\xac\n"}},
                {{"J\x81rgen", "ALL", "Automessage",
                  "Gr\x81\xe1"
                  "e ?\r" +
                      trailer("Zefton Central")}},
                {"PID: utiimprt 1.0", "TZUTC: 0200", "CHRS: CP437 2"}},
            Row{"Utf16Text",
                "",
                {plain(std::string("\xff\xfeG\0r\0\xfc\0\xdf\0e\0\r\0\n\0!\0\n\0", 20))},
                {plainsent("Gr\xc3\xbc\xc3\x9f"
                           "e\r!\r" +
                           trailer("Zefton Central"))},
                {"PID: utiimprt 1.0", "TZUTC: 0200", "CHRS: UTF-8 4"}},
            // A NUL would end the text in the packet, and the next message with it.
            Row{"Nul",
                "",
                {plain(std::string("a\0b\n", 4)), plain("Next\n")},
                {plainsent("a?b\r" + trailer("Zefton Central")),
                 plainsent("Next\r" + trailer("Zefton Central"))}},
            Row{"ForgedKludge",
                "",
                {plain("\x01MSGID: 9:9/9 deadbeef\nHello\n")},
                {plainsent("@MSGID: 9:9/9 deadbeef\rHello\r" + trailer("Zefton Central"))}},
            Row{"ImitatedControlLines",
                "",
                {plain("Quoted:\n--- Fake 1.0\n * Origin: Fake (9:9/9)\nSEEN-BY: 9/9\n")},
                {plainsent("Quoted:\r-+- Fake 1.0\r + Origin: Fake (9:9/9)\rSEEN+BY: 9/9\r" +
                           trailer("Zefton Central"))}},
            // A message kept on this board and a private one are stored as sent already.
            Row{"OnlyTheEchoedLeave",
                "",
                {{"a", {"/ID=1", "/ECHO=OFF"}, "Stays\n"},
                 {"a", {"/ID=1", "/PRIV", "/TO=Bob"}, "Private\n"},
                 plain("Leaves\n")},
                {plainsent("Leaves\r" + trailer("Zefton Central"))}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Row, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Msg" : "_Jam");
    });

}  // namespace

namespace {

// A JAM echo posting killed once its message is committed leaves the base's note, by which the
// next import finishes it. Where the tosser had the message meanwhile, sent it and took away
// echomail.jam, the finishing must not list it there again: the network gets each message
// once, whatever point the kill came at, and echomail.jam names only what it has not had.
TEST(NoteThenTosser, AMessageSentMeanwhileIsNotAnnouncedAgain) {
  TAVRO_NEED(tosser::CrashMail::unavailable());
  for (const char* point : {"listed", "marked", "line", "counters", "done"}) {
    SCOPED_TRACE(point);
    e2e::Scratch dir;
    tosser::CrashMail crashmail;
    ASSERT_TRUE(crashmail.configure(dir.path("tosser"), {{kTag, dir.path("bases/test"), "JAM"}})
                    .ok());
    ASSERT_EQ(0, mkdir(dir.path("bases").c_str(), 0755));
    dir.write("msgbase.conf", "address 2:250/1\norigin Board\nechomail " + dir.path("echomail.jam") +
                                  "\nconference 1 echo " + kTag + " " + dir.path("bases/test") +
                                  "\n");
    std::vector<std::string> sent;
    auto scan = [&] {
      std::vector<tosser::Packed> got;
      std::string log;
      const platform::Status s = crashmail.scandotjam(dir.path("echomail.jam"), &got, &log);
      EXPECT_TRUE(s.ok()) << s.message() << "\n" << log;
      for (const tosser::Packed& m : got) sent.push_back(m.subject);
      // CrashMail leaves the file; a tosser that takes it away after its scan is the harder
      // case.
      std::remove(dir.path("echomail.jam").c_str());
    };
    e2e::writeimport(dir, "first");
    EXPECT_EQ(128 + SIGKILL, e2e::runimport(dir, point).status);
    scan();
    e2e::writeimport(dir, "second");
    const bool gone = !sent.empty();
    const e2e::Run next = e2e::runimport(dir);
    EXPECT_EQ(0, next.status) << next.out << next.err;
    // echomail.jam names what the tosser has not had yet, and nothing else.
    const std::string base = dir.path("bases/test");
    EXPECT_EQ((gone ? "" : base + " 1\n") + base + " 2\n", dir.read("echomail.jam"));
    scan();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), sent);
  }
}

}  // namespace
