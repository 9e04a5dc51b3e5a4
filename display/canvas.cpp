/*
 * Moves the canvas pixels between the image block and one anti-diagonal buffer, converting only
 * when the layout asked for does not hold them yet. layout_ tells which copy counts, order_ how
 * the buffer is arranged.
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
  layout_ = Layout::Lines;
  header();
}

namespace {

void diagonals_to_lines(DiagonalOrder order, const std::uint8_t* diag, std::uint8_t* lines) {
  if (order == DiagonalOrder::Runs)
    diagonals::to_lines(diag, lines);
  else
    dealt::to_lines(diag, lines);
}

}  // namespace

void Canvas::to_lines() const {
  if (layout_ != Layout::Diagonals) return;
  diagonals_to_lines(order_, diag_bytes(), array_.bytes().data() + kPixelOffset);
  layout_ = Layout::Both;
}

std::uint8_t* Canvas::diagonals(DiagonalOrder order) {
  // Pixels living only in the buffer return to the block before the other order overwrites them.
  if (layout_ != Layout::Lines && order != order_) to_lines();
  if (layout_ == Layout::Lines || order != order_) {
    // Room for either order in whole 64-byte lines; dealt's 81,984 bytes take 1281.
    diag_.resize((std::max(diagonals::kBytes, dealt::kBytes) + sizeof(Line) - 1) / sizeof(Line));
    std::uint8_t* lines = array_.bytes().data() + kPixelOffset;
    if (order == DiagonalOrder::Runs)
      diagonals::from_lines(lines, diag_bytes());
    else
      dealt::from_lines(lines, diag_bytes());
    order_ = order;
  }
  // Set even without a conversion: the caller rewrites the buffer, so a block matching under Both
  // goes stale.
  layout_ = Layout::Diagonals;
  return diag_bytes();
}

void Canvas::copy_pixels_to(std::span<std::uint8_t, kScreenBytes> out) const {
  // Converts straight into out; block and layout_ stay unchanged.
  if (layout_ == Layout::Diagonals) {
    diagonals_to_lines(order_, diag_bytes(), out.data());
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
