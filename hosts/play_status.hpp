#pragma once
// What the watcher is told of where the show stands, the same in the
// window's on-screen display and the terminal's status line: the scene,
// the show time against the whole, the speed, what the keys hold (paused,
// fast-forward) and the viewer's own settings.
#include <cstdint>
#include <optional>
#include <string>

#include "hosts/timeline.hpp"
#include "hosts/transport.hpp"

namespace talvemor {

struct PlayStatus {
  std::string scene;                      // "" before the first
  std::uint64_t show_ns = 0;              // of the picture up now
  const ShowTimeline* timeline = nullptr;  // null until planned
  bool paused = false, fast = false;
  double speed = 1.0;
  bool seekable = true;   // false on the host machine
  std::string settings;   // the viewer's look and flash settings, if any
};

// The facts a viewer has of the show and its keys: the scene up, the time of
// the picture, the timeline once planned, and what `t` holds.
inline PlayStatus play_status(const std::string& scene, std::uint64_t show_ns,
                              const std::optional<ShowTimeline>& timeline, const Transport& t) {
  PlayStatus st;
  st.scene = scene;
  st.show_ns = show_ns;
  st.timeline = timeline ? &*timeline : nullptr;
  st.paused = t.paused;
  st.fast = t.fast;
  st.speed = t.speed;
  return st;
}

// "paused  tv  0:31.2 / 1:14.6  2x": the facts on one line; `fast_words`
// say fast-forward (the terminal adds how to end it).
std::string status_line(const PlayStatus& s, const std::string& fast_words = "fast-forward");

// Where on a bar of `width` cells the show time `ns` falls (0 to width).
int bar_cell(const ShowTimeline& t, std::uint64_t ns, int width);

// "[=====|===.....|....]": the timeline as `width` cells of text, the part
// played in '=', scene starts as '|'.
std::string timeline_bar(const ShowTimeline& t, std::uint64_t ns, int width);

}  // namespace talvemor
