// The screen: the only console service beyond writing to standard output.
#pragma once

namespace platform {

/// Blanks the whole screen to light grey on black and puts the cursor in the top-left
/// corner, when standard output is a terminal. When it is redirected (a log file, a pipe,
/// cron) nothing is written: a clear belongs to the screen, not to the program's text.
/// Standard output is flushed first, so the clear lands after what was written before it.
void clearscreen();

}  // namespace platform
