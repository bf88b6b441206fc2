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
    // Built anew rather than inserted into: GCC 12 warns of an overlap in the inserting copy
    // that cannot happen.
    if (!trailer_.empty() && !lastcr_) trailer_ = "\r" + trailer_;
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
    s = ended_();
  }
  return s;
}

}  // namespace msgbase
