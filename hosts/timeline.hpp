#pragma once
// The show as a timeline on an emulated machine, whose show time is a
// count of the work done: when each scene begins and when the show ends,
// the same on every run. A moment of it is named as the command line and
// the watcher's keys name it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "show/stage.hpp"

namespace talvemor {

struct ShowTimeline {
  std::array<std::uint64_t, kStageCount> stage_ns{};  // each scene's start
  std::uint64_t end_ns = 0;                           // the show's last moment
  // A plan that stopped early knows the first `stages` starts, no end.
  int stages = kStageCount;
  bool complete = true;
  // The scene playing at `ns` (start-up counts as the first scene).
  Stage stage_at(std::uint64_t ns) const;
};

// Where a run is seen from: a scene from its first picture, or else the
// picture on the display at a moment of show time.
struct StartPoint {
  std::optional<Stage> scene;
  std::uint64_t ns = 0;
  bool operator==(const StartPoint&) const = default;
};

// A moment as given: a scene ("tv"), a show time in seconds or minutes
// and seconds ("31.5", "1:02.25"), or a scene and a time into it
// ("tv+2.5").
struct Moment {
  std::optional<Stage> scene;
  std::uint64_t offset_ns = 0;
  bool scene_alone = false;  // a scene with no time: its first picture
  bool operator==(const Moment&) const = default;
};

// Reads a moment; nothing for any other text. Times are exact to the
// nanosecond (at most nine decimals).
std::optional<Moment> parse_moment(std::string_view text);
// A show time as the watcher reads it: "1:02.3".
std::string time_text(std::uint64_t ns);

// Where `m` lies on `t`; nothing when it is past the show's end (or on a
// timeline not complete, in a scene it does not reach).
std::optional<StartPoint> locate(const Moment& m, const ShowTimeline& t);

}  // namespace talvemor
