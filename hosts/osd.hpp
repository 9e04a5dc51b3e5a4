#pragma once
// The window's on-screen display: a layer drawn over the picture, never
// into it (screenshots and recordings are made from the adapter, not from
// this), so it changes nothing the show computes. For two seconds after a
// key or a move of the mouse it shows, in a band at the bottom, the scene,
// the show time against the whole, the speed and the viewer's settings,
// and the timeline with the scenes marked, where a click seeks; ? shows
// the keys in a box in the middle.
//
// It draws into plain ARGB pixels at a low resolution (the window's output
// divided by a whole factor), which the window hands to whatever draws
// its picture (SDL's renderer, or OpenGL) to be enlarged with nearest
// sampling and blended over it; its letters are a small built-in 5 x 7
// font of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/play_status.hpp"

namespace talvemor {

// The glyph of a printable ASCII character as seven rows of five bits (the
// leftmost pixel the highest bit); a blank for any other.
const std::uint8_t* osd_glyph(char c);

class OnScreenDisplay {
 public:
  static constexpr std::int64_t kShowNs = 2'000'000'000;

  // Up for two seconds from `now_ns` (wall time).
  void poke(std::int64_t now_ns) { until_ = now_ns + kShowNs; }
  // The keys shown until `until_ns`.
  void show_keys(std::string keys, std::int64_t until_ns);
  bool visible(std::int64_t now_ns) const { return now_ns < until_ || keys_visible(now_ns); }
  bool keys_visible(std::int64_t now_ns) const { return now_ns < keys_until_; }

  // The layer's size for an output of `out_w` x `out_h` pixels, and the
  // whole factor it is enlarged by to cover it.
  struct Size {
    int w = 0, h = 0, scale = 1;
  };
  static Size size_for(int out_w, int out_h);

  // Draws the layer for that output at `now_ns`: transparent where it shows
  // nothing. `pixels` becomes size.w x size.h, row by row, 0xAARRGGBB.
  void draw(const PlayStatus& status, std::int64_t now_ns, int out_w, int out_h, std::vector<std::uint32_t>& pixels);
  // What a change of it looks like from outside: it changes when this does.
  std::string signature(const PlayStatus& status, std::int64_t now_ns) const;

  // The show time a click at output pixel (x, y) seeks to: on the
  // timeline as last drawn, while it is up.
  std::optional<std::uint64_t> seek_at(int x, int y, std::int64_t now_ns) const;

 private:
  std::int64_t until_ = 0, keys_until_ = 0;
  std::string keys_;
  // The timeline's place as last drawn, in output pixels, and its length.
  int bar_x_ = 0, bar_y_ = 0, bar_w_ = 0, bar_h_ = 0;
  std::uint64_t bar_end_ns_ = 0;
};

}  // namespace talvemor
