#pragma once
// Counting flashes in a picture sequence: general (luminance) and red
// flashes, per pixel, over a sliding second, and how much of a 10-degree
// field (or, for broadcast, of the whole screen) flashes more than three
// times in it. Pure computation: frames come in as packed 8-bit sRGB with
// their times.
//
// A transition is a change between two successive frames: of relative
// luminance by at least 0.1 where the darker of the two is below 0.8
// (general), or, where either is a saturated red (R / (R + G + B) >= 0.8,
// linear components), of chromaticity by more than 0.2 in the CIE 1976 UCS
// diagram (red).
// Successive changes the same way are one transition; a pixel's direction
// is forgotten after a second without one. Two opposite transitions make a
// flash, so seven inside one second (more than three flashes) make a pixel
// flash too often; the second is over the limit where such pixels cover
// more than a quarter of some field.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "runtime/name_table.hpp"

namespace talvemor::flash {

enum class Standard { Wcag, Broadcast };

inline constexpr auto kStandards = name_table<Standard>({
    {"wcag", Standard::Wcag},
    {"broadcast", Standard::Broadcast},
});

enum class Kind { General, Red };

struct Options {
  Standard standard = Standard::Wcag;
  // The 10-degree field in pixels of the frame (wcag only).
  int field_width = 341;
  int field_height = 256;
};

// The figures of one second of the video (frames with times in [s, s + 1)).
struct Second {
  int index = 0;
  // The most transitions in a sliding second ending in this one that a
  // quarter of some field reaches.
  int general = 0;
  int red = 0;
  // The largest share of a field whose pixels flash too often (seven
  // transitions or more in the second before), general or red: at the
  // second's end, and at any frame of it where the share is over a quarter.
  double area = 0;
  bool over = false;
};

// A stretch of the video over the limit.
struct Stretch {
  Kind kind = Kind::General;
  double from_s = 0, to_s = 0;  // the first transition counted .. the last frame over
  double last_s = 0;            // the last transition counted
  int transitions = 0;          // most in one second over a quarter of a field
  double area = 0;              // largest flashing share of a field
};

struct Report {
  std::vector<Second> seconds;
  std::vector<Stretch> stretches;  // in time order, general and red apart
  std::int64_t frames = 0;
  bool pass() const { return stretches.empty(); }
};

// Transitions inside a second that make more than three flashes.
inline constexpr int kFlashingTransitions = 7;

// Relative luminance and red figures of an 8-bit sRGB colour.
double relative_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b);
bool saturated_red(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The distance of two packed RGB colours in u'v'.
double chromaticity_change(const std::uint8_t* a, const std::uint8_t* b);

class Analyser {
 public:
  Analyser(int width, int height, Options options = {});

  int width() const { return width_; }
  int height() const { return height_; }

  // One frame: `rgb` packed R, G, B bytes, `stride` bytes a row; `time_ns`
  // increasing. Returns whether the second ending at it is over the limit.
  // `changed`, when given, says for each row whether it may differ from the
  // last frame's (a reader that already compared them); otherwise rows are
  // compared here.
  bool add(const std::uint8_t* rgb, std::ptrdiff_t stride, std::int64_t time_ns,
           const std::vector<bool>* changed = nullptr);

  // Whether the sliding second ending at the last frame is over the limit.
  bool over_now() const { return now_[0].over || now_[1].over; }

  // Per-pixel transitions of kind `k` in the sliding second, row by row.
  const std::vector<std::uint16_t>& counts(Kind k) const { return count_[index(k)]; }

  // Closes the last second and hands over the figures.
  Report finish();

 private:
  struct Held {  // a frame inside the sliding second
    std::int64_t time_ns = 0;
    std::uint32_t seq = 0;
    bool any[2] = {false, false};
    std::vector<std::uint64_t> bits[2];  // the pixels that made a transition
  };
  struct Now {
    int transitions = 0;
    double area = 0;
    bool over = false;
  };
  static int index(Kind k) { return k == Kind::General ? 0 : 1; }

  void expire(std::int64_t time_ns);
  void detect(const std::uint8_t* rgb, std::ptrdiff_t stride, const std::vector<bool>* changed, Held& h);
  void note(int k, std::size_t p, int dir, Held& h);
  void follow_luminance(std::size_t p, float before, float now, Held& h);
  // The largest number of pixels with count >= `at_least` inside one field.
  long best_field(int k, int at_least) const;
  int qualified_transitions(int k) const;
  void close_second();

  int width_, height_;
  Options options_;
  int fw_, fh_;            // the field, clipped to the frame
  long field_pixels_;      // the field's whole area (the share's denominator)
  std::vector<std::uint8_t> prev_;  // the last frame, packed
  std::vector<float> lum_;          // its relative luminance
  std::vector<float> low_, high_;   // the extremes since the last general transition
  std::vector<std::uint8_t> sat_;   // whether it is a saturated red
  bool have_prev_ = false;
  std::uint32_t seq_ = 0;
  std::deque<Held> held_;
  std::vector<Held> spare_;
  std::vector<std::int8_t> dir_[2];
  std::vector<std::uint32_t> last_seq_[2];
  std::vector<std::uint16_t> count_[2];  // transitions in the sliding second
  long flashing_[2] = {0, 0};            // pixels with kFlashingTransitions or more
  std::vector<long> row_flashing_[2];    // the same, row by row
  static constexpr std::size_t kHistogram = 64;
  std::vector<long> histogram_[2];       // pixels by count (the last: that or more)
  Now now_[2];
  std::optional<Stretch> open_[2];
  Report report_;
  std::optional<Second> second_;
  mutable std::vector<std::uint32_t> column_;
};

const char* kind_name(Kind k);

// The verdict line's part in brackets: "general flashes: 8 transitions in a
// second over 30.2 % of the field, 0.37-1.40 s; ..." (empty for a pass).
std::string describe(const Report& r, const Options& o);

// The figures as JSON (one object; the caller puts several in a list).
std::string to_json(const std::string& name, const Report& r, const Options& o);

}  // namespace talvemor::flash
