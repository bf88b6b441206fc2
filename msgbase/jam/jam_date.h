// Dates and zones as JAM stores them: wall-clock time kept as if it were UTC, and the
// TZUTC kludge that says how far that wall clock is from UTC.
#pragma once

#include <cstdint>
#include <string>

namespace msgbase {

/// A wall-clock date and time stored the JAM way: as if it were UTC.
std::uint32_t jamdate(int year, int month, int day, int hour, int minute, int second);

/// A stored date as "YYYY-MM-DD HH:MM:SS", read back the way jamdate() wrote it.
std::string showdate(std::uint32_t date);
/// The same in `*out`, in the room it has.
void showdate(std::uint32_t date, std::string* out);

/// "TZUTC: hhmm" with a leading '-' west of UTC.
std::string tzutc(long utcoffset);

}  // namespace msgbase
