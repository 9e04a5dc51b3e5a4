#pragma once
// Enlarging 320 x 200 by whole factors (fx x fy blocks) so it looks 4:3 on
// square pixels, as the display showed it: the window's integer scaling
// and the terminal's images both take their factors from here.
#include <cstdint>
#include <optional>

namespace talvemor {

struct Factors {
  int x = 1, y = 1;
  bool operator==(const Factors&) const = default;
};

// How far fx x fy is from 4:3, as the size of the logarithm of the ratio.
double aspect_error(int fx, int fy);
// Factors within this of 4:3 look right (3 x 4 at 960 x 800 is 0.105 off;
// 2 x 2 at 0.18 is not taken).
inline constexpr double kAspectTolerance = 0.11;

// Whole factors fx x fy for 320 x 200 within `width` x `height` pixels: the
// tallest whose best width keeps within kAspectTolerance of 4:3 (5 x 6 is
// exact), else the least distorted, the largest of equals. Empty when not
// even 320 x 200 fits.
std::optional<Factors> whole_factors(int width, int height);

// The largest 4:3 rectangle within w x h, centred: square pixels where the
// picture is not drawn by whole factors (the window's other scalings and
// the monitor's look when too small for beam lines).
struct Fit43 {
  int x = 0, y = 0, w = 0, h = 0;
};
inline Fit43 fit_4_3(int w, int h) {
  Fit43 r;
  if (static_cast<std::int64_t>(w) * 3 >= static_cast<std::int64_t>(h) * 4) {
    r.h = h;
    r.w = static_cast<int>(static_cast<std::int64_t>(h) * 4 / 3);
  } else {
    r.w = w;
    r.h = static_cast<int>(static_cast<std::int64_t>(w) * 3 / 4);
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

}  // namespace talvemor
