/*
 * Checks how a conference that names an area gets its settings, by writing a tosser's files into a
 * scratch folder and parsing a msgbase.conf text against them. Each case sets up a Board, calls
 * read() and then looks at the Config it filled or at the message of the Status. Two tests take
 * good files, one of fidoconfig and one of CrashMail; the third runs a table of refusals. Places
 * are compared as FILE:LINE, so the order of lines in the configuration texts is part of what is
 * expected.
 */
#include "msgbase/boardconf/area_conferences.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace msgbase {
namespace {

// Moves on past each replacement, so a `to` that contains `from` is not replaced again. `from`
// must not be empty: find would then match at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// How the host spells a path made plain, as settings of the whole board are kept.
std::string full(const std::string& path) {
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string. After a failure the test goes on with whatever f holds.
  std::string f;
  EXPECT_TRUE(platform::fullpath(path, &f).ok());
  return f;
}

// A board's files in a scratch folder, @DIR@ standing for it, and msgbase.conf read there.
struct Board {
  e2e::Scratch dir;
  Config config;

  // The files are written first, since parsing msgbase.conf opens the tosser's file it names.
  // @DIR@ is replaced in the texts but not in the file names, which are relative to the folder.
  // The config is not cleared here, so each case takes a new Board.
  Status read(const std::map<std::string, std::string>& files, const std::string& msgbaseconf) {
    for (const auto& [name, text] : files) dir.write(name, replaced(text, "@DIR@", dir.dir()));
    return parseconfig(replaced(msgbaseconf, "@DIR@", dir.dir()), dir.dir(), &config);
  }
  // A place in a file that msgbase.conf names, and which is therefore spelt plain.
  std::string at(const std::string& file, int line) const {
    // Lines count from 1. A file reached through an include keeps the spelling of its include
    // line, so this does not serve for it.
    return full(dir.path(file)) + ":" + std::to_string(line);
  }
};

const char kHusky[] =
    "Address 2:250/1\n"
    "Address 2:250/1.7\n"
    "Origin Zefton Central, by the sea\n"
    "EchoTossLog @DIR@/toss.log\n"
    "SeqDir @DIR@/seq\n"
    "EchoArea FIDO.TEST @DIR@/fidotest -b Jam -a 2:250/1.7\n"
    "EchoArea SQ.TEST @DIR@/sqtest -b Squish\n"
    "LocalArea SYSOP @DIR@/sysop -b Msg\n";

// The conferences ask for two of the tags in lower case, so this also covers finding an area
// without regard to case.
TEST(AreaConferences, TakeTheAreasOfFidoconfig) {
  Board b;
  Status s = b.read({{"fido.cfg", kHusky}},
                    "address 2:250/99\n"
                    "origin Not this one\n"
                    "fidoconfig fido.cfg\n"
                    "conference 1 area fido.test\n"
                    "conference 1 charset CP850\n"
                    "conference 2 area SQ.TEST\n"
                    "conference 3 area sysop\n"
                    "conference 4 echo OWN.AREA @DIR@/own\n");
  // Stops the test on a failure, because the checks below follow format pointers that only a
  // successful read is expected to set.
  ASSERT_TRUE(s.ok()) << s.message();
  const Conference& jam = b.config.conferences[1];
  EXPECT_TRUE(jam.echo);
  // Asked for as fido.test; the spelling in the tosser's file is the one kept.
  EXPECT_EQ("FIDO.TEST", jam.tag);
  EXPECT_STREQ("jam", jam.format->name);
  // The base stays as the area line spells it, while the toss log and sequencer below are compared
  // through full().
  EXPECT_EQ(b.dir.path("fidotest"), jam.base);
  EXPECT_EQ("2:250/1.7", jam.address);
  EXPECT_EQ(b.at("fido.cfg", 6), jam.addressfrom);
  EXPECT_EQ("Zefton Central, by the sea", jam.origin);
  EXPECT_EQ(b.at("fido.cfg", 3), jam.originfrom);
  EXPECT_EQ("CP850", jam.charset);  // its own setting here stays
  EXPECT_EQ(b.at("fido.cfg", 6), jam.from);

  const Conference& squish = b.config.conferences[2];
  EXPECT_STREQ("squish", squish.format->name);
  EXPECT_EQ("2:250/1", squish.address);  // the main address, not msgbase.conf's
  EXPECT_EQ(b.at("fido.cfg", 1), squish.addressfrom);

  const Conference& local = b.config.conferences[3];
  EXPECT_FALSE(local.echo);
  EXPECT_STREQ("msg", local.format->name);

  // A conference written out here keeps the global settings.
  EXPECT_EQ("", b.config.conferences[4].address);
  EXPECT_EQ("2:250/99", b.config.address);
  EXPECT_EQ("Not this one", b.config.origin);
  EXPECT_EQ(full(b.dir.path("toss.log")), b.config.echotoss);
  EXPECT_EQ(full(b.dir.path("seq")), b.config.seqdir);
}

TEST(AreaConferences, TakeTheAreasOfCrashMail) {
  Board b;
  Status s = b.read({{"crashmail.prefs",
                      "; CrashMail's prefs\n"
                      "AKA 2:250/1\n"
                      "AKA 2:250/1.7\n"
                      "AREA \"TAVRO.TEST\" 2:250/1.7 JAM \"@DIR@/test\"\n"
                      "EXPORT 2:250/2\n"
                      "AREA \"MSG.TEST\" 2:250/1 MSG \"@DIR@/msgtest\"\n"}},
                    "origin Zefton Central\n"
                    "echotoss toss.log\n"
                    "crashmail crashmail.prefs\n"
                    "conference 1 area TAVRO.TEST\n"
                    "conference 2 area msg.test\n");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(b.dir.path("test"), b.config.conferences[1].base);
  EXPECT_EQ("2:250/1.7", b.config.conferences[1].address);
  EXPECT_EQ(b.at("crashmail.prefs", 4), b.config.conferences[1].addressfrom);
  EXPECT_EQ("", b.config.conferences[1].origin);  // CrashMail keeps none: msgbase.conf's serves
  EXPECT_STREQ("msg", b.config.conferences[2].format->name);
  EXPECT_EQ("MSG.TEST", b.config.conferences[2].tag);
}

TEST(AreaConferences, RefuseWhatCannotBeRead) {
  // Ends the messages about something that cannot be known or used as the tosser has it. Rows for
  // a plain mistake, such as an unknown tag or a netmail area, go without it.
  const std::string instead = "; the conference can be written out in msgbase.conf instead";
  const struct {
    // Shown when a row fails, and also compared in the loop below: NoTosserConfiguration must keep
    // its name to be run without a fidoconfig line.
    const char* name;
    std::map<std::string, std::string> files;
    std::string conf;   // besides the fidoconfig line
    std::string error;  // @DIR@ for the folder
  } kRows[] = {
      {"UnknownTag",
       {},
       "conference 1 area NO.SUCH\n",
       "conference 1: area NO.SUCH is not in @DIR@/fido.cfg"},
      {"Passthrough",
       {{"more", "EchoArea PASS.THRU passthrough\n"}},
       "conference 1 area pass.thru\n",
       "conference 1: area PASS.THRU at @DIR@/more:1 is a passthrough area, with no base to "
       "post into"},
      {"PassthroughByDefault",
       {{"more", "EchoAreaDefaults passthrough\nEchoArea PASS.THRU @DIR@/p -b jam\n"}},
       "conference 1 area PASS.THRU\n",
       "conference 1: area PASS.THRU at @DIR@/more:2 is a passthrough area, with no base to "
       "post into"},
      {"Netmail",
       {{"more", "NetmailArea NETMAIL @DIR@/net -b jam\n"}},
       "conference 1 area NETMAIL\n",
       "conference 1: area NETMAIL at @DIR@/more:1 is a netmail area"},
      {"Twice",
       {{"more", "EchoArea fido.test @DIR@/again -b jam\n"}},
       "conference 1 area FIDO.TEST\n",
       "conference 1: area FIDO.TEST is defined twice in @DIR@/fido.cfg, at @DIR@/fido.cfg:6 "
       "and @DIR@/more:1"},
      {"UnreadableInclude",
       {{"more", "include @DIR@/missing\n"}},
       "conference 1 area FIDO.TEST\n",
       "conference 1: area FIDO.TEST depends on the include at @DIR@/more:1: @DIR@/missing: No "
       "such file or directory" +
           instead},
      {"RelativeInclude",
       {{"more", "include areas.cfg\n"}},
       "conference 1 area FIDO.TEST\n",
       "conference 1: area FIDO.TEST depends on the include at @DIR@/more:1: a relative path, "
       "areas.cfg" +
           instead},
      {"Backticks",
       {{"more", "EchoArea TICK `echo /tmp`/tick -b jam\n"}},
       "conference 1 area TICK\n",
       "conference 1: area TICK at @DIR@/more:1 depends on a command in backticks at "
       "@DIR@/more:1" +
           instead},
      {"BackticksInAVariable",
       {{"more", "set where=`pwd`\nEchoArea TICK [where]/tick -b jam\n"}},
       "conference 1 area TICK\n",
       "conference 1: area TICK at @DIR@/more:2 depends on a command in backticks at "
       "@DIR@/more:1" +
           instead},
      {"BackticksInACondition",
       {{"more",
         "if `hostname`==bbs\nEchoArea TICK @DIR@/a -b jam\nelse\n"
         "EchoArea TOCK @DIR@/b -b jam\nendif\n"}},
       "conference 1 area TOCK\n",
       "conference 1: area TOCK at @DIR@/more:4 depends on a command in backticks at "
       "@DIR@/more:1" +
           instead},
      {"IfWithoutComparison",
       {{"more", "if [OS]\nEchoArea ODD @DIR@/odd -b jam\nendif\n"}},
       "conference 1 area ODD\n",
       "conference 1: area ODD at @DIR@/more:2 depends on an if without a comparison at "
       "@DIR@/more:1" +
           instead},
      {"GroupDefaults",
       {{"more", "AreaGroupDefaults FIDO -b squish\n"}},
       "conference 1 area FIDO.TEST\n",
       "conference 1: area FIDO.TEST at @DIR@/fido.cfg:6 depends on the AreaGroupDefaults at "
       "@DIR@/more:1, which tavro does not read" +
           instead},
      {"BaseTypeWeDoNotWrite",
       {{"more", "EchoArea SMB.AREA @DIR@/smb -b Smb\n"}},
       "conference 1 area SMB.AREA\n",
       "conference 1: area SMB.AREA at @DIR@/more:1 depends on the base type Smb at "
       "@DIR@/more:1, which tavro does not write" +
           instead},
      {"RelativePath",
       {{"more", "EchoArea REL bases/rel -b jam\n"}},
       "conference 1 area REL\n",
       "conference 1: area REL at @DIR@/more:1: its path bases/rel is relative, taken from the "
       "directory the tosser runs in" +
           instead},
      {"QuotedPath",
       {{"more", "EchoArea QUOTED \"@DIR@/q\" -b jam\n"}},
       "conference 1 area QUOTED\n",
       "conference 1: area QUOTED at @DIR@/more:1: its path \"@DIR@/q\" is quoted, and the "
       "tosser keeps the quotes" +
           instead},
      {"TossLogsDiffer",
       {},
       "echotoss @DIR@/other.log\nconference 1 area FIDO.TEST\n",
       "echotoss @OTHER@ here is not @DIR@/toss.log, as @DIR@/fido.cfg:4 has it"},
      {"NoTosserConfiguration",
       {},
       "conference 1 area FIDO.TEST\n",
       "conference 1: area FIDO.TEST, but neither fidoconfig nor crashmail is set"},
      {"TwoTosserConfigurations",
       {},
       "crashmail fido.cfg\nconference 1 area FIDO.TEST\n",
       "fidoconfig and crashmail are both set: the areas come from one"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Board b;
    std::map<std::string, std::string> files = row.files;
    // The std::string is needed because two character pointers cannot be added.
    files["fido.cfg"] = kHusky + std::string(files.count("more") ? "include @DIR@/more\n" : "");
    const bool configured = std::string(row.name) != "NoTosserConfiguration";
    Status s = b.read(files, (configured ? "fidoconfig fido.cfg\n" : "") + row.conf);
    // msgbase.conf's own echotoss is reported in its plain spelling, so @OTHER@ stands for that
    // and not for the folder's name as written.
    const std::string other = full(b.dir.path("other.log"));
    // The file msgbase.conf names is spelt plain, the files it includes as it spells them.
    const std::string error = replaced(row.error, "@DIR@/fido.cfg", full(b.dir.path("fido.cfg")));
    // What is left of @DIR@ is replaced last. Done before the fido.cfg step above, it would leave
    // that step nothing to find. The whole message is compared, so any change of wording shows
    // here.
    EXPECT_EQ(replaced(replaced(error, "@OTHER@", other), "@DIR@", b.dir.dir()), s.message());
  }
}

}  // namespace
}  // namespace msgbase
