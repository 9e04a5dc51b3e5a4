// Where the window puts the picture: pure arithmetic over sizes, apart from
// SDL so that it is tested and reused without a display.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "hosts/whole_factors.hpp"
#include "hosts/window.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

namespace {

// Largest enlargement drawn before the linear step (texture size limits).
constexpr int kMaxTarget = 8192;

}  // namespace

Layout layout_for(ScaleMode mode, int out_w, int out_h) {
  out_w = std::max(out_w, 1);
  out_h = std::max(out_h, 1);
  Layout l;
  if (mode == ScaleMode::Integer) {
    // Too small for even 1 x 1: that, centred and cut.
    const Factors f = *whole_factors(std::max(out_w, kWidth), std::max(out_h, kHeight));
    l.factor_x = f.x;
    l.factor_y = f.y;
    l.dest.w = kWidth * f.x;
    l.dest.h = kHeight * f.y;
    l.dest.x = (out_w - l.dest.w) / 2;
    l.dest.y = (out_h - l.dest.h) / 2;
    return l;
  }
  const Fit43 fit = fit_4_3(out_w, out_h);
  l.dest = {fit.x, fit.y, fit.w, fit.h};
  if (mode == ScaleMode::Sharp) {
    // The smallest whole enlargement at least as large as the picture, so the
    // linear step only shrinks, by less than one factor.
    l.factor_x = std::clamp((l.dest.w + kWidth - 1) / kWidth, 1, kMaxTarget / kWidth);
    l.factor_y = std::clamp((l.dest.h + kHeight - 1) / kHeight, 1, kMaxTarget / kHeight);
  }
  return l;
}

Rect default_window_size(int usable_w, int usable_h) {
  // Room for the title bar that the usable area does not yet take off.
  constexpr int kDecoration = 48;
  for (auto [w, h] : {std::pair{1600, 1200}, {1280, 960}, {960, 720}})
    if (w <= usable_w && h + kDecoration <= usable_h) return {0, 0, w, h};
  return {0, 0, 640, 480};
}

}  // namespace talvemor
