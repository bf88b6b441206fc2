// The floor of a posting: the least work any design of three processes must do. The parent
// spawns one child that writes a hand-off file, reads that file, writes a 1 KB import file and
// spawns a second child that reads it. The benchmark script divides tavro's figures by this.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

int spawn(const char* child, const char* file) {
  char* argv[] = {const_cast<char*>(child), const_cast<char*>("0"), const_cast<char*>(file),
                  nullptr};
  pid_t pid;
  if (posix_spawn(&pid, child, nullptr, nullptr, argv, environ) != 0) return -1;
  int status;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor CHILD\n", stderr);
    return 2;
  }
  const char* child = argv[1];

  unlink("FLOOR.HI");
  if (spawn(child, "FLOOR.HI") != 0) return 1;
  int f = open("FLOOR.HI", O_RDONLY | O_CLOEXEC);
  if (f < 0) return 1;
  char line[100];
  ssize_t got = read(f, line, sizeof line - 1);
  close(f);
  unlink("FLOOR.HI");
  if (got <= 0) return 1;

  char msg[1024];
  std::memset(msg, 'x', sizeof msg);
  for (std::size_t i = 63; i < sizeof msg; i += 64) msg[i - 1] = '\r', msg[i] = '\n';
  f = open("FLOOR.MSG", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0 || write(f, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) return 3;
  close(f);
  if (spawn(child, "FLOOR.MSG") != 0) return 4;
  unlink("FLOOR.MSG");
  return 0;
}
