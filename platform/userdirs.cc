/*
 * Screens environment values for use as folder paths.
 */
#include "platform/userdirs.h"

#include <cstdlib>

#include "platform/file.h"

namespace platform {

std::string absolutevariable(const char* name) {
  const char* v = std::getenv(name);
  // Null means unset, so it is tested first.
  return v && isabsolutepath(v) ? v : "";
}

}  // namespace platform
