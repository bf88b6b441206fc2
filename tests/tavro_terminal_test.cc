// tavro on a terminal, a POSIX pseudo-terminal: the screen is cleared as it would be for a
// sysop watching, where the redirected runs of the other tests show no clear at all.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/scratch.h"
#include "tests/support/tavro_screens.h"

namespace {

// Cleared to light grey on black before the banner and again before the help screen.
TEST(TavroPosix, ClearsATerminal) {
  termios raw{};
  cfmakeraw(&raw);  // no line-end translation: the bytes as tavro wrote them
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string program = e2e::program("tavro");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  char buf[4096];
  // Once tavro has ended and all is read, the terminal reports an error.
  for (ssize_t got; (got = read(terminal, buf, sizeof buf)) > 0;) out.append(buf, got);
  close(terminal);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string clear = "\033[0;37;40m\033[2J\033[H";
  EXPECT_TRUE(e2e::samebytes(clear + kBanner + clear + kHelp, out));
}

}  // namespace
