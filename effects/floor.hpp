#pragma once
// The perspective floor: a fan of rays from a vanishing point on a jittering
// horizon row, spreading as the zoom grows, under a banded grey palette with
// a light gradient at its top.
#include <cstdint>
#include <span>

#include "display/canvas.hpp"
#include "display/palette.hpp"
#include "runtime/random.hpp"

namespace talvemor {

// Inverted grey ramp, then grey bands 0..230 (single-precision accumulator),
// then the light gradient 255 down to 230.
void set_floor_palette(Screen& s);

// (x - 160) x zoom / d rounded halves to even, saturated to -32767..32767
// (a quotient beyond that range caps at 255 after the later steps anyway).
Int floor_quotient(Int dx, Int zoom, Int d);

// One frame into the canvas, walking column by column; `floor_value`
// carries from pixel to pixel and from frame to frame.
void floor_frame(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter);

// The ways floor_frame can work out the lines off the horizon row; each
// gives the same canvas and floor value. All of them find the quotients by
// subtraction along the line, with no division per pixel:
//   Portable: one pixel at a time.
//   Sse2, Avx2: 16 or 32 pixels a step, in bytes on lines whose quotients
//   stay within 255, else in 16-bit lanes; lines of one value are filled.
enum class FloorPath : std::uint8_t { Portable, Sse2, Avx2 };

// Whether this build and processor can take the path (Avx2 needs a CPU check).
bool floor_path_available(FloorPath path);
// The path floor_frame takes on this processor.
FloorPath floor_path_default();
// One frame along the given path, which must be available.
void floor_frame_on(FloorPath path, Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter);
// One canvas line d != 0 rows from the horizon row, every pixel but the one
// in column 160 (which the frame carries), along the given path.
void floor_line_on(FloorPath path, std::span<std::uint8_t, kWidth> line, Int zoom, Int d);
// The same frame as the formula reads, with real arithmetic per pixel.
void floor_frame_plain(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value);

// horizon offset + floor(r x 15) - 7, one random value.
void horizon_step(Int& horizon_offset, Random& rng, Meter& meter);

}  // namespace talvemor
