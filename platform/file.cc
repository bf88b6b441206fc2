// The parts of File that are the same on every host.
#include "platform/file.h"

#include <utility>

namespace platform {

File::~File() {
  close();
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

Status File::readat(std::uint64_t offset, void* data, std::size_t n) const {
  std::size_t got;
  Status s = readsome(offset, data, n, &got);
  if (!s.ok()) return s;
  if (got != n) return Status::failure(path_ + ": unexpected end of file");
  return Status();
}

// Cut after the write, to the new length: ext4 starts writing back on close a file that was
// cut to zero, and a later delete of it then waits for the disk, ten times the cost of the
// write itself.
Status File::writewhole(const void* data, std::size_t n) {
  Status s = writeat(0, data, n);
  if (s.ok()) s = truncate(n);
  return s;
}

}  // namespace platform
