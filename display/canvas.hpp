#pragma once
// The canvas: one 320 x 200 image block in an array of 32,002 elements,
// header (2560, 200), pixel (x, y) at byte 4 + 320 y + x.
#include <cstdint>
#include <span>

#include "display/screen.hpp"

namespace talvemor {

class Canvas {
 public:
  static constexpr std::size_t kElements = 32002;
  static constexpr std::size_t kPixelOffset = 4;

  // Create or re-create: all pixels 0, header written.
  void create();
  void recreate();
  bool exists() const { return array_.exists(); }

  Array16& array() { return array_; }
  const Array16& array() const { return array_; }
  std::span<std::uint8_t, kScreenBytes> pixels() {
    return std::span<std::uint8_t, kScreenBytes>(array_.bytes().data() + kPixelOffset, kScreenBytes);
  }
  std::span<const std::uint8_t, kScreenBytes> pixels() const {
    return std::span<const std::uint8_t, kScreenBytes>(array_.bytes().data() + kPixelOffset, kScreenBytes);
  }

  // Clamped read: x into 0..319, y into 0..199.
  Int read(Int x, Int y) const {
    if (x < 0) x = 0;
    if (x > kWidth - 1) x = kWidth - 1;
    if (y < 0) y = 0;
    if (y > kHeight - 1) y = kHeight - 1;
    return array_.bytes()[kPixelOffset + kWidth * y + x];
  }
  // Stores the low byte; the caller keeps (x, y) on the canvas.
  void write(Int x, Int y, Int value) {
    array_.bytes()[kPixelOffset + kWidth * y + x] = static_cast<std::uint8_t>(value);
  }

 private:
  void header();
  Array16 array_;
};

// Present: screen memory becomes a copy of the canvas pixels.
void present(Screen& screen, const Canvas& canvas);

}  // namespace talvemor
