/*
 * Serves small reads from a block of the file kept in memory, which load() fills from the offset
 * that missed; readat() copies the bytes out, while view() lends a pointer.
 */
#include "msgbase/read_window.h"

#include <cstring>

namespace msgbase {

Status ReadWindow::load(const platform::File& f, std::uint64_t offset) {
  bytes_.resize(size_);
  have_ = 0;
  Status s = f.readsome(offset, bytes_.data(), size_, &have_);
  if (!s.ok()) {
    have_ = 0;
    return s;
  }
  start_ = offset;
  return s;
}

Status ReadWindow::readat(const platform::File& f, std::uint64_t offset, void* data,
                          std::size_t n) {
  if (!on_) return f.readat(offset, data, n);
  // With 64 bytes held from offset 0, a read of 13 at 52 would end at 65, so the window is loaded
  // again from 52.
  if (!holds(offset, n)) {
    if (n >= size_) return f.readat(offset, data, n);
    Status s = load(f, offset);
    if (!s.ok()) return s;
    // Short of the end of the file, the read fails as the file's own does.
    if (have_ < n) return f.readat(offset, data, n);
  }
  std::memcpy(data, bytes_.data() + (offset - start_), n);
  return Status();
}

Status ReadWindow::view(const platform::File& f, std::uint64_t offset, std::size_t n,
                        const char** data) {
  if (on_ && !holds(offset, n) && n < size_) {
    Status s = load(f, offset);
    if (!s.ok()) return s;
  }
  // Checked again, since a load near the end of the file can bring fewer than n bytes.
  if (on_ && holds(offset, n)) {
    *data = bytes_.data() + (offset - start_);
    return Status();
  }
  spare_.resize(n);
  *data = spare_.data();
  return f.readat(offset, spare_.data(), n);
}

}  // namespace msgbase
