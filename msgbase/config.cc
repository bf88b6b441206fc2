#include "msgbase/config.h"

#include <cstdio>
#include <cstdlib>

#include "msgbase/address.h"
#include "msgbase/boardconf/area_conferences.h"
#include "msgbase/boardconf/words.h"
#include "msgbase/decimal.h"
#include "msgbase/text/charset.h"
#include "platform/file.h"
#include "platform/userdirs.h"

namespace msgbase {

namespace {

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Splits off the first word of `rest`.
std::string word(std::string* rest) {
  *rest = trim(*rest);
  const std::size_t end = rest->find_first_of(" \t");
  std::string w = rest->substr(0, end);
  *rest = end == std::string::npos ? "" : trim(rest->substr(end));
  return w;
}

}  // namespace

// A relative path is taken from the configuration's directory. Every path is then spelt
// absolutely and without "." or "..", since tossers match echomail.jam's paths textually.
// A control character in a setting is a typing or transfer accident that would reach file
// names and echomail.jam lines: a NUL cuts a path short, a CR or FF splits a line.
Status checkbytes(const std::string& line) {
  for (unsigned char c : line) {
    if ((c >= 0x20 && c != 0x7f) || c == '\t') continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", c);
    return Status::failure(std::string("control character ") + hex + " in the setting");
  }
  return Status();
}

namespace {

// The setting's own bytes are checked as the line is read; the directory of the
// configuration file, which a relative path is taken from, is checked here, since a control
// character in it would reach file names and echomail.jam lines as well.
Status resolve(const std::string& path, const std::string& dir, std::string* full) {
  const bool relative = !platform::isabsolutepath(path) && !dir.empty();
  Status s = platform::fullpath(relative ? dir + "/" + path : path, full);
  if (s.ok()) s = checkbytes(*full);
  return s;
}

bool digitsonly(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Seconds with up to three decimals, e.g. "10" or "0.2".
bool parsewait(const std::string& s, int* ms) {
  const std::size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (whole.empty() || whole.size() > 6 || frac.size() > 3 || !digitsonly(whole, 0, whole.size()) ||
      (dot != std::string::npos && !digitsonly(frac, 0, frac.size())))
    return false;
  frac.resize(3, '0');
  *ms = std::atoi(whole.c_str()) * 1000 + std::atoi(frac.c_str());
  return true;
}

// The value of a charset or textcharset setting.
Status charsetsetting(const std::string& key, const std::string& name, std::string* value) {
  const Charset* c = findcharset(name);
  if (!c) return Status::failure("unknown charset '" + name + "' (known: " + charsetnames() + ")");
  // A text that is not valid UTF-8 cannot be read as UTF-8.
  if (key == "textcharset" && c->codepage == 0)
    return Status::failure("textcharset must be an 8-bit charset: it reads what is not UTF-8");
  *value = name;
  return Status();
}

Status addconference(std::uint32_t number, const Conference& c, Config* config) {
  if (!config->conferences.emplace(number, c).second)
    return Status::failure("conference " + std::to_string(number) + " is configured twice");
  return Status();
}

Status parseline(const std::string& raw, const std::string& dir, Config* config) {
  std::string rest = raw;
  const std::string key = word(&rest);
  if (key == "address") {
    std::string address;
    if (Status s = readaddress(rest, &address, &config->node); !s.ok()) return s;
    // The MSGID, the address, a blank and eight hex digits, must fit its 100-byte subfield.
    if (address.size() > 91) return Status::failure("the address is longer than 91 bytes");
    config->address = address;
  } else if (key == "origin") {
    if (rest.empty()) return Status::failure("origin needs a text");
    config->origin = rest;
  } else if (key == "lockwait") {
    if (!parsewait(rest, &config->lockwait_ms)) return Status::failure("expected seconds");
  } else if (key == "echomail" || key == "msgidserial" || key == "echotoss" ||
             key == "echosemaphore" || key == "seqdir" || key == "fidoconfig" ||
             key == "crashmail") {
    if (rest.empty()) return Status::failure(key + " needs a path");
    std::string* path = key == "echomail"        ? &config->echomail
                        : key == "msgidserial"   ? &config->serial
                        : key == "echotoss"      ? &config->echotoss
                        : key == "seqdir"        ? &config->seqdir
                        : key == "echosemaphore" ? &config->echosemaphore
                        : key == "fidoconfig"    ? &config->fidoconfig
                                                 : &config->crashmail;
    return resolve(rest, dir, path);
  } else if (key == "charset" || key == "textcharset") {
    return charsetsetting(key, rest, key == "charset" ? &config->charset : &config->textcharset);
  } else if (key == "conference") {
    std::uint32_t number = 0;
    Conference c;
    if (!parseconf(word(&rest), &number)) return Status::failure("expected a conference number");
    const std::string kind = word(&rest);
    if (kind == "charset" || kind == "textcharset") {
      auto it = config->conferences.find(number);
      if (it == config->conferences.end())
        return Status::failure(kind + " for conference " + std::to_string(number) +
                               " before its own line");
      Conference& known = it->second;
      return charsetsetting(kind, rest, kind == "charset" ? &known.charset : &known.textcharset);
    }
    if (kind == "area") {
      // The tosser's configuration gives the rest, once every line here is read.
      c.area = word(&rest);
      if (c.area.empty() || !rest.empty()) return Status::failure("expected one area tag");
      return addconference(number, c, config);
    }
    if (kind == "echo") {
      c.echo = true;
      c.tag = word(&rest);
    } else if (kind != "local") {
      return Status::failure("expected local, echo or area after the conference number");
    }
    // A format word is one only when a path follows it: "local msg" is a base named msg.
    std::string after = rest;
    if (const Format* format = findformat(word(&after)); format && !after.empty()) {
      c.format = format;
      rest = after;
    }
    if (rest.empty()) return Status::failure("expected the base path");
    // A base path names the base's files: one that ends at a directory would put them beside
    // that directory, or at the root. A directory format's area (*.MSG) is a directory itself.
    const std::size_t last = rest.find_last_of(platform::kPathSeparators);
    const std::string name = last == std::string::npos ? rest : rest.substr(last + 1);
    if (!c.format->directory && (name.empty() || name == "." || name == ".."))
      return Status::failure("the base path " + rest + " ends at a directory, not a name");
    if (Status s = resolve(rest, dir, &c.base); !s.ok()) return s;
    // Tossers split each echomail.jam line at the first blank.
    if (c.echo && c.format->announcement == Announcement::kEchomail &&
        c.base.find_first_of(" \t") != std::string::npos)
      return Status::failure("an echo area's base path cannot hold blanks");
    return addconference(number, c, config);
  } else {
    return Status::failure("unknown setting '" + key + "'");
  }
  return Status();
}

}  // namespace

bool parseconf(const std::string& text, std::uint32_t* conf) {
  return number32(text, conf);
}

Status parseconfig(const std::string& text, const std::string& dir, Config* config) {
  const std::vector<std::string> lines = boardconf::textlines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    std::string line = lines[i];
    // Only whole lines are comments: an origin line or a path may hold a '#' of its own.
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    Status s = checkbytes(line);
    if (s.ok()) s = parseline(line, dir, config);
    // A '#' after a setting is its text, which a sysop who means a comment does not expect.
    const std::string hint = line.find('#') != std::string::npos
                                 ? " ('#' starts a comment only at the start of a line)"
                                 : "";
    if (!s.ok())
      return Status::failure("line " + std::to_string(number) + ": " + s.message() + hint);
  }
  if (Status s = boardconf::readareas(config); !s.ok()) return s;
  // Checked here, before any posting takes a MSGID serial for a message it cannot make.
  for (const auto& [number, c] : config->conferences)
    if (c.echo && ((c.address.empty() && config->address.empty()) ||
                   (c.origin.empty() && config->origin.empty())))
      return Status::failure("echo area " + c.tag +
                             ": the configuration needs an address and an origin");
  // echomail.jam names JAM bases only; the tossers of the other formats learn of new echomail
  // from the toss log, and without one such a posting would never leave the board.
  for (const auto& [number, c] : config->conferences)
    if (c.echo && c.format->announcement == Announcement::kTossLog && config->echotoss.empty())
      return Status::failure("echo area " + c.tag + ": a " + c.format->name +
                             " area is announced through echotoss, which is not set");
  return Status();
}

namespace {

// `path` as the host spells it, with one kind of separator throughout: the default places are
// put together from a variable's folder and a name of ours, which on Windows would mix "\\"
// and "/". As it is where the host cannot spell it.
std::string spelt(const std::string& path) {
  std::string full;
  return platform::fullpath(path, &full).ok() ? full : path;
}

}  // namespace

Status loadconfig(Config* config) {
  const std::string home = platform::absolutevariable("HOME");
  std::string data = platform::absolutevariable("XDG_DATA_HOME");
  if (data.empty() && !home.empty()) data = home + "/.local/share";
  const platform::HostUserDirs host = platform::hostuserdirs();
  if (data.empty()) data = host.data;
  if (!data.empty()) config->datadir = spelt(data + "/tavro");

  std::string path;
  bool required = false;
  if (const char* named = std::getenv("TAVRO_MSGBASE_CONFIG"); named && *named) {
    path = named;
    required = true;
    // Base paths are taken from the file's directory, and must not change their meaning
    // with the directory a utility runs in.
    if (!platform::isabsolutepath(path)) {
      if (Status s = platform::fullpath(named, &path); !s.ok()) return s;
    }
  } else if (std::string xdg = platform::absolutevariable("XDG_CONFIG_HOME"); !xdg.empty()) {
    path = spelt(xdg + "/tavro/msgbase.conf");
  } else if (!home.empty()) {
    path = spelt(home + "/.config/tavro/msgbase.conf");
  } else if (!host.config.empty()) {
    path = spelt(host.config + "/tavro/msgbase.conf");
  }
  std::string dir;  // where the configuration file in use lies
  if (!path.empty() && (required || platform::pathexists(path))) {
    config->file = path;
    platform::File f;
    std::uint64_t size = 0;
    Status s = platform::openregular(path, platform::File::Mode::kRead, &f);
    if (s.ok()) size = f.openedsize();
    if (s.ok() && size > (1 << 20)) s = Status::failure(path + ": larger than 1 MiB");
    std::string text(size, '\0');
    if (s.ok()) s = f.readat(0, text.data(), text.size());
    if (!s.ok()) return s;
    const std::size_t slash = path.find_last_of(platform::kPathSeparators);
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    s = platform::fullpath(parent, &dir);
    if (s.ok()) s = parseconfig(text, dir, config);
    if (!s.ok()) return Status::failure(path + ": " + s.message());
  }
  if (config->file.empty())
    config->lookedat = "TAVRO_MSGBASE_CONFIG is not set, and " +
                       (path.empty() ? std::string("neither XDG_CONFIG_HOME nor HOME is set")
                                     : path + " does not exist");
  // The serial and echomail.jam belong to the configuration, shared by every user who posts
  // through it: two files per user would repeat MSGIDs and hide postings from the tosser.
  if (dir.empty()) dir = config->datadir;
  if (!dir.empty()) {
    if (config->echomail.empty()) config->echomail = spelt(dir + "/echomail.jam");
    if (config->serial.empty()) config->serial = spelt(dir + "/msgid.serial");
  }
  return Status();
}

Status findconference(const Config& config, std::uint32_t conf, Conference* c) {
  auto it = config.conferences.find(conf);
  if (it != config.conferences.end()) {
    *c = it->second;
    return Status();
  }
  // Under cron or sudo, HOME and the XDG variables are often not what they are at a login,
  // and another file is read, or none: the sysop is told which.
  if (conf != 0) {
    const std::string where = !config.file.empty() ? " in " + config.file
                              : !config.lookedat.empty()
                                  ? ": no configuration file (" + config.lookedat + ")"
                                  : "";
    return Status::failure("conference " + std::to_string(conf), "not configured" + where);
  }
  if (config.datadir.empty())
    return Status::failure(std::string("conference 0: no place for its base (") +
                           platform::kNoUserDataDir + ")");
  *c = Conference();
  c->base = spelt(config.datadir + "/main");
  c->placed = true;
  return Status();
}

}  // namespace msgbase
