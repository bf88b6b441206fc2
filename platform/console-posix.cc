#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

void clearscreen() {
  std::fflush(stdout);
  if (!isatty(STDOUT_FILENO)) return;
  // Light grey on black, blank every cell, cursor to the top-left corner.
  static const char kClear[] = "\033[0;37;40m\033[2J\033[H";
  std::fwrite(kClear, 1, sizeof kClear - 1, stdout);
  std::fflush(stdout);
}

}  // namespace platform
