/*
 * Scores block shapes by their distance from 4:3 and searches those that fit, by height first,
 * then by least distortion.
 */
#include "hosts/whole_factors.hpp"

#include <cmath>

#include "vga/adapter.hpp"

namespace talvemor {

// The logarithm makes too wide and too tall by the same ratio count alike.
double aspect_error(int fx, int fy) { return std::abs(std::log((kWidth * fx * 3.0) / (kHeight * fy * 4.0))); }

std::optional<Factors> whole_factors(int width, int height) {
  const int max_x = width / kWidth, max_y = height / kHeight;
  if (max_x < 1 || max_y < 1) return std::nullopt;
  // 1920 x 1080 allows 6 x 5, and 4 x 5 (0.041 off) returns at once.
  for (int fy = max_y; fy >= 1; --fy) {
    int best = 0;
    for (int fx = 1; fx <= max_x; ++fx)
      if (best == 0 || aspect_error(fx, fy) < aspect_error(best, fy)) best = fx;
    if (aspect_error(best, fy) <= kAspectTolerance) return Factors{best, fy};
  }
  Factors f{1, 1};
  // Errors within 1e-9 tie and the larger area wins: 640 x 400 gives 2 x 2.
  for (int fy = 1; fy <= max_y; ++fy)
    for (int fx = 1; fx <= max_x; ++fx)
      if (aspect_error(fx, fy) < aspect_error(f.x, f.y) - 1e-9 ||
          (aspect_error(fx, fy) < aspect_error(f.x, f.y) + 1e-9 && fx * fy > f.x * f.y))
        f = {fx, fy};
  return f;
}

}  // namespace talvemor
