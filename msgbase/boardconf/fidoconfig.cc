#include "msgbase/boardconf/fidoconfig.h"

#include "msgbase/address.h"
#include "msgbase/boardconf/words.h"

namespace msgbase::boardconf {

namespace {

// What an area takes from the EchoAreaDefaults in force, and what its own options change.
struct AreaOptions {
  const Format* format = findformat("squish");  // the tosser's own, before any EchoAreaDefaults
  bool passthrough = false;
  std::string aka;
  std::string blind;
};

// The tosser's base types are ours by the same names.
bool readbasetype(const std::string& word, const Format** f) {
  const std::string w = lowercase(word);
  if (w != "jam" && w != "squish" && w != "msg") return false;
  *f = findformat(w);
  return *f != nullptr;
}

// The area options of the tosser that take a value; every other word that starts with "-"
// stands alone, and a word without one names a link.
bool takesvalue(const std::string& option) {
  for (const char* o : {"-a", "-b", "-g", "-d", "-p", "-$m", "-lr", "-lw", "-dupecheck",
                        "-dupehistory", "-scan", "-toold", "-toonew"})
    if (option == o) return true;
  return false;
}

void readoptions(const std::vector<std::string>& words, std::size_t from, const Place& at,
                 AreaOptions* o) {
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string w = lowercase(words[i]);
    if (w == "passthrough" || w == "-pass") o->passthrough = true;
    if (!takesvalue(w) || i + 1 == words.size()) continue;
    const std::string& value = words[++i];
    if (w == "-b" && !readbasetype(value, &o->format) && o->blind.empty())
      o->blind = "the base type " + value + " at " + where(at) + ", which tavro does not write";
    if (w == "-a") o->aka = value;
  }
}

struct Interpreter {
  TosserConfig* config;
  AreaOptions defaults;
  std::string groupdefaults;  // the first AreaGroupDefaults line, which is not read here

  void area(AreaKind kind, const ConfigLine& line, const std::string& rest);
  void readline(const ConfigLine& line);
};

void Interpreter::area(AreaKind kind, const ConfigLine& line, const std::string& rest) {
  std::string after = rest;
  TosserArea a;
  a.tag = unquoted(firstword(&after));
  // The tosser keeps the quotes of a quoted path as part of its name.
  a.path = firstword(&after);
  a.at = line.at;
  // Husky gives a local area none of the EchoAreaDefaults, whatever its manual says.
  AreaOptions o = kind == AreaKind::kLocal ? AreaOptions() : defaults;
  if (lowercase(a.path) == "passthrough") o.passthrough = true;
  readoptions(words(after), 0, line.at, &o);
  a.kind = o.passthrough && (kind == AreaKind::kEcho || kind == AreaKind::kLocal)
               ? AreaKind::kPassthrough
               : kind;
  a.format = o.format;
  a.aka = o.aka;
  a.blind = !line.blind.empty() ? line.blind : o.blind;
  config->areas.push_back(a);
}

void Interpreter::readline(const ConfigLine& line) {
  std::string rest = line.text;
  const std::string keyword = lowercase(firstword(&rest));
  const Setting setting{unquoted(rest), line.at, line.blind};
  if (keyword == "address") {
    config->addresses.push_back({firstword(&rest), line.at, line.blind});
  } else if (keyword == "origin") {
    config->origin = setting;
  } else if (keyword == "echotosslog") {
    config->echotoss = setting;
  } else if (keyword == "seqdir") {
    // As with an area's path, the tosser keeps the quotes.
    config->seqdir = {rest, line.at, line.blind};
  } else if (keyword == "echoareadefaults") {
    // Each one starts again from nothing, and that makes *.MSG the default base type.
    defaults = AreaOptions();
    defaults.format = findformat("msg");
    defaults.blind = line.blind;
    readoptions(words(rest), 0, line.at, &defaults);
  } else if (keyword == "areagroupdefaults") {
    if (groupdefaults.empty()) groupdefaults = "the AreaGroupDefaults at " + where(line.at);
  } else if (keyword == "echoarea") {
    area(AreaKind::kEcho, line, rest);
  } else if (keyword == "localarea") {
    area(AreaKind::kLocal, line, rest);
  } else if (keyword == "netmailarea" || keyword == "netarea") {
    area(AreaKind::kNetmail, line, rest);
  } else if (keyword == "badarea") {
    area(AreaKind::kBad, line, rest);
  } else if (keyword == "dupearea") {
    area(AreaKind::kDupe, line, rest);
  }
}

}  // namespace

Status readfidoconfig(const std::string& path, TosserConfig* config) {
  ConfigLines lines;
  if (Status s = readfidolines(path, &lines); !s.ok()) return s;
  config->file = path;
  config->blind = lines.blind;
  Interpreter in{config, AreaOptions(), ""};
  for (const ConfigLine& line : lines.lines) in.readline(line);
  // Which areas a group's defaults reach is not read here, so no area's values are known.
  if (!in.groupdefaults.empty())
    for (TosserArea& a : config->areas)
      if (a.blind.empty()) a.blind = in.groupdefaults + ", which tavro does not read";
  return Status();
}

}  // namespace msgbase::boardconf
