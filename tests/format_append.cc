// Appends messages to a Squish base or a *.MSG area, one open, lock and append per message,
// the way a utility run would: for the crash and concurrency tests of both formats.
// Usage: format_append squish|msg PATH SUBJECT [COUNT [PADDING]]
// Each is the tests' sample message with the subject "SUBJECT" (with COUNT, "SUBJECT i" for
// the i-th, from 1) and the text "<subject> text\r", then PADDING bytes "x" if given. Each number
// given is printed on a line of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "msgbase/msgdir/msg_area.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text/text_pieces.h"
#include "platform/startup.h"
#include "tests/support/format_fixtures.h"

namespace {

using platform::Status;

Status print(std::uint32_t number) {
  std::printf("%u\n", number);
  return Status();
}

Status appendsquish(const std::string& path, const stored::Message& m, const std::string& body) {
  Status s = squish::create(path, 10000);
  squish::Base b;
  if (s.ok()) s = b.open(path, squish::Base::Access::kWrite);
  if (s.ok()) s = b.lock(10000);
  if (s.ok()) s = b.reread_and_recover();
  msgbase::TextPieces text(body, 1 << 16);
  if (s.ok()) s = b.append(m, &text, print);
  return s;
}

Status appendmsg(const std::string& dir, const stored::Message& m, const std::string& body) {
  msgdir::Area a;
  Status s = a.open(dir, msgdir::Area::Access::kWrite);
  if (s.ok()) s = a.reread_and_recover();
  msgbase::TextPieces text(body, 1 << 16);
  if (s.ok()) s = a.append(m, &text, print);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: format_append squish|msg PATH SUBJECT [COUNT [PADDING]]\n");
    return 2;
  }
  const bool squish = std::strcmp(argv[1], "squish") == 0;
  platform::startup();
  const int count = argc >= 5 ? std::atoi(argv[4]) : 1;
  const std::size_t padding = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
  for (int i = 1; i <= count; ++i) {
    stored::Message m = e2e::sample();
    m.subject = argc >= 5 ? std::string(argv[3]) + " " + std::to_string(i) : argv[3];
    const std::string body = m.subject + " text\r" + std::string(padding, 'x');
    Status s = squish ? appendsquish(argv[2], m, body) : appendmsg(argv[2], m, body);
    std::fflush(stdout);
    if (!s.ok()) {
      std::fprintf(stderr, "format_append: %s\n", s.message().c_str());
      return 1;
    }
  }
  return 0;
}
