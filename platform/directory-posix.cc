#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directory.h"

namespace platform {

Status listdirectory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return errnofailure(dir);
  Status s;
  while (true) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) s = errnofailure(dir);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  closedir(d);
  return s;
}

Status linknew(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  if (link(from.c_str(), to.c_str()) == 0) return Status();
  if (errno == EEXIST) {
    *taken = true;
    return Status();
  }
  return errnofailure(to);
}

}  // namespace platform
