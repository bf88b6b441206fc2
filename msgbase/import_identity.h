// Which import file a message was posted from, kept with the message in the base, so that a
// retried import file is known as posted whatever else of the failed run survived.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/import_file.h"
#include "msgbase/jam_base.h"

namespace msgbase {

/// The subfield that names the import file. JAM leaves this identifier undefined, and the
/// readers and tossers we checked pass a subfield they do not know by, never exporting it.
constexpr std::uint16_t kImportIdentity = 0x7476;

/// The number of the message posted from `in` (opened from `path`) when it is among the
/// latest of `base`, else 0.
Status findimport(const jam::Base& base, const ImportFile& in, const std::string& path,
                  std::uint32_t* number);

/// The text of `inner`; when it ends, `m` gets the subfield that names `in`, whose digest
/// is known only once the whole file has been read.
class IdentifiedText : public jam::TextSource {
 public:
  IdentifiedText(jam::TextSource* inner, const ImportFile* in, jam::Message* m)
      : inner_(inner), in_(in), m_(m) {}
  Status next(const char** data, std::size_t* n) override;

 private:
  jam::TextSource* inner_;
  const ImportFile* in_;
  jam::Message* m_;
  bool named_ = false;
};

}  // namespace msgbase
