// Telling whether a message in the base is the one an import file describes.
#pragma once

#include <cstdint>

#include "msgbase/jam_base.h"

namespace msgbase {

using platform::Status;

/// Whether message `number` of `base` is `m` with the text from `text`: the same subfields
/// (but for the MSGID, whose serial is new on every run), date written, attributes (but for
/// the read and sent marks that readers and tossers set) and text, compared piece by piece.
Status samemessage(const jam::Base& base, std::uint32_t number, const jam::Message& m,
                   jam::TextSource* text, bool* same);

}  // namespace msgbase
