// A 64-bit digest of a byte stream, fed in pieces of any size. It tells a file from the same
// file changed; it is no defence against someone who chooses bytes to collide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgbase {

class Digest {
 public:
  void add(const void* data, std::size_t n);
  /// The digest of everything added so far.
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kBlock = 32;
  std::uint64_t lanes_[4] = {0x9e3779b97f4a7c15, 0xc2b2ae3d27d4eb4f, 0x165667b19e3779f9,
                             0x27d4eb2f165667c5};
  unsigned char pending_[kBlock] = {};
  std::size_t npending_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace msgbase
