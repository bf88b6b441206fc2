// The Squish reader and writer on a base of any bytes. The input is cut into the base's two
// files; every message must read whole or be refused, and where the base takes an append,
// the new message must read back as it was written, with the bytes kept past it that a retry
// looks for, and the base must take the next one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/format_fixtures.h"

namespace {

void readall(const squish::Base& b) {
  for (std::uint32_t n = 1; n <= b.highest(); ++n) {
    squish::Message m;
    (void)b.readmessage(n, &m);  // a refusal is as good as a message here: only a crash is wrong
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  squish::BaseHeader base;
  squish::FrameHeader frame;
  squish::Xmsg xmsg;
  squish::IndexRecord record;
  // Each decoder may refuse the bytes; only a crash is wrong.
  (void)squish::decode(data, size, &base);
  (void)squish::decode(data, size, &frame);
  (void)squish::decode(data, size, &xmsg);
  (void)squish::decode(data, size, &record);
  squish::kludges(data, size);
  squish::hash(std::string(reinterpret_cast<const char*>(data), size));

  // A 16-bit length cuts the .sqi; the rest is the .sqd.
  if (size < 2) return 0;
  const std::size_t sqi = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  static const std::string dir = fuzzfiles::scratchdir("fuzz_squish");
  const std::string path = dir + "/b";
  fuzzfiles::writefile(path + ".sqi", data + 2, sqi);
  fuzzfiles::writefile(path + ".sqd", data + 2 + sqi, size - 2 - sqi);

  squish::Base reader;
  if (reader.open(path, squish::Base::Access::kRead).ok()) readall(reader);

  squish::Base writer;
  if (!writer.open(path, squish::Base::Access::kWrite).ok() || !writer.lock(0).ok() ||
      !writer.reread_and_recover().ok())
    return 0;
  readall(writer);
  std::vector<std::pair<std::uint32_t, std::string>> kept;
  (void)writer.latest_unexported(64, 256, &kept);  // what a retry looks for, in bytes of any kind
  const stored::Message m = e2e::sample();
  const std::string identity = "fuzzed identity";
  msgbase::TextPieces text("fuzzed\r", 3);
  std::uint32_t number = 0;
  if (!writer
           .append(
               m, &text,
               [&](std::uint32_t n) {
                 number = n;
                 return platform::Status();
               },
               &identity)
           .ok())
    return 0;
  writer = squish::Base();

  squish::Base after;
  squish::Message got;
  if (!after.open(path, squish::Base::Access::kWrite).ok() || after.highest() != number ||
      !after.readmessage(number, &got).ok() || got.text != "fuzzed\r" || got.xmsg.from != m.from ||
      got.kludges != m.kludges || !after.lock(0).ok() || !after.reread_and_recover().ok())
    std::abort();
  // The identity kept past the message is what a retry of its import file finds first.
  if (!after.latest_unexported(64, 256, &kept).ok() || kept.empty() ||
      kept.front() != std::make_pair(number, identity))
    std::abort();
  return 0;
}
