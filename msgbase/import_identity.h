// Which import file a message was posted from, kept with the message in the base, so that a
// retried import file is known as posted whatever else of the failed run survived.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "msgbase/conference_base.h"
#include "msgbase/text/import_file.h"
#include "msgbase/jam/jam_base.h"

namespace msgbase {

/// The subfield that names the import file. JAM leaves this identifier undefined, and the
/// readers and tossers we checked pass a subfield they do not know by, never exporting it.
constexpr std::uint16_t kImportIdentity = 0x7476;

/// The number of the message posted from `in` (opened from `path`) when it is among the
/// latest of `base`, else 0.
Status findimport(const ConferenceBase& base, const ImportFile& in, const std::string& path,
                  std::uint32_t* number);

/// The text of `inner`; when it ends, `named` gets the identity of `in`, whose digest is
/// known only once the whole file has been read: JAM keeps it as the subfield kImportIdentity,
/// Squish in the frame past the message, *.MSG in the area's notes.
class IdentifiedText : public jam::TextSource {
 public:
  IdentifiedText(jam::TextSource* inner, const ImportFile* in,
                 std::function<void(const std::string& identity)> named)
      : inner_(inner), in_(in), named_(std::move(named)) {}
  Status next(const char** data, std::size_t* n) override;

 private:
  jam::TextSource* inner_;
  const ImportFile* in_;
  std::function<void(const std::string& identity)> named_;
  bool done_ = false;
};

}  // namespace msgbase
