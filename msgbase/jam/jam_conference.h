// A JAM base behind the format seam: its row in the table of formats, and a posting in JAM's
// own terms.
#pragma once

#include <cstdint>

#include "msgbase/format.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/message.h"

namespace jam {

extern const msgbase::Format kFormat;

/// The subfield that names the import file. JAM leaves this identifier undefined, and the
/// readers and tossers we checked pass a subfield they do not know by, never exporting it.
constexpr std::uint16_t kImportIdentity = 0x7476;

/// `m` as JAM stores it: its header's dates and attributes, and its names, subject, address,
/// MSGID, PID and other kludges as subfields in that order. The import identity is not among
/// them: it is known only once the text has ended.
Message jammessage(const msgbase::Message& m);

}  // namespace jam
