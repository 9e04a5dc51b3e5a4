#pragma once
// The scripted clock behind --frames: each timed phase runs exactly the
// number of frames given for it, each one-tick wait ends on its second
// reading. The run is then independent of the machine's speed.
#include <array>
#include <functional>
#include <optional>

#include "show/clock.hpp"

namespace talvemor {

class ScriptedClock : public ShowClock {
 public:
  using Counts = std::array<std::uint32_t, kPhaseCount>;  // in Phase order
  // `on_tick_wait` is called when a wait moves on to its next tick, so an
  // emulated machine can move its own time on to that tick too.
  explicit ScriptedClock(Counts counts, std::function<void()> on_tick_wait = {});

  Real read() override;
  void begin_timed_phase(Phase p) override;
  void begin_tick_wait() override;

 private:
  enum class Mode { Idle, PhaseStart, Phase, WaitStart, Wait };
  Counts counts_;
  std::function<void()> on_tick_wait_;
  std::uint64_t ticks_ = 0;       // the clock's own time, in ticks
  std::uint32_t hundredths_ = 0;  // the reading now
  Mode mode_ = Mode::Idle;
  std::uint32_t left_ = 0;        // frames still to grant
};

}  // namespace talvemor
