#include "show/scripted_clock.hpp"

#include <utility>

namespace talvemor {

namespace {
// Starts at 10:00:00; whole seconds keep single-precision readings exact
// enough that 10.05 s always reads as more than 10.0 s.
constexpr std::uint32_t kStartHundredths = 36000 * 100;
}  // namespace

ScriptedClock::ScriptedClock(Counts counts, std::function<void()> on_tick_wait)
    : counts_(counts), on_tick_wait_(std::move(on_tick_wait)), hundredths_(kStartHundredths) {}

void ScriptedClock::begin_timed_phase(Phase p) {
  // Next whole second, at least one second on.
  hundredths_ = (hundredths_ / 100 + 1) * 100;
  left_ = counts_[static_cast<int>(p)];
  mode_ = Mode::PhaseStart;
}

void ScriptedClock::begin_tick_wait() { mode_ = Mode::WaitStart; }

Real ScriptedClock::read() {
  switch (mode_) {
    case Mode::Idle:
      break;
    case Mode::PhaseStart:
      mode_ = Mode::Phase;
      break;
    case Mode::Phase:
      if (left_ > 0) {
        --left_;
      } else {
        hundredths_ += 1005;  // 10.05 s after the start: the phase is over
        mode_ = Mode::Idle;
      }
      break;
    case Mode::WaitStart:
      mode_ = Mode::Wait;
      break;
    case Mode::Wait:
      // One tick later: 65,536 / 1,193,180 s is 5 or 6 hundredths.
      ++ticks_;
      hundredths_ += static_cast<std::uint32_t>(hundredths_from_ticks(ticks_) - hundredths_from_ticks(ticks_ - 1));
      mode_ = Mode::Idle;
      if (on_tick_wait_) on_tick_wait_();
      break;
  }
  return reading_from_hundredths(hundredths_);
}

}  // namespace talvemor
