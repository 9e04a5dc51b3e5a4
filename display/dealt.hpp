#pragma once
// A second anti-diagonal layout of the canvas, for passes that work on a
// whole anti-diagonal with four 64-byte vectors: the lines are dealt round
// the four quarters of a row like cards, line y to quarter y mod 4, lane
// y / 4. Pixel (x, y) is at byte 256 ((x + y) mod 320) + 64 (y mod 4) + y / 4.
// As in the other layout, row r holds anti-diagonal r (x + y = r) at y <= r
// and anti-diagonal r + 320 at y > r, at column x = (r - y) mod 320. The
// pixel on the left is in the row before at the same byte, the one above in
// the row before one quarter back (quarter 3 one lane down, from quarter
// 0); the ones on the right and below likewise in the row after. Lanes
// 50..63 of every quarter hold no pixel.
#include <cstddef>
#include <cstdint>

#include "runtime/cpu_features.hpp"

namespace talvemor::dealt {

inline constexpr int kRows = 320;
inline constexpr int kStride = 256;
inline constexpr int kQuarter = 64;
// Lanes of a quarter that hold pixels; the rest are padding.
inline constexpr int kLanes = 50;

constexpr std::size_t index(int x, int y) {
  int t = x + y;
  if (t >= kRows) t -= kRows;
  return std::size_t{kStride} * static_cast<std::size_t>(t) + std::size_t{kQuarter} * static_cast<std::size_t>(y % 4) +
         static_cast<std::size_t>(y / 4);
}

// Room for one unaligned 64-byte load past the last row.
inline constexpr std::size_t kBytes = std::size_t{kRows} * kStride + 64;

// From the line layout of screen memory (320 x 200, row by row): rows must
// be 64-byte aligned and kBytes long. Every form writes zeros to the
// padding lanes, so that a pass reading them reads the same on every
// processor, and leaves the 64 bytes past the last row as they are.
void from_lines(const std::uint8_t* lines, std::uint8_t* rows);
// Back to the line layout: lines may have any alignment; exactly its 64,000
// bytes are written. The padding lanes are never read into a line.
void to_lines(const std::uint8_t* rows, std::uint8_t* lines);

// to_lines in bands of rows, to be done a band at a time beside a pass that
// has just written the band: band b takes only the pixels held by rows
// b kBandRows .. b kBandRows + kBandRows - 1 into their places in lines. The
// bands 0 .. kBands - 1, in any order, together do what to_lines does.
inline constexpr int kBandRows = 32;
inline constexpr int kBands = kRows / kBandRows;
void to_lines_band(const std::uint8_t* rows, std::uint8_t* lines, int band);

#if TALVEMOR_HAVE_AVX512
// A quarter j (lines 4 k + j) of band b, a unit small enough for a pass to
// interleave with its own steps; the four quarters, in any order, are the
// band. Only where form_available(Form::Avx512).
void to_lines_band_quarter_avx512(const std::uint8_t* rows, std::uint8_t* lines, int band, int j);
#endif

// The ways the conversions can go, for the tests and benchmarks; each
// gives the same bytes. The functions above take the fastest this
// processor has, chosen once.
enum class Form : std::uint8_t { Plain, Avx512 };
bool form_available(Form form);
// Only for an available form.
void from_lines_on(Form form, const std::uint8_t* lines, std::uint8_t* rows);
void to_lines_on(Form form, const std::uint8_t* rows, std::uint8_t* lines);
void to_lines_band_on(Form form, const std::uint8_t* rows, std::uint8_t* lines, int band);

}  // namespace talvemor::dealt
