// tavro run as a scheduler runs it: in a scratch directory, with stand-in utilities, its
// output going to files. Each case checks the exit code, the exact console text and what
// the run left in the directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dirlock.h"
#include "tests/fixed_clock.h"
#include "tests/scratch.h"
#include "tests/tavro_screens.h"

namespace {

const std::string kNoIdNotice = "\n\n\a\a\aError!  You MUST enter a valid conference identifier!\n";
const std::string kNoFileNotice =
    "\n\n\a\a\aError!  Don't you think you need a file where this message\n"
    "is supposed to be coming from???\n";

// The summary of a message with the default header, but for its subject and number.
std::string summary(const std::string& number, const std::string& subject = "Automessage") {
  return "To       : ALL\n"
         "From     : Zefton Automessage\n"
         "Subject  : " +
         subject +
         "\n"
         "Number   : " +
         number +
         "\n"
         "Reference: 0\n"
         "Date     : 03/01/94\n"
         "Time     : 09:05\n"
         "Security : Public\n"
         "Network? : Echo\n"
         "Received : N\n\n\n";
}

// The import file of that message.
std::string importfile(const std::string& number, const std::string& subject,
                       const std::string& text) {
  return "ALL\r\nZefton Automessage\r\n" + subject + "\r\n" + number +
         "\r\n0\r\n03/01/94\r\n09:05\r\nPUBLIC\r\nN\r\nY\r\nTEXT:\r\n" + text + "\xFF\r\n";
}

std::string spawnerror(int error, const std::string& utility) {
  return "\n\nError " + std::to_string(error) + " when spawning to " + utility + "...\n\n";
}

using Names = std::vector<std::string>;

// The stand-ins as they are named on disk: UTIHIGH.exe on Windows.
const std::string kHigh = e2e::programname("UTIHIGH");
const std::string kImport = e2e::programname("UTIIMPRT");

void installstandins(const e2e::Scratch& dir) {
  dir.install("standin", "UTIHIGH");
  dir.install("standin", "UTIIMPRT");
}

// Runs `program` of the build in `dir` at 09:05 on 1 March 1994, with a PATH that leads
// nowhere unless `env` names one, so that only the stand-ins in the directory are found.
// `wrapper`, a program (of the build unless the path is absolute) and its arguments, starts
// it.
e2e::Run tavro(const e2e::Scratch& dir, const Names& args,
               std::map<std::string, std::string> env = {}, const Names& wrapper = {},
               const std::string& program = "tavro") {
  // The wrapper goes between whatever sets the clock and the program: faketime waits for
  // its child, which it could not do with SIGCHLD ignored.
  Names command = atfixedclock(program);
  if (!wrapper.empty()) {
    Names started{wrapper[0][0] == '/' ? wrapper[0] : e2e::program(wrapper[0])};
    started.insert(started.end(), wrapper.begin() + 1, wrapper.end());
    command.insert(command.end() - 1, started.begin(), started.end());
  }
  command.insert(command.end(), args.begin(), args.end());
  env.emplace("PATH", dir.path("nowhere"));
  env["TZ"] = "UTC";
  e2e::Options options;
  options.cwd = dir.dir();
  options.env = env;
  return e2e::run(command[0], Names(command.begin() + 1, command.end()), options);
}

TEST(Tavro, HelpScreen) {
  e2e::Scratch dir;
  installstandins(dir);
  for (const Names& args : {Names{}, Names{"/ID=1"}}) {
    SCOPED_TRACE(args.size());
    e2e::Run r = tavro(dir, args, {{"STANDIN_HI", "41"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::samebytes(kBanner + kHelp, r.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.list(), (Names{kHigh, kImport}));
  }
}

void postsamessage(const Names& wrapper) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "Hello\nsysop\r\n");
  dir.write("TAVRO.HI", "999\r\n");  // stale: never read
  e2e::Run r =
      tavro(dir, {"/ID=3", "/FILE=msg.txt", "/SUB=News"}, {{"STANDIN_HI", "41\r\n"}}, wrapper);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" +
                                 summary("42", "News") + "[UTIIMPRT 3 TAVRO.MSG]\n",
                             r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      e2e::samebytes(importfile("42", "News", "Hello\r\nsysop\r\n"), dir.read("imported.msg")));
  EXPECT_EQ(dir.read("standin.log"), "UTIHIGH 3 TAVRO.HI\nUTIIMPRT 3 TAVRO.MSG\n");
  EXPECT_EQ(dir.list(), (Names{kHigh, kImport, "imported.msg", "msg.txt", "standin.log"}));
}

TEST(Tavro, PostsAMessage) {
  postsamessage({});
}

// Some schedulers pass SIGCHLD on ignored; the utilities' statuses must still be seen.
TEST(TavroPosix, PostsAMessageWithSigchldIgnored) {
  postsamessage({"/usr/bin/env", "--ignore-signal=CHLD"});
}

TEST(Tavro, NextNumberAndWideNumbers) {
  struct Case {
    std::string id, hi, confid, number;
  };
  const Case cases[] = {
      {"/ID=3", "41", "3", "42"},
      {"/ID=3", "41 messages\r\n", "3", "42"},
      {"/ID=3", "-1\r\n", "3", "0"},
      {"/ID=3", "", "3", "1"},
      {"/ID=65536", "32767\r\n", "65536", "32768"},
      {"/ID=007", "4294967295", "7", "4294967296"},
  };
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.hi);
    e2e::Run r = tavro(dir, {c.id, "/FILE=msg.txt"}, {{"STANDIN_HI", c.hi}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: " + c.confid + "\n\n[UTIHIGH " + c.confid +
                                   " TAVRO.HI]\n" + summary(c.number) + "[UTIIMPRT " + c.confid +
                                   " TAVRO.MSG]\n",
                               r.out));
    EXPECT_TRUE(e2e::samebytes(importfile(c.number, "Automessage", "x"), dir.read("imported.msg")));
  }
}

// What is not a program is passed by, and so is nothing of PATH, however long. Execute
// bits, ':' between directories and names in lower case are what a POSIX host searches by.
TEST(TavroPosix, FindsTheUtilitiesAlongPath) {
  namespace fs = std::filesystem;
  e2e::Scratch dir;
  ASSERT_TRUE(fs::create_directory(dir.path("UTIHIGH")));
  dir.write("UTIIMPRT", "not a program");
  fs::permissions(dir.path("UTIIMPRT"), fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(fs::create_directory(dir.path("bin")));
  dir.install("standin", "bin/utihigh");
  dir.install("standin", "bin/utiimprt");
  dir.write("msg.txt", "x");
  std::string path = dir.path(std::string(150, 'd')) + ":" + dir.path("bin");
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt"}, {{"STANDIN_HI", "41"}, {"PATH", path}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: 3\n\n[utihigh 3 TAVRO.HI]\n" +
                                 summary("42") + "[utiimprt 3 TAVRO.MSG]\n",
                             r.out));
  EXPECT_EQ(dir.read("standin.log"), "utihigh 3 TAVRO.HI\nutiimprt 3 TAVRO.MSG\n");
}

// How runs that do not post end: the exit code, the console text and all that is left.
struct EarlyEnd {
  const char* name;
  Names args;
  std::map<std::string, std::string> env;
  int status;
  std::string out;
  std::string err;
  Names left;       // all that is in the directory afterwards
  std::string msg;  // TAVRO.MSG, where it is left as a file
  std::function<void(const e2e::Scratch&)> setup = nullptr;
  Names wrapper = {};
};

const std::string kEarlier = "an earlier TAVRO.MSG\r\n";
const std::string kWritten = importfile("42", "Automessage", "text\r\n");
const std::string kPosting = kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" + summary("42");

void checkearlyends(const std::vector<EarlyEnd>& cases) {
  for (const EarlyEnd& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Scratch dir;
    installstandins(dir);
    dir.write("msg.txt", "text\n");
    dir.write("TAVRO.HI", "999\r\n");
    dir.write("TAVRO.MSG", kEarlier);
    if (c.setup) c.setup(dir);
    e2e::Run r = tavro(dir, c.args, c.env, c.wrapper);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(e2e::samebytes(c.out, r.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.list(), c.left);
    if (!c.msg.empty()) {
      EXPECT_TRUE(e2e::samebytes(c.msg, dir.read("TAVRO.MSG")));
    }
    if (dir.exists("imported.msg")) {
      EXPECT_TRUE(e2e::samebytes(kWritten, dir.read("imported.msg")));
    }
  }
}

TEST(Tavro, RunsThatEndEarly) {
  checkearlyends({
      {"no TAVRO.HI",
       {"/ID=3", "/FILE=msg.txt"},
       {},
       1,
       kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n",
       "",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"UTIHIGH not found",
       {"/ID=3", "/FILE=msg.txt"},
       {},
       1,
       kBanner + "Conference ID: 3\n\n" + spawnerror(-1, "UTIHIGH"),
       "",
       {"TAVRO.MSG", kImport, "msg.txt"},
       kEarlier,
       [](const e2e::Scratch& d) { std::remove(d.path(kHigh).c_str()); }},
      {"UTIHIGH fails but leaves TAVRO.HI",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIHIGH_EXIT", "3"}},
       0,
       kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" + spawnerror(3, "UTIHIGH") +
           summary("42") + "[UTIIMPRT 3 TAVRO.MSG]\n",
       "",
       {kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       ""},
      {"no option at all",
       {"one", "two"},
       {{"STANDIN_HI", "41"}},
       2,
       kBanner + "[UTIHIGH  TAVRO.HI]\n" + summary("42") + kNoIdNotice + kNoFileNotice +
           "Error accessing !\a\a\a\n\n",
       "",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"message text missing",
       {"/ID=3", "/FILE=missing.txt"},
       {{"STANDIN_HI", "41"}},
       2,
       kPosting + "Error accessing missing.txt!\a\a\a\n\n",
       "",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"message text is a directory",
       {"/ID=3", "/FILE=textdir"},
       {{"STANDIN_HI", "41"}},
       2,
       kPosting + "Error accessing textdir!\a\a\a\n\n",
       "",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log", "textdir"},
       kEarlier,
       [](const e2e::Scratch& d) { std::filesystem::create_directory(d.path("textdir")); }},
      {"TAVRO.MSG cannot take the file",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       3,
       kPosting,
       "tavro: TAVRO.MSG: Is a directory\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       "",
       [](const e2e::Scratch& d) {
         std::remove(d.path("TAVRO.MSG").c_str());
         std::filesystem::create_directory(d.path("TAVRO.MSG"));
       }},
      {"UTIIMPRT fails",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIIMPRT_EXIT", "7"}},
       4,
       kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n" + spawnerror(7, "UTIIMPRT"),
       "",
       {"TAVRO.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       kWritten},
      {"UTIIMPRT not found",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       4,
       kPosting + spawnerror(-1, "UTIIMPRT"),
       "",
       {"TAVRO.MSG", kHigh, "msg.txt", "standin.log"},
       kWritten,
       [](const e2e::Scratch& d) { std::remove(d.path(kImport).c_str()); }},
  });
}

// Utilities ended by a signal, and a disk that fills up (a file size limit), exist as such
// on POSIX hosts only.
TEST(TavroPosix, RunsThatEndBySignalOrFullDisk) {
  checkearlyends({
      {"UTIHIGH killed after writing TAVRO.HI",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIHIGH_EXIT", "kill"}},
       0,
       kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" + spawnerror(143, "UTIHIGH") +
           summary("42") + "[UTIIMPRT 3 TAVRO.MSG]\n",
       "",
       {kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       ""},
      {"disk full while writing",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       3,
       kPosting,
       "tavro: TAVRO.MSG: File too large\n",
       {kHigh, kImport, "msg.txt", "standin.log"},
       "",
       [](const e2e::Scratch& d) { d.write("msg.txt", std::string(1 << 20, 'x')); },
       {"fsizelimit", "65536"}},
      {"UTIIMPRT killed",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIIMPRT_EXIT", "kill"}},
       4,
       kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n" + spawnerror(143, "UTIIMPRT"),
       "",
       {"TAVRO.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       kWritten},
  });
}

// Another run holding the directory: this one waits for it, then posts.
TEST(Tavro, WaitsForTheDirectory) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "x");
  auto lock = std::make_unique<platform::DirectoryLock>();
  ASSERT_TRUE(lock->acquire(dir.dir(), 0).ok());
  std::atomic<bool> released{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    lock.reset();
  });
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt"}, {{"STANDIN_HI", "41"}});
  bool waited = released;
  other.join();
  EXPECT_TRUE(waited) << "tavro ended before the directory was free";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("standin.log"), "UTIHIGH 3 TAVRO.HI\nUTIIMPRT 3 TAVRO.MSG\n");
  EXPECT_EQ(dir.list(), (Names{kHigh, kImport, "imported.msg", "msg.txt", "standin.log"}));
}

// A directory that stays busy: the run gives up before it touches either hand-off file.
// tavro_shortlock is tavro with a wait of half a second instead of a minute.
TEST(Tavro, GivesUpOnABusyDirectory) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "x");
  dir.write("TAVRO.HI", "999\r\n");
  dir.write("TAVRO.MSG", "an earlier TAVRO.MSG\r\n");
  e2e::Run r;
  {
    platform::DirectoryLock lock;
    ASSERT_TRUE(lock.acquire(dir.dir(), 0).ok());
    r = tavro(dir, {"/ID=3", "/FILE=msg.txt"}, {{"STANDIN_HI", "41"}}, {}, "tavro_shortlock");
  }
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: 3\n\n", r.out));
  EXPECT_EQ(r.err, "tavro: .: another run holds this directory\n");
  EXPECT_EQ(dir.list(), (Names{"TAVRO.HI", "TAVRO.MSG", kHigh, kImport, "msg.txt"}));
  EXPECT_EQ(dir.read("TAVRO.HI"), "999\r\n");
  EXPECT_EQ(dir.read("TAVRO.MSG"), "an earlier TAVRO.MSG\r\n");
}

}  // namespace

// The message posted is the one in the file named, however long its path: cut after 80
// characters, this path would name another file that exists.
TEST(Tavro, PostsTheFileALongPathNames) {
  e2e::Scratch dir;
  installstandins(dir);
  const std::string longname = std::string(80, 'm') + ".txt";
  dir.write(longname, "the right text\r\n");
  dir.write(std::string(80, 'm'), "the wrong text\r\n");
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=" + longname}, {{"STANDIN_HI", "41"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::samebytes(importfile("42", "Automessage", "the right text\r\n"),
                             dir.read("imported.msg")));
}

// A CR or LF in a header text ends it, so that the import file keeps one line per value.
TEST(Tavro, ALineEndEndsAHeaderText) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "x");
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt", "/SUB=News\r\nPUBLIC", "/TO=ALL\nSysop"},
                     {{"STANDIN_HI", "41"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" +
                                 summary("42", "News") + "[UTIIMPRT 3 TAVRO.MSG]\n",
                             r.out));
  EXPECT_TRUE(e2e::samebytes(importfile("42", "News", "x"), dir.read("imported.msg")));
}
