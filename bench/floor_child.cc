// The floor's child: the least a utility can do with its file, called as the utilities are
// (CONF FILE). A FILE that exists is read to its end, as an import file is; a missing one is
// written with a number, as the hand-off file is. It also stands in for both utilities when
// the benchmark times tavro on its own.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int f = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    f = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f < 0) return 1;
    static const char kHigh[] = "41\r\n";
    bool ok = write(f, kHigh, sizeof kHigh - 1) == sizeof kHigh - 1;
    return close(f) == 0 && ok ? 0 : 1;
  }
  char buf[4096];
  ssize_t r;
  while ((r = read(f, buf, sizeof buf)) > 0) {
  }
  close(f);
  return r == 0 ? 0 : 1;
}
