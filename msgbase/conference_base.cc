#include "msgbase/conference_base.h"

#include <algorithm>
#include <ctime>

#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

namespace {

Status createbase(const Config& config, const Conference& c) {
  Status s = c.placed ? platform::makeparent(c.base) : Status();
  if (!s.ok()) return s;
  if (c.format == Format::kSquish) return squish::create(c.base, config.lockwait_ms);
  return jam::create(c.base, static_cast<std::uint32_t>(std::time(nullptr)), config.lockwait_ms);
}

}  // namespace

bool baseexists(const Conference& c) {
  switch (c.format) {
    case Format::kJam:
      return platform::pathexists(c.base + ".jhr");
    case Format::kSquish:
      return platform::pathexists(c.base + ".sqd");
    case Format::kMsg:
      break;
  }
  return platform::pathexists(c.base);
}

Status openbase(const Config& config, const Conference& c, Access access, Creation creation,
                ConferenceBase* base) {
  base->format = c.format;
  if (c.format != Format::kMsg && creation == Creation::kOnFirstUse && !baseexists(c)) {
    if (Status s = createbase(config, c); !s.ok()) return s;
  }
  const bool write = access == Access::kWrite;
  switch (c.format) {
    case Format::kJam:
      return base->jam.open(c.base, write ? jam::Base::Access::kWrite : jam::Base::Access::kRead);
    case Format::kSquish:
      return base->squish.open(c.base,
                               write ? squish::Base::Access::kWrite : squish::Base::Access::kRead);
    case Format::kMsg:
      return base->msg.open(c.base,
                            write ? msgdir::Area::Access::kWrite : msgdir::Area::Access::kRead);
  }
  return Status();
}

std::int64_t highest(const ConferenceBase& base) {
  switch (base.format) {
    case Format::kJam:
      return base.jam.highest();
    case Format::kSquish:
      return base.squish.highest();
    case Format::kMsg:
      // 1.msg is where tossers keep their high-water mark, never a posting: the next number
      // is at least 2, and the caller asks for the number it will get.
      return std::max<std::int64_t>(base.msg.highest(), 1);
  }
  return 0;
}

const std::string& basepath(const ConferenceBase& base) {
  switch (base.format) {
    case Format::kSquish:
      return base.squish.path();
    case Format::kMsg:
      return base.msg.dir();
    case Format::kJam:
      break;
  }
  return base.jam.path();
}

Status lockbase(int timeout_ms, ConferenceBase* base) {
  switch (base->format) {
    case Format::kJam:
      return base->jam.lock(timeout_ms);
    case Format::kSquish:
      return base->squish.lock(timeout_ms);
    case Format::kMsg:
      break;
  }
  return Status();
}

Status recoverbase(ConferenceBase* base) {
  switch (base->format) {
    case Format::kJam:
      return base->jam.rereadandrecover();
    case Format::kSquish:
      return base->squish.rereadandrecover();
    case Format::kMsg:
      return base->msg.rereadandrecover();
  }
  return Status();
}

}  // namespace msgbase
