// The whole-base check of a JAM base for the sysop: every message read as a reader would read
// it.
#pragma once

#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"

namespace jam {

/// Reads the index record, header, subfields and text bounds of every message of `base`,
/// and the fixed header's count of active messages, and gives one line for each fault:
/// "message N: what is wrong", or "fixed header: what is wrong". No faults, no lines.
std::vector<std::string> check(const Base& base);

}  // namespace jam
