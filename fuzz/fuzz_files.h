// Files for the fuzz targets that cut their input into a message base on disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzfiles {

inline void writefile(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, n, f);
  std::fclose(f);
}

/// A directory of this process's own for the target `name`; on tmpfs where there is one, so
/// that the appends' syncs cost nothing.
inline std::string scratchdir(const std::string& name) {
  std::string d = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/") + name +
                  "." + std::to_string(getpid());
  mkdir(d.c_str(), 0700);
  return d;
}

}  // namespace fuzzfiles
