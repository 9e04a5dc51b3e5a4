#pragma once
// What the watcher asks of a live viewer with its keys, besides ending the
// show: pause, step, fast-forward, a screenshot, the list of keys. The
// viewer notes the requests; the driver carries them out between
// refreshes, so they only change when show time is paced to the wall and
// what is kept, never what the show computes.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "vga/adapter.hpp"

namespace talvemor {

// A seek the watcher asked for; the driver finds where it lands.
struct SeekAsk {
  enum class Kind : std::uint8_t {
    By,     // `amount` nanoseconds of show time on (or back, below 0)
    Scene,  // `amount` scenes on, from the start of this one (back: a
            // second after a scene's start, to that start, else the one before)
    To,     // to show time `amount`
  };
  Kind kind = Kind::By;
  std::int64_t amount = 0;
};

struct Transport {
  bool paused = false;  // Space toggles
  bool fast = false;    // held Tab (the terminal: f toggles)
  int steps = 0;        // steps asked for while paused (.)
  int shots = 0;        // screenshots asked for (F12, the terminal: s)
  std::optional<SeekAsk> seek;  // Left, Right, [, ], Home, the timeline
  double speed = 1.0;           // show time per wall time (- and +)
  bool flash_damping = false;   // --reduce-flashing was given
  bool reduce_flashing = true;  // with it, whether it damps now: g toggles

  // Asks for a seek; seeks of the same kind asked before the driver got to
  // them add up (Left pressed twice: ten seconds back).
  void ask_seek(SeekAsk::Kind kind, std::int64_t amount) {
    if (seek && seek->kind == kind && kind != SeekAsk::Kind::To)
      seek->amount += amount;
    else
      seek = SeekAsk{kind, amount};
  }
};

// How far Left and Right seek.
inline constexpr std::int64_t kSeekStepNs = 5'000'000'000;
// The speeds - and + step through, and the range --speed takes.
inline constexpr double kSpeedSteps[] = {0.5, 1.0, 2.0, 4.0};
inline constexpr double kMinSpeed = 0.25, kMaxSpeed = 8.0;
// The next speed step up (or down) from `speed`; the same speed past the
// last step.
inline double next_speed(double speed, bool up) {
  double out = speed;
  for (double s : kSpeedSteps) {
    if (up && s > speed && out == speed) out = s;
    if (!up && s < speed) out = s;
  }
  return out;
}

// The keys as the help and the key list say them.
inline constexpr std::string_view kWindowKeys =
    "Space pause/resume, . step a frame while paused, Left/Right seek 5 s, [ and ] previous/next scene, Home the "
    "start, - and + speed, hold Tab fast-forward, F12 screenshot, Shift+F12 as shown, c look, g reduced flashing (with "
    "--reduce-flashing), F11 or Alt+Enter full "
    "screen, ? or F1 these keys, Esc quit";
inline constexpr std::string_view kTerminalKeys =
    "Space pause/resume, . step a frame while paused, Left/Right seek 5 s, [ and ] previous/next scene, Home the "
    "start, - and + speed, f fast-forward on/off, s screenshot, g reduced flashing (with --reduce-flashing), ? or F1 "
    "these keys, Esc or q quit";

// "2x", "0.5x": a speed as the hosts show it.
inline std::string speed_text(double speed) {
  char out[16];
  std::snprintf(out, sizeof out, "%gx", speed);
  return out;
}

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
  // Writes a picture as shown (RGB rows, w x h) under the next free name.
  std::string take_rgb(const std::uint8_t* rgb, int w, int h);

 private:
  // The next free name, or "" when all are taken (`why` then says so).
  std::string next_name(std::string& why);
  std::string dir_;
  int next_ = 1;
};

}  // namespace talvemor
