#include "platform/unique.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

// SplitMix64's finaliser: every bit of the result depends on every bit of `z`.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Two processes started at the same moment differ in where their stacks and code were put.
std::uint64_t seed() {
  int here = 0;
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return mix(static_cast<std::uint64_t>(wall)) ^ mix(static_cast<std::uint64_t>(ticks) + 1) ^
         mix(reinterpret_cast<std::uintptr_t>(&here)) ^
         mix(reinterpret_cast<std::uintptr_t>(&seed) + 2);
}

}  // namespace

std::uint64_t uniquenumber() {
  static std::atomic<std::uint64_t> state{seed()};
  return mix(state.fetch_add(0x9e3779b97f4a7c15u, std::memory_order_relaxed));
}

}  // namespace platform
