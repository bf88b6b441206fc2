// Rebuilding a lost MSGID serial from what the bases hold, so that it never starts again
// from the clock alone below serials the network has already seen.
#pragma once

#include <cstdint>

#include "msgbase/config.h"

namespace msgbase {

/// The highest serial in the MSGIDs of this system's address among the latest messages of
/// each configured echo area (the newest of ours in each, looking back at most
/// kLookBack messages), or 0 when there is none.
Status latestserial(const Config& config, std::uint32_t* latest);

constexpr int kLookBack = 256;

}  // namespace msgbase
