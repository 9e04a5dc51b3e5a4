#pragma once
// Enlarging 320 x 200 by whole factors (fx x fy blocks) so it looks 4:3 on
// square pixels, as the display showed it: the window's integer scaling
// and the terminal's images both take their factors from here.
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

}  // namespace talvemor
