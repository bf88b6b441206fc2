// A message text handed out in pieces, so that a text of any size passes through a posting
// in constant memory, whichever format stores it.
#pragma once

#include <cstddef>

#include "platform/status.h"

namespace msgbase {

/// Supplies a message text in pieces.
class TextSource {
 public:
  virtual ~TextSource() = default;
  /// Points `data` at the next piece and sets `n` to its length; `n` 0 marks the end.
  virtual platform::Status next(const char** data, std::size_t* n) = 0;
};

}  // namespace msgbase
