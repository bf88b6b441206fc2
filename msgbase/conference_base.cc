#include "msgbase/conference_base.h"

#include <ctime>

#include "platform/directory.h"

namespace msgbase {

bool baseexists(const Conference& c) {
  return platform::pathexists(c.base + c.format->marker);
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
  return (*base)->open(c.base, access);
}

Status checkreadable(const ConferenceBase& base, std::vector<std::string>* faults,
                     std::size_t* messages) {
  faults->clear();
  *messages = 0;
  return base.numbers([&](std::uint32_t n) {
    ++*messages;
    Shown m;
    if (Status read = base.read(n, Detail::kHeader, &m); !read.ok())
      faults->push_back("message " + std::to_string(n) + ": " + read.message());
    return Status();
  });
}

}  // namespace msgbase
