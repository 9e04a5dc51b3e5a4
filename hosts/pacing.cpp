/*
 * Counts what became of each show refresh, turns the counts into report text, and decides which
 * refreshes to present. A changed picture raises a pending flag in the meter; a present clears it
 * and counts the picture as shown, while another change arriving first counts a drop. Raw times
 * pile up until the figures are asked for, and only then are the spreads and the verdict worked
 * out, so the text functions need figures obtained that way. The schedule keeps separate state:
 * the show's offset from wall time, and the last present as the display's phase.
 */
#include "hosts/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvemor {

void PacingMeter::refresh(bool changed) {
  ++f_.refreshes;
  if (!changed) {
    ++f_.unchanged;
    // The next present will be further from the last because the show stood still, so that
    // interval must not be measured.
    steady_ = false;
    return;
  }
  if (pending_) {
    ++f_.dropped;
    if (last_drop_ != 0) {
      // The gap counts unchanged refreshes too: drops at refreshes 7 and 14 give 7. The first drop
      // has nothing to be measured from.
      const std::uint64_t gap = f_.refreshes - last_drop_;
      f_.drop_gap_min = f_.drop_gap_min == 0 ? gap : std::min(f_.drop_gap_min, gap);
      f_.drop_gap_max = std::max(f_.drop_gap_max, gap);
    }
    last_drop_ = f_.refreshes;
  }
  pending_ = true;
}

void PacingMeter::presented(std::int64_t wall_ns, bool timed) {
  if (pending_) ++f_.shown;
  pending_ = false;
  if (!timed) {
    // Forgetting the last present makes the next timed one only a new starting point, so a pause
    // never enters the intervals.
    last_present_ = -1;
    return;
  }
  if (last_present_ >= 0 && steady_) {
    const double ms = static_cast<double>(wall_ns - last_present_) / 1e6;
    if (f_.intervals == 0) {
      f_.interval_min_ms = f_.interval_max_ms = ms;
    } else {
      f_.interval_min_ms = std::min(f_.interval_min_ms, ms);
      f_.interval_max_ms = std::max(f_.interval_max_ms, ms);
    }
    ++f_.intervals;
    interval_ms_.push_back(ms);
    sum_ += ms;
    sum_sq_ += ms * ms;
    const auto n = static_cast<double>(f_.intervals);
    f_.interval_mean_ms = sum_ / n;
    // Rounding can leave the variance of nearly equal intervals slightly below zero, which would
    // make the root NaN.
    f_.interval_sd_ms = std::sqrt(std::max(0.0, sum_sq_ / n - f_.interval_mean_ms * f_.interval_mean_ms));
    if (f_.display_hz > 0) {
      // Screen refreshes this picture stayed for beyond its first.
      const double periods = ms * f_.display_hz / 1000.0;
      // At 60 Hz an interval of 33.3 ms is 2.0 periods, so one repeat; 16.9 ms rounds to 1 and
      // adds none.
      const auto whole = static_cast<std::uint64_t>(std::llround(periods));
      if (whole > 1) f_.repeated += whole - 1;
    }
  }
  last_present_ = wall_ns;
  steady_ = true;
}

void PacingMeter::frame_times(std::int64_t draw_ns, std::int64_t present_ns) {
  draw_ms_.push_back(static_cast<double>(draw_ns) / 1e6);
  present_ms_.push_back(static_cast<double>(present_ns) / 1e6);
}

TimeSpread time_spread(std::vector<double> ms) {
  TimeSpread t;
  t.count = ms.size();
  // With no values the rank below would index before the start.
  if (ms.empty()) return t;
  std::sort(ms.begin(), ms.end());
  // Nearest rank: the smallest value with at least that share at or below it.
  auto rank = [&](std::size_t pct) { return ms[(pct * ms.size() + 99) / 100 - 1]; };
  t.median_ms = rank(50);
  t.p99_ms = rank(99);
  return t;
}

// Sorts copies of all samples on each call, and the returned reference changes with later calls.
// At 60 Hz the verdict needs a 99th percentile interval of at most 25 ms, and drawing plus GPU
// time under 16.67 ms. Without GPU times that share is 0.
const PacingFigures& PacingMeter::figures() const {
  f_.draw = time_spread(draw_ms_);
  f_.gpu = time_spread(gpu_ms_);
  f_.present = time_spread(present_ms_);
  f_.interval = time_spread(interval_ms_);
  const double period = f_.display_hz > 0 ? 1000.0 / f_.display_hz : 0;
  const double work = f_.draw.p99_ms + f_.gpu.p99_ms;
  f_.keeps_refresh = period > 0 && f_.interval.count > 0 && f_.interval.p99_ms <= 1.5 * period && work < period;
  return f_;
}

std::string pacing_line(const PacingFigures& f) {
  char head[64];
  if (f.display_hz > 0)
    std::snprintf(head, sizeof head, "display at %d Hz", f.display_hz);
  else
    std::snprintf(head, sizeof head, "display rate unknown");
  char line[512];
  int n = std::snprintf(line, sizeof line,
                        "%s; %llu refreshes at 70.086 Hz of show time (%llu with nothing new): %llu shown, %llu "
                        "dropped",
                        head, static_cast<unsigned long long>(f.refreshes), static_cast<unsigned long long>(f.unchanged),
                        static_cast<unsigned long long>(f.shown), static_cast<unsigned long long>(f.dropped));
  // snprintf returns the length it wanted, so after a cut n reaches the buffer's size and later
  // parts are skipped instead of written past the end.
  auto more = [&](const char* fmt, auto... v) {
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), fmt, v...);
  };
  if (f.drop_gap_max > 0)
    more(" (every %llu to %llu refreshes)", static_cast<unsigned long long>(f.drop_gap_min),
         static_cast<unsigned long long>(f.drop_gap_max));
  more(", %llu repeated", static_cast<unsigned long long>(f.repeated));
  if (f.intervals > 0)
    more("; presents %.2f ms apart (sd %.2f, from %.2f to %.2f)", f.interval_mean_ms, f.interval_sd_ms,
         f.interval_min_ms, f.interval_max_ms);
  return line;
}

std::string frame_times_line(const PacingFigures& f) {
  if (f.draw.count == 0) return "";
  std::string line = "frame times: ";
  auto part = [&](const char* what, const TimeSpread& t) {
    char b[120];
    std::snprintf(b, sizeof b, "%s %.2f ms (median; 99th percentile %.2f)", what, t.median_ms, t.p99_ms);
    line += b;
  };
  part("drawn in", f.draw);
  if (f.gpu.count > 0) part(", on the GPU", f.gpu);
  part(", presented in", f.present);
  if (f.interval.count > 0) part(", presents apart by", f.interval);
  if (f.display_hz <= 0) return line + "; display rate unknown";
  char end[64];
  std::snprintf(end, sizeof end, ": %s the display's %d Hz", f.keeps_refresh ? "keeps" : "does not keep",
                f.display_hz);
  return line + end;
}

std::string pacing_json(const PacingFigures& f) {
  std::string times;
  auto spread = [&](const char* name, const TimeSpread& t) {
    char b[160];
    std::snprintf(b, sizeof b, ", \"%s\": {\"count\": %llu, \"median\": %.4f, \"p99\": %.4f}", name,
                  static_cast<unsigned long long>(t.count), t.median_ms, t.p99_ms);
    times += b;
  };
  spread("draw", f.draw);
  spread("gpu", f.gpu);
  spread("present", f.present);
  spread("interval", f.interval);
  // Each spread begins with a comma and a space; substr drops the first pair.
  times = ", \"frame_ms\": {" + times.substr(2) + "}, \"keeps_refresh\": " +
          (f.display_hz > 0 ? (f.keeps_refresh ? "true" : "false") : "null");
  char out[640];
  std::snprintf(out, sizeof out,
                "  \"window\": {\"display_hz\": %d, \"refreshes\": %llu, \"unchanged\": %llu, \"shown\": %llu, "
                "\"dropped\": %llu, \"repeated\": %llu, \"drop_gap_min\": %llu, \"drop_gap_max\": %llu, "
                "\"present_interval_ms\": {\"count\": %llu, \"mean\": %.4f, \"sd\": %.4f, \"min\": %.4f, \"max\": %.4f}}",
                f.display_hz, static_cast<unsigned long long>(f.refreshes),
                static_cast<unsigned long long>(f.unchanged), static_cast<unsigned long long>(f.shown),
                static_cast<unsigned long long>(f.dropped), static_cast<unsigned long long>(f.repeated),
                static_cast<unsigned long long>(f.drop_gap_min), static_cast<unsigned long long>(f.drop_gap_max),
                static_cast<unsigned long long>(f.intervals), f.interval_mean_ms, f.interval_sd_ms, f.interval_min_ms,
                f.interval_max_ms);
  std::string json = out;
  json.insert(json.size() - 1, times);  // before the object's closing brace
  return json;
}

bool PresentSchedule::due(std::uint64_t show_ns, std::int64_t wall_ns) {
  const std::int64_t lag = wall_ns - static_cast<std::int64_t>(show_ns);
  constexpr std::int64_t kRelockNs = 4'000'000;
  constexpr int kRelockAfter = 8;
  // The smallest lag counts as on time, so a late hand-out does not move the offset. Only eight in
  // a row more than 4 ms behind it are taken as a lasting shift.
  if (!have_offset_ || lag < offset_) {
    offset_ = lag;
    have_offset_ = true;
    late_ = 0;
  } else if (lag - offset_ > kRelockNs) {
    if (++late_ >= kRelockAfter) {
      offset_ = lag;
      late_ = 0;
    }
  } else {
    late_ = 0;
  }
  // Without a present there is no phase to aim at, and without a period nothing to divide by, so
  // every refresh goes out.
  if (anchor_ < 0 || display_ <= 0) return true;
  // When this refresh was due, and the display refresh it is for.
  const std::int64_t at = static_cast<std::int64_t>(show_ns) + offset_ + kMarginNs;
  const std::int64_t since = at - anchor_;
  // Picks the display refresh following `at`, also when `at` lies before the anchor. At 60 Hz, 5
  // ms after the anchor leaves 11.67 ms, within the show's 14.27 ms period, so it is presented; 1
  // ms after leaves 15.67 ms, so the next one still fits and this one is skipped.
  const std::int64_t periods = since >= 0 ? since / display_ + 1 : -((-since) / display_);
  const std::int64_t next_vblank = anchor_ + periods * display_;
  // The last refresh before it: the next one would come after.
  return next_vblank - at <= refresh_;
}

}  // namespace talvemor
