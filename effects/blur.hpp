#pragma once
// The diffusion blur: each interior canvas pixel, walked column by column,
// becomes the sum of its four neighbours divided by the divisor, rounded
// halves to even and capped at 255, in place.
#include "display/canvas.hpp"

namespace talvemor {

inline constexpr Real kDivisorPictures = 4.0f;
inline constexpr Real kDivisorSwarm = 3.5f;
inline constexpr Real kDivisorFinal = 3.9f;

// One pass; leaves the value of pixel (318, 198) in `blur_result`.
void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter);

// The pass exactly as the formula reads, one real division per pixel.
// The fast form above must give the same canvas and result.
void blur_pass_plain(Canvas& canvas, Real divisor, Int& blur_result);

// The value one pixel takes for a neighbour sum 0..1020.
Int blur_value(Int sum, Real divisor);

}  // namespace talvemor
