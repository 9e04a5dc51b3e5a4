#pragma once
// What the watcher asks of a live viewer with its keys, besides ending the
// show: pause, step, fast-forward, a screenshot, the list of keys. The
// viewer notes the requests; the driver carries them out between
// refreshes, so they only change when show time is paced to the wall and
// what is kept, never what the show computes.
#include <cstdint>
#include <string>
#include <string_view>

#include "vga/adapter.hpp"

namespace talvemor {

struct Transport {
  bool paused = false;  // Space toggles
  bool fast = false;    // held Tab (the terminal: f toggles)
  int steps = 0;        // steps asked for while paused (. or Right)
  int shots = 0;        // screenshots asked for (F12, the terminal: s)
};

// The keys as the help and the key list say them.
inline constexpr std::string_view kWindowKeys =
    "Space pause/resume, . or Right step a frame, hold Tab fast-forward, F12 screenshot, F11 or Alt+Enter full "
    "screen, ? or F1 these keys, Esc quit";
inline constexpr std::string_view kTerminalKeys =
    "Space pause/resume, . or Right step a frame, f fast-forward on/off, s screenshot, ? or F1 these keys, Esc or "
    "q quit";

// How long a message or the key list stays up, in nanoseconds of wall time.
inline constexpr std::int64_t kMessageNs = 2'000'000'000;
inline constexpr std::int64_t kKeysNs = 5'000'000'000;

// Writes screenshots as talvemor-NNNN.png in one folder ("" is the current
// one), each with the next number that names no file there yet.
class Screenshots {
 public:
  explicit Screenshots(std::string dir = {}) : dir_(std::move(dir)) {}
  // Writes what the adapter shows (as a dump does); returns the line to
  // show the watcher: the file's name, or why it could not be written.
  std::string take(const Adapter& a);

 private:
  std::string dir_;
  int next_ = 1;
};

}  // namespace talvemor
