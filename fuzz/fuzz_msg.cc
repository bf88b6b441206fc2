// The *.MSG reader and writer on an area of any files. The input is cut into up to eight
// files with names of its choosing; every message must read whole or be refused, and where
// the area takes an append, the new message must read back as it was written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/text/text_pieces.h"
#include "platform/directory.h"
#include "tests/support/format_fixtures.h"

namespace {

void empty(const std::string& dir) {
  std::vector<std::string> names;
  if (!platform::listdirectory(dir, &names).ok()) std::abort();
  for (const std::string& name : names) std::remove((dir + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  msgdir::Header header;
  (void)msgdir::decode(data, size, &header);  // it may refuse the bytes: only a crash is wrong
  std::vector<std::string> kludges;
  std::string text;
  msgdir::splittext(data, size, &kludges, &text);
  msgdir::filenumber(
      std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 16)));

  static const std::string dir = fuzzfiles::scratchdir("fuzz_msg");
  empty(dir);
  // Each file: a name byte (its number, 0 for a temporary file), a 16-bit length, its bytes.
  std::size_t at = 0;
  for (int files = 0; files < 8 && size - at >= 3; ++files) {
    const unsigned number = data[at];
    const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    const std::string name = number == 0 ? std::string(msgdir::kTemporaryPrefix) + "x.tmp"
                             : number == 255
                                 ? std::string(msgdir::kNotesName)
                                 : std::to_string(number) + (number % 2 ? ".MSG" : ".msg");
    fuzzfiles::writefile(dir + "/" + name, data + at + 3, n);
    at += 3 + n;
  }

  msgdir::Area area;
  if (!area.open(dir, msgdir::Area::Access::kWrite).ok() || !area.reread_and_recover().ok())
    return 0;
  for (std::uint32_t n = 1; n <= area.highest(); ++n) {
    msgdir::Message m;
    (void)area.readmessage(n, &m);  // a refusal is as good as a message here: only a crash is wrong
  }
  std::vector<std::pair<std::uint32_t, std::string>> kept;
  (void)area.latest_unexported(64, &kept);  // what a retry looks for, in notes of any bytes
  const stored::Message m = e2e::sample();
  const std::string identity = "fuzzed identity";
  msgbase::TextPieces body("fuzzed\r", 3);
  std::uint32_t number = 0;
  if (!area.append(
               m, &body,
               [&](std::uint32_t n) {
                 number = n;
                 return platform::Status();
               },
               &identity)
           .ok())
    std::abort();
  msgdir::Area after;
  msgdir::Message got;
  if (!after.open(dir, msgdir::Area::Access::kRead).ok() || after.highest() != number ||
      !after.readmessage(number, &got).ok() || got.text != "fuzzed\r" ||
      got.header.from != m.from || got.kludges != m.kludges)
    std::abort();
  // The note of the new message is what a retry of its import file finds first.
  if (!after.latest_unexported(64, &kept).ok() || kept.empty() ||
      kept.front() != std::make_pair(number, identity))
    std::abort();
  return 0;
}
