// A message text handed out in pieces, so that a text of any size passes through a posting
// in constant memory, whichever format stores it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/status.h"

namespace msgbase {

/// Supplies a message text in pieces.
class TextSource {
 public:
  virtual ~TextSource() = default;
  /// Points `data` at the next piece and sets `n` to its length; `n` 0 marks the end.
  virtual platform::Status next(const char** data, std::size_t* n) = 0;
};

/// The text of `inner` followed, when `trailer` is not empty, by a CR unless the text already
/// ends in one, then by `trailer`.
class TrailedText : public TextSource {
 public:
  TrailedText(TextSource* inner, std::string trailer)
      : inner_(inner), trailer_(std::move(trailer)) {}
  platform::Status next(const char** data, std::size_t* n) override;

 private:
  TextSource* inner_;
  std::string trailer_;
  bool innerdone_ = false, trailed_ = false, lastcr_ = false;
};

/// The text of `inner`; `ended` runs once, when it has ended, and its failure ends the text.
class EndedText : public TextSource {
 public:
  EndedText(TextSource* inner, std::function<platform::Status()> ended)
      : inner_(inner), ended_(std::move(ended)) {}
  platform::Status next(const char** data, std::size_t* n) override;

 private:
  TextSource* inner_;
  std::function<platform::Status()> ended_;
  bool done_ = false;
};

}  // namespace msgbase
