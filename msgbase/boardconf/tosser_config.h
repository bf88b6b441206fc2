// What a board's tosser configuration tells about its message areas: each area's tag, kind,
// base and address, and the settings that every echo posting needs, with the place in the
// tosser's files where each was read. Husky's fidoconfig and CrashMail's prefs are read into it.
#pragma once

#include <string>
#include <vector>

#include "msgbase/boardconf/fidoconfig_lines.h"
#include "msgbase/format.h"

namespace msgbase::boardconf {

/// A value of the tosser's configuration and where it was read.
struct Setting {
  std::string value;
  Place at;
  std::string blind;  // why the value cannot be known, "" when it can
  bool set() const { return at.line != 0; }
};

enum class AreaKind { kEcho, kLocal, kPassthrough, kNetmail, kBad, kDupe };

struct TosserArea {
  std::string tag;  // as the tosser's file spells it
  AreaKind kind = AreaKind::kEcho;
  const Format* format = nullptr;
  std::string path;  // as the tosser's file spells it
  std::string aka;   // its own address, "" for the main one
  Place at;
  std::string blind;  // why its values cannot be known
};

struct TosserConfig {
  std::string file;                // the file named in msgbase.conf
  std::vector<Setting> addresses;  // the first is the main address
  Setting origin, echotoss, seqdir;
  std::vector<TosserArea> areas;
  // A construct that may hide any value (an include that could not be read), "" for none.
  std::string blind;
};

}  // namespace msgbase::boardconf
