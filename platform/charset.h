// The host's tables of 8-bit character sets: which character each byte of a code page stands
// for, as the system's own conversion routines say.
#pragma once

#include <array>

#include "platform/status.h"

namespace platform {

/// A byte the code page leaves undefined.
constexpr char32_t kNoChar = 0xffffffff;

using ByteTable = std::array<char32_t, 256>;

/// The Unicode character of every byte of Windows code page `codepage` (437, 850, 1251,
/// 28591 for ISO 8859-1, 20866 for KOI8-R, ...), or kNoChar. Fails when the host has no
/// such code page.
Status bytetable(unsigned codepage, ByteTable* table);

/// The code page of the charset the user's terminal shows: the locale's on POSIX, the
/// console's output code page on Windows. 0 stands for UTF-8, and for a locale whose charset
/// is plain ASCII (the C locale, as under cron) or one of no code page known here.
unsigned terminalcodepage();

}  // namespace platform
