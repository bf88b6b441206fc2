// tavro with the build's own utilities, both ways it can run them: in its own process, as it
// does when the utility it finds is its own executable under another name, and as programs
// of their own (TAVRO_SPAWN=always). Each case must end alike both ways: the same exit code,
// the same console text, and the same bytes in every file left in the directory, the bases
// included. The clock stands still at 09:05 on 1 March 1994, so that two runs write alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/file.h"
#include "tests/support/scratch.h"
#include "tests/support/tavro_screens.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

enum class Way { kHere, kSpawned };
const Way kWays[] = {Way::kHere, Way::kSpawned};

const char* wayname(Way way) {
  return way == Way::kHere ? "in its own process" : "spawned";
}

const std::string kConfig =
    "conference 1 local local\n"
    "conference 4 echo BENCH echo\n"
    "address 2:250/1\n"
    "origin The test board\n"
    "echomail echomail.jam\n"
    "msgidserial msgid.serial\n"
    "lockwait 0.2\n";

// The clock of every run, standing still.
const char kStill[] = "1994-03-01 09:05:00";

// How a case's run differs from the others.
struct Extra {
  std::map<std::string, std::string> env = {};  // set over the ones every run gets
  Names unset = {};                             // taken out of them
  Names wrapper = {};                           // a program and its arguments that start the run
  bool apart = false;                           // standard error kept apart from standard output
};

// Runs the build's tavro in `dir` with `args`; the utilities it finds are the build's own
// names for it (links on this host), on PATH. `way` picks how it runs them. Standard error
// goes where standard output goes, so that `out` shows the order of the two, unless `extra`
// keeps them apart.
e2e::Run tavro(const e2e::Scratch& dir, Way way, const Names& args, const Extra& extra = {}) {
  // A wrapper that starts the run as another user: that user may not enter a build tree that
  // only its owner may, so it runs a copy of the suite, with the utilities' names beside it,
  // from a directory of its own.
  std::string program = e2e::program("tavro");
  std::string bin = e2e::bindir();
  std::optional<e2e::Scratch> copy;
  if (!extra.wrapper.empty()) {
    copy.emplace();
    copy->install("tavro", "tavro");
    for (const char* utility : {"utihigh", "utiimprt"})
      std::filesystem::create_symlink("tavro", copy->path(utility));
    program = copy->path("tavro");
    bin = copy->dir();
  }
  // The wrapper goes between whatever sets the clock and the program, as in the other
  // end-to-end tests.
  Names command{"-c", extra.apart ? "exec \"$@\"" : "exec \"$@\" 2>&1",
                "sh", "/usr/bin/faketime",
                "-f", kStill};
  command.insert(command.end(), extra.wrapper.begin(), extra.wrapper.end());
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  e2e::Options options;
  options.cwd = dir.dir();
  options.env = {{"PATH", bin},
                 {"TZ", "UTC"},
                 // Lock waits count on the host's own steady clock.
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 {"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")},
                 {"XDG_DATA_HOME", dir.path("data")},
                 {"XDG_CONFIG_HOME", dir.path("config")}};
  for (const auto& [name, value] : extra.env) options.env[name] = value;
  for (const std::string& name : extra.unset) options.env.erase(name);
  options.unset = extra.unset;
  if (way == Way::kSpawned)
    options.env["TAVRO_SPAWN"] = "always";
  else
    options.unset.push_back("TAVRO_SPAWN");
  return e2e::run("/bin/sh", command, options);
}

// `text` with the directory's path in it written as "DIR".
std::string blotdir(std::string text, const e2e::Scratch& dir) {
  for (std::size_t at; (at = text.find(dir.dir())) != std::string::npos;)
    text.replace(at, dir.dir().size(), "DIR");
  return text;
}

// The part of an import file's identity, kept with each message in a JAM header file, that
// names the file on the host: each way's run writes a TAVRO.MSG of its own, so it differs,
// while its size and digest, and every other byte, do not. It is blotted out.
void blotfileids(std::string* jhr) {
  const std::string loid("\x76\x74\x00\x00", 4);
  for (std::size_t at = 0; (at = jhr->find(loid, at)) != std::string::npos; at += loid.size()) {
    const std::size_t data = at + loid.size() + 4;
    const std::size_t blank = jhr->find(' ', data);
    if (blank != std::string::npos) jhr->replace(data, blank - data, blank - data, '#');
  }
}

// Every file in `dir` with its bytes, the directory's own path in them written as "DIR".
std::map<std::string, std::string> contents(const e2e::Scratch& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.list()) {
    std::string bytes = blotdir(dir.read(name), dir);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jhr") == 0) blotfileids(&bytes);
    // The record of postings names each import file and the time: of each line, the kind and
    // the message number are alike both ways.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tid") == 0) {
      std::string kept;
      for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128)
        kept += bytes.substr(at, 1) + " " + bytes.substr(at + 36, 8) + "\n";
      bytes = kept;
    }
    files[name] = bytes;
  }
  return files;
}

// Something a case sets up that must last while tavro runs, such as a lock held.
using Keep = std::shared_ptr<void>;

// The base of conference 1 as utihigh creates it, its first byte locked by this process.
// The configuration's lock wait is the one utihigh and the run after it use.
Keep lockedbase(const e2e::Scratch& dir) {
  e2e::Options options;
  options.cwd = dir.dir();
  options.env = {{"TAVRO_MSGBASE_CONFIG", dir.path("msgbase.conf")}};
  EXPECT_EQ(e2e::run("/usr/bin/faketime", {"-f", kStill, e2e::program("utihigh"), "1", "SETUP.HI"},
                     options)
                .status,
            0);
  std::remove(dir.path("SETUP.HI").c_str());
  auto base = std::make_shared<platform::File>();
  EXPECT_TRUE(base->open(dir.path("local.jhr"), platform::File::Mode::kReadWrite).ok());
  EXPECT_TRUE(base->lockfirstbyte(0).ok());
  return base;
}

// The processes that run the build's tavro executable, under any of its names, in `dir`:
// each with its parent.
std::map<int, int> runningsuite(const e2e::Scratch& dir) {
  std::error_code ec;
  const fs::path exe = fs::canonical(e2e::program("tavro"), ec);
  const fs::path cwd = fs::canonical(dir.dir(), ec);
  std::map<int, int> found;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(e.path() / "exe", ec) != exe || ec) continue;
    if (fs::read_symlink(e.path() / "cwd", ec) != cwd || ec) continue;
    int parent = 0;
    if (std::FILE* f = std::fopen((e.path() / "stat").c_str(), "r")) {
      if (std::fscanf(f, "%*d (%*[^)]) %*c %d", &parent) != 1) parent = 0;
      std::fclose(f);
    }
    found[std::stoi(pid)] = parent;
  }
  return found;
}

// The process among `pids` that has `file` open, or 0.
int holder(const std::map<int, int>& pids, const std::string& file) {
  std::error_code ec;
  for (const auto& entry : pids) {
    for (const fs::directory_entry& fd :
         fs::directory_iterator("/proc/" + std::to_string(entry.first) + "/fd", ec)) {
      if (fs::read_symlink(fd.path(), ec) == fs::path(file)) return entry.first;
    }
  }
  return 0;
}

// What a case sets up before tavro runs.
using Prepare = std::function<Keep(const e2e::Scratch&)>;

// Runs tavro with `args` both ways, each in a fresh directory that holds the configuration
// and a message text, and whatever `setup` adds; "DIR/" at the start of a variable of
// `extra` stands for that directory. `check` looks at each run. Both ways must leave the same
// bytes in every file.
void bothways(const Names& args, const Prepare& setup, const Extra& extra,
              const std::function<void(const e2e::Scratch&, const e2e::Run&)>& check) {
  std::map<Way, std::map<std::string, std::string>> files;
  for (Way way : kWays) {
    SCOPED_TRACE(wayname(way));
    e2e::Scratch dir;
    dir.write("msgbase.conf", kConfig);
    dir.write("msg.txt", "Hello\nsysop\n");
    Keep kept = setup ? setup(dir) : nullptr;
    Extra here = extra;
    for (auto& [name, value] : here.env)
      if (value.compare(0, 4, "DIR/") == 0) value = dir.path(value.substr(4));
    e2e::Run r = tavro(dir, way, args, here);
    kept.reset();
    check(dir, r);
    files[way] = contents(dir);
  }
  for (const auto& [name, bytes] : files[Way::kSpawned]) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e2e::samebytes(bytes, files[Way::kHere][name]));
  }
  EXPECT_EQ(files[Way::kSpawned].size(), files[Way::kHere].size());
}

struct Case {
  const char* name;
  Names args;
  int status;
  std::string out;  // standard output and error together, the directory's path as "DIR"
  Names left;       // every name in the directory afterwards
  Prepare setup = nullptr;
};

TEST(BothWaysPosix, PostingsEndAlike) {
  const std::string id1 = kBanner + "Conference ID: 1\n\n";
  const std::string id4 = kBanner + "Conference ID: 4\n\n";
  // The note that recovery reads stays, emptied, for the next posting to write over.
  const Names local{"local.jdt", "local.jdx", "local.jhr", "local.jlr",
                    "local.jnl", "local.tid", "msg.txt",   "msgbase.conf"};
  // An echo message also waits in the list beside echomail.jam until a tosser marks it sent.
  const Names echo{"echo.jdt",
                   "echo.jdx",
                   "echo.jhr",
                   "echo.jlr",
                   "echo.jnl",
                   "echo.tid",
                   "echomail.jam",
                   "echomail.jam.unsent",
                   "msg.txt",
                   "msgbase.conf",
                   "msgid.serial"};
  const Case cases[] = {
      {"a local conference", {"/ID=1", "/FILE=msg.txt"}, 0, id1 + summary("1"), local},
      {"an echo area", {"/ID=4", "/FILE=msg.txt"}, 0, id4 + summary("1"), echo},
      {"a private message in an echo area, which utiimprt tells of",
       {"/ID=4", "/FILE=msg.txt", "/PRIV"},
       0,
       id4 + summary("1", "Automessage", "Private") +
           "utiimprt: message 1 is private: it stays on this board, stored as sent\n",
       {"echo.jdt", "echo.jdx", "echo.jhr", "echo.jlr", "echo.jnl", "echo.tid", "msg.txt",
        "msgbase.conf", "msgid.serial"}},
      {"a conference that is not configured",
       {"/ID=9", "/FILE=msg.txt"},
       1,
       kBanner + "Conference ID: 9\n\nutihigh: conference 9: not configured in DIR/msgbase.conf\n" +
           spawnerror(2, "UTIHIGH"),
       {"msg.txt", "msgbase.conf"}},
      {"a message text that is missing",
       {"/ID=1", "/FILE=gone.txt"},
       2,
       id1 + summary("1") + "Error accessing gone.txt!\a\a\a\n\n" +
           "tavro: gone.txt: No such file or directory\n",
       {"local.jdt", "local.jdx", "local.jhr", "local.jlr", "msg.txt", "msgbase.conf"}},
      {"a base that another program holds",
       {"/ID=1", "/FILE=msg.txt"},
       4,
       id1 + summary("1") + "utiimprt: DIR/local.jhr: locked by another process\n" +
           spawnerror(5, "UTIIMPRT"),
       {"TAVRO.MSG", "local.jdt", "local.jdx", "local.jhr", "local.jlr", "msg.txt", "msgbase.conf"},
       lockedbase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bothways(c.args, c.setup, {}, [&](const e2e::Scratch& dir, const e2e::Run& r) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(e2e::samebytes(c.out, blotdir(r.out, dir)));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.list(), c.left);
    });
  }
}

// The bits of a file or directory's mode, as chmod spells them.
fs::perms mode(unsigned bits) {
  return static_cast<fs::perms>(bits);
}

// Sets the mode of `path` in `dir` now, and puts 0755 back when the case is over, so that
// the directory can be read and removed.
Keep withmode(const e2e::Scratch& dir, const std::string& path, unsigned bits) {
  const std::string full = path.empty() ? dir.dir() : dir.path(path);
  fs::permissions(full, mode(bits));
  return Keep(nullptr, [full](void*) { fs::permissions(full, mode(0755)); });
}

// Every way a run can fail says why in one line on standard error, beside the screens of
// standard output, which stay as they are. The line comes from whoever knows the cause:
// tavro, or the utility that failed, in tavro's process or in its own. Cases that need the
// host's permissions to bind run as another user when the tests run as root.
TEST(BothWaysPosix, EachFailureSaysWhyOnStandardError) {
  const std::string id1 = kBanner + "Conference ID: 1\n\n";
  const std::string id9 = kBanner + "Conference ID: 9\n\n";
  struct Failing {
    const char* name;
    Names args;
    int status;
    std::string out, err;  // the directory's path as "DIR"
    Extra extra = {};
    Prepare setup = nullptr;
    bool otheruser = false;  // the host's permissions bind only a user other than root
  };
  // A directory of programs with only UTIHIGH in it: the build's executable under that name.
  auto onlyutihigh = [](const e2e::Scratch& dir) {
    fs::create_directory(dir.path("bin"));
    fs::create_symlink(e2e::program("tavro"), dir.path("bin/utihigh"));
    return Keep();
  };
  const Failing cases[] = {
      {"no UTIHIGH where cron looks",
       {"/ID=1", "/FILE=msg.txt"},
       1,
       id1 + spawnerror(-1, "UTIHIGH"),
       notfound("UTIHIGH", "DIR/bin"),
       {.env = {{"PATH", "DIR/bin"}}}},
      {"no UTIIMPRT where cron looks",
       {"/ID=1", "/FILE=msg.txt"},
       4,
       id1 + summary("1") + spawnerror(-1, "UTIIMPRT"),
       notfound("UTIIMPRT", "DIR/bin"),
       {.env = {{"PATH", "DIR/bin"}}},
       onlyutihigh},
      {"a conference that the configuration read does not have",
       {"/ID=9", "/FILE=msg.txt"},
       1,
       id9 + spawnerror(2, "UTIHIGH"),
       "utihigh: conference 9: not configured in DIR/msgbase.conf\n"},
      {"a conference, and no configuration found",
       {"/ID=9", "/FILE=msg.txt"},
       1,
       id9 + spawnerror(2, "UTIHIGH"),
       "utihigh: conference 9: not configured: no configuration file (TAVRO_MSGBASE_CONFIG is "
       "not set, and DIR/config/tavro/msgbase.conf does not exist)\n",
       {.unset = {"TAVRO_MSGBASE_CONFIG"}}},
      {"a /FILE that is missing",
       {"/ID=1", "/FILE=gone.txt"},
       2,
       id1 + summary("1") + "Error accessing gone.txt!\a\a\a\n\n",
       "tavro: gone.txt: No such file or directory\n"},
      {"a /FILE that is a directory",
       {"/ID=1", "/FILE=textdir"},
       2,
       id1 + summary("1") + "Error accessing textdir!\a\a\a\n\n",
       "tavro: textdir: not a regular file\n",
       {},
       [](const e2e::Scratch& dir) {
         fs::create_directory(dir.path("textdir"));
         return Keep();
       }},
      {"a /FILE that cannot be read",
       {"/ID=1", "/FILE=secret.txt"},
       2,
       id1 + summary("1") + "Error accessing secret.txt!\a\a\a\n\n",
       "tavro: secret.txt: Permission denied\n",
       {},
       [](const e2e::Scratch& dir) {
         dir.write("secret.txt", "for the sysop's eyes\n");
         auto file = withmode(dir, "secret.txt", 0200);
         auto here = withmode(dir, "", 0777);
         return Keep(nullptr, [file, here](void*) {});
       },
       true},
      {"no /FILE",
       {"/ID=1", "/SUB=News"},
       2,
       id1 + summary("1", "News") + kNoFileNotice + "Error accessing !\a\a\a\n\n",
       "tavro: no message text: /FILE was not given\n"},
      {"no /ID",
       {"/FILE=msg.txt", "/SUB=News"},
       1,
       kBanner + spawnerror(1, "UTIHIGH"),
       "utihigh: CONF is empty: no conference number was given\n"},
      {"a directory that cannot be written",
       {"/ID=1", "/FILE=msg.txt"},
       1,
       id1 + spawnerror(3, "UTIHIGH"),
       "utihigh: DIR: cannot create TAVRO.HI in this directory: Permission denied\n",
       {},
       [](const e2e::Scratch& dir) {
         // The base is there already: only TAVRO.HI is still to be made.
         Keep base = lockedbase(dir);
         return withmode(dir, "", 0555);
       },
       true},
      {"a base that can be read and not written",
       {"/ID=1", "/FILE=msg.txt"},
       4,
       id1 + summary("1") + spawnerror(4, "UTIIMPRT"),
       "utiimprt: DIR/local.jhr: Permission denied\n",
       {},
       [](const e2e::Scratch& dir) {
         // Made by this user, readable by all; the run is another user's.
         lockedbase(dir);
         return withmode(dir, "", 0777);
       },
       true},
      {"a comment after a setting",
       {"/ID=1", "/FILE=msg.txt"},
       1,
       id1 + spawnerror(2, "UTIHIGH"),
       "utihigh: DIR/msgbase.conf: line 8: expected seconds ('#' starts a comment only at the "
       "start of a line)\n",
       {},
       [](const e2e::Scratch& dir) {
         dir.write("msgbase.conf", kConfig + "lockwait 10 # ten seconds\n");
         return Keep();
       }},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    Extra extra = c.extra;
    extra.apart = true;
    if (c.otheruser && e2e::asroot())
      extra.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    bothways(c.args, c.setup, extra, [&](const e2e::Scratch& dir, const e2e::Run& r) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(e2e::samebytes(c.out, blotdir(r.out, dir)));
      EXPECT_EQ(blotdir(r.err, dir), c.err);
    });
  }
}

// SIGTERM to tavro while UTIIMPRT waits for a base that another program holds. Spawned, the
// utility is told too and ends at once; in tavro's own process its work goes quiet, gives up
// the wait and counts as ended by the signal. Either way the run ends while the base is
// still held, with 128 + 15, the same text, TAVRO.MSG kept and the base untouched.
TEST(BothWaysPosix, AStopDuringTheImportEndsAlike) {
  constexpr int kSigTerm = 15;
  std::map<Way, std::map<std::string, std::string>> files;
  for (Way way : kWays) {
    SCOPED_TRACE(wayname(way));
    e2e::Scratch dir;
    std::string config = kConfig;
    config.replace(config.find("lockwait 0.2"), 12, "lockwait 600");
    dir.write("msgbase.conf", config);
    dir.write("msg.txt", "Hello\nsysop\n");
    Keep base = lockedbase(dir);
    e2e::Run r;
    std::thread run([&] { r = tavro(dir, way, {"/ID=1", "/FILE=msg.txt"}); });
    int tavro = 0, importer = 0;
    ASSERT_TRUE(e2e::within(10000, [&] {
      std::map<int, int> pids = runningsuite(dir);
      for (const auto& [pid, parent] : pids) {
        if (pids.count(parent) == 0) tavro = pid;
      }
      importer = dir.exists("TAVRO.MSG") ? holder(pids, dir.path("local.jhr")) : 0;
      return tavro != 0 && importer != 0;
    })) << "UTIIMPRT never waited for the base";
    EXPECT_EQ(importer == tavro, way == Way::kHere)
        << "UTIIMPRT ran in process " << importer << ", tavro in " << tavro;
    ASSERT_TRUE(e2e::sendsignal(tavro, kSigTerm));
    bool ended = e2e::within(10000, [&] { return runningsuite(dir).empty(); });
    base.reset();
    run.join();
    EXPECT_TRUE(ended) << "tavro went on waiting for the base";
    EXPECT_EQ(r.status, 128 + kSigTerm);
    EXPECT_TRUE(e2e::samebytes(kBanner + "Conference ID: 1\n\n" + summary("1") +
                                   spawnerror(143, "UTIIMPRT") + "tavro: stopped by signal 15\n",
                               r.out));
    EXPECT_EQ(dir.list(), (Names{"TAVRO.MSG", "local.jdt", "local.jdx", "local.jhr", "local.jlr",
                                 "msg.txt", "msgbase.conf"}));
    EXPECT_EQ(dir.read("local.jdx"), "") << "a message was posted";
    files[way] = contents(dir);
  }
  for (const auto& [name, bytes] : files[Way::kSpawned]) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e2e::samebytes(bytes, files[Way::kHere][name]));
  }
}

}  // namespace
