// Runs two programs one after the other, as a board's script would run a packet writer and
// then its tosser: chain FIRST [ARG...] -- SECOND [ARG...]. The first runs in a child; when it
// succeeds, chain becomes the second, so the pair costs two process starts and this program's
// own small one, with no shell in between. Both paths must be absolute.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int split = 1;
  while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
  if (split == 1 || split + 1 >= argc) {
    std::fputs("usage: chain FIRST [ARG...] -- SECOND [ARG...]\n", stderr);
    return 2;
  }
  argv[split] = nullptr;

  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);

  execv(argv[split + 1], argv + split + 1);
  std::perror(argv[split + 1]);
  return 127;
}
