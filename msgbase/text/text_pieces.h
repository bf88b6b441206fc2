// A text held in memory and handed out in pieces, empty pieces passed by, so that tests,
// fuzz targets and benchmarks can cut a text wherever they like, or have it fail as a
// read error would; and a text source read to its end.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/text_source.h"

namespace msgbase {

class TextPieces : public TextSource {
 public:
  enum class Reads {
    kAll,             // every piece arrives
    kFailAfterFirst,  // the first piece arrives, then every read fails
  };

  /// The pieces as given.
  explicit TextPieces(std::vector<std::string> pieces, Reads reads = Reads::kAll)
      : pieces_(std::move(pieces)), reads_(reads) {}
  /// `text` cut into pieces of `piece` bytes, the last one maybe shorter.
  TextPieces(const std::string& text, std::size_t piece, Reads reads = Reads::kAll)
      : TextPieces(cut(text, piece), reads) {}

  platform::Status next(const char** data, std::size_t* n) override {
    if (reads_ == Reads::kFailAfterFirst && at_ > 0)
      return platform::Status::failure("text", "read error");
    while (at_ < pieces_.size() && pieces_[at_].empty()) ++at_;
    *n = at_ < pieces_.size() ? pieces_[at_].size() : 0;
    *data = *n ? pieces_[at_++].data() : "";
    return platform::Status();
  }

 private:
  static std::vector<std::string> cut(const std::string& text, std::size_t piece) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += piece)
      pieces.push_back(text.substr(at, piece));
    return pieces;
  }

  std::vector<std::string> pieces_;
  Reads reads_;
  std::size_t at_ = 0;
};

/// Appends what `text` gives, up to its end or its first failed read, to `out`.
inline platform::Status readall(TextSource* text, std::string* out) {
  const char* data = nullptr;
  std::size_t n = 0;
  platform::Status s;
  while ((s = text->next(&data, &n)).ok() && n > 0) out->append(data, n);
  return s;
}

}  // namespace msgbase
