/*
 * Puts the suffix on the bare name, so that program() adds ".exe" after it.
 */
#include "tests/support/fixed_clock.h"
#include "tests/support/scratch.h"

std::vector<std::string> atfixedclock(const std::string& program) {
  return {e2e::program(program + "_fixedclock")};
}
