// A text held in memory and handed out in the pieces it was given in, empty pieces passed
// by, so that tests and fuzz targets can cut a text wherever they like.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "msgbase/jam_base.h"

namespace msgbase {

class TextPieces : public jam::TextSource {
 public:
  explicit TextPieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  platform::Status next(const char** data, std::size_t* n) override {
    while (at_ < pieces_.size() && pieces_[at_].empty()) ++at_;
    *n = at_ < pieces_.size() ? pieces_[at_].size() : 0;
    *data = *n ? pieces_[at_++].data() : "";
    return platform::Status();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

}  // namespace msgbase
