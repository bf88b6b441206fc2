#include "msgbase/conference_base.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"

namespace msgbase {

// smapi lets go of a Squish base between the two steps of an add, and hpt takes the next step
// within milliseconds; a base that stays so for the whole wait has lost the writer that was
// in it, and only a packer that rewrites the base mends it: the format's row names it.
Status takebase(int timeout_ms, ConferenceBase* base, Refusal* refusal) {
  const auto start = std::chrono::steady_clock::now();
  auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return std::max<int>(0, timeout_ms - static_cast<int>(spent.count()));
  };
  for (;;) {
    Status s = base->lock(left());
    if (!s.ok()) {
      *refusal = base->lockfailedonbase() ? Refusal::kDamaged : Refusal::kLocked;
      return s;
    }
    s = base->recover();
    *refusal = s.ok() ? Refusal::kNone : base->busy() ? Refusal::kBusy : Refusal::kDamaged;
    if (*refusal != Refusal::kBusy) return s;
    base->unlock();
    if (left() == 0 || platform::stopsignal() != 0) {
      std::string why = s.why();
      why += " for the whole lock wait; if no program is writing the base, the tosser's packer ";
      if (const char* packer = base->format().packer) {
        why += '(';
        why += packer;
        why += ") ";
      }
      why += "mends it";
      return Status::failure(s.what(), why);
    }
    platform::sleepms(std::min(10, left()));
  }
}

bool baseexists(const Conference& c) {
  return !platform::holdsnothing(c.base + c.format->marker);
}

Status openbase(const Config& config, const Conference& c, Access access, Creation creation,
                std::unique_ptr<ConferenceBase>* base) {
  const Format& f = *c.format;
  if (f.create && creation == Creation::kOnFirstUse && !baseexists(c)) {
    Status s = c.placed ? platform::makeparent(c.base) : Status();
    if (s.ok())
      s = f.create(c.base, static_cast<std::uint32_t>(std::time(nullptr)), config.lockwait_ms);
    if (!s.ok()) return s;
  }
  *base = f.make();
  if (access == Access::kReadBeforeWrite) return (*base)->openbeforewriting(c.base);
  return (*base)->open(c.base, access);
}

Status checkreadable(const ConferenceBase& base, std::vector<std::string>* faults,
                     std::size_t* messages, const std::function<Status(std::uint32_t)>& readone) {
  faults->clear();
  *messages = 0;
  Shown m;
  return base.numbers([&](std::uint32_t n) {
    ++*messages;
    if (Status read = readone ? readone(n) : base.read(n, Detail::kHeader, &m); !read.ok())
      faults->push_back("message " + std::to_string(n) + ": " + read.message());
    return Status();
  });
}

}  // namespace msgbase
