/*
 * Splits paths at their last separator and collects directory listings, on top of the host's
 * eachentry() and makedirectories().
 */
#include "platform/directory.h"

#include "platform/file.h"

namespace platform {

std::string parentdirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  // The root keeps its separator: "/a" gives "/", while "a/b" gives "a".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

Status makeparent(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos || slash == 0) return Status();
  return makedirectories(path.substr(0, slash));
}

Status listdirectory(const std::string& dir, std::vector<std::string>* names) {
  // Old names go first, even when the listing then fails.
  names->clear();
  return eachentry(dir, [names](std::string_view name) { names->emplace_back(name); });
}

}  // namespace platform
