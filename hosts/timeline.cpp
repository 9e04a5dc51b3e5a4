/*
 * Reads a moment of the show from text and places it on a timeline. parse_moment splits the text
 * into a scene and an offset without knowing the timeline; locate then adds the scene's start and
 * checks the result against what the timeline covers. Times are whole nanoseconds throughout, so
 * nothing is rounded until time_text cuts them to tenths.
 */
#include "hosts/timeline.hpp"

#include <charconv>
#include <cstdio>

namespace talvemor {

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000ull;
// Longer than any show: keeps the sums below far from overflowing.
constexpr std::uint64_t kMaxSeconds = 100'000;

bool digits(std::string_view s, std::uint64_t& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end is checked as well: "5x" is
  // refused, as are signs, spaces and values too large for 64 bits.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "31", "31.5", ".5": whole seconds and up to nine decimals.
bool seconds(std::string_view s, std::uint64_t& ns) {
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  // "31." is refused here and "." above, while ".5" passes with zero whole seconds.
  if (frac.size() > 9 || (dot != std::string_view::npos && frac.empty())) return false;
  std::uint64_t w = 0, f = 0;
  if (!whole.empty() && !digits(whole, w)) return false;
  if (!frac.empty() && !digits(frac, f)) return false;
  if (w > kMaxSeconds) return false;
  // Scales the decimals to nanoseconds by their count: "25" is multiplied by ten seven times,
  // giving 250000000.
  for (std::size_t i = frac.size(); i < 9; ++i) f *= 10;
  ns = w * kNsPerSecond + f;
  return true;
}

// Seconds, or minutes and seconds under 60: "1:02.25".
bool show_time(std::string_view s, std::uint64_t& ns) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return seconds(s, ns);
  std::uint64_t minutes = 0, rest = 0;
  std::string_view sec = s.substr(colon + 1);
  // Two digits of seconds, as a clock writes them.
  if (!digits(s.substr(0, colon), minutes) || minutes > kMaxSeconds / 60) return false;
  // Needed because seconds() alone would accept "5" or ".5", and so "1:5" or "1:.5".
  if (sec.size() < 2 || sec[0] < '0' || sec[0] > '9' || sec[1] < '0' || sec[1] > '9') return false;
  if (!seconds(sec, rest) || rest >= 60 * kNsPerSecond) return false;
  ns = minutes * 60 * kNsPerSecond + rest;
  return true;
}

}  // namespace

Stage ShowTimeline::stage_at(std::uint64_t ns) const {
  int at = 0;
  // The last scene begun by ns wins. Scene 0 is the answer when no later one has begun, and starts
  // beyond `stages` are not looked at.
  for (int i = 1; i < stages; ++i)
    if (stage_ns[static_cast<std::size_t>(i)] <= ns) at = i;
  return static_cast<Stage>(at);
}

std::optional<Moment> parse_moment(std::string_view text) {
  Moment m;
  std::string_view time = text;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    m.scene = kStages.find(text.substr(0, plus));
    if (!m.scene) return std::nullopt;
    time = text.substr(plus + 1);
  } else if ((m.scene = kStages.find(text))) {
    m.scene_alone = true;
    return m;
  }
  if (!show_time(time, m.offset_ns)) return std::nullopt;
  return m;
}

std::string time_text(std::uint64_t ns) {
  // Cut, not rounded: 62.25 s is 622 tenths, shown as "1:02.2".
  const std::uint64_t tenths = ns / (kNsPerSecond / 10);
  char out[32];
  std::snprintf(out, sizeof out, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
  return out;
}

std::optional<StartPoint> locate(const Moment& m, const ShowTimeline& t) {
  StartPoint p;
  // Checked before stage_ns is read, since starts from `stages` on are not known.
  if (m.scene && static_cast<int>(*m.scene) >= t.stages) return std::nullopt;
  if (m.scene_alone) {
    p.scene = m.scene;
    p.ns = t.stage_ns[static_cast<std::size_t>(*m.scene)];
    return p;
  }
  // p.scene stays empty here, so "tv+0" gives a plain time where "tv" gives the scene itself.
  p.ns = m.offset_ns + (m.scene ? t.stage_ns[static_cast<std::size_t>(*m.scene)] : 0);
  // The end itself still counts as inside; an incomplete timeline has no end to check against.
  if (t.complete && p.ns > t.end_ns) return std::nullopt;
  return p;
}

}  // namespace talvemor
