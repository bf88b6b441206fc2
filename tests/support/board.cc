/*
 * Gives the tests a private home directory with a message base in it, runs the import programs
 * against it and reads back what they stored. The constructor writes the configuration, options()
 * points a program's environment at that home, and import() or a run of the test's own then posts.
 * Afterwards the base can be read through the message base library or, for JAM, through a jamnntpd
 * server, and checked for faults by format. Both readers fill Stored records, which tests can
 * compare with what message() predicts, so names and origin line must agree between prediction,
 * import file and configuration.
 */
#include "tests/support/board.h"

#include <cstdlib>

#include "msgbase/conference_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/msgdir/msg_codec.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tests/jamreader/jam_check.h"
#include "tests/jamreader/nntp.h"
#include "tests/jamreader/server.h"
#include "tests/support/import_file_bytes.h"
#include "tests/support/jam_subfield.h"
#include "tests/support/smb_tools.h"
#include "tests/support/squish_check.h"

namespace board {

namespace {

using e2e::subfield;

// jamnntpd ends every line of a text with CR LF; the base holds CR alone.
std::string storedform(const std::string& body) {
  std::string text;
  // A line feed goes only when a carriage return stands right before it: "a\r\nb" becomes "a\rb",
  // while a lone line feed stays and shows up as a difference.
  for (std::size_t i = 0; i < body.size(); ++i)
    if (!(body[i] == '\n' && i > 0 && body[i - 1] == '\r')) text += body[i];
  return text;
}

}  // namespace

std::string show(const std::vector<Stored>& messages) {
  std::string s;
  for (const Stored& m : messages)
    s += std::to_string(m.number) + " [" + m.from + "|" + m.to + "|" + m.subject + "] " +
         e2e::hexdump(m.text.substr(0, 32));
  return s;
}

Board::Board(Area area, const msgbase::Format* format) : area_(area), format_(format) {
  const bool jam = format == msgbase::defaultformat();
  // A JAM base outside an echo area gets no configuration file at all, so the programs run on
  // their defaults.
  if (area != Area::kEcho && jam) return;
  EXPECT_TRUE(platform::makedirectories(home_.path("config/tavro")).ok());
  const std::string data = home_.path("data/tavro");
  // A format that is a directory needs the base's own directory made first; the others need just
  // the directory their files go in.
  EXPECT_TRUE(platform::makedirectories(format->directory ? base() : data).ok());
  const std::string word = jam ? "" : std::string(" ") + format->name;
  if (area != Area::kEcho) {
    home_.write("config/tavro/msgbase.conf", "conference 0 local" + word + " " + base() + "\n");
    return;
  }
  const std::string toss = format->announcement == msgbase::Announcement::kTossLog
                               ? "echotoss " + data + "/toss.log\n"
                               : "";
  // The address and origin here are spelled out again in stored(), so change them together.
  // Conference 1 names no format, and its base has a path of its own beside the first.
  home_.write("config/tavro/msgbase.conf",
              "address 2:250/1\norigin Board Of Tests\nechomail " + data + "/echomail.jam\n" +
                  toss + "msgidserial " + data + "/serial\nconference 0 echo TEST.AREA" + word +
                  " " + base() + "\nconference 1 echo OTHER.AREA " + base() + "-1\n");
}

// Empty when the base cannot be opened; files() and faults() then find no file equal to it and
// leave nothing out.
std::string Board::record() const {
  std::unique_ptr<msgbase::ConferenceBase> b = format_->make();
  return b->open(base(), msgbase::Access::kRead).ok() ? b->recordpath() : std::string();
}

std::uint32_t Board::first() const {
  return format_->name == std::string("msg") ? 2 : 1;
}

// A file that was never made reads as an empty one, so a test can compare with "" either way.
std::string Board::echomail() const {
  const std::string name = "data/tavro/echomail.jam";
  return home_.exists(name) ? home_.read(name) : std::string();
}

std::string Board::tosslog() const {
  const std::string name = "data/tavro/toss.log";
  return home_.exists(name) ? home_.read(name) : std::string();
}

std::string Board::stored(const std::string& text) const {
  // SMB keeps the tearline and origin line out of the text; Synchronet adds its own on export.
  if (area_ != Area::kEcho || format_->name == std::string("smb")) return text;
  // The text must end in a carriage return, or the tearline would run on from its last line.
  return text + "--- utiimprt " MSGBASE_VERSION "\r * Origin: Board Of Tests (2:250/1)\r";
}

e2e::Options Board::options(const std::string& cwd) const {
  e2e::Options o;
  o.cwd = cwd;
  // The configuration the constructor wrote is found as tavro/msgbase.conf under XDG_CONFIG_HOME.
  o.env = {{"PATH", e2e::bindir()},
           {"HOME", home_.dir()},
           {"XDG_CONFIG_HOME", home_.path("config")},
           {"XDG_DATA_HOME", home_.path("data")}};
  o.unset = {"TAVRO_MSGBASE_CONFIG"};
  return o;
}

std::map<std::string, std::string> Board::files() const {
  std::map<std::string, std::string> files;
  if (format_ != msgbase::defaultformat()) {
    // Every file of the base, of its directory or each named by the base and an extension, but
    // the record of postings beside it.
    std::vector<std::string> names;
    const std::string dir = format_->directory ? base() : home_.path("data/tavro");
    const std::string kept = record();
    EXPECT_TRUE(platform::listdirectory(dir, &names).ok());
    for (const std::string& name : names) {
      // Cutting "main" off makes "main.shd" the key ".shd", in the form the JAM keys below have.
      // This comes before the test of the prefix, and substr throws past the end, so each name in
      // the directory needs at least four characters.
      const std::string key = format_->directory ? name : name.substr(4);
      if (dir + "/" + name == kept) continue;
      // The dot matters: "main-1.jhr", from conference 1, is not part of this base.
      if (format_->directory || name.compare(0, 5, "main.") == 0)
        files[key] = home_.read((format_->directory ? "data/tavro/main/" : "data/tavro/") + name);
    }
    return files;
  }
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    const std::string name = std::string("data/tavro/main") + ext;
    // A missing file gets no entry, which keeps it distinct from an empty one.
    if (home_.exists(name)) files[ext] = home_.read(name);
  }
  return files;
}

::testing::AssertionResult Board::readlibrary(std::vector<Stored>* messages) const {
  messages->clear();
  if (format_ != msgbase::defaultformat()) {
    std::unique_ptr<msgbase::ConferenceBase> b = format_->make();
    platform::Status s = b->open(base(), msgbase::Access::kRead);
    if (s.ok())
      s = b->numbers([&](std::uint32_t n) {
        msgbase::Shown m;
        platform::Status read = b->read(n, msgbase::Detail::kWhole, &m);
        if (read.ok() && m.deleted)
          read = platform::Status::failure("message " + std::to_string(n) + " is deleted");
        // Added even when the read failed, so the list is complete only if the whole call
        // succeeds.
        messages->push_back({n, m.from, m.to, m.subject, m.text});
        return read;
      });
    if (!s.ok()) return ::testing::AssertionFailure() << s.message();
    return ::testing::AssertionSuccess();
  }
  jam::Base b;
  platform::Status s = b.open(base(), jam::Base::Access::kRead);
  // The counter is 64 bits wide so that stepping past 4294967295 ends the loop instead of wrapping
  // to 0.
  for (std::int64_t n = b.fixed().basemsgnum; s.ok() && n <= b.highest(); ++n) {
    jam::IndexRecord r;
    jam::Message m;
    Stored one;
    s = b.readindex(static_cast<std::uint32_t>(n), &r);
    // An empty index record is a gap in the numbers, not a failure: the next message keeps its own
    // number.
    if (s.ok() && r.empty()) continue;
    if (s.ok()) s = b.readmessage(r, &m);
    if (s.ok()) s = b.readtext(m.header, &one.text);
    if (s.ok() && m.header.messagenumber != n)
      s = platform::Status::failure("message " + std::to_string(n) + " says it is number " +
                                    std::to_string(m.header.messagenumber));
    one.number = static_cast<std::uint32_t>(n);
    one.from = subfield(m, jam::kSenderName);
    one.to = subfield(m, jam::kReceiverName);
    one.subject = subfield(m, jam::kSubject);
    messages->push_back(one);
  }
  if (!s.ok()) return ::testing::AssertionFailure() << s.message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Board::readnntp(std::vector<Stored>* messages) const {
  messages->clear();
  e2e::Scratch dir;
  // Declared after the directory and before the client, so destruction runs client, server,
  // directory.
  jamreader::Server server;
  jamreader::NntpClient client;
  jamreader::Group group;
  platform::Status s = server.start(dir.dir(), {{"main", base()}});
  if (s.ok()) s = client.connect(server.port());
  if (s.ok()) s = client.group("main", &group);
  // 211 is the NNTP reply for a selected group, as 220 below is for an article that follows.
  if (s.ok() && group.code != 211)
    s = platform::Status::failure("GROUP main: reply " + std::to_string(group.code));
  // The count is tested because an empty group may be reported with low and high both 0, which
  // would otherwise ask for article 0.
  for (long n = group.low; s.ok() && group.count > 0 && n <= group.high; ++n) {
    jamreader::Article a;
    s = client.article(n, &a);
    if (s.ok() && a.code != 220)
      s = platform::Status::failure("ARTICLE " + std::to_string(n) + ": reply " +
                                    std::to_string(a.code));
    // The receiver stays empty here, and expectnntp() does not compare it.
    Stored one;
    one.number = static_cast<std::uint32_t>(n);
    one.from = a.header("From");
    one.subject = a.header("Subject");
    one.text = storedform(a.body);
    messages->push_back(one);
  }
  client.quit();
  if (!s.ok()) return ::testing::AssertionFailure() << s.message();
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Board::faults() const {
  const std::string name = format_->name;
  if (name == "squish") return squishcheck::faults(base());
  if (name == "smb") {
    const std::string found = smbtools::findings(base());
    return found.empty() ? std::vector<std::string>{} : std::vector<std::string>{found};
  }
  if (name == "msg") {
    std::vector<std::string> names, stray;
    platform::Status s = platform::listdirectory(base(), &names);
    if (!s.ok()) return {s.message()};
    const std::string kept = record();
    // What may lie in the directory is numbered messages, the notes file and the record of
    // postings; anything else is reported.
    for (const std::string& n : names)
      if (msgdir::filenumber(n) == 0 && n != msgdir::kNotesName && base() + "/" + n != kept)
        stray.push_back("stray file " + n);
    return stray;
  }
  return jamreader::readjam(base()).faults;
}

std::string uncheckable(const msgbase::Format& format) {
  return format.name == std::string("smb") ? smbtools::unavailable() : "";
}

// A failed ASSERT leaves just this function, so the calling test goes on.
void expectnntp(const Board& b, const std::vector<Stored>& want) {
  // jamnntpd serves JAM bases only.
  if (&b.format() != msgbase::defaultformat() || !nntpunavailable().empty()) return;
  std::vector<Stored> got;
  ASSERT_TRUE(b.readnntp(&got));
  ASSERT_EQ(want.size(), got.size()) << show(got);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].number, got[i].number);
    EXPECT_EQ(want[i].subject, got[i].subject);
    // The From header may hold more than the name, so the name need only occur in it.
    EXPECT_NE(std::string::npos, got[i].from.find(want[i].from)) << got[i].from;
    EXPECT_TRUE(e2e::samebytes(want[i].text, got[i].text));
  }
}

std::string importfile(const std::string& subject, const std::string& text) {
  return e2e::importfile({.to = "All", .from = "Tester", .subject = subject}, text);
}

std::string nntpunavailable() {
  std::string why = jamreader::Server::unavailable();
  // Where CI is set, a missing server fails the test; elsewhere the comparison is skipped quietly.
  if (!why.empty() && std::getenv("CI")) ADD_FAILURE() << why;
  return why;
}

e2e::Run import(const Board& b, const e2e::Scratch& work, const std::string& subject,
                const std::string& program, const std::map<std::string, std::string>& env) {
  work.write("TAVRO.MSG", importfile(subject, subject + " text\r\n"));
  e2e::Options o = b.options(work.dir());
  // insert keeps entries that are already there, so env can add variables but not replace PATH,
  // HOME or the XDG directories.
  o.env.insert(env.begin(), env.end());
  return e2e::run(e2e::bindir() + "/" + program, {"0", "TAVRO.MSG"}, o);
}

// Writes no import file: TAVRO.MSG must still be in the work directory from an earlier import().
e2e::Run retry(const Board& b, const e2e::Scratch& work) {
  return e2e::run(e2e::bindir() + "/utiimprt", {"0", "TAVRO.MSG"}, b.options(work.dir()));
}

Stored message(const Board& b, std::uint32_t number, const std::string& subject) {
  // Matches what import() posts: its text ends in CR LF, of which the base keeps the CR.
  return {number, "Tester", "All", subject, b.stored(subject + " text\r")};
}

std::string lines(const Board& b, const std::vector<std::uint32_t>& numbers) {
  std::string text;
  for (std::uint32_t n : numbers) text += b.base() + " " + std::to_string(n) + "\n";
  return text;
}

}  // namespace board
