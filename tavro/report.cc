/*
 * Prints error lines, flushing stdout first because its buffered text could otherwise come out
 * later.
 */
#include "tavro/report.h"

#include <cstdio>

namespace tavro {

void printerror(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "tavro: %s\n", line.c_str());
}

}  // namespace tavro
