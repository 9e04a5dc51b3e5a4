/*
 * Keeps one status line on standard error, redrawn in place: draw() limits its own rate, then
 * works out speed and time left from the wall time since construction; clear() erases the line.
 */
#include "hosts/record_progress.hpp"

#include <cstdio>

#include "hosts/steady_clock.hpp"

namespace talvemor {

namespace {

constexpr std::int64_t kRedrawNs = 250'000'000;  // four redraws a second at most

}  // namespace

std::string clock_text(double seconds, bool tenths) {
  // The time left goes negative once the show outruns its expected length; it then reads 0:00.
  if (seconds < 0) seconds = 0;
  char buf[32];
  if (tenths) {
    long t = static_cast<long>(seconds * 10);
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", t / 600, (t / 10) % 60, t % 10);
  } else {
    long t = static_cast<long>(seconds + 0.5);
    std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  }
  return buf;
}

ProgressLine::ProgressLine(bool on, double expected_s) : on_(on), expected_s_(expected_s), start_ns_(steady_ns()) {}

void ProgressLine::draw(const std::string& phase, double done_s, std::int64_t frames, bool now) {
  if (!on_) return;
  const std::int64_t t = steady_ns();
  if (!now && drawn_ && t - last_draw_ns_ < kRedrawNs) return;
  if (!now && !drawn_ && t - start_ns_ < kRedrawNs) return;  // let the rate settle first
  last_draw_ns_ = t;
  const double wall = static_cast<double>(t - start_ns_) / 1e9;
  std::string line = "\r\x1b[Krecording " + phase + "  " + clock_text(done_s, true);
  if (expected_s_ > 0) line += " of " + clock_text(expected_s_, false);
  if (wall > 0.05) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "  %.0f fps", static_cast<double>(frames) / wall);
    line += buf;
    // Assumes the pace so far holds: 20 s of 60 recorded in 10 s leaves 40 * 10 / 20 = 20 s.
    if (expected_s_ > 0 && done_s > 0) line += "  " + clock_text((expected_s_ - done_s) * wall / done_s, false) + " left";
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::clear(bool off) {
  if (off) on_ = false;
  // With no line drawn, no escape codes are written.
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace talvemor
