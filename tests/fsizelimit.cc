// fsizelimit BYTES PROGRAM ARGS...: runs PROGRAM with no file allowed to grow past BYTES,
// a write beyond that failing with EFBIG instead of ending the process. This gives the
// tests a full disk that holds even for root.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = std::strtoull(argv[1], nullptr, 10);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  signal(SIGXFSZ, SIG_IGN);
  execv(argv[2], argv + 2);
  return 127;
}
