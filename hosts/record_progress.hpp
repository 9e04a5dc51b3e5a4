#pragma once
// The recording's progress line on standard error: the phase, the show
// time recorded (and of how much), the frames a second and the time left.
#include <cstdint>
#include <string>

namespace talvemor {

class ProgressLine {
 public:
  // `on` false draws nothing; `expected_s` 0 when the show's length is unknown.
  ProgressLine(bool on, double expected_s);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redrawn at most four times a second unless `now` says so (a new phase).
  void draw(const std::string& phase, double done_s, std::int64_t frames, bool now);
  // Takes the line away; it stays away once `off` is said.
  void clear(bool off = false);

 private:
  bool on_;
  bool drawn_ = false;
  double expected_s_;
  std::int64_t start_ns_, last_draw_ns_ = 0;
};

// "m:ss" or, with `tenths`, "m:ss.t".
std::string clock_text(double seconds, bool tenths);

}  // namespace talvemor
