#pragma once
// The canvas: one 320 x 200 image block in an array of 32,002 elements,
// header (2560, 200), pixel (x, y) at byte 4 + 320 y + x.
//
// While the blur runs pass after pass the pixels live in the anti-diagonal
// layout it works in (display/diagonals.hpp, or display/dealt.hpp for its
// 512-bit form) instead; whatever else reads
// or writes the canvas sees the image block as ever: the pixel read and
// write go to whichever layout holds the pixels, and taking the array or
// its pixels brings them back into the block first.
#include <cstdint>
#include <span>
#include <vector>

#include "display/dealt.hpp"
#include "display/diagonals.hpp"
#include "display/screen.hpp"

namespace talvemor {

// The anti-diagonal layouts: each anti-diagonal one run of bytes, or dealt
// into four quarters by y mod 4.
enum class DiagonalOrder : std::uint8_t { Runs, Dealt };

class Canvas {
 public:
  static constexpr std::size_t kElements = 32002;
  static constexpr std::size_t kPixelOffset = 4;

  // Create or re-create: all pixels 0, header written.
  void create();
  void recreate();
  bool exists() const { return array_.exists(); }

  // The caller may write the block, so the diagonals no longer count.
  Array16& array() {
    to_lines();
    layout_ = Layout::Lines;
    return array_;
  }
  const Array16& array() const {
    to_lines();
    return array_;
  }
  std::span<std::uint8_t, kScreenBytes> pixels() {
    return std::span<std::uint8_t, kScreenBytes>(array().bytes().data() + kPixelOffset, kScreenBytes);
  }
  std::span<const std::uint8_t, kScreenBytes> pixels() const {
    return std::span<const std::uint8_t, kScreenBytes>(array().bytes().data() + kPixelOffset, kScreenBytes);
  }

  // Clamped read: x into 0..319, y into 0..199.
  Int read(Int x, Int y) const {
    if (x < 0) x = 0;
    if (x > kWidth - 1) x = kWidth - 1;
    if (y < 0) y = 0;
    if (y > kHeight - 1) y = kHeight - 1;
    if (layout_ == Layout::Diagonals) return diag_bytes()[diag_index(x, y)];
    return array_.bytes()[kPixelOffset + kWidth * y + x];
  }
  // Stores the low byte; the caller keeps (x, y) on the canvas.
  void write(Int x, Int y, Int value) {
    const auto v = static_cast<std::uint8_t>(value);
    if (layout_ != Layout::Lines) diag_bytes()[diag_index(x, y)] = v;
    if (layout_ != Layout::Diagonals) array_.bytes()[kPixelOffset + kWidth * y + x] = v;
  }

  // The pixels in an anti-diagonal layout, for the blur to rewrite; they
  // stay there until something asks for the image block or the other
  // layout.
  std::uint8_t* diagonals(DiagonalOrder order = DiagonalOrder::Runs);

  // Screen memory's copy of the pixels, from whichever layout holds them.
  void copy_pixels_to(std::span<std::uint8_t, kScreenBytes> out) const;

 private:
  // Where the pixels are: in the block, in the diagonals, or the same in both.
  enum class Layout : std::uint8_t { Lines, Diagonals, Both };
  void header();
  void to_lines() const;
  std::size_t diag_index(int x, int y) const {
    return order_ == DiagonalOrder::Runs ? diagonals::index(x, y) : dealt::index(x, y);
  }

  // The diagonals in 64-byte lines, so that the blur's blocks are aligned.
  struct alignas(64) Line {
    std::uint8_t bytes[64];
  };
  std::uint8_t* diag_bytes() { return reinterpret_cast<std::uint8_t*>(diag_.data()); }
  const std::uint8_t* diag_bytes() const { return reinterpret_cast<const std::uint8_t*>(diag_.data()); }

  mutable Array16 array_;
  mutable Layout layout_ = Layout::Lines;
  DiagonalOrder order_ = DiagonalOrder::Runs;
  std::vector<Line> diag_;
};

// Present: screen memory becomes a copy of the canvas pixels.
void present(Screen& screen, const Canvas& canvas);

}  // namespace talvemor
