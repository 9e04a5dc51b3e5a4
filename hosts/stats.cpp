/*
 * Counts the frames of each timed phase by listening to clock readings, which pass through
 * unchanged, and formats the results as text or JSON. Announcing a phase arms the counter, the
 * next reading starts it, and the first reading past ten seconds closes it. Outside a phase,
 * readings are not counted.
 */
#include "hosts/stats.hpp"

#include <cstdio>

namespace talvemor {

void PhaseCounter::begin_timed_phase(Phase p) {
  inner_.begin_timed_phase(p);
  // Starts from zero counts; a phase still running is dropped without being listed.
  now_ = PhaseFigures{p};
  state_ = State::Starting;
}

Real PhaseCounter::read() {
  const Real r = inner_.read();
  if (state_ == State::Starting) {
    start_ = r;
    start_ns_ = time_.now_ns();
    start_wall_ = std::chrono::steady_clock::now();
    state_ = State::Running;
  } else if (state_ == State::Running) {
    // The test the timed phase makes before each frame.
    if (elapsed(start_, r) <= Ext{10.0}) {
      // The frame follows its test, so the closing reading adds none: tests at 0, 3.4, 6.7 and
      // 10.05 s after the start give 3 frames in 10.05 s.
      ++now_.frames;
    } else {
      now_.show_ns = time_.now_ns() - start_ns_;
      now_.wall_ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_wall_).count());
      // Asked only as the phase ends, so one that began unseen but ends played is listed whole.
      // With no callback every finished phase is listed.
      if (!played_ || played_()) done_.push_back(now_);
      state_ = State::Idle;
    }
  }
  return r;
}

namespace {

double per_second(std::uint32_t frames, std::uint64_t ns) {
  return ns == 0 ? 0.0 : static_cast<double>(frames) * 1e9 / static_cast<double>(ns);
}

const char* unit(Phase p) { return p == Phase::Flicker ? "iterations" : "frames"; }

}  // namespace

std::vector<std::string> stats_lines(const std::vector<PhaseFigures>& phases, bool wall) {
  std::vector<std::string> out;
  for (const PhaseFigures& f : phases) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s: %u %s, %.2f s of show, %.2f %s/s", std::string(phase_name(f.phase)).c_str(),
                          f.frames, unit(f.phase), static_cast<double>(f.show_ns) / 1e9,
                          per_second(f.frames, f.show_ns), unit(f.phase));
    // snprintf returns the length it wanted, so the tail is added only if the first part fitted;
    // otherwise the remaining size would wrap around.
    if (wall && n > 0 && static_cast<std::size_t>(n) < sizeof line)
      std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %.2f s of wall time",
                    static_cast<double>(f.wall_ns) / 1e9);
    out.emplace_back(line);
  }
  return out;
}

std::string stats_json(const std::vector<PhaseFigures>& phases, std::string_view machine, bool wall,
                       const std::string& extra) {
  std::string out = "{\n  \"machine\": \"" + std::string(machine) + "\",\n  \"phases\": [";
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const PhaseFigures& f = phases[i];
    char item[320];
    int n = std::snprintf(item, sizeof item,
                          "%s\n    {\"phase\": \"%s\", \"%s\": %u, \"show_seconds\": %.6f, \"%s_per_second\": %.6f",
                          i ? "," : "", std::string(phase_name(f.phase)).c_str(), unit(f.phase), f.frames,
                          static_cast<double>(f.show_ns) / 1e9, unit(f.phase), per_second(f.frames, f.show_ns));
    if (wall && n > 0 && static_cast<std::size_t>(n) < sizeof item)
      std::snprintf(item + n, sizeof item - static_cast<std::size_t>(n), ", \"wall_seconds\": %.6f",
                    static_cast<double>(f.wall_ns) / 1e9);
    out += item;
    // The brace waits until here so that wall_seconds can still join the object.
    out += "}";
  }
  out += phases.empty() ? "]" : "\n  ]";
  if (!extra.empty()) out += ",\n" + extra;
  out += "\n}\n";
  return out;
}

}  // namespace talvemor
