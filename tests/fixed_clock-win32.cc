/*
 * Gives the one-word command that runs a program's separate "_fixedclock" build.
 */
#include "tests/fixed_clock.h"
#include "tests/scratch.h"

std::vector<std::string> atfixedclock(const std::string& program) {
  return {e2e::program(program + "_fixedclock")};
}
