/*
 * Starts the program under faketime, whose "@" lets the clock run on.
 */
#include "tests/support/fixed_clock.h"
#include "tests/support/scratch.h"

std::vector<std::string> atfixedclock(const std::string& program) {
  return {"/usr/bin/faketime", "-f", "@1994-03-01 09:05:00", e2e::program(program)};
}
