#pragma once
// How a window's presents met the display: of the show's refreshes (70.086
// a second of show time), how many reached the screen, how many were
// replaced by the next one before the screen's next refresh (dropped), how
// often the screen showed a picture twice while the show had a new one
// (repeated), and how evenly the presents came.
#include <cstdint>
#include <string>
#include <vector>

namespace talvemor {

// The spread of one kind of time a frame: how many were measured, the
// median and the 99th percentile (nearest rank), in ms.
struct TimeSpread {
  std::uint64_t count = 0;
  double median_ms = 0, p99_ms = 0;
};
TimeSpread time_spread(std::vector<double> ms);

struct PacingFigures {
  int display_hz = 0;            // the display's refresh rate, 0 when unknown
  std::uint64_t refreshes = 0;   // the show's refreshes while it ran
  std::uint64_t unchanged = 0;   // of them, with nothing new to show
  std::uint64_t shown = 0;       // new pictures that reached the screen
  std::uint64_t dropped = 0;     // new pictures replaced before they did
  std::uint64_t repeated = 0;    // screen refreshes that showed the last picture again
  std::uint64_t drop_gap_min = 0, drop_gap_max = 0;  // refreshes from one drop to the next
  std::uint64_t intervals = 0;   // present intervals measured
  double interval_mean_ms = 0, interval_sd_ms = 0, interval_min_ms = 0, interval_max_ms = 0;
  std::string drawn_by;          // what draws the picture: the GPU's OpenGL, or the CPU
  // Each presented frame: the CPU's time to draw it (to hand OpenGL its
  // commands, or to draw it itself), the GPU's time for those commands
  // (when the GPU can tell), the present's own time (waiting for the
  // display when it does), and the intervals between presents.
  TimeSpread draw, gpu, present, interval;
  // The presents came a display refresh apart or sooner (99 % within one
  // and a half) and the drawing fits in one: the screen missed no refresh
  // for want of a frame. Unknown without the display's rate.
  bool keeps_refresh = false;
};

class PacingMeter {
 public:
  explicit PacingMeter(int display_hz = 0) { f_.display_hz = display_hz; }
  void set_display_hz(int hz) { f_.display_hz = hz; }
  void set_drawn_by(std::string what) { f_.drawn_by = std::move(what); }
  // One refresh of show time; `changed` when its picture differs from the
  // one before.
  void refresh(bool changed);
  // The latest picture was presented, the present returning at `wall_ns`.
  // `timed` is false for presents outside the show's run (while paused),
  // whose interval says nothing of the pacing.
  void presented(std::int64_t wall_ns, bool timed = true);
  // The times of the frame just presented: drawing it and the present.
  void frame_times(std::int64_t draw_ns, std::int64_t present_ns);
  // The GPU's time for a frame drawn lately, as it comes.
  void gpu_time(std::int64_t ns) { gpu_ms_.push_back(static_cast<double>(ns) / 1e6); }
  const PacingFigures& figures() const;

 private:
  mutable PacingFigures f_;
  std::vector<double> draw_ms_, gpu_ms_, present_ms_, interval_ms_;
  bool pending_ = false;  // a new picture not yet presented
  bool steady_ = false;   // every refresh since the last present was new
  std::int64_t last_present_ = -1;
  std::uint64_t last_drop_ = 0;  // refresh number of the last drop, 0 for none
  double sum_ = 0, sum_sq_ = 0;
};

// "display at 60 Hz; 700 refreshes at 70.086 Hz of show time: ..." as one
// line, and the same as the members of a JSON object (without braces).
std::string pacing_line(const PacingFigures& f);
// "frame times: drawn in 0.31 ms (median; 99th percentile 0.85), ...", or
// "" when no frame was timed.
std::string frame_times_line(const PacingFigures& f);
std::string pacing_json(const PacingFigures& f);

// Which of the show's refreshes a window whose presents wait for the
// display should present: the last one due before each of the display's
// refreshes, so a slower display drops the ones it cannot show at even
// spacing (at 60 Hz one in seven). Refreshes are judged by when they were
// due, not by when they were handed out, so the jitter of handing them out
// cannot turn the choice into bursts of drops and repeats; a margin before
// each display refresh leaves room for that jitter and the present itself.
class PresentSchedule {
 public:
  PresentSchedule(std::int64_t display_period_ns, std::int64_t refresh_period_ns)
      : display_(display_period_ns), refresh_(refresh_period_ns) {}
  void set_display_period(std::int64_t ns) { display_ = ns; }
  // The refresh of show time `show_ns`, handed out at wall time `wall_ns`.
  bool due(std::uint64_t show_ns, std::int64_t wall_ns);
  // A present returned at `wall_ns`, just after a refresh of the display.
  void presented(std::int64_t wall_ns) { anchor_ = wall_ns; }
  bool anchored() const { return anchor_ >= 0; }

  static constexpr std::int64_t kMarginNs = 3'000'000;

 private:
  std::int64_t display_, refresh_;
  std::int64_t anchor_ = -1;
  // Wall time minus show time of a refresh handed out on time: the least
  // seen, taken afresh when the show is held back for good (a pause, the
  // end of fast-forward).
  bool have_offset_ = false;
  std::int64_t offset_ = 0;
  int late_ = 0;
};

}  // namespace talvemor
