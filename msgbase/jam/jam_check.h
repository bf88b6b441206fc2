// The whole-base check of a JAM base for the sysop: every message read as a reader would read
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"

namespace jam {

/// Reads the index record, header, subfields and text bounds of every message of `base`, and
/// gives one line for each fault: "message N: what is wrong". No faults, no lines. `active`
/// gets how many of the readable messages are not deleted, what ActiveMsgs should hold.
std::vector<std::string> check(const Base& base, std::uint32_t* active);

}  // namespace jam
