#pragma once
// The TV screen: a picture in screen memory that wobbles row by row along
// a travelling sine wave and is smoothed in place, then flickers through
// the scaled palette.
#include "display/palette.hpp"
#include "runtime/random.hpp"

namespace talvemor {

// Entry i = (i \ 16, i \ 8, i \ 4).
void set_tv_palette(Screen& s);
// Entries 0..63 = (i \ 2, i \ 2, i).
void set_tv_blue_ramp(Screen& s);

// The wobble column a TV pass places row i at, for a wobble phase: the
// extended sine's position rounded, as the plain form computes it...
Int wobble_column_plain(Int row, Real wobble_phase);
// ...its decision from the angle alone in double, 0..2, or -1 where the
// angle is too near a bound (or too large, or inexact in double) to tell...
int wobble_column_fast(Int row, Real wobble_phase);
// ...and the two together: the fast decision where it has one.
Int wobble_column(Int row, Real wobble_phase);

// One TV pass over the band (left, top)-(right, bottom): advance the wobble
// phase, shift every second row, then smooth the band in place.
void tv_pass(Screen& s, Array16& line_buffer, Real& wobble_phase, Int left, Int top, Int right, Int bottom);

// The smoothing alone: (up + down + left + right + 6 centre) \ 10 in
// place, row by row, over screen memory as one run of bytes (the neighbour
// left of column 0 is the last pixel of the row above).
void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom);
// Its forms: runs of nested divisions on any processor, and by carries
// sixteen pixels at once in SSE2 (x86 and the page) and thirty-two in AVX2.
// tv_smooth above takes the best one there is.
enum class TvSmoothPath { Runs, Sse2, Avx2 };
bool tv_smooth_path_available(TvSmoothPath path);
// The given form, or the runs where it is not available.
void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom, TvSmoothPath path);
// The same, pixel by pixel as it reads; tv_smooth must give the same bytes.
void tv_smooth_plain(std::uint8_t* mem, Int left, Int top, Int right, Int bottom);

// One iteration of the flicker loop.
void flicker_iteration(Screen& s, const SavedPalette& saved, Random& rng, Int& level, Int& direction);

}  // namespace talvemor
