/*
 * Walks the index of an open base from first slot to last, reads each header through it, and
 * gathers fault lines and a count of active messages without stopping at a bad one.
 */
#include "msgbase/jam/jam_check.h"

namespace jam {

using platform::Status;

std::vector<std::string> check(const Base& base, std::uint32_t* active) {
  std::vector<std::string> faults;
  *active = 0;
  for (std::uint32_t i = 0; i < base.count(); ++i) {
    const std::uint32_t number = base.fixed().basemsgnum + i;
    jam::IndexRecord r;
    jam::MessageHeader h;
    const std::uint8_t* fields = nullptr;
    Status s = base.readindex(number, &r);
    // An empty slot belongs to a deleted message: no fault, and nothing to count.
    if (s.ok() && r.empty()) continue;
    if (s.ok()) s = base.readheader(r, &h, &fields);
    if (s.ok() && h.messagenumber != number)
      s = Status::failure("its header says it is message " + std::to_string(h.messagenumber));
    if (!s.ok()) {
      faults.push_back("message " + std::to_string(number) + ": " + s.message());
      continue;
    }
    if (!(h.attribute & jam::kDeleted)) ++*active;
  }
  return faults;
}

}  // namespace jam
