// Keeping a message text from passing for what only the software around it may write: a NUL,
// which ends a text in a FidoNet packet, and lines that tossers and readers would take for
// control lines.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/text_source.h"

namespace msgbase {

using platform::Status;

/// Whether a text is posted into a local area or an echo area: the two are cleaned apart.
enum class AreaKind { kLocal, kEcho };

/// The text of `inner` with every NUL replaced by '?', and a ^A (SOH) that begins a line by
/// '@'. In an echo area also a line beginning "SEEN-BY:" begins "SEEN+BY:", a tearline
/// ("---" alone or followed by a blank) begins "-+-" and a line beginning " * Origin:" begins
/// " + Origin:". A line begins at the start of the text and after each CR or LF byte.
class CleanText : public TextSource {
 public:
  CleanText(TextSource* inner, AreaKind area) : inner_(inner), area_(area) {}
  /// A piece that needs no change is handed on as the inner source gave it, uncopied.
  Status next(const char** data, std::size_t* n) override;
  std::uint64_t nuls() const { return nuls_; }

 private:
  bool special(char c) const;
  void take(std::size_t at);
  void plain(std::size_t at);
  void keep(std::size_t from, std::size_t to);
  void put(const char* bytes, std::size_t n);
  void put(const std::string& bytes) { put(bytes.data(), bytes.size()); }

  TextSource* inner_;
  AreaKind area_;
  bool atstart_ = true;
  std::string held_;  // the start of a line that may yet turn out to imitate a control line
  std::size_t heldhere_ = 0;  // how many bytes of it, the last ones, the current piece holds
  // The current piece, and what of it goes out unchanged: the bytes from `keptfrom_` to
  // `keptto_`, until the first change makes `copied_` true and the output is built in `out_`.
  const char* piece_ = nullptr;
  std::size_t keptfrom_ = 0, keptto_ = 0;
  bool copied_ = false;
  std::string out_;
  std::uint64_t nuls_ = 0;
  bool done_ = false;
};

}  // namespace msgbase
