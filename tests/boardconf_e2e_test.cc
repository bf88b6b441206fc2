// A board whose msgbase.conf names its tosser's configuration and one area tag per
// conference: tavro posts into areas of every format the tosser knows, and the tosser exports
// each message once, under the address and origin its own configuration gives the area.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/needs.h"
#include "tests/support/scratch.h"
#include "tests/tosser/crashmail.h"
#include "tests/tosser/husky.h"

namespace {

constexpr char kOrigin[] = "Zefton Central, by the sea";

struct Area {
  std::string tag;     // as the tosser's configuration spells it
  std::string asked;   // as msgbase.conf names it
  std::string format;  // the tosser's word
  std::string aka;     // the area's own address, "" for the main one
};

// Each message sent for the areas, in the order they were posted into, has the area's tag,
// one MSGID of the area's address, and the origin line with that address.
void expectsent(const std::vector<Area>& areas, const std::vector<tosser::Packed>& got,
                const std::string& origin, const std::string& log) {
  ASSERT_EQ(areas.size(), got.size()) << log;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(areas[i].tag);
    const std::string address = areas[i].aka.empty() ? "2:250/1" : areas[i].aka;
    EXPECT_EQ(areas[i].tag, got[i].area);
    const std::string tail = " * Origin: " + origin + " (" + address + ")\r";
    EXPECT_EQ("Hello from tavro\r--- utiimprt 1.0\r" + tail, got[i].body);
    int msgids = 0;
    for (const std::string& k : got[i].kludges) {
      if (k.compare(0, 7, "MSGID: ") != 0) continue;
      ++msgids;
      EXPECT_EQ(0u, k.find("MSGID: " + address + " ")) << k;
    }
    EXPECT_EQ(1, msgids);
  }
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tavro", "utihigh", "utiimprt", "utilist"})
      dir_.install(program, program);
    mkdir(dir_.path("bases").c_str(), 0755);
  }

  // Appends `text` to the file `path`, which the tosser's helper wrote.
  static void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }

  // msgbase.conf: `first`, then one conference line for each area, numbered from 1.
  void writeconf(const std::string& first, const std::vector<Area>& areas) {
    std::string conf = first;
    for (std::size_t i = 0; i < areas.size(); ++i)
      conf += "conference " + std::to_string(i + 1) + " area " + areas[i].asked + "\n";
    dir_.write("msgbase.conf", conf);
  }

  void postinto(std::size_t conference) {
    dir_.write("message.txt", "Hello from tavro\n");
    e2e::Run r = e2e::run(
        dir_.path("tavro"), {"/ID=" + std::to_string(conference), "/FILE=message.txt"},
        {dir_.dir(),
         {{"HOME", dir_.path("home")}, {"TAVRO_MSGBASE_CONFIG", dir_.path("msgbase.conf")}},
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME"},
         ""});
    EXPECT_EQ(0, r.status) << r.out << r.err;
  }

  e2e::Scratch dir_;
};

TEST_F(Board, HptSendsEachPostingOnceUnderTheAreasAddressAndOrigin) {
  TAVRO_NEED(tosser::Husky::unavailable());
  tosser::Husky husky;
  ASSERT_TRUE(husky.configure(dir_.path("husky"), {}, dir_.path("husky/toss.log")).ok());
  const std::vector<Area> areas = {{"TAVRO.JAM", "tavro.jam", "Jam", "2:250/11"},
                                   {"TAVRO.SQUISH", "TAVRO.SQUISH", "Squish", ""},
                                   {"TAVRO.MSG", "Tavro.Msg", "Msg", "2:250/11"}};
  std::string more = "Address 2:250/11\nOrigin " + std::string(kOrigin) + "\n";
  for (const Area& a : areas)
    more += "EchoArea " + a.tag + " " + dir_.path("bases/" + a.format) + " -b " + a.format +
            (a.aka.empty() ? "" : " -a " + a.aka) + " 2:250/2\n";
  append(husky.config(), more);
  mkdir(dir_.path("bases/Msg").c_str(), 0755);
  writeconf("fidoconfig " + husky.config() + "\n", areas);

  for (std::size_t i = 0; i < areas.size(); ++i) postinto(i + 1);
  std::vector<tosser::Packed> got;
  std::string log;
  ASSERT_TRUE(husky.scan(&got, &log).ok()) << log;
  expectsent(areas, got, kOrigin, log);
  // Marked sent: a second scan, which finds no toss log and scans every area, sends nothing.
  log.clear();
  ASSERT_TRUE(husky.scan(&got, &log).ok()) << log;
  EXPECT_EQ(0u, got.size()) << log;
}

TEST_F(Board, CrashMailSendsEachPostingOnceUnderTheAreasAddress) {
  TAVRO_NEED(tosser::CrashMail::unavailable());
  tosser::CrashMail crashmail;
  // CrashMail's prefs as its helper writes them for our main address, and one area more with
  // an address of its own.
  ASSERT_TRUE(crashmail
                  .configure(dir_.path("crashmail"), {{"TAVRO.JAM", dir_.path("bases/jam"), "JAM"},
                                                      {"TAVRO.MSG", dir_.path("bases/msg"), "MSG"}})
                  .ok());
  append(dir_.path("crashmail/crashmail.prefs"),
         "AKA 2:250/11\nAREA \"TAVRO.POINT\" 2:250/11 JAM \"" + dir_.path("bases/point") +
             "\"\nEXPORT 2:250/2\n");
  mkdir(dir_.path("bases/msg").c_str(), 0755);
  const std::vector<Area> areas = {{"TAVRO.JAM", "TAVRO.JAM", "JAM", ""},
                                   {"TAVRO.POINT", "tavro.point", "JAM", "2:250/11"}};
  const std::vector<Area> msgarea = {{"TAVRO.MSG", "TAVRO.MSG", "MSG", ""}};
  writeconf(
      "crashmail crashmail/crashmail.prefs\norigin Zefton Central\nechotoss toss.log\n"
      "conference 3 area TAVRO.MSG\n",
      areas);

  for (std::size_t i = 0; i < areas.size(); ++i) postinto(i + 1);
  std::vector<tosser::Packed> got;
  std::string log;
  ASSERT_TRUE(crashmail.scandotjam(dir_.path("echomail.jam"), &got, &log).ok()) << log;
  expectsent(areas, got, "Zefton Central", log);

  postinto(3);
  ASSERT_TRUE(crashmail.scanlist(dir_.path("toss.log"), &got, &log).ok()) << log;
  expectsent(msgarea, got, "Zefton Central", log);
}

// utilist alone shows what tavro will do with each conference, and where each value of it
// was read: a place in the tosser's files, or msgbase.conf.
TEST_F(Board, UtilistShowsEachConferenceAndTheSourceOfItsValues) {
  dir_.write("fido.cfg",
             "Address 2:250/1\n"
             "Address 2:250/11\n"
             "Origin Zefton Central, by the sea\n"
             "EchoTossLog " +
                 dir_.path("toss.log") +
                 "\n"
                 "EchoArea FIDO.TEST " +
                 dir_.path("bases/fidotest") +
                 " -b Jam -a 2:250/11\n"
                 "LocalArea SYSOP " +
                 dir_.path("bases/sysop") + " -b Squish\n");
  dir_.write("msgbase.conf",
             "address 2:250/99\n"
             "origin Our own\n"
             "fidoconfig fido.cfg\n"
             "conference 1 area fido.test\n"
             "conference 2 area SYSOP\n"
             "conference 7 echo OWN.AREA squish bases/own\n");
  postinto(1);
  postinto(1);
  const e2e::Run r =
      e2e::run(dir_.path("utilist"), {},
               {dir_.dir(),
                {{"HOME", dir_.path("home")}, {"TAVRO_MSGBASE_CONFIG", dir_.path("msgbase.conf")}},
                {"XDG_CONFIG_HOME", "XDG_DATA_HOME"},
                ""});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string fido = dir_.path("fido.cfg");
  EXPECT_EQ("0       local  -                     jam     " +
                dir_.path("home/.local/share/tavro/main") +
                "  no base yet\n"
                "        its default place\n"
                "1       echo   FIDO.TEST             jam     " +
                dir_.path("bases/fidotest") +
                "  2 messages\n"
                "        from " +
                fido +
                ":5\n"
                "        address 2:250/11 from " +
                fido +
                ":5\n"
                "        origin Zefton Central, by the sea from " +
                fido +
                ":3\n"
                "2       local  SYSOP                 squish  " +
                dir_.path("bases/sysop") +
                "  no base yet\n"
                "        from " +
                fido +
                ":6\n"
                "7       echo   OWN.AREA              squish  " +
                dir_.path("bases/own") +
                "  no base yet\n"
                "        from msgbase.conf\n"
                "        address 2:250/99 from msgbase.conf\n"
                "        origin Our own from msgbase.conf\n",
            r.out);
}

// A conference the tosser's file cannot give is a configuration error, exit status 2, with one
// line that names the tag, the construct and its place.
TEST_F(Board, AnAreaThatCannotBeReadIsAConfigurationError) {
  dir_.write("fido.cfg",
             "Address 2:250/1\n"
             "EchoArea PASS.THRU passthrough\n"
             "EchoArea TICK /var/fido/`touch " +
                 dir_.path("ran") + "` -b Jam\n");
  const struct {
    const char* tag;
    std::string err;
  } kRows[] = {
      {"NO.SUCH", "area NO.SUCH is not in " + dir_.path("fido.cfg")},
      {"PASS.THRU", "area PASS.THRU at " + dir_.path("fido.cfg") +
                        ":2 is a passthrough area, with no base to post into"},
      {"TICK", "area TICK at " + dir_.path("fido.cfg") +
                   ":3 depends on a command in backticks at " + dir_.path("fido.cfg") +
                   ":3; the conference can be written out in msgbase.conf instead"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.tag);
    dir_.write("msgbase.conf",
               "fidoconfig fido.cfg\nconference 1 area " + std::string(row.tag) + "\n");
    const e2e::Run r = e2e::run(
        dir_.path("utilist"), {"1"},
        {dir_.dir(),
         {{"HOME", dir_.path("home")}, {"TAVRO_MSGBASE_CONFIG", dir_.path("msgbase.conf")}},
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME"},
         ""});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("utilist: " + dir_.path("msgbase.conf") + ": conference 1: " + row.err + "\n", r.err);
  }
  // The command was never run.
  EXPECT_FALSE(dir_.exists("ran"));
}

}  // namespace
