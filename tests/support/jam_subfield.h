// Looking up a subfield of a JAM message read back in a test.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/jam/jam_codec.h"

namespace e2e {

/// What subfield() gives for a message without the subfield, told apart from an empty one.
constexpr char kNoSubfield[] = "(none)";

/// The data of every subfield `loid` of `m`, in their order and joined by "|", so that a
/// test expecting one value sees a second one too; kNoSubfield when `m` has none.
inline std::string subfield(const jam::Message& m, std::uint16_t loid) {
  std::string all;
  bool found = false;
  for (const jam::Subfield& f : m.subfields) {
    if (f.loid != loid) continue;
    all += (found ? "|" : "") + f.data;
    found = true;
  }
  return found ? all : kNoSubfield;
}

}  // namespace e2e
