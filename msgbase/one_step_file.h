// A small file that appears complete or not at all, for a new base's first file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace msgbase {

/// Writes the `n` bytes as the file `name`, which appears in one step, complete: they go to
/// `name` + ".new", are put on disk, take the name, and the directory is put on disk too.
platform::Status write_in_one_step(const std::string& name, const void* bytes, std::size_t n);

}  // namespace msgbase
