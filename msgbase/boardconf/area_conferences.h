// Conferences named by an area of the board's tosser configuration (`conference N area TAG`):
// their base, kind, address and origin come from the tosser's files, so that nothing is
// written twice and the two cannot drift apart.
#pragma once

#include "msgbase/config.h"

namespace msgbase::boardconf {

/// Reads the tosser's configuration that `config` names (fidoconfig or crashmail), when one is
/// named, and fills in each conference that names an area of it. A conference's own settings
/// here (its charsets) stay; the area's address and the tosser's origin win over the global
/// `address` and `origin`, which serve where the tosser has none. The tosser's toss log and
/// sequencer become `echotoss` and `seqdir`; set here as well, they must name the same.
Status readareas(Config* config);

}  // namespace msgbase::boardconf
