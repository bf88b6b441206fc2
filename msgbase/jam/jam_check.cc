#include "msgbase/jam/jam_check.h"

namespace jam {

using platform::Status;

std::vector<std::string> check(const Base& base) {
  std::vector<std::string> faults;
  std::uint32_t active = 0;
  for (std::uint32_t i = 0; i < base.count(); ++i) {
    const std::uint32_t number = base.fixed().basemsgnum + i;
    jam::IndexRecord r;
    jam::Message m;
    Status s = base.readindex(number, &r);
    if (s.ok() && r.empty()) continue;
    if (s.ok()) s = base.readmessage(r, &m);
    if (s.ok() && m.header.messagenumber != number)
      s = Status::failure("its header says it is message " +
                          std::to_string(m.header.messagenumber));
    if (!s.ok()) {
      faults.push_back("message " + std::to_string(number) + ": " + s.message());
      continue;
    }
    if (!(m.header.attribute & jam::kDeleted)) ++active;
  }
  // A damaged message may or may not have been counted; the counter is judged only when
  // every message could be read.
  if (faults.empty() && active != base.fixed().activemsgs)
    faults.push_back("fixed header: ActiveMsgs is " + std::to_string(base.fixed().activemsgs) +
                     ", while the base holds " + std::to_string(active) + " active messages");
  return faults;
}

}  // namespace jam
