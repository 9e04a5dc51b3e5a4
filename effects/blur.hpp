#pragma once
// The diffusion blur: each interior canvas pixel, walked column by column,
// becomes the sum of its four neighbours divided by the divisor, rounded
// halves to even and capped at 255, in place.
#include <cstdint>
#include <span>

#include "display/canvas.hpp"

namespace talvemor {

inline constexpr Real kDivisorPictures = 4.0f;
inline constexpr Real kDivisorSwarm = 3.5f;
inline constexpr Real kDivisorFinal = 3.9f;

// One pass; leaves the value of pixel (318, 198) in `blur_result`.
void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter);

// A frame of a melting picture: present(screen, canvas), then blur_pass.
// Where the pass works on the dealt layout the present is made inside it,
// from the rows it has yet to reach; screen memory, the canvas, the result
// and what the meter is told, in its order, are those of the two steps.
void present_and_blur_pass(Screen& screen, Canvas& canvas, Real divisor, Int& blur_result, Meter& meter);

// The pass exactly as the formula reads, one real division per pixel.
// The fast form above must give the same canvas and result.
void blur_pass_plain(Canvas& canvas, Real divisor, Int& blur_result);

// The value one pixel takes for a neighbour sum 0..1020.
Int blur_value(Int sum, Real divisor);

// The ways blur_pass can do its work; each gives the same canvas and result.
//   Columns: the walk of the formula with a table of the 1,021 sums.
//   Sse2, Avx2: whole anti-diagonals at once (16 or 32 pixels a step) on a
//   skewed copy of the canvas, rounding with integer closed forms for 4.0,
//   3.5 and 3.9; any other divisor goes the Columns way. Both round 4.0 in
//   bytes, from the two pairs of neighbours rather than their sum; Avx2
//   keeps the diagonal just written in registers. Avx512: Avx2's walk on
//   256-bit registers with AVX-512's three-input logic, byte permutes and
//   masks (VL), which take fewer steps per block.
enum class BlurPath : std::uint8_t { Columns, Sse2, Avx2, Avx512 };

// Whether this processor can take the path (Avx2 and Avx512 need a CPU
// check).
bool blur_path_available(BlurPath path);
// The path blur_pass takes for the divisor on this processor.
BlurPath blur_path_for(Real divisor);
// One pass along the given path, which must be available.
void blur_pass_on(BlurPath path, Canvas& canvas, Real divisor, Int& blur_result);

// The closed forms' own entry points, for the tests: effects/blur_detail.hpp.

}  // namespace talvemor
