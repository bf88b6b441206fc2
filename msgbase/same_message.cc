/*
 * Compares the header and subfields first and reads the stored text only when they agree, stopping
 * at the first difference. A difference returns an ok status with *same left false.
 */
#include "msgbase/same_message.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace msgbase {

Status samemessage(const jam::Base& base, std::uint32_t number, const jam::Message& m,
                   jam::TextSource* text, bool* same) {
  *same = false;
  jam::IndexRecord r;
  jam::Message stored;
  Status s = base.readindex(number, &r);
  if (s.ok()) s = base.readmessage(r, &stored);
  if (!s.ok()) return s;
  // The pairs keep their order, so equal subfields in another order count as different.
  auto identity = [](const jam::Message& x) {
    std::vector<std::pair<std::uint16_t, std::string>> fields;
    for (const jam::Subfield& f : x.subfields)
      if (f.loid != jam::kMsgId) fields.emplace_back(f.loid, f.data);
    return fields;
  };
  // Setting both marks on both sides makes them drop out of the comparison.
  constexpr std::uint32_t kMarks = jam::kRead | jam::kSent;
  if (stored.header.datewritten != m.header.datewritten ||
      (stored.header.attribute | kMarks) != (m.header.attribute | kMarks) ||
      identity(stored) != identity(m))
    return Status();
  std::vector<char> piece;
  std::uint64_t at = 0;
  while (true) {
    const char* data = nullptr;
    std::size_t n = 0;
    s = text->next(&data, &n);
    if (!s.ok() || n == 0) break;
    // at never passes txtlen, so this cannot wrap: with txtlen 10 and at 8, a piece of 3 exceeds
    // the 2 left.
    if (n > stored.header.txtlen - at) return Status();
    piece.resize(n);
    s = base.readtextpart(stored.header, at, piece.data(), n);
    if (!s.ok() || std::memcmp(piece.data(), data, n) != 0) return s;
    at += n;
  }
  *same = s.ok() && at == stored.header.txtlen;
  return s;
}

}  // namespace msgbase
