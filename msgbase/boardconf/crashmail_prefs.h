// The areas and addresses of a CrashMail prefs file.
#pragma once

#include <string>

#include "msgbase/boardconf/tosser_config.h"

namespace msgbase::boardconf {

/// Reads CrashMail's prefs file `path`: its AKA lines (the first is the main address) and its
/// AREA, LOCALAREA and NETMAIL lines, `AREA "TAG" AKA [FORMAT "PATH"]`, an area without a base
/// being one CrashMail passes through. CrashMail keeps no origin, toss log or sequencer.
/// Fails only when `path` cannot be read.
Status readcrashmail(const std::string& path, TosserConfig* config);

}  // namespace msgbase::boardconf
