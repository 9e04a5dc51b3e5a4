/*
 * Moves the canvas pixels between the image block and the anti-diagonal buffer, converting only
 * when layout_ says the wanted copy is stale.
 */
#include "display/canvas.hpp"

#include <algorithm>

namespace talvemor {

void Canvas::header() {
  array_.set_word(0, 2560);
  array_.set_word(1, 200);
}

void Canvas::create() {
  array_.create(kElements);
  layout_ = Layout::Lines;
  header();
}

void Canvas::recreate() {
  array_.recreate(kElements);
  // Leftover diagonals stop counting, so the next diagonals() call rebuilds them from the block.
  layout_ = Layout::Lines;
  header();
}

void Canvas::to_lines() const {
  if (layout_ != Layout::Diagonals) return;
  diagonals::to_lines(diag_bytes(), array_.bytes().data() + kPixelOffset);
  layout_ = Layout::Both;
}

std::uint8_t* Canvas::diagonals() {
  if (layout_ == Layout::Lines) {
    // Rounds up to whole 64-byte lines: 65 bytes would take 2.
    diag_.resize((diagonals::kBytes + sizeof(Line) - 1) / sizeof(Line));
    diagonals::from_lines(array_.bytes().data() + kPixelOffset, diag_bytes());
  }
  // Both drops to Diagonals too, since the caller's writes through the pointer leave the block
  // stale.
  layout_ = Layout::Diagonals;
  return diag_bytes();
}

void Canvas::copy_pixels_to(std::span<std::uint8_t, kScreenBytes> out) const {
  if (layout_ == Layout::Diagonals) {
    // Converts straight into out; the block stays stale and layout_ unchanged.
    diagonals::to_lines(diag_bytes(), out.data());
    return;
  }
  auto src = array_.bytes().subspan(kPixelOffset, kScreenBytes);
  std::copy(src.begin(), src.end(), out.begin());
}

void present(Screen& screen, const Canvas& canvas) {
  canvas.copy_pixels_to(screen.mem());
  screen.charge(Work::Present, 1);
}

}  // namespace talvemor
