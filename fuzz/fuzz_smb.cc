// The SMB reader and writer on a base of any bytes. The input is cut into the base's header,
// index, data and map files; every message must read whole or be refused, and where the base
// takes an append, the new message must read back as it was written, with its identity for
// a retry, and the base must take the next one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "msgbase/smb/smb_base.h"
#include "msgbase/smb/smb_conference.h"
#include "msgbase/text/text_pieces.h"
#include "tests/support/smb_fixtures.h"

namespace {

void readall(const smb::Base& b) {
  for (std::uint32_t i = 0; i < b.header().total_msgs; ++i) {
    smb::IndexRecord r;
    smb::Message m;
    // A refusal is as good as a message here: only a crash is wrong.
    if (b.readindex(i, &r).ok()) (void)b.readmessage(r, &m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  smb::BaseHeader base;
  smb::MessageHeader header;
  smb::IndexRecord record;
  smb::HashRecord hash;
  // Each decoder may refuse the bytes; only a crash is wrong.
  (void)smb::decode(data, size, &base);
  (void)smb::decode(data, size, &header);
  (void)smb::decode(data, size, &record);
  (void)smb::decode(data, size, &hash);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  smb::hashedbody(bytes);
  smb::subjectcrc(bytes);
  smb::kludgefield(bytes);

  // Four 16-bit lengths cut the .sid, .sdt, .sha and .sda; the rest is the .shd.
  if (size < 8) return 0;
  static const std::string dir = fuzzfiles::scratchdir("fuzz_smb");
  const std::string path = dir + "/b";
  std::size_t at = 8;
  const char* const exts[] = {".sid", ".sdt", ".sha", ".sda"};
  for (int i = 0; i < 4; ++i) {
    const std::size_t n = std::min<std::size_t>(data[2 * i] | data[2 * i + 1] << 8, size - at);
    fuzzfiles::writefile(path + exts[i], data + at, n);
    at += n;
  }
  fuzzfiles::writefile(path + ".shd", data + at, size - at);
  fuzzfiles::writefile(path + ".hash", data, 0);

  smb::Base reader;
  if (reader.open(path, smb::Base::Access::kRead).ok()) readall(reader);

  smb::Base writer;
  if (!writer.open(path, smb::Base::Access::kWrite).ok() || !writer.lock(0).ok() ||
      !writer.reread_and_recover().ok())
    return 0;
  readall(writer);
  std::vector<std::pair<std::uint32_t, std::string>> ids;
  (void)writer.latestidentities(64, &ids);
  const msgbase::Message m = e2e::smbsample();
  const std::string identity = "fuzzed identity";
  msgbase::TextPieces text("fuzzed\r", 3);
  std::uint32_t number = 0;
  if (!writer
           .append(
               smb::smbheader(m), &text, "fuzz",
               [&](std::uint32_t n) {
                 number = n;
                 return platform::Status();
               },
               &identity)
           .ok())
    return 0;
  writer = smb::Base();

  smb::Base after;
  if (!after.open(path, smb::Base::Access::kWrite).ok() || after.highest() != number ||
      after.header().total_msgs == 0)
    std::abort();
  smb::IndexRecord r;
  smb::Message got;
  if (!after.readindex(after.header().total_msgs - 1, &r).ok() ||
      !after.readmessage(r, &got).ok() || got.text != "fuzzed" ||
      *smb::field(got.header, smb::kSender) != m.from || !after.lock(0).ok() ||
      !after.reread_and_recover().ok())
    std::abort();
  if (!after.latestidentities(1, &ids).ok() ||
      ids != std::vector<std::pair<std::uint32_t, std::string>>{{number, "fuzzed identity"}})
    std::abort();
  return 0;
}
