#include "msgbase/text_source.h"

namespace msgbase {

using platform::Status;

Status TrailedText::next(const char** data, std::size_t* n) {
  if (!innerdone_) {
    Status s = inner_->next(data, n);
    if (!s.ok() || *n > 0) {
      if (s.ok()) lastcr_ = (*data)[*n - 1] == '\r';
      return s;
    }
    innerdone_ = true;
    if (!trailer_.empty() && !lastcr_) trailer_.insert(0, "\r");
  }
  *n = trailed_ ? 0 : trailer_.size();
  *data = trailer_.data();
  trailed_ = true;
  return Status();
}

Status EndedText::next(const char** data, std::size_t* n) {
  Status s = inner_->next(data, n);
  if (s.ok() && *n == 0 && !done_) {
    done_ = true;
    ended_();
  }
  return s;
}

}  // namespace msgbase
