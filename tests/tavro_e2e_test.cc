// tavro run as a scheduler runs it: in a scratch directory, with stand-in utilities, its
// output going to files. Each case checks the exit code, the exact console text and what
// the run left in the directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dirlock.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/tavro_screens.h"

namespace {

// The import file of a message with the default header, but for its number, subject and text.
std::string importfile(const std::string& number, const std::string& subject,
                       const std::string& text) {
  return e2e::importfile({.subject = subject, .number = number}, text);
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
  std::string err;  // the directory's path in it as "DIR"
  Names left;       // all that is in the directory afterwards
  std::string msg;  // TAVRO.MSG, where it is left as a file
  std::function<void(const e2e::Scratch&)> setup = nullptr;
  Names wrapper = {};
};

const std::string kEarlier = "an earlier TAVRO.MSG\r\n";
// What a run says when it finds the import file an earlier run kept, which it sets aside.
const std::string kKept =
    "tavro: TAVRO.MSG: kept by an earlier run for a retry, now TAVRO1.MSG; import it with "
    "utiimprt CONF TAVRO1.MSG, CONF being that run's conference\n";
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
    for (std::size_t at; (at = r.err.find(dir.dir())) != std::string::npos;)
      r.err.replace(at, dir.dir().size(), "DIR");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.list(), c.left);
    if (!c.msg.empty()) {
      EXPECT_TRUE(e2e::samebytes(c.msg, dir.read("TAVRO.MSG")));
    }
    if (dir.exists("TAVRO1.MSG")) {
      EXPECT_TRUE(e2e::samebytes(kEarlier, dir.read("TAVRO1.MSG")));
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
       "tavro: TAVRO.HI: No such file or directory (UTIHIGH ended without an error)\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"UTIHIGH not found",
       {"/ID=3", "/FILE=msg.txt"},
       {},
       1,
       kBanner + "Conference ID: 3\n\n" + spawnerror(-1, "UTIHIGH"),
       notfound("UTIHIGH", "DIR/nowhere"),
       {"TAVRO.MSG", kImport, "msg.txt"},
       kEarlier,
       [](const e2e::Scratch& d) { std::remove(d.path(kHigh).c_str()); }},
      {"UTIHIGH fails but leaves TAVRO.HI",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIHIGH_EXIT", "3"}},
       0,
       kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" + spawnerror(3, "UTIHIGH") +
           summary("42") + "[UTIIMPRT 3 TAVRO.MSG]\n",
       kKept,
       {"TAVRO1.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       ""},
      {"no option at all",
       {"one", "two"},
       {{"STANDIN_HI", "41"}},
       2,
       kBanner + "[UTIHIGH  TAVRO.HI]\n" + summary("42") + kNoIdNotice + kNoFileNotice +
           "Error accessing !\a\a\a\n\n",
       "tavro: no message text: /FILE was not given\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"message text missing",
       {"/ID=3", "/FILE=missing.txt"},
       {{"STANDIN_HI", "41"}},
       2,
       kPosting + "Error accessing missing.txt!\a\a\a\n\n",
       "tavro: missing.txt: No such file or directory\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier},
      {"message text is a directory",
       {"/ID=3", "/FILE=textdir"},
       {{"STANDIN_HI", "41"}},
       2,
       kPosting + "Error accessing textdir!\a\a\a\n\n",
       "tavro: textdir: not a regular file\n",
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
       kKept,
       {"TAVRO.MSG", "TAVRO1.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       kWritten},
      {"UTIIMPRT not found",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       4,
       kPosting + spawnerror(-1, "UTIIMPRT"),
       kKept + notfound("UTIIMPRT", "DIR/nowhere"),
       {"TAVRO.MSG", "TAVRO1.MSG", kHigh, "msg.txt", "standin.log"},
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
       "tavro: UTIHIGH: ended by signal 15\n" + kKept,
       {"TAVRO1.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       ""},
      {"disk full while writing",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       3,
       kPosting,
       "tavro: TAVRO.MSG: File too large\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier,
       [](const e2e::Scratch& d) { d.write("msg.txt", std::string(1 << 20, 'x')); },
       {"/usr/bin/prlimit", "--fsize=65536"}},
      {"UTIIMPRT killed",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}, {"STANDIN_UTIIMPRT_EXIT", "kill"}},
       4,
       kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n" + spawnerror(143, "UTIIMPRT"),
       kKept + "tavro: UTIIMPRT: ended by signal 15\n",
       {"TAVRO.MSG", "TAVRO1.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       kWritten},
  });
}

// A directory where the run may not create files: it says why it posts nothing. The run
// is another user's, so that the directory's mode binds it.
TEST(TavroPosix, SaysWhyTheImportFileCannotBeCreated) {
  if (!e2e::asroot()) GTEST_SKIP() << "running tavro as another user needs root";
  namespace fs = std::filesystem;
  checkearlyends({
      {"directory not writable",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       3,
       kPosting,
       "tavro: DIR: cannot create TAVRO.MSG in this directory: Permission denied\n",
       {"TAVRO.HI", "TAVRO.MSG", kHigh, kImport, "msg.txt"},
       kEarlier,
       [](const e2e::Scratch& d) {
         // UTIHIGH, as that user, can only write into a TAVRO.HI that is there.
         fs::permissions(d.path("TAVRO.HI"), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write |
                                                 fs::perms::others_read | fs::perms::others_write);
         fs::permissions(d.dir(), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
       },
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}},
  });
}

// A TAVRO.HI that this run cannot delete (another user's, in a directory with the sticky
// bit), and that UTIHIGH cannot write either, would be read in place of a fresh one: the
// run ends with exit code 1 and says why.
TEST(TavroPosix, AHighFileThatCannotBeDeleted) {
  if (!e2e::asroot()) GTEST_SKIP() << "running tavro as another user needs root";
  namespace fs = std::filesystem;
  checkearlyends({
      {"another user's TAVRO.HI in a sticky directory",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       1,
       kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n" + spawnerror(99, "UTIHIGH"),
       "tavro: TAVRO.HI: Operation not permitted; UTIHIGH wrote no new one\n",
       {"TAVRO.HI", "TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kEarlier,
       [](const e2e::Scratch& d) {
         fs::permissions(d.dir(), fs::perms::all | fs::perms::sticky_bit);
       },
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}},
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

// A run on a thread of its own, so that the test can act while it runs.
class Background {
 public:
  explicit Background(std::function<e2e::Run()> run) : thread_([this, run] { run_ = run(); }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  e2e::Run wait() {
    thread_.join();
    return run_;
  }

 private:
  e2e::Run run_;
  std::thread thread_;
};

// The POSIX signals by their numbers, which POSIX fixes, so that this file builds anywhere.
constexpr int kSigHup = 1, kSigInt = 2, kSigKill = 9, kSigTerm = 15;

// The process that runs the build's tavro in `dir`, or 0.
int runningtavro(const e2e::Scratch& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path tavro = fs::canonical(e2e::program("tavro"), ec);
  const fs::path cwd = fs::canonical(dir.dir(), ec);
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(e.path() / "exe", ec) == tavro && !ec &&
        fs::read_symlink(e.path() / "cwd", ec) == cwd && !ec)
      return std::stoi(pid);
  }
  return 0;
}

// Whether the process `pid` has a handler for `signal` (its bit in SigCgt, in hex).
bool catches(int pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "SigCgt:") == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// The stand-in that waits for a request to stop, once it has said who it and its parent are.
std::pair<int, int> waitingstandin(const e2e::Scratch& dir) {
  int pid = 0, parent = 0;
  if (e2e::within(10000, [&] { return dir.exists("standin.pid"); }))
    std::sscanf(dir.read("standin.pid").c_str(), "%d %d", &pid, &parent);
  return {pid, parent};
}

// A request to stop, wherever it finds the run: the utility that runs is told and waited
// for, the directory stays locked until it has ended, and tavro ends with 128 + the signal.
TEST(TavroPosix, StopsWhenAskedTo) {
  struct Case {
    const char* name;
    int signal;
    std::string waiting;  // the stand-in that waits for the signal; "" stops the lock wait
    std::string out;
    std::string log;  // standin.log
    Names left;
    std::string msg;  // TAVRO.MSG, where it is left
  };
  const std::string high = kBanner + "Conference ID: 3\n\n[UTIHIGH 3 TAVRO.HI]\n";
  const std::string importing = kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n";
  const std::string posted = "UTIHIGH 3 TAVRO.HI\nUTIIMPRT 3 TAVRO.MSG\n";
  const Names waited{"TAVRO.MSG",    "TAVRO1.MSG", kHigh,         kImport,
                     "imported.msg", "msg.txt",    "standin.log", "standin.pid"};
  const Case cases[] = {
      {"kSigTerm during the import", kSigTerm, "UTIIMPRT", importing + spawnerror(143, "UTIIMPRT"),
       posted + "UTIIMPRT got signal 15\nUTIIMPRT ended\n", waited, kWritten},
      {"kSigHup during the import", kSigHup, "UTIIMPRT", importing + spawnerror(129, "UTIIMPRT"),
       posted + "UTIIMPRT got signal 1\nUTIIMPRT ended\n", waited, kWritten},
      {"kSigInt during UTIHIGH",
       kSigInt,
       "UTIHIGH",
       high + spawnerror(130, "UTIHIGH"),
       "UTIHIGH 3 TAVRO.HI\nUTIHIGH got signal 2\nUTIHIGH ended\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt", "standin.log", "standin.pid"},
       kEarlier},
      {"kSigTerm while another run holds the directory",
       kSigTerm,
       "",
       kBanner + "Conference ID: 3\n\n",
       "",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt"},
       kEarlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Scratch dir;
    installstandins(dir);
    dir.write("msg.txt", "text\n");
    dir.write("TAVRO.MSG", kEarlier);
    std::map<std::string, std::string> env{{"STANDIN_HI", "41"}};
    auto other = std::make_unique<platform::DirectoryLock>();
    if (c.waiting.empty()) {
      ASSERT_TRUE(other->acquire(dir.dir(), 0).ok());
    } else {
      env["STANDIN_" + c.waiting + "_EXIT"] = "wait";
      other.reset();
    }
    Background run([&] { return tavro(dir, {"/ID=3", "/FILE=msg.txt"}, env); });
    int tavro = 0;
    if (c.waiting.empty()) {
      ASSERT_TRUE(e2e::within(10000, [&] { return (tavro = runningtavro(dir)) != 0; }));
      ASSERT_TRUE(e2e::within(10000, [&] { return catches(tavro, c.signal); }));
    } else {
      tavro = waitingstandin(dir).second;
      ASSERT_NE(tavro, 0) << "the stand-in never started";
    }
    ASSERT_TRUE(e2e::sendsignal(tavro, c.signal));
    e2e::Run r = run.wait();
    other.reset();
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_TRUE(e2e::samebytes(c.out, r.out));
    EXPECT_EQ(r.err, (c.waiting == "UTIIMPRT" ? kKept : "") + "tavro: stopped by signal " +
                         std::to_string(c.signal) + "\n");
    EXPECT_EQ(dir.exists("standin.log") ? dir.read("standin.log") : "", c.log);
    EXPECT_EQ(dir.list(), c.left);
    EXPECT_TRUE(e2e::samebytes(c.msg, dir.read("TAVRO.MSG")));
    platform::DirectoryLock after;
    EXPECT_TRUE(after.acquire(dir.dir(), 0).ok()) << "the directory is still locked";
  }
}

// A tavro killed outright cannot wait for its utility; the utility still holds the
// directory, so that no other run starts there until it has ended. Without faketime,
// which would wait for the utility as well.
TEST(TavroPosix, AKilledRunLeavesItsDirectoryLockedUntilItsUtilityEnds) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "text\n");
  e2e::Options options;
  options.cwd = dir.dir();
  options.env = {
      {"PATH", dir.path("nowhere")}, {"STANDIN_HI", "41"}, {"STANDIN_UTIIMPRT_EXIT", "wait"}};
  Background run([&] {
    return e2e::run(e2e::program("tavro"), {"/ID=3", "/FILE=msg.txt"}, options);
  });
  auto [standin, tavro] = waitingstandin(dir);
  ASSERT_NE(tavro, 0) << "the stand-in never started";
  ASSERT_TRUE(e2e::sendsignal(tavro, kSigKill));
  EXPECT_EQ(run.wait().status, 128 + kSigKill);
  platform::DirectoryLock lock;
  EXPECT_FALSE(lock.acquire(dir.dir(), 0).ok()) << "the directory is free while UTIIMPRT runs";
  ASSERT_TRUE(e2e::sendsignal(standin, kSigTerm));
  EXPECT_TRUE(lock.acquire(dir.dir(), 10000).ok());
  EXPECT_EQ(dir.read("standin.log"),
            "UTIHIGH 3 TAVRO.HI\nUTIIMPRT 3 TAVRO.MSG\nUTIIMPRT got signal 15\nUTIIMPRT ended "
            "after its parent\n");
}

// The utilities start with the signals at their defaults that tavro ignores or catches
// for itself; what tavro's own caller had ignored (nohup's kSigHup) stays ignored.
TEST(TavroPosix, UtilitiesStartWithTheirOwnSignalHandling) {
  struct Case {
    Names wrapper;
    std::string ignored;
  };
  const Case cases[] = {
      {{}, "nothing"},
      {{"/usr/bin/env", "--ignore-signal=PIPE", "--ignore-signal=XFSZ"}, "nothing"},
      {{"/usr/bin/env", "--ignore-signal=HUP"}, "HUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignored);
    e2e::Scratch dir;
    installstandins(dir);
    dir.write("msg.txt", "x");
    e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt"},
                       {{"STANDIN_HI", "41"}, {"STANDIN_SIGNALS", "1"}}, c.wrapper);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("standin.log"), "UTIHIGH 3 TAVRO.HI\nUTIHIGH ignores " + c.ignored +
                                           "\nUTIIMPRT 3 TAVRO.MSG\nUTIIMPRT ignores " + c.ignored +
                                           "\n");
  }
}

// A utility that another user could have put in place or changed is not run; in a sticky
// directory others cannot replace a file they do not own, so there it runs.
TEST(TavroPosix, RefusesUtilitiesOthersCanChange) {
  namespace fs = std::filesystem;
  auto mode = [](fs::perms perms, const std::string& name = "") {
    return [=](const e2e::Scratch& d) {
      fs::permissions(name.empty() ? d.dir() : d.path(name), perms);
    };
  };
  checkearlyends({
      {"directory anyone can write",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       1,
       kBanner + "Conference ID: 3\n\n" + spawnerror(-1, "UTIHIGH"),
       "tavro: ./UTIHIGH: refused: the directory . can be written by other users\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt"},
       kEarlier,
       mode(fs::perms::all)},
      {"utility its group can write",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       1,
       kBanner + "Conference ID: 3\n\n" + spawnerror(-1, "UTIHIGH"),
       "tavro: ./UTIHIGH: refused: the file can be written by other users\n",
       {"TAVRO.MSG", kHigh, kImport, "msg.txt"},
       kEarlier,
       mode(fs::perms::owner_all | fs::perms::group_all, kHigh)},
      {"utility anyone can write",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       4,
       kPosting + spawnerror(-1, "UTIIMPRT"),
       kKept + "tavro: ./UTIIMPRT: refused: the file can be written by other users\n",
       {"TAVRO.MSG", "TAVRO1.MSG", kHigh, kImport, "msg.txt", "standin.log"},
       kWritten,
       mode(fs::perms::owner_all | fs::perms::others_all, kImport)},
      {"sticky directory anyone can write",
       {"/ID=3", "/FILE=msg.txt"},
       {{"STANDIN_HI", "41"}},
       0,
       kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n",
       kKept,
       {"TAVRO1.MSG", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"},
       "",
       mode(fs::perms::all | fs::perms::sticky_bit)},
  });
}

// A killed run leaves its temporary file. A later run with the same process id (each is
// process 1 of a namespace of its own here) takes another name, and removes what dead runs
// left, but nothing else.
TEST(TavroPosix, PassesByAndRemovesTheLeftoversOfDeadRuns) {
  if (!e2e::asroot()) GTEST_SKIP() << "a process namespace of its own needs root";
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "text\n");
  // A directory, which is never removed.
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("TAVRO.MSG.1.tmp")));
  const Names leftovers{"TAVRO.MSG.4242.tmp", "TAVRO.MSG.0123456789abcdef.tmp", "TAVRO.HI.77.tmp"};
  const Names others{"TAVRO.MSG.tmp", "TAVRO.MSG.keep", "TAVRO.MSGX.1.tmp", "TAVRO.HI.tmp"};
  for (const std::string& name : leftovers) dir.write(name, "half a file");
  for (const std::string& name : others) dir.write(name, "not ours");
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt"}, {{"STANDIN_HI", "41"}},
                     {"/usr/bin/unshare", "--pid", "--fork"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::samebytes(kPosting + "[UTIIMPRT 3 TAVRO.MSG]\n", r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(e2e::samebytes(kWritten, dir.read("imported.msg")));
  EXPECT_EQ(dir.list(),
            (Names{"TAVRO.HI.tmp", "TAVRO.MSG.1.tmp", "TAVRO.MSG.keep", "TAVRO.MSG.tmp",
                   "TAVRO.MSGX.1.tmp", kHigh, kImport, "imported.msg", "msg.txt", "standin.log"}));
}

// The import file's time stamp comes from the clock as the run reads it, to the
// nanosecond, not from the file system's own coarser clock: here it is faketime's 1994.
TEST(TavroPosix, StampsTheImportFileFromTheRunsClock) {
  e2e::Scratch dir;
  installstandins(dir);
  dir.write("msg.txt", "text\n");
  e2e::Run r = tavro(dir, {"/ID=3", "/FILE=msg.txt"},
                     {{"STANDIN_HI", "41"}, {"STANDIN_UTIIMPRT_EXIT", "7"}});
  ASSERT_EQ(r.status, 4);
  namespace fs = std::filesystem;
  namespace chrono = std::chrono;
  const fs::file_time_type written = fs::last_write_time(dir.path("TAVRO.MSG"));
  auto seconds = chrono::duration_cast<chrono::seconds>(
                     (written - fs::file_time_type::clock::now() + chrono::system_clock::now())
                         .time_since_epoch())
                     .count();
  constexpr long long kStart = 762512700;  // 09:05:00 on 1 March 1994, UTC
  EXPECT_GE(seconds, kStart);
  EXPECT_LT(seconds, kStart + 10);
  // The file clock's epoch lies a whole number of seconds from the system clock's.
  auto ns = chrono::duration_cast<chrono::nanoseconds>(written.time_since_epoch()).count();
  EXPECT_NE(ns % 1000000000, 0) << "no fraction of a second";
}
