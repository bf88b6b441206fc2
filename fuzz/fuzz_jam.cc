// The JAM reader and writer on a base of any bytes. The input is cut into the base's files
// (and a note left by a killed append); every message must read whole or be refused, the
// recovery of a killed append must hold, and where the base takes an append, the new
// message must read back as it was written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_codec.h"
#include "msgbase/text/text_pieces.h"

namespace {

// Reads every message of the base; a message that cannot be read is refused, never a crash.
void readall(const jam::Base& b) {
  for (std::uint64_t i = 0; i < b.count() && b.fixed().basemsgnum + i <= 0xffffffff; ++i) {
    jam::IndexRecord r;
    jam::Message m;
    std::string text;
    if (b.readindex(static_cast<std::uint32_t>(b.fixed().basemsgnum + i), &r).ok() && !r.empty() &&
        b.readmessage(r, &m).ok())
      (void)b.readtext(m.header, &text);  // a refusal is as good as a text: only a crash is wrong
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The codec's decoders on the raw bytes; each may refuse them, only a crash is wrong.
  jam::FixedHeader fixed;
  jam::MessageHeader header;
  jam::IndexRecord record;
  std::vector<jam::Subfield> fields;
  (void)jam::decode(data, size, &fixed);
  (void)jam::decode(data, size, &header);
  (void)jam::decode(data, size, &record);
  if (jam::decode(data, size, &fields).ok() && jam::encode(fields).size() != size) std::abort();

  // Three 16-bit lengths cut .jdt, .jdx and the note; the rest is .jhr.
  if (size < 6) return 0;
  std::size_t lengths[3], at = 6;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::min<std::size_t>(data[2 * i] | data[2 * i + 1] << 8, size - at);
    at += lengths[i];
  }
  static const std::string dir = fuzzfiles::scratchdir("fuzz_jam");
  const std::string base = dir + "/b";
  fuzzfiles::writefile(base + ".jdt", data + 6, lengths[0]);
  fuzzfiles::writefile(base + ".jdx", data + 6 + lengths[0], lengths[1]);
  if (lengths[2] > 0)
    fuzzfiles::writefile(base + ".jnl", data + 6 + lengths[0] + lengths[1], lengths[2]);
  else
    std::remove((base + ".jnl").c_str());
  fuzzfiles::writefile(base + ".jhr", data + at, size - at);
  fuzzfiles::writefile(base + ".jlr", data, 0);

  jam::Base reader;
  if (reader.open(base, jam::Base::Access::kRead).ok()) readall(reader);

  jam::Base writer;
  if (!writer.open(base, jam::Base::Access::kWrite).ok() || !writer.lock(0).ok() ||
      !writer.reread_and_recover().ok())
    return 0;
  readall(writer);
  jam::Message m;
  m.subfields = {{jam::kSenderName, 0, "Fuzz"}, {jam::kReceiverName, 0, "All"}};
  // What a killed run left to do after its commit is its caller's business; here none is.
  if (!writer.endrecovery().ok()) return 0;
  std::vector<std::pair<std::uint32_t, std::string>> latest;
  if (!writer.latestsubfields(64, 4096, jam::kSenderName, &latest).ok()) return 0;
  for (const auto& [n, found] : latest)
    if (n < writer.fixed().basemsgnum || n > writer.highest()) std::abort();
  msgbase::TextPieces text({"fuzzed\r"});
  if (!writer.append(&m, &text, nullptr).ok()) return 0;
  const std::uint32_t number = m.header.messagenumber;
  writer = jam::Base();

  jam::Base after;
  jam::IndexRecord r;
  jam::Message got;
  std::string gottext;
  if (!after.open(base, jam::Base::Access::kRead).ok() || after.highest() != number ||
      !after.readindex(number, &r).ok() || !after.readmessage(r, &got).ok() ||
      !after.readtext(got.header, &gottext).ok() || gottext != "fuzzed\r" ||
      got.subfields.size() != 2 || got.subfields[0].data != "Fuzz")
    std::abort();
  return 0;
}
