// Which import file a message was posted from, kept with the message in the base, so that a
// retried import file is known as posted whatever else of the failed run survived.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/conference_base.h"
#include "msgbase/text/import_file.h"

namespace msgbase {

/// The number of the message posted from `in` (opened from `path`) when it is among the
/// latest of `base`, else 0.
Status findimport(const ConferenceBase& base, const ImportFile& in, const std::string& path,
                  std::uint32_t* number);

/// The identity of `in`, read to its end: its digest is known only once the whole file has
/// been read. JAM keeps it as a subfield of its own, Squish in the frame past the message,
/// *.MSG in the area's notes.
std::string identityof(const ImportFile& in);

}  // namespace msgbase
