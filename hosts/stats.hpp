#pragma once
// What each timed phase got on this run: the frames (the TV's flicker
// iterations) it ran, the show time and the wall time they took. It sits
// between the show's clock and the machine's, hearing each reading as the
// show does, so the counts are exactly the frames the show ran.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.hpp"
#include "show/clock.hpp"

namespace talvemor {

struct PhaseFigures {
  Phase phase = Phase::Presents;
  std::uint32_t frames = 0;
  std::uint64_t show_ns = 0;  // from the phase's start reading to its last
  std::uint64_t wall_ns = 0;
};

class PhaseCounter final : public ShowClock {
 public:
  // `played` says whether the show is being played (not run unseen before
  // --start-at's scene): a phase that ends unplayed is not listed.
  PhaseCounter(ShowClock& inner, const TimeBase& time, std::function<bool()> played = {})
      : inner_(inner), time_(time), played_(std::move(played)) {}
  Real read() override;
  void begin_timed_phase(Phase p) override;
  void begin_tick_wait() override { inner_.begin_tick_wait(); }

  // The phases that ended while played, in show order.
  const std::vector<PhaseFigures>& phases() const { return done_; }

 private:
  ShowClock& inner_;
  const TimeBase& time_;
  std::function<bool()> played_;
  enum class State { Idle, Starting, Running } state_ = State::Idle;
  PhaseFigures now_;
  Real start_{};
  std::uint64_t start_ns_ = 0;
  std::chrono::steady_clock::time_point start_wall_;
  std::vector<PhaseFigures> done_;
};

// One line a phase: "floor: 30 frames, 10.05 s of show, 2.99 frames/s",
// with ", 10.05 s of wall time" when `wall`.
std::vector<std::string> stats_lines(const std::vector<PhaseFigures>& phases, bool wall);
// The same as a JSON object: {"machine": ..., "phases": [...]}; `extra`,
// when not empty, is more members (without braces) to put after them.
std::string stats_json(const std::vector<PhaseFigures>& phases, std::string_view machine, bool wall,
                       const std::string& extra = {});

}  // namespace talvemor
