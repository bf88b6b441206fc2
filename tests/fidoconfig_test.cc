// Our reading of Husky's fidoconfig against Husky's own: each fragment is read by us and by
// tparser (as the tosser hpt reads it), and both the lines that reach the keywords (tparser -E)
// and the values that matter to a posting (tparser's dump) must agree.
#include "msgbase/boardconf/fidoconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/needs.h"
#include "tests/support/scratch.h"

namespace {

using msgbase::boardconf::TosserConfig;

std::string tparser() {
  return std::string(TAVRO_HUSKY) + "/bin/tparser";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Stepping on by the length of `to` keeps text just put in from being searched again, so a `to`
  // that holds `from` cannot loop. `from` must not be empty, as an empty string is found at any
  // position.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string trim(const std::string& s) {
  // Only blanks at the end go: leading ones and tabs stay, and a string of nothing but blanks
  // gives "".
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

bool startswith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The lines tparser -E prints: its banner, its warnings and the empty lines left by comments
// are not lines of the configuration.
std::string huskylines(const std::string& out) {
  std::istringstream in(out);
  std::string line, lines;
  // n counts empty lines too, so the first two lines go whatever they hold. A fragment's own line
  // must not start with "B ": it would be dropped here and still stand in ourlines().
  for (int n = 0; std::getline(in, line); ++n)
    if (n >= 2 && !line.empty() && !startswith(line, "B ")) lines += line + "\n";
  return lines;
}

std::string ourlines(const std::string& config) {
  msgbase::boardconf::ConfigLines lines;
  // ASSERT returns without a value, so it cannot be used in a function that returns a string;
  // after a failure here, whatever `lines` holds is still compared.
  EXPECT_TRUE(msgbase::boardconf::readfidolines(config, &lines).ok());
  std::string out;
  for (const auto& l : lines.lines) out += l.text + "\n";
  return out;
}

// tparser's word for a base type.
std::string formatword(const msgbase::Format* f) {
  const std::string name = f->name;
  // A name other than jam and squish comes out as SDM, so a further format would need its own word
  // here.
  return name == "jam" ? "Jam" : name == "squish" ? "Squish" : "SDM";
}

// What a posting takes from the configuration, one line each, as tparser's dump shows it:
// the addresses, the origin, the toss log, the sequencer and each area of our kinds.
std::string summary(const TosserConfig& c) {
  std::string out;
  for (const auto& a : c.addresses) out += "address " + a.value + "\n";
  // An origin set to nothing gives no line, just as huskysummary() drops an empty one.
  if (c.origin.set() && !c.origin.value.empty()) out += "origin " + c.origin.value + "\n";
  if (c.echotoss.set()) out += "echotoss " + c.echotoss.value + "\n";
  if (c.seqdir.set()) out += "seqdir " + c.seqdir.value + "\n";
  using msgbase::boardconf::AreaKind;
  // Two passes put the local areas last, each group in the order of the configuration. Plain's
  // FIDO.TEST, SYSOP, NET.MSG, NO.TYPE come out as FIDO.TEST, NET.MSG, NO.TYPE, SYSOP.
  for (const bool local : {false, true}) {
    for (const auto& a : c.areas) {
      if ((a.kind == AreaKind::kLocal) != local) continue;
      const bool pass = a.kind == AreaKind::kPassthrough;
      // The bare word in place of a path becomes an empty path, which leaves two blanks after the
      // tag; a passthrough area with a real path keeps it.
      const std::string path = pass && a.path == "passthrough" ? "" : a.path;
      // An area without an aka shows the first address, and at(0) throws if there is none, so a
      // fragment with such an area needs an Address line.
      out += std::string(local ? "local " : "echo ") + a.tag + " " + path + " " +
             (pass ? "Passthrough" : formatword(a.format)) + " " +
             (a.aka.empty() ? c.addresses.at(0).value : a.aka) + "\n";
    }
  }
  return out;
}

// The same from tparser's dump of the configuration.
std::string huskysummary(const std::string& dump) {
  std::istringstream in(dump);
  std::string line, out, section, tag, previous;
  std::string addresses, origin, echotoss, seqdir, areas;
  auto plain = [](std::string address) {
    // Point 0 is the node itself: "2:250/1.0" becomes "2:250/1", while "2:250/1.10" ends in "10"
    // and stays as it is.
    if (address.size() > 2 && address.compare(address.size() - 2, 2, ".0") == 0)
      address.resize(address.size() - 2);
    return address;
  };
  while (std::getline(in, line)) {
    // The heading holds until the next one, and tells the area lines below which kind they belong
    // to.
    if (startswith(line, "=== ")) section = line;
    if (startswith(line, "Addr: ")) addresses += "address " + plain(line.substr(6)) + "\n";
    if (startswith(line, "EchoTossLog:")) {
      echotoss = line.substr(12);
      echotoss = "echotoss " + echotoss.substr(echotoss.find_first_not_of(' ')) + "\n";
    }
    if (startswith(line, "seqDir: ")) {
      seqdir = line.substr(8);
      // One slash at the end goes, so that the folder compares equal to a SeqDir written without
      // it.
      if (!seqdir.empty() && seqdir.back() == '/') seqdir.pop_back();
      seqdir = "seqdir " + seqdir + "\n";
    }
    if (startswith(line, "* Origin: ")) {
      // The search for " (" runs from the end, so an origin may hold that pair itself. In "*
      // Origin: Shouting (2:250/1)" it is found at 18, and 18 - 10 leaves the 8 characters of
      // "Shouting". The last origin that is not empty stands.
      const std::string text = line.substr(10, line.rfind(" (") - 10);
      if (!text.empty()) origin = "origin " + text + "\n";
    }
    const bool echo = section == "=== EchoAreas ===", local = section == "=== LocalAreas ===";
    if (!echo && !local) continue;
    // Each area starts with "TAG " on a line of its own, then its description.
    if (startswith(line, "Description:")) tag = trim(previous);
    // This must come after the Description test, which needs the line before it; set earlier, the
    // tag would be the description.
    previous = line;
    if (startswith(line, "-> ")) {
      // "-> PATH<tab>FORMAT<tab> Use AKA:  ADDRESS "
      const std::size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
      // The 6 skips "AKA:" and two blanks, and the last character, a blank, is cut below. "->
      // /d/a1<tab>Jam<tab> Use AKA:  2:250/1.0 " has its tabs at 8 and 12, which gives "/d/a1",
      // "Jam" and "2:250/1".
      const std::string aka = line.substr(line.find("AKA:") + 6);
      areas += std::string(echo ? "echo " : "local ") + tag + " " + line.substr(3, tab - 3) + " " +
               line.substr(tab + 1, tab2 - tab - 1) + " " + plain(aka.substr(0, aka.size() - 1)) +
               "\n";
    }
  }
  // The groups are joined in the order summary() uses, wherever the dump had them; change both
  // together.
  return addresses + origin + echotoss + seqdir + areas;
}

struct Fragment {
  // Becomes the test's name in googletest, so it must be unique and made of letters and digits.
  const char* name;
  std::map<std::string, std::string> files;  // "config" is the one named; @DIR@ is the folder
};

class AsHusky : public ::testing::TestWithParam<Fragment> {};

TEST_P(AsHusky, ReadsWhatTheTosserReads) {
  TAVRO_NEED(access(tparser().c_str(), X_OK) == 0
                 ? ""
                 : tparser() + " missing: build it with ../shared/tools/build-husky");
  e2e::Scratch dir;
  // Both readers get the same files with the same absolute paths, so paths can be compared as
  // plain text.
  for (const auto& [name, text] : GetParam().files)
    dir.write(name, replaced(text, "@DIR@", dir.dir()));
  setenv("TAVRO_FIDO_TEST", "from-the-environment", 1);
  e2e::Options o;
  o.cwd = dir.dir();
  // Set a second time for tparser, which runs as a program of its own; the setenv above is for our
  // reader, which runs in this process. Fragments use the variable in text and in ifndef.
  o.env["TAVRO_FIDO_TEST"] = "from-the-environment";
  const std::string config = dir.path("config");
  // The module is defined as hpt because fragments test [module] and print it; with another value,
  // other branches would be taken than in our reading.
  const e2e::Run lines = e2e::run(tparser(), {"-Dmodule=hpt", "-E", config}, o);
  EXPECT_EQ(huskylines(lines.out), ourlines(config)) << lines.out << lines.err;

  TosserConfig ours;
  // ASSERT stops the test here, as summary() relies on the addresses and formats of a completed
  // reading.
  ASSERT_TRUE(msgbase::boardconf::readfidoconfig(config, &ours).ok());
  EXPECT_EQ("", ours.blind);
  for (const auto& a : ours.areas) EXPECT_EQ("", a.blind) << a.tag;
  const e2e::Run dump = e2e::run(tparser(), {"-Dmodule=hpt", config}, o);
  EXPECT_EQ(huskysummary(dump.out), summary(ours)) << dump.out << dump.err;
}

// No expected values stand here: tparser's answer is the expectation, so a new fragment needs only
// its files, one of them "config". In Includes, missing-fileareas is left out on purpose: the
// condition around its include is false for hpt, so neither reader may try to open it.
const Fragment kFragments[] = {
    {"Plain",
     {{"config",
       "Address 2:250/1\n"
       "address 2:250/1.1\n"
       "Origin Zefton Central, by the sea\n"
       "EchoTossLog @DIR@/toss.log\n"
       "EchoArea FIDO.TEST @DIR@/fidotest -b Jam -a 2:250/1.1\n"
       "LocalArea SYSOP @DIR@/sysop -b Squish -d \"the sysop's own\"\n"
       "EchoArea NET.MSG @DIR@/netmsg -b Msg -dupecheck move -p 14\n"
       "EchoArea NO.TYPE @DIR@/notype\n"}}},
    {"CaseOfKeywordsAndOptions",
     {{"config",
       "ADDRESS 2:250/1\n"
       "ORIGIN Shouting\n"
       "echoarea LOUD @DIR@/loud -B JAM\n"
       "eChOaReA mixed @DIR@/mixed -b sQuIsH\n"
       "LOCALAREA Quiet @DIR@/quiet -B msg\n"}}},
    {"Comments",
     {{"config",
       "# a whole line\n"
       "   # an indented one\n"
       "Address 2:250/1 # the main address\n"
       "Origin Hash#tag #1, kept # and this goes\n"
       "EchoArea A1 @DIR@/a1 -b jam\t# after a tab\n"
       "EchoArea A2 @DIR@/a2#x -b jam\n"
       "EchoArea A3 @DIR@/a3 -d \"a # cut\" -b jam\n"}}},
    {"CommentChar",
     {{"config",
       "Address 2:250/1\n"
       "commentChar ;\n"
       "; now a comment\n"
       "Origin Board # one ; not this\n"
       "EchoArea B1 @DIR@/b1 -b jam ; gone\n"}}},
    {"SetAndVariables",
     {{"config",
       "set base=@DIR@/bases\n"
       "set Zone = 2\n"
       "set quoted=\"@DIR@/q\"\n"
       "set tail=\"kept\"rest\n"
       "Address [zone]:250/1\n"
       "Origin [TAVRO_FIDO_TEST] [tail] [unknown]end\n"
       "EchoArea C1 [base]/c1 -b jam\n"
       "EchoArea C2 [quoted]/c2 -b [nosuch]jam\n"
       "set base=@DIR@/other\n"
       "EchoArea C3 [BASE]/c3[ -b jam\n"
       "set base=\n"
       "EchoArea C4 @DIR@[base]/c4 -b msg\n"
       "EchoTossLog [OS]-[module]\n"}}},
    {"Conditions",
     {{"config",
       "Address 2:250/1\n"
       "set kind=jam\n"
       "if [kind]==JAM\n"
       "EchoArea D1 @DIR@/d1 -b jam\n"
       "else\n"
       "EchoArea D1 @DIR@/d1 -b squish\n"
       "endif\n"
       "if [kind] != jam\n"
       "EchoArea D2 @DIR@/d2-first\n"
       "elseif \"[kind]\"==\"jam\"\n"
       "EchoArea D2 @DIR@/d2-second\n"
       "else\n"
       "EchoArea D2 @DIR@/d2-third\n"
       "endif\n"
       "if not [module]==hpt\n"
       "EchoArea D3 @DIR@/d3-not\n"
       "endif\n"
       "ifdef kind\n"
       "ifndef TAVRO_FIDO_TEST\n"
       "EchoArea D4 @DIR@/d4-inner\n"
       "else\n"
       "EchoArea D4 @DIR@/d4-else\n"
       "endif\n"
       "endif\n"
       "ifdef nothing.set\n"
       "EchoArea D5 @DIR@/d5\n"
       "endif\n"
       "if [OS]==UNIX\n"
       "Origin On a UNIX host\n"
       "endif\n"}}},
    {"Patterns",
     {{"config",
       "Address 2:250/1\n"
       "set tag=fido.test\n"
       "if [tag]=~fido.*\n"
       "EchoArea E1 @DIR@/e1-matched\n"
       "else\n"
       "EchoArea E1 @DIR@/e1-else\n"
       "endif\n"
       "if [tag] =~ *.NONE\n"
       "EchoArea E2 @DIR@/e2-matched\n"
       "endif\n"
       "if [tag]!~f?do.test\n"
       "EchoArea E3 @DIR@/e3-matched\n"
       "endif\n"
       "if not [tag]!~x*\n"
       "EchoArea E4 @DIR@/e4-matched\n"
       "endif\n"}}},
    {"Includes",
     {{"config",
       "Address 2:250/1\n"
       "include @DIR@/areas\n"
       "if [module]==htick\n"
       "include @DIR@/missing-fileareas\n"
       "endif\n"
       "EchoArea F3 @DIR@/f3 -b jam\n"},
      {"areas",
       "set base=@DIR@/from-include\n"
       "EchoArea F1 [base]/f1 -b jam\n"
       "include @DIR@/more\n"},
      {"more", "EchoArea F2 [base]/f2 -b msg\nOrigin From the innermost file\n"}}},
    {"Continuation",
     {{"config",
       "Address 2:250/1\n"
       "EchoArea G1 @DIR@/g1 \\\n"
       "    -b jam \\\n"
       "  -a 2:250/1\n"
       "Origin ends in\\\n"
       "EchoArea G2 @DIR@/g2 -b squish\n"}}},
    {"Defaults",
     {{"config",
       "Address 2:250/1\n"
       "Address 2:250/1.5\n"
       "EchoArea H0 @DIR@/h0\n"
       "EchoAreaDefaults -b Jam -a 2:250/1.5 -dupecheck del\n"
       "EchoArea H1 @DIR@/h1\n"
       "EchoArea H2 @DIR@/h2 -b squish -a 2:250/1\n"
       "LocalArea H3 @DIR@/h3\n"
       "EchoAreaDefaults -a 2:250/1.5\n"
       "EchoArea H4 @DIR@/h4\n"
       "EchoAreaDefaults passthrough\n"
       "EchoArea H5 @DIR@/h5 -b jam\n"
       "EchoArea H6 passthrough\n"
       "EchoAreaDefaults OFF\n"
       "EchoArea H7 @DIR@/h7\n"
       "LocalArea H10 @DIR@/h10\n"
       "EchoArea H8 @DIR@/h8 -b jam -pass\n"
       "EchoArea H9 @DIR@/h9 -b jam -b msg -a 2:250/1.5 -a 2:250/1\n"}}},
    {"Quoting",
     {{"config",
       "Address 2:250/1\n"
       "Origin \"In quotes, with  two blanks\"\n"
       "EchoTossLog \"@DIR@/toss log\"\n"
       "EchoArea \"J1\" @DIR@/j1 -b jam -d \"a long description\"\n"}}},
    {"SeqDirAndCrLf",
     {{"config",
       "Address 2:250/1\r\n"
       "SeqDir @DIR@\r\n"
       "EchoArea K1 @DIR@/k1 -b jam\r\n"}}},
};

// Each fragment is a test of its own, such as Fragments/AsHusky.ReadsWhatTheTosserReads/Plain, and
// can be run alone with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Fragments, AsHusky, ::testing::ValuesIn(kFragments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
