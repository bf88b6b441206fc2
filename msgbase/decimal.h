// Decimal numbers in the texts we read: configuration lines, import file headers, the unsent
// list, the names of *.MSG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace msgbase {

/// Reads the decimal digits that begin `text`, as many as there are, into `value` and their
/// count into `digits`; leading zeros count for nothing and no digit at all reads as 0 with a
/// count of 0. False, with `value` and `digits` left undefined, once the value passes `limit`,
/// whatever follows. Each caller judges for itself what may follow the digits.
bool decimal(std::string_view text, std::uint64_t limit, std::uint64_t* value,
             std::size_t* digits);

/// Whether `text` is a number of at most 32 bits in at most ten decimal digits and nothing
/// else, and which.
bool number32(std::string_view text, std::uint32_t* value);

}  // namespace msgbase
