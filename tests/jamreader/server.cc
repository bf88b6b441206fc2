#include "tests/jamreader/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/scratch.h"

namespace jamreader {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStopMs = 3000;

bool writefile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

void pause(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// A port nobody holds at the moment; inside a namespace of our own nothing else competes.
int freeport() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Connects and waits for the greeting, so that the probe never leaves the server writing to
// a socket that is already gone.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char greeting[512];
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            read(fd, greeting, sizeof greeting) > 0;
  close(fd);
  return ok;
}

// The interfaces of this process's network namespace, from the kernel's table.
std::vector<std::string> interfaces() {
  std::vector<std::string> names;
  std::istringstream table(e2e::slurp("/proc/self/net/dev"));
  std::string line;
  while (std::getline(table, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two title lines have '|', not ':'
    std::size_t start = line.find_first_not_of(' ');
    names.push_back(line.substr(start, colon - start));
  }
  return names;
}

}  // namespace

std::string Server::program() {
  const char* env = std::getenv("TAVRO_JAMNNTPD");
  return env && *env ? env : TAVRO_JAMNNTPD;
}

std::string Server::unavailable() {
  if (access(program().c_str(), X_OK) != 0)
    return "no jamnntpd at " + program() +
           ": install Debian's i386 build with tests/jamreader/install-jamnntpd (as root), or "
           "name it in TAVRO_JAMNNTPD";
  for (const std::string& name : interfaces()) {
    if (name != "lo")
      return "network interface " + name +
             " is present: jamnntpd listens on every interface, so these tests run only in a "
             "private network namespace (ctest starts them in one when run as root)";
  }
  return std::string();
}

platform::Status Server::start(const std::string& dir, const std::vector<Area>& areas,
                               Translation translation) {
  std::string groups;
  for (const Area& a : areas) groups += a.name + " A 1:1/1 " + a.base + "\n";
  // Untranslated, the test sees exactly what the base holds. The tables for translating to
  // UTF-8 come with the server, beside it.
  std::string xlat = "read * unknown-8bit\npost * \"\"\n";
  if (translation == Translation::kToUtf8) {
    const std::string prog = program();
    const std::string root = prog.substr(0, prog.rfind("/sbin/"));
    xlat = "chsdir " + root + "/share/jamnntpd/unicode/xlat\n" +
           "defaultread IBMPC\n"
           "read UTF-8 utf-8\n"
           "read CP437 utf-8 437_utf.chs\n"
           "read CP866 utf-8 866_utf.chs\n"
           "readalias IBMPC CP437\n"
           "post * \"\"\n";
  }
  // Read access to every group from loopback, posting nowhere.
  if (!writefile(dir + "/jamnntpd.groups", groups) ||
      !writefile(dir + "/jamnntpd.allow", "127.0.0.1 * -\n") ||
      !writefile(dir + "/jamnntpd.users", "") || !writefile(dir + "/jamnntpd.xlat", xlat))
    return platform::errnofailure(dir + ": writing the jamnntpd configuration");

  port_ = freeport();
  if (port_ == 0) return platform::errnofailure("finding a free port");
  std::string prog = program(), port = std::to_string(port_);
  std::vector<std::string> args{prog,
                                "-p",
                                port,
                                "-g",
                                dir + "/jamnntpd.groups",
                                "-a",
                                dir + "/jamnntpd.allow",
                                "-u",
                                dir + "/jamnntpd.users",
                                "-x",
                                dir + "/jamnntpd.xlat",
                                "-l",
                                dir + "/jamnntpd.log",
                                "-noecholog",
                                "-noencode"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = dir + "/jamnntpd.out";

  pid_ = fork();
  if (pid_ < 0) return platform::errnofailure("fork");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(log, 1);
    dup2(log, 2);
    // Under UTC the Date: header shows DateWritten as stored, with the message's TZUTC offset.
    setenv("TZ", "UTC", 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int waited = 0; waited < kStartMs; waited += 20) {
    if (accepts(port_)) return platform::Status();
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return platform::Status::failure(prog + " ended at start: " + e2e::slurp(out) +
                                       e2e::slurp(dir + "/jamnntpd.log"));
    }
    pause(20);
  }
  stop();
  return platform::Status::failure(prog + ": not listening on port " + port + " after " +
                                   std::to_string(kStartMs) + " ms");
}

void Server::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  for (int waited = 0; waited < kStopMs; waited += 20) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    pause(20);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace jamreader
