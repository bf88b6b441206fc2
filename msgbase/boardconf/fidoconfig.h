// The areas and settings of a Husky fidoconfig file, as its tosser hpt reads them.
#pragma once

#include <string>

#include "msgbase/boardconf/tosser_config.h"

namespace msgbase::boardconf {

/// Reads the fidoconfig file `path` (and its includes). Only the keywords that tell about
/// areas, addresses, the origin, the toss log and the sequencer are read; every other line is
/// the tosser's business and passed by. Fails only when `path` itself cannot be read.
Status readfidoconfig(const std::string& path, TosserConfig* config);

}  // namespace msgbase::boardconf
