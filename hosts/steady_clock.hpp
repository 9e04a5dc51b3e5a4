#pragma once
// Wall time for the hosts' own timing (messages shown for a while, how long
// a write blocked): the steady clock in nanoseconds from an arbitrary start.
#include <chrono>
#include <cstdint>

namespace talvemor {

inline std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace talvemor
