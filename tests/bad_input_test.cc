// Hostile input to tavro: huge and binary arguments, message texts that are not files,
// TAVRO.HI of any bytes. Each run must end with its documented exit code and leave the
// directory as the rules say, never a half-written or stray file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/board.h"
#include "tests/support/scratch.h"

namespace {

// The stand-ins for the utilities log their arguments in standin.log; UTIHIGH writes
// hi.bytes as TAVRO.HI, and UTIIMPRT keeps a copy of the import file it was handed.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.install("standin", "UTIHIGH");
    dir.install("standin", "UTIIMPRT");
    dir.write("msg.txt", "Hello\n");
    dir.write("hi.bytes", "41\r\n");
  }

  e2e::Run tavro(const std::vector<std::string>& args) {
    // PATH leads nowhere else, so only the stand-ins can be found.
    return e2e::run(e2e::bindir() + "/tavro", args,
                    {dir.dir(), {{"PATH", dir.dir()}, {"STANDIN_HI_FILE", "hi.bytes"}}, {}, ""});
  }

  // Every regular file of the directory with its bytes; other kinds by name only, so
  // that a FIFO is never opened.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.list()) {
      struct stat st;
      lstat(dir.path(name).c_str(), &st);
      files[name] = S_ISREG(st.st_mode) ? dir.read(name) : "(not a file)";
    }
    return files;
  }

  // The import file's lines, split at CR LF; the text and terminator are the last one.
  std::vector<std::string> importlines() const {
    std::string bytes = dir.read("imported.msg");
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (int i = 0; i < 11; ++i) {
      std::size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    lines.push_back(bytes.substr(at));
    return lines;
  }

  e2e::Scratch dir;
};

// Linux takes at most 128 KiB in one argument, so a megabyte comes as eight of them.
TEST_F(BadInput, MegabyteOfArgumentsIsCutToTheLimits) {
  const std::size_t n = 128 * 1024 - 1;
  std::vector<std::string> args{
      "/ID=" + std::string(n - 4, '9'),     "/TO=" + std::string(n - 4, 'T'),
      "/FROM=" + std::string(n - 6, 'F'),   "/SUB=" + std::string(n - 5, 'S'),
      "/FILE=" + std::string(n - 6, 'p'),   "/ECHO=OFF" + std::string(n - 9, 'x'),
      "/PRIV" + std::string(n - 5, '\xff'), "/FILE=msg.txt"};
  e2e::Run r = tavro(args);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\nConference ID: 9223372036854775807\n\n"));
  EXPECT_NE(std::string::npos, r.out.find("To       : " + std::string(25, 'T') + "\n"));
  EXPECT_EQ("UTIHIGH 9223372036854775807 TAVRO.HI\nUTIIMPRT 9223372036854775807 TAVRO.MSG\n",
            dir.read("standin.log"));
  std::vector<std::string> lines = importlines();
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ(std::string(25, 'T'), lines[0]);
  EXPECT_EQ(std::string(25, 'F'), lines[1]);
  EXPECT_EQ(std::string(25, 'S'), lines[2]);
  EXPECT_EQ("42", lines[3]);
  EXPECT_EQ("PRIVATE", lines[7]);
  EXPECT_EQ("N", lines[9]);
  EXPECT_TRUE(e2e::samebytes("Hello\r\n\xff\r\n", lines[11]));
  EXPECT_EQ((std::vector<std::string>{"UTIHIGH", "UTIIMPRT", "hi.bytes", "imported.msg", "msg.txt",
                                      "standin.log"}),
            dir.list());
}

// Control characters, escape sequences and 8-bit bytes in the header texts are carried as
// they are, on the screen and into the import file.
TEST_F(BadInput, BinaryBytesInArgumentsPassUnchanged) {
  const std::string to = std::string("\x01\x1b[2J\x7f\xff", 7);
  const std::string sub = "a\x80\x9a\t";
  e2e::Run r = tavro({"/ID=1", "/FILE=msg.txt", "/TO=" + to, "/SUB=" + sub, "\xfe\xff"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("To       : " + to + "\n"));
  std::vector<std::string> lines = importlines();
  ASSERT_EQ(12u, lines.size());
  EXPECT_TRUE(e2e::samebytes(to, lines[0]));
  EXPECT_TRUE(e2e::samebytes(sub, lines[2]));
}

// A message text that is not a regular file is refused before anything is written, and an
// import file left by an earlier run stays as it was.
TEST_F(BadInput, MessageTextThatIsNotAFileIsRefused) {
  ASSERT_EQ(0, mkdir(dir.path("folder").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir.path("fifo").c_str(), 0644));
  dir.write("TAVRO.MSG", "from an earlier run");
  const struct {
    const char* path;
    const char* why;
  } kRows[] = {{"folder", "not a regular file"},         {"fifo", "not a regular file"},
               {"/dev/zero", "not a regular file"},      {"/dev/null", "not a regular file"},
               {"missing", "No such file or directory"}, {".", "not a regular file"}};
  for (const auto& [path, why] : kRows) {
    SCOPED_TRACE(path);
    std::map<std::string, std::string> before = snapshot();
    e2e::Run r = tavro({"/ID=0", std::string("/FILE=") + path});
    EXPECT_EQ(2, r.status) << r.err;
    std::string error = std::string("Error accessing ") + path + "!\a\a\a\n\n";
    ASSERT_GE(r.out.size(), error.size());
    EXPECT_EQ(error, r.out.substr(r.out.size() - error.size()));
    EXPECT_EQ(std::string("tavro: ") + path + ": " + why + "\n", r.err);
    std::map<std::string, std::string> after = snapshot();
    before["standin.log"] += "UTIHIGH 0 TAVRO.HI\n";
    EXPECT_EQ(before, after);
  }
}

// Whatever UTIHIGH leaves in TAVRO.HI, tavro reads at most its first line, saturates instead
// of overflowing, and posts with the number that follows.
TEST_F(BadInput, HighFileOfAnyBytes) {
  struct Row {
    std::string bytes;
    std::string number;
  };
  const std::vector<Row> rows{
      {std::string("\0\00041\r\n", 6), "1"},
      {"\xff\xfe\r\n41\r\n", "1"},
      {std::string(1 << 20, '9'), "9223372036854775807"},
      {"-9223372036854775808\r\n", "-9223372036854775807"},
      {"-99999999999999999999999999", "-9223372036854775807"},
      {std::string(200, ' ') + "7\r\n", "1"},
      {"\t +12\x1a"
       "34",
       "13"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(e2e::hexdump(row.bytes.substr(0, 32)));
    dir.write("hi.bytes", row.bytes);
    e2e::Run r = tavro({"/ID=0", "/FILE=msg.txt"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Number   : " + row.number + "\n"));
    std::vector<std::string> lines = importlines();
    ASSERT_EQ(12u, lines.size());
    EXPECT_EQ(row.number, lines[3]);
    EXPECT_FALSE(dir.exists("TAVRO.HI"));
  }
}

}  // namespace

namespace {

// One line on standard error, naming the program.
::testing::AssertionResult oneerror(const std::string& program, const e2e::Run& r) {
  if (r.err.compare(0, program.size() + 2, program + ": ") == 0 && r.err.back() == '\n' &&
      r.err.find('\n') == r.err.size() - 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error: " << r.err;
}

class BadBase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* subject : {"first", "second"}) {
      work.write("TAVRO.MSG", board::importfile(subject, std::string(subject) + "\r\n"));
      ASSERT_EQ(0, utility("utiimprt", {"0", "TAVRO.MSG"}).status);
    }
    work.write("TAVRO.MSG", board::importfile("third", "third\r\n"));
  }

  e2e::Run utility(const std::string& program, const std::vector<std::string>& args) {
    return e2e::run(e2e::bindir() + "/" + program, args, b.options(work.dir()));
  }

  // Overwrites `bytes` at `offset` of the base's file `ext`, or cuts it there when `bytes`
  // is empty.
  void damage(const std::string& ext, std::size_t offset, const std::string& bytes) {
    std::string file = b.files()[ext];
    file = bytes.empty() ? file.substr(0, offset) : file.replace(offset, bytes.size(), bytes);
    std::FILE* f = std::fopen((b.base() + ext).c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }

  // Where the last message's header starts in .jhr, from the last index record.
  std::size_t lastheader() {
    std::string jdx = b.files()[".jdx"];
    std::size_t at = 0;
    for (int i = 7; i >= 4; --i) at = at << 8 | static_cast<unsigned char>(jdx[jdx.size() - 8 + i]);
    return at;
  }

  board::Board b;
  e2e::Scratch work;
};

// An import file that is not one is refused before the base is touched.
TEST_F(BadBase, ImportFileOfAnyBytesIsRefused) {
  std::string noise;
  for (unsigned x = 1; noise.size() < 4096; x = x * 1103515245 + 12345)
    noise += static_cast<char>(x >> 16);
  const std::string good = board::importfile("third", "third\r\n");
  const std::vector<std::pair<std::string, std::string>> rows{
      {"empty", ""},
      {"noise", noise},
      {"no terminator", good.substr(0, good.size() - 3)},
      {"a megabyte of line 1", std::string(1 << 20, 'A') + good},
      {"line 8", std::string(good).replace(good.find("PUBLIC"), 6, "SECRET")},
  };
  std::map<std::string, std::string> before = b.files();
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    work.write("TAVRO.MSG", bytes);
    e2e::Run r = utility("utiimprt", {"0", "TAVRO.MSG"});
    EXPECT_EQ(3, r.status);
    EXPECT_TRUE(oneerror("utiimprt", r));
    EXPECT_EQ(before, b.files());
  }
  std::remove(work.path("TAVRO.MSG").c_str());
  ASSERT_EQ(0, mkdir(work.path("TAVRO.MSG").c_str(), 0755));
  EXPECT_EQ(3, utility("utiimprt", {"0", "TAVRO.MSG"}).status);
  rmdir(work.path("TAVRO.MSG").c_str());
  ASSERT_EQ(0, mkfifo(work.path("TAVRO.MSG").c_str(), 0644));
  EXPECT_EQ(3, utility("utiimprt", {"0", "TAVRO.MSG"}).status);
  EXPECT_EQ(before, b.files());
}

// A damaged base is refused with one line and left byte for byte as it was. utihigh reads
// only the fixed header and the index size, so a damaged message does not stop it.
TEST_F(BadBase, DamagedBaseIsRefusedAndLeftAlone) {
  struct Row {
    std::string name, ext;
    std::size_t offset;  // from the start of the file, or past the last header with `last`
    bool last;
    std::string bytes;  // written there; empty: the file is cut there
    int highstatus;
  };
  const std::vector<Row> rows{
      {".jhr shorter than its fixed header", ".jhr", 1000, false, "", 4},
      {"fixed header signature", ".jhr", 0, false, "JAX", 4},
      {".jdx not a multiple of 8", ".jdx", 12, false, "", 4},
      {"index past the end of .jhr", ".jdx", 12, false, "\xff\xff\xff\x7f", 0},
      {"message header signature", ".jhr", 0, true, "XAM", 0},
      {"huge SubfieldLen", ".jhr", 8, true, "\xf0\xff\xff\xff", 0},
      {"text past the end of .jdt", ".jhr", 64, true, "\x00\x00\x01\x00", 0},
      {"text cut off", ".jdt", 3, false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> good = b.files();
    damage(row.ext, row.offset + (row.last ? lastheader() : 0), row.bytes);
    std::map<std::string, std::string> before = b.files();

    e2e::Run high = utility("utihigh", {"0", "TAVRO.HI"});
    EXPECT_EQ(row.highstatus, high.status) << high.err;
    if (row.highstatus != 0) {
      EXPECT_TRUE(oneerror("utihigh", high));
    }
    e2e::Run import = utility("utiimprt", {"0", "TAVRO.MSG"});
    EXPECT_EQ(4, import.status);
    EXPECT_TRUE(oneerror("utiimprt", import));
    e2e::Run list = utility("utilist", {"0"});
    EXPECT_EQ(4, list.status);
    EXPECT_TRUE(oneerror("utilist", list));
    EXPECT_EQ(before, b.files());
    EXPECT_EQ("", e2e::slurp(b.base() + ".jnl"));
    for (const auto& [ext, bytes] : good) damage(ext, 0, bytes);
  }
}

// The sysop's whole-base check finds damage before the last message, which utihigh and
// utiimprt do not look for, names the message and its fault, and leaves the base alone.
TEST_F(BadBase, CheckNamesEveryDamagedMessage) {
  const std::string jhr = b.base() + ".jhr", jdt = b.base() + ".jdt";
  e2e::Run clean = utility("utilist", {"-c", "0"});
  EXPECT_EQ(0, clean.status) << clean.err;
  EXPECT_EQ(b.base() + ": 2 messages, no damage found\n", clean.out);

  // The first message's header is the first thing after the fixed header.
  struct Row {
    std::string name, ext;
    std::size_t offset;
    std::string bytes;
    std::string fault;
  };
  const std::vector<Row> rows{
      {"header signature", ".jhr", 1024, "XAM",
       "message 1: " + jhr + ": header at offset 1024: message header with a wrong signature"},
      {"SubfieldLen", ".jhr", 1024 + 8, "\xf0\xff\xff\xff",
       "message 1: " + jhr + ": header at offset 1024: SubfieldLen runs past the end of the file"},
      {"SubfieldLen short of its subfields", ".jhr", 1024 + 8, std::string("\x05\0", 2),
       "message 1: " + jhr + ": header at offset 1024: subfield header runs past SubfieldLen"},
      {"text offset", ".jhr", 1024 + 60, std::string("\0\0\1\0", 4),
       "message 1: " + jdt +
           ": the text of the header at offset 1024 runs past the end of the file"},
      {"MessageNumber", ".jhr", 1024 + 48, "\x07", "message 1: its header says it is message 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> good = b.files();
    damage(row.ext, row.offset, row.bytes);
    std::map<std::string, std::string> before = b.files();
    e2e::Run r = utility("utilist", {"-c", "0"});
    EXPECT_EQ(4, r.status) << r.err;
    EXPECT_EQ(row.fault + "\n" + b.base() + ": 2 messages, 1 fault found\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, b.files());
    for (const auto& [ext, bytes] : good) damage(ext, 0, bytes);
  }

  // A counter out of step is named with its cure; once every message is read, a damaged one
  // leaves the counter unjudged.
  std::map<std::string, std::string> good = b.files();
  damage(".jhr", 12, "\x05");
  e2e::Run drift = utility("utilist", {"-c", "0"});
  EXPECT_EQ(4, drift.status) << drift.err;
  EXPECT_EQ("fixed header: ActiveMsgs is 5, while the base holds 2\n" + b.base() +
                ": 2 messages, 1 fault found; `utilist --repair 0` puts the counters right\n",
            drift.out);
  for (const auto& [ext, bytes] : good) damage(ext, 0, bytes);

  // Faults in two messages are both named.
  damage(".jhr", 1024, "XAM");
  damage(".jhr", lastheader(), "XAM");
  e2e::Run r = utility("utilist", {"-c", "0"});
  EXPECT_EQ(4, r.status) << r.err;
  EXPECT_EQ(
      "message 1: " + jhr + ": header at offset 1024: message header with a wrong signature\n" +
          "message 2: " + jhr + ": header at offset " + std::to_string(lastheader()) +
          ": message header with a wrong signature\n" + b.base() + ": 2 messages, 2 faults found\n",
      r.out);
}

// utilist --repair sets ActiveMsgs from a count of the messages, as our independent reader
// counts them, and leaves a base it cannot count as it is, with status 4.
TEST_F(BadBase, RepairSetsTheCounterAReaderCounts) {
  damage(".jhr", 12, "\x07");
  ASSERT_NE(std::vector<std::string>{}, b.faults());
  e2e::Run r = utility("utilist", {"--repair", "0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(b.base() + ": fixed header: ActiveMsgs 7 -> 2\n", r.out);
  EXPECT_EQ(std::vector<std::string>{}, b.faults());

  damage(".jhr", 12, "\x07");
  damage(".jhr", 1024, "XAM");
  std::map<std::string, std::string> before = b.files();
  e2e::Run damaged = utility("utilist", {"--repair", "0"});
  EXPECT_EQ(4, damaged.status);
  EXPECT_EQ("", damaged.out);
  EXPECT_EQ("utilist: " + b.base() + ": message 1: " + b.base() +
                ".jhr: header at offset 1024: message header with a wrong signature\n",
            damaged.err);
  EXPECT_EQ(before, b.files());
}

}  // namespace
