// The reference text copy: a minimal LF to CR LF converter with 1 MiB buffers, the yardstick
// for the throughput of tavro's and utiimprt's text copies. crlf IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

bool writeall(int f, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(f, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: crlf IN OUT\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) return 1;
  constexpr std::size_t kBuffer = 1 << 20;
  std::vector<char> buf(kBuffer), conv(2 * kBuffer);
  ssize_t r;
  while ((r = read(in, buf.data(), kBuffer)) > 0) {
    std::size_t n = 0;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] == '\n') conv[n++] = '\r';
      conv[n++] = buf[i];
    }
    if (!writeall(out, conv.data(), n)) return 1;
  }
  return r == 0 && close(out) == 0 ? 0 : 1;
}
