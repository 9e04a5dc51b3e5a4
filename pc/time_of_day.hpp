#pragma once
// The show clock from the local time of day, in the form of the DOS
// service: hundredths, advancing once per tick of 65,536 / 1,193,180 s.
#include "show/clock.hpp"

namespace talvemor {

class TimeOfDayClock final : public ShowClock {
 public:
  Real read() override;
  // The tick count since local midnight now.
  static std::uint64_t ticks_now();
  // The run was paused for `ns` of wall time: the clock reads that much
  // earlier from now on, as if the pause had not been.
  void leave_out(std::uint64_t ns) { left_out_ns_ += ns; }

 private:
  std::uint64_t left_out_ns_ = 0;
};

}  // namespace talvemor
