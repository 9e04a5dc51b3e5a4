#pragma once
// The show's one random generator: a 24-bit linear congruential state,
// never reseeded. Values are drawn strictly in program order.
#include <cstdint>

#include "runtime/numeric.hpp"

namespace talvemor {

class Random {
 public:
  static constexpr std::uint32_t kStart = 0x050000;  // 327680

  // Advances the state and returns it / 2^24 (exact in single precision).
  Real next() {
    state_ = (state_ * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<Real>(state_) / 16777216.0f;
  }
  std::uint32_t state() const { return state_; }
  void set_state(std::uint32_t s) { state_ = s & 0xFFFFFFu; }

 private:
  std::uint32_t state_ = kStart;
};

}  // namespace talvemor
