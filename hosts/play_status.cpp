/*
 * Puts the state of playback into text: a status line of its non-empty facts, and a bar whose
 * played part and scene marks share the rounding of bar_cell.
 */
#include "hosts/play_status.hpp"

#include <algorithm>

namespace talvemor {

std::string status_line(const PlayStatus& s, const std::string& fast_words) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += "  ";
    out += part;
  };
  add(s.paused ? "paused" : s.fast ? fast_words : "");
  add(s.scene);
  std::string time = time_text(s.show_ns);
  if (s.timeline && s.timeline->complete) time += " / " + time_text(s.timeline->end_ns);
  add(time);
  if (s.seekable && !s.fast) add(speed_text(s.speed));
  add(s.settings);
  return out;
}

int bar_cell(const ShowTimeline& t, std::uint64_t ns, int width) {
  if (t.end_ns == 0 || width <= 0) return 0;
  // Times past the end count as the end: with end_ns 200 and width 10, ns 50 gives 2 and ns 300
  // gives 10.
  const std::uint64_t at = std::min(ns, t.end_ns);
  // Shows last minutes and screens some thousand cells wide: far inside 64 bits.
  return static_cast<int>(at * static_cast<std::uint64_t>(width) / t.end_ns);
}

std::string timeline_bar(const ShowTimeline& t, std::uint64_t ns, int width) {
  std::string cells(static_cast<std::size_t>(std::max(width, 0)), '.');
  const int played = bar_cell(t, ns, width);
  for (int i = 0; i < played; ++i) cells[static_cast<std::size_t>(i)] = '=';
  for (int i = 1; i < t.stages; ++i) {
    // A start at end_ns maps to width, one past the last cell, so it moves back one; width 0 gives
    // -1 and no mark.
    const int c = std::min(bar_cell(t, t.stage_ns[static_cast<std::size_t>(i)], width), width - 1);
    if (c >= 0) cells[static_cast<std::size_t>(c)] = '|';
  }
  return "[" + cells + "]";
}

}  // namespace talvemor
