// The utilities' configuration: which base each conference lives in, in which format, whether it is
// a local area or an echo area, and the few system-wide settings an echo posting needs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "msgbase/format.h"
#include "msgbase/stored_message.h"
#include "platform/status.h"

namespace msgbase {

using platform::Status;

struct Conference {
  const Format* format = defaultformat();  // a row of the table of formats
  std::string base;                        // path without extension; for *.MSG the directory
  bool echo = false;
  std::string tag;      // the echo area's tag
  bool placed = false;  // the default place of conference 0, not named by the configuration
  // Its own charset settings, "" for the global ones.
  std::string charset, textcharset;
  // The area of the tosser's configuration it is, by tag ("" for one written out here), and
  // what that area gives it: its own address and origin ("" for the global ones), and where
  // in the tosser's files each was read ("FILE:LINE", "" where this configuration said it).
  std::string area;
  std::string address, origin;
  std::string from, addressfrom, originfrom;
};

struct Config {
  std::string address;   // the system's FidoNet address, Z:N/N[.P][@domain]
  stored::Address node;  // the same address as numbers
  std::string origin;    // the text of the origin line
  int lockwait_ms = 10000;
  std::string echomail;  // echomail.jam
  std::string serial;    // the MSGID serial file
  // Husky's sequencer directory, which then gives every MSGID serial; "" for the serial file.
  std::string seqdir;
  std::string echotoss;  // the toss log of area tags; "" when none is kept
  // The file whose touch makes Synchronet export echomail at once; "" when none is touched.
  std::string echosemaphore;
  // The tosser's configuration that `conference N area TAG` lines take their areas from:
  // Husky's fidoconfig or CrashMail's prefs, "" when not named.
  std::string fidoconfig, crashmail;
  std::string datadir;  // where default files go: created when first needed
  // The charset settings, "" for the defaults.
  std::string charset, textcharset;
  std::map<std::uint32_t, Conference> conferences;
  // The configuration file read, or, when none was, where loadconfig() looked for one.
  std::string file;
  std::string lookedat;
};

/// Parses configuration `text`; relative paths are taken from `dir`, and every path is made
/// absolute and plain (platform::fullpath). Failures name the line.
Status parseconfig(const std::string& text, const std::string& dir, Config* config);

/// Reads the configuration named by TAVRO_MSGBASE_CONFIG, else $XDG_CONFIG_HOME/tavro/
/// msgbase.conf, else ~/.config/tavro/msgbase.conf, else (on Windows)
/// %APPDATA%\tavro\msgbase.conf; a missing default file is an empty configuration. The
/// serial and echomail.jam default to the directory of the configuration file in use, else
/// to the data directory, $XDG_DATA_HOME/tavro, ~/.local/share/tavro or (on Windows)
/// %LOCALAPPDATA%\tavro, where the base of an unconfigured conference 0 also goes.
Status loadconfig(Config* config);

/// Refuses a control character (but a tab) in a setting: "control character 0xNN in the
/// setting".
Status checkbytes(const std::string& line);

/// Reads a conference argument: plain decimal digits, 0 to 4294967295.
bool parseconf(const std::string& text, std::uint32_t* conf);

/// The conference `conf`: configured, or conference 0 in its default place.
Status findconference(const Config& config, std::uint32_t conf, Conference* c);

}  // namespace msgbase
