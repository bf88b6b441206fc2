// A child for the platform tests, so that they cross a real process boundary:
//   test_child args OUT STATUS ARG...   writes each ARG to OUT, each followed by a NUL byte,
//                                       and exits with STATUS
//   test_child lock FILE MS             exits 0 when it gets FILE's first-byte lock within MS,
//                                       1 when it does not, 2 when FILE does not open
//   test_child dirlock DIR MS           the same with the lock of the directory DIR
//   test_child held DIR                 exit 0 when it holds the lock of DIR already, else 1
//   test_child alone FILE MS            the same with FILE opened for this process alone
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dirlock.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "args") == 0) {
    std::string bytes;
    for (int i = 4; i < argc; ++i) {
      bytes += argv[i];
      bytes += '\0';
    }
    platform::File out;
    if (!out.open(argv[2], platform::File::Mode::kCreateNew).ok() ||
        !out.writeat(0, bytes.data(), bytes.size()).ok())
      return 100;
    return std::atoi(argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "lock") == 0) {
    platform::File f;
    if (!f.open(argv[2], platform::File::Mode::kReadWrite).ok()) return 2;
    return f.lockfirstbyte(std::atoi(argv[3])).ok() ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "alone") == 0) {
    platform::File f;
    return f.openalone(argv[2], std::atoi(argv[3])).ok() ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "dirlock") == 0) {
    platform::DirectoryLock lock;
    return lock.acquire(argv[2], std::atoi(argv[3])).ok() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "held") == 0)
    return platform::DirectoryLock::held(argv[2]) ? 0 : 1;
  return 99;
}
