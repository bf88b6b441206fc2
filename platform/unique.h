// Numbers for the names of temporary files. Such a file is created exclusively, so a number
// that came up before costs its creator only another try: no random device is needed, and
// none is started.
#pragma once

#include <cstdint>

namespace platform {

/// A number new at each call in this process, and unlikely to come up at the same moment in
/// another one: the first call mixes the clocks with where this process was loaded.
std::uint64_t uniquenumber();

}  // namespace platform
