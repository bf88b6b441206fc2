// A conference's texts as the sysop's terminal shows them: in the terminal's charset, and
// measured in the columns they take there, so that a listing's columns line up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "msgbase/text/charset.h"

namespace msgbase {

/// The columns `c` takes on a terminal: none for a combining mark, two for a wide East Asian
/// character or emoji, one for any other.
std::size_t columns(char32_t c);

/// The charset of the terminal: the one terminalcodepage() names, else UTF-8.
const Charset* terminalcharset();

class TerminalText {
 public:
  /// Prepares showing texts stored in `stored` on a terminal that shows `terminal`.
  Status prepare(const Charset* stored, const Charset* terminal);
  /// `text` in the terminal's charset; a character it lacks shows as '?'.
  std::string show(const std::string& text) const;
  /// `text` shown and followed by blanks up to `width` columns, where it is narrower.
  std::string padded(const std::string& text, std::size_t width) const;
  /// The same appended to `*out`: a long listing builds its lines in the room of one.
  void appendpadded(const std::string& text, std::size_t width, std::string* out) const;

 private:
  bool passes(const std::string& text) const;
  std::string convert(const std::string& text, std::size_t* width) const;

  Conversion conversion_;
  std::unique_ptr<Encoder> encoder_;
  // Whether the printable ASCII characters come through the conversion as they are, one
  // column each, so that a text of them alone needs no converting.
  bool plainascii_ = false;
};

}  // namespace msgbase
