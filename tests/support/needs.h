// What a test does when a tool it needs is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

/// Ends the test when `why`, the reason a tool it needs cannot run, is not empty: as a failure
/// under CI (CI set), where every tool must be there, else as skipped, saying why.
#define TAVRO_NEED(why)                           \
  do {                                            \
    const std::string tavro_why = (why);          \
    if (!tavro_why.empty()) {                     \
      if (std::getenv("CI")) FAIL() << tavro_why; \
      GTEST_SKIP() << tavro_why;                  \
    }                                             \
  } while (0)
