// Reading a file from its start to its end in small records, a window of it at a time: a walk
// through a whole base then makes one system call a window instead of one or more a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace msgbase {

using platform::Status;

/// While in use, serves reads of one file from the window of it that the last read outside
/// the window loaded, starting at that read; otherwise every read goes to the file. The window
/// is not refreshed: it is for a file that does not change where it is read while the window
/// is in use, or a reader that may see it as it was a moment ago. A read at least as large as
/// the window goes to the file directly.
class ReadWindow {
 public:
  explicit ReadWindow(std::size_t size = 64 * 1024) : size_(size) {}
  /// As f.readat(), with the same failures: exactly `n` bytes at `offset`.
  Status readat(const platform::File& f, std::uint64_t offset, void* data, std::size_t n);
  /// As readat(), but sets `*data` to the `n` bytes where they lie, in the window or a buffer
  /// of the window's own, instead of copying them out: for records read only once. They
  /// stay there until the next read.
  Status view(const platform::File& f, std::uint64_t offset, std::size_t n, const char** data);
  /// Starts or stops the use of a window; either way the next read loads a fresh one.
  void use(bool on) {
    on_ = on;
    have_ = 0;
  }

 private:
  bool holds(std::uint64_t offset, std::size_t n) const {
    return offset >= start_ && offset - start_ <= have_ && n <= have_ - (offset - start_);
  }
  Status load(const platform::File& f, std::uint64_t offset);

  std::size_t size_;
  bool on_ = false;
  std::vector<char> bytes_;
  std::uint64_t start_ = 0;
  std::size_t have_ = 0;
  std::vector<char> spare_;  // a view's bytes that the window cannot hold
};

}  // namespace msgbase
