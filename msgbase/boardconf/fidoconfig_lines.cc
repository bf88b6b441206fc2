#include "msgbase/boardconf/fidoconfig_lines.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "msgbase/boardconf/words.h"
#include "platform/file.h"

namespace msgbase::boardconf {

namespace {

// A fidoconfig larger than this is not one a sysop wrote.
constexpr std::uint64_t kLargest = 16 << 20;
// Includes nested deeper than this are taken to include each other.
constexpr int kDeepest = 16;

struct Variable {
  std::string value;
  std::string blind;  // why its value cannot be known
};

// One open if, ifdef or ifndef. A blind condition leaves every branch possible: the lines
// of each are read, and marked with it.
struct Branch {
  bool holds = true;   // the branch now being read is the one the tosser reads
  bool taken = false;  // an earlier branch held
  std::string blind;
};

struct Reader {
  ConfigLines* out;
  std::map<std::string, Variable> variables;  // set lines, by lower-case name
  std::vector<Branch> branches;
  char comment = '#';

  // Whether the lines here are read, and why that may not be known.
  bool reading() const {
    for (const Branch& b : branches)
      if (!b.holds && b.blind.empty()) return false;
    return true;
  }
  std::string blindhere() const {
    for (const Branch& b : branches)
      if (!b.blind.empty()) return b.blind;
    return "";
  }
  void hide(const std::string& why) {
    if (out->blind.empty()) out->blind = why;
  }

  Status readfile(const std::string& path, int depth);
  void readline(const std::string& raw, const Place& at, int depth);
  std::string expand(const std::string& text, const Place& at, std::string* blind) const;
  bool defined(const std::string& name, std::string* blind) const;
  bool condition(const std::string& text, const Place& at, std::string* blind) const;
  void include(const std::string& path, const Place& at, const std::string& blind, int depth);
};

bool isblank(char c) {
  return c == ' ' || c == '\t';
}

// The comment starts at the comment character at the start of the line, or at one with a
// blank before it and a blank or the end of the line after it: "A#B" and "A #B" keep theirs.
std::string uncommented(const std::string& line, char comment) {
  if (!line.empty() && line[0] == comment) return "";
  for (std::size_t i = 1; i < line.size(); ++i)
    if (line[i] == comment && isblank(line[i - 1]) &&
        (i + 1 == line.size() || isblank(line[i + 1])))
      return line.substr(0, i);
  return line;
}

// "[name]" is the variable's value; an unknown one is empty, and a "[" without its "]" is
// kept as it stands.
std::string Reader::expand(const std::string& text, const Place& at, std::string* blind) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('[', i);
    const std::size_t close = open == std::string::npos ? open : text.find(']', open);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    auto it = variables.find(lowercase(name));
    if (it != variables.end()) {
      out += it->second.value;
      if (blind->empty()) *blind = it->second.blind;
    } else if (const char* env = std::getenv(name.c_str())) {
      out += env;
    }
    i = close + 1;
  }
  if (blind->empty() && out.find('`') != std::string::npos)
    *blind = "a command in backticks at " + where(at);
  return out;
}

bool Reader::defined(const std::string& name, std::string* blind) const {
  auto it = variables.find(lowercase(name));
  if (it != variables.end()) {
    if (blind->empty()) *blind = it->second.blind;
    return true;
  }
  return std::getenv(name.c_str()) != nullptr;
}

// Both sides lose their blanks and one pair of double quotes, and are compared without
// regard to case. Husky's library, whose reading is the tosser's, takes "=~" for "does not
// match the pattern" and "!~" for "matches", the other way round from its manual: the tosser
// reads the branches that way, and so do we.
bool Reader::condition(const std::string& text, const Place& at, std::string* blind) const {
  std::string rest = trim(text);
  bool negated = false;
  if (lowercase(rest.substr(0, 4)) == "not " || lowercase(rest.substr(0, 4)) == "not\t") {
    negated = true;
    rest = trim(rest.substr(4));
  }
  std::size_t op = std::string::npos;
  for (const char* o : {"==", "!=", "=~", "!~"}) op = std::min(op, rest.find(o));
  if (op == std::string::npos) {
    if (blind->empty()) *blind = "an if without a comparison at " + where(at);
    return true;
  }
  const std::string how = rest.substr(op, 2);
  const std::string left = lowercase(unquoted(trim(rest.substr(0, op))));
  const std::string right = lowercase(unquoted(trim(rest.substr(op + 2))));
  bool holds = how == "==" ? left == right : how == "!=" ? left != right : !globmatch(right, left);
  if (how == "!~") holds = !holds;
  return holds != negated;
}

void Reader::include(const std::string& path, const Place& at, const std::string& blind,
                     int depth) {
  const std::string construct = "the include at " + where(at);
  if (!blind.empty()) return hide(construct + ", which depends on " + blind);
  // The tosser takes a relative name from the directory it runs in, which is not ours.
  if (!platform::isabsolutepath(path)) return hide(construct + ": a relative path, " + path);
  if (depth >= kDeepest) return hide(construct + ": includes nested too deep");
  if (Status s = readfile(path, depth + 1); !s.ok()) hide(construct + ": " + s.message());
}

void Reader::readline(const std::string& raw, const Place& at, int depth) {
  const std::string line = trim(uncommented(trim(raw), comment));
  if (line.empty()) return;
  std::string rest = line;
  const std::string keyword = lowercase(firstword(&rest));
  const bool conditional = keyword == "if" || keyword == "ifdef" || keyword == "ifndef" ||
                           keyword == "elseif" || keyword == "else" || keyword == "endif";
  if (conditional) {
    std::string blind;
    if (keyword == "endif") {
      if (!branches.empty()) branches.pop_back();
    } else if (keyword == "else" || keyword == "elseif") {
      if (branches.empty()) return;
      Branch& b = branches.back();
      if (keyword == "else") {
        b.holds = !b.taken;
        return;
      }
      const bool holds = condition(expand(rest, at, &blind), at, &blind);
      b.holds = !b.taken && holds;
      b.taken = b.taken || b.holds;
      if (b.blind.empty()) b.blind = blind;
    } else {
      Branch b;
      const std::string subject = expand(rest, at, &blind);
      if (keyword == "if")
        b.holds = condition(subject, at, &blind);
      else
        b.holds = defined(trim(subject), &blind) == (keyword == "ifdef");
      b.taken = b.holds;
      b.blind = blind.empty() ? blindhere() : blind;
      branches.push_back(b);
    }
    return;
  }
  if (!reading()) return;
  std::string blind = blindhere();
  const std::string text = expand(line, at, &blind);
  rest = text;
  firstword(&rest);
  if (keyword == "set") {
    const std::size_t eq = rest.find('=');
    if (eq == std::string::npos) return;  // the tosser passes such a line by
    const std::string name = lowercase(trim(rest.substr(0, eq)));
    const std::string value = unquoted(trim(rest.substr(eq + 1)));
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = {value, blind};
  } else if (keyword == "include") {
    include(rest, at, blind, depth);
  } else if (keyword == "commentchar") {
    if (!rest.empty()) comment = rest[0];
  } else {
    out->lines.push_back({text, at, blind});
  }
}

Status Reader::readfile(const std::string& path, int depth) {
  std::string text;
  if (Status s = platform::readsmallfile(path, kLargest, &text); !s.ok()) return s;
  const std::vector<std::string> pieces = textlines(text);
  for (std::size_t i = 0; i < pieces.size();) {
    const Place place{path, static_cast<int>(i + 1)};
    // A line that ends in a blank and a backslash goes on in the next one.
    std::string line;
    for (;;) {
      const std::string& piece = pieces[i++];
      const bool goeson =
          piece.size() >= 2 && piece.back() == '\\' && isblank(piece[piece.size() - 2]);
      line += goeson ? piece.substr(0, piece.size() - 1) : piece;
      if (!goeson || i == pieces.size()) break;
    }
    readline(line, place, depth);
  }
  return Status();
}

}  // namespace

std::string where(const Place& p) {
  return p.file + ":" + std::to_string(p.line);
}

Status readfidolines(const std::string& path, ConfigLines* out) {
  Reader r;
  r.out = out;
  r.variables["module"] = {"hpt", ""};
  r.variables["os"] = {platform::kHostFamily, ""};
  return r.readfile(path, 0);
}

}  // namespace msgbase::boardconf
