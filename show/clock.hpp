#pragma once
// The show clock: readings of the time of day in seconds with hundredths,
// as single-precision reals, advancing one tick (about 55 ms) at a time.
// Timed phases and one-tick waits are built on it.
#include <cstdint>
#include <string_view>

#include "runtime/name_table.hpp"
#include "runtime/numeric.hpp"

namespace talvemor {

// The seven timed phases, in show order.
enum class Phase : std::uint8_t { Presents, Credits, Flicker, Floor, Swarm1, Swarm2, Final };
// Their names, as --stats tells them, in show order.
inline constexpr auto kPhases = name_table<Phase>({
    {"presents", Phase::Presents},
    {"credits", Phase::Credits},
    {"flicker", Phase::Flicker},
    {"floor", Phase::Floor},
    {"swarm1", Phase::Swarm1},
    {"swarm2", Phase::Swarm2},
    {"final", Phase::Final},
});
inline constexpr int kPhaseCount = static_cast<int>(kPhases.size());
constexpr std::string_view phase_name(Phase p) { return kPhases.name(p); }

class ShowClock {
 public:
  virtual ~ShowClock() = default;
  // One reading: seconds since midnight, in hundredths, stored as a real.
  virtual Real read() = 0;
  // Told just before the phase start of a timed phase or a one-tick wait is
  // read, so that a scripted clock can answer each phase by name.
  virtual void begin_timed_phase(Phase) {}
  virtual void begin_tick_wait() {}
};

inline constexpr Ext kSecondsPerDay = Ext{86400.0};

// reading - start, plus a day when the clock has passed midnight.
inline Ext elapsed(Real start, Real now) {
  Ext e = static_cast<Ext>(now) - static_cast<Ext>(start);
  if (now < start) e += kSecondsPerDay;
  return e;
}

// A timed phase: the frame runs while at most 10.0 s have passed since the
// phase start; the clock is tested before every frame, never inside one.
template <class Frame>
void timed_phase(ShowClock& clock, Real& phase_start, Phase phase, Frame&& frame) {
  clock.begin_timed_phase(phase);
  phase_start = clock.read();
  while (elapsed(phase_start, clock.read()) <= Ext{10.0}) frame();
}

// Waits until the clock has moved on to its next tick.
inline void one_tick_wait(ShowClock& clock, Real& phase_start) {
  clock.begin_tick_wait();
  phase_start = clock.read();
  while (elapsed(phase_start, clock.read()) <= Ext{0.0001f}) {
  }
}

// Converts hundredths since midnight to a reading.
inline Real reading_from_hundredths(std::uint32_t hundredths) {
  return to_single(static_cast<Ext>(hundredths) / Ext{100.0});
}

// The tick of the time-of-day service: 65,536 / 1,193,180 s.
inline constexpr std::uint64_t kTickNum = 65536;
inline constexpr std::uint64_t kTickDen = 1193180;
inline constexpr std::uint64_t kTicksPerDay = 1573040;  // 0x1800B0

// Hundredths since midnight that the service reports after `ticks` ticks.
inline std::uint32_t hundredths_from_ticks(std::uint64_t ticks) {
  ticks %= kTicksPerDay;
  return static_cast<std::uint32_t>(ticks * kTickNum * 100 / kTickDen);
}

}  // namespace talvemor
