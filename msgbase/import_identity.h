// Which import file a message was posted from, kept in a record beside the base and, where
// the format has room no tosser touches, with the message itself; so that a retried import
// file is known as posted whatever a tosser or packer did to the base since.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/conference_base.h"
#include "msgbase/import_record.h"
#include "msgbase/message.h"
#include "msgbase/text/import_file.h"

namespace msgbase {

/// What the record and the base tell of an import file.
struct Earlier {
  enum class Kind {
    kNone,     // never posted, or its posting was taken back before its commit
    kIn,       // in the base, as `number`
    kGone,     // posted as `number`, which the base holds no longer (a packer took it out)
    kUnknown,  // its posting was to take `number`, which the base holds no longer, and
               // nothing tells whether it was committed
  };
  Kind kind = Kind::kNone;
  std::uint32_t number = 0;
};

/// What became of the import file `in`, whose bytes have the digest `digest`, in `base`,
/// under the base's lock, by the base's import record, opened with ImportRecord::look().
Status findimport(const ConferenceBase& base, const ImportRecord& record, const ImportFile& in,
                  std::uint64_t digest, Earlier* earlier);

/// The identity of `in`, whose bytes have the digest `digest`. JAM keeps it as a subfield of
/// its own, Squish in the frame past the message, *.MSG in the area's notes.
std::string identityof(const ImportFile& in, std::uint64_t digest);

/// The record's line for `m`, posted from `in` (its bytes' digest `digest`) as number
/// `number`, at `now`.
Posting postingof(const ImportFile& in, std::uint64_t digest, const Message& m,
                  std::uint32_t number, std::int64_t now);

}  // namespace msgbase
