// The lines of a Husky fidoconfig file as its tosser reads them: includes followed, comments
// and line continuations taken away, variables expanded, and only the branches of if, ifdef
// and ifndef that hold. What the lines say is read elsewhere (fidoconfig.h).
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace msgbase::boardconf {

using platform::Status;

/// Where a line of a tosser's configuration starts: the file as it was named, and the line.
struct Place {
  std::string file;
  int line = 0;
};

/// "FILE:LINE".
std::string where(const Place& p);

struct ConfigLine {
  std::string text;  // variables expanded; without the comment, the continuation and the
                     // blanks at either end
  Place at;
  // Why the line's text, or whether the tosser reads it at all, cannot be known here: the
  // construct and its place, "" when nothing stands in the way.
  std::string blind;
};

struct ConfigLines {
  std::vector<ConfigLine> lines;
  // A construct that hides lines which may matter to any value, an include that cannot be
  // read above all: the construct, its place and why. "" when every line was read.
  std::string blind;
};

/// Reads the fidoconfig file `path` and the files it includes as Husky's tosser hpt reads
/// them: [module] is "hpt", [OS] the host's family, and other variables come from set lines
/// or else the environment. No command in backticks is ever run: what depends on one is
/// marked blind. A failure means only that `path` itself cannot be read.
Status readfidolines(const std::string& path, ConfigLines* out);

}  // namespace msgbase::boardconf
