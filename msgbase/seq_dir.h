// MSGID serials through a sequencer directory, the one that Husky's programs (hpt, ...) take
// theirs from, so that they and we, posting for one address, never repeat each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace msgbase {

using platform::Status;

/// How far ahead of the clock a serial file's name may run before it is taken for a stray,
/// as Husky's programs reckon by default: three years of seconds.
constexpr std::uint32_t kSeqOutrun = 3u * 365 * 24 * 60 * 60;

/// Takes the next serial from the directory `dir`, which holds one file named by eight
/// hexadecimal digits and ".seq", the next serial. Of several such names the largest counts
/// and the others are removed, as are names more than kSeqOutrun ahead of `now`. The serial
/// taken is S, the larger of that name and `now`, claimed by renaming the file to S + 1, which
/// is put on disk before this returns. A directory without such a file is set up from the
/// later of `now` and one past what `rebuild` finds in the bases.
Status takeseqserial(const std::string& dir, std::uint32_t now,
                     const std::function<Status(std::uint32_t* last)>& rebuild,
                     std::uint32_t* serial);

}  // namespace msgbase
