/*
 * Cuts a byte stream into 32-byte blocks that update four lanes, and keeps the remainder until
 * later bytes fill it. Reading the digest folds lanes, length and remainder into a local value, so
 * adding may continue afterwards.
 */
#include "msgbase/digest.h"

#include <cstring>

#include "msgbase/le_bytes.h"

namespace msgbase {

namespace {

constexpr std::uint64_t kMul1 = 0x9e3779b97f4a7c15, kMul2 = 0xc2b2ae3d27d4eb4f;

// r must stay within 1 to 63, since shifting by 64 is undefined.
std::uint64_t rotl(std::uint64_t v, int r) {
  return v << r | v >> (64 - r);
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t w) {
  return rotl(lane + w * kMul2, 31) * kMul1;
}

// Four independent lanes over 32-byte blocks keep the multiplier busy; a large text is
// digested at several bytes a cycle.
void block(std::uint64_t lanes[4], const unsigned char* p) {
  for (int i = 0; i < 4; ++i) lanes[i] = mix(lanes[i], get64(p + 8 * i));
}

}  // namespace

void Digest::add(const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total_ += n;
  if (npending_ > 0) {
    // With 10 bytes pending, adding 50 takes 22 to complete a block and leaves 28 pending.
    const std::size_t take = n < kBlock - npending_ ? n : kBlock - npending_;
    std::memcpy(pending_ + npending_, p, take);
    npending_ += take;
    p += take;
    n -= take;
    // Still short of a block: going on would overwrite the pending bytes from the start.
    if (npending_ < kBlock) return;
    block(lanes_, pending_);
    npending_ = 0;
  }
  for (; n >= kBlock; p += kBlock, n -= kBlock) block(lanes_, p);
  std::memcpy(pending_, p, n);
  npending_ = n;
}

std::uint64_t Digest::value() const {
  std::uint64_t h =
      rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18) + total_;
  for (std::size_t i = 0; i < npending_; ++i) h = rotl(h ^ (pending_[i] * kMul1), 11) * kMul2;
  h ^= h >> 33;
  h *= kMul2;
  h ^= h >> 29;
  h *= kMul1;
  return h ^ (h >> 32);
}

}  // namespace msgbase
