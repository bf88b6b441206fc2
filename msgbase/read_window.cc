#include "msgbase/read_window.h"

#include <cstring>

namespace msgbase {

Status ReadWindow::readat(const platform::File& f, std::uint64_t offset, void* data,
                          std::size_t n) {
  if (!on_) return f.readat(offset, data, n);
  if (offset >= start_ && offset - start_ <= have_ && n <= have_ - (offset - start_)) {
    std::memcpy(data, bytes_.data() + (offset - start_), n);
    return Status();
  }
  if (n >= size_) return f.readat(offset, data, n);
  bytes_.resize(size_);
  have_ = 0;
  Status s = f.readsome(offset, bytes_.data(), size_, &have_);
  if (!s.ok()) {
    have_ = 0;
    return s;
  }
  start_ = offset;
  // Short of the end of the file, the read fails as the file's own does.
  if (have_ < n) return f.readat(offset, data, n);
  std::memcpy(data, bytes_.data(), n);
  return Status();
}

}  // namespace msgbase
