// Only the crash and concurrency tests' copies of the programs are built with this file.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/fault_point.h"
#include "platform/process.h"

namespace msgbase {

void faultpoint(const char* step) {
  // The static variables read the environment at the first call that reaches them; later changes
  // go unnoticed. A step named by both variables kills before it runs anything.
  static const char* const at = std::getenv("TAVRO_TEST_KILL_AT");
  if (at && std::strcmp(at, step) == 0) std::raise(SIGKILL);
  static const char* const runat = std::getenv("TAVRO_TEST_RUN_AT");
  static const char* const run = std::getenv("TAVRO_TEST_RUN");
  if (!runat || !run || std::strcmp(runat, step) != 0) return;
  std::vector<std::string> args;
  // Two tabs in a row give an empty argument. At least one piece is always added, so front() below
  // is valid.
  for (const char* p = run;; ++p) {
    const char* end = std::strchr(p, '\t');
    args.emplace_back(p, end ? end - p : std::strlen(p));
    if (!end) break;
    p = end;
  }
  const std::string program = args.front();
  args.erase(args.begin());
  (void)platform::runprogram(program, args);
}

}  // namespace msgbase
