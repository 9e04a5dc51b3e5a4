#pragma once
// The canvas pixels in anti-diagonal order, the layout the blur pass works
// in: pixel (x, y) at byte 31 + 224 ((x + y) mod 320) + y. Row r holds
// anti-diagonal r (x + y = r) at y <= r and anti-diagonal r + 320 at y > r,
// so every anti-diagonal is one contiguous run, and the neighbours of a
// pixel on the left and above lie in the row before, at y and y - 1, those
// on the right and below in the row after, at y and y + 1. Rows are 224
// bytes apart and start 31 bytes in, so that lanes 1 + 32 j .. 32 + 32 j of
// every row lie in one aligned 32-byte block of a 64-byte aligned buffer.
// The last block of a row, lanes 193..224, reaches into the next row, whose
// lanes up to 0 are its 200..224: what writes such a block keeps every lane
// from 199 on as it is. 224 rather than 256 keeps the rows from crowding a
// few cache sets when a conversion walks down 320 of them.
#include <cstddef>
#include <cstdint>

namespace talvemor::diagonals {

inline constexpr int kRows = 320;
inline constexpr int kStride = 224;
inline constexpr int kOrigin = 31;
// Room past the last row's pixels for a whole 64-byte block from lane 193,
// and the one below its last lane.
inline constexpr std::size_t kBytes = std::size_t{kOrigin} + std::size_t{kRows} * kStride + 64;

constexpr std::size_t index(int x, int y) {
  int t = x + y;
  if (t >= kRows) t -= kRows;
  return std::size_t{kOrigin} + std::size_t{kStride} * static_cast<std::size_t>(t) + static_cast<std::size_t>(y);
}

// Between the line layout of screen memory (320 x 200, row by row) and this
// one; 64,000 bytes each way, the buffers apart.
void from_lines(const std::uint8_t* lines, std::uint8_t* diag);
void to_lines(const std::uint8_t* diag, std::uint8_t* lines);

// The ways to_lines can go, for the tests and benchmarks; each gives the
// same lines. to_lines takes the fastest this processor has.
enum class Unskew : std::uint8_t { Plain, Sse2, Avx2, Avx512 };
bool unskew_available(Unskew path);
// Only for an available path.
void to_lines_on(Unskew path, const std::uint8_t* diag, std::uint8_t* lines);


}  // namespace talvemor::diagonals
