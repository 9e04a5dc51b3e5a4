/*
 * Draws in the adapter's screen memory and moves rectangles between it and Array16 blocks. capture
 * and place share one block format: a word for the width in bits, a word for the height, then the
 * rows packed without padding. Both finish their checks before changing a byte, so a refused call
 * leaves screen and block as they were.
 */
#include "display/screen.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "runtime/error.hpp"

namespace talvemor {

void Array16::allocate(std::size_t n) {
  if (n > 32768) throw RunError(msg::kSubscriptOutOfRange, at::kArrays);
  try {
    // The zeroed storage is built apart and swapped in, so running out of memory leaves bytes_
    // untouched and exists_ unset by this call.
    std::vector<std::uint8_t> fresh(2 * n, 0);
    bytes_.swap(fresh);
  } catch (const std::bad_alloc&) {
    throw RunError(msg::kOutOfMemory, at::kArrays);
  }
  exists_ = true;
}

void Array16::create(std::size_t n) {
  if (exists_) throw RunError(msg::kDuplicateDefinition, at::kArrays);
  allocate(n);
}

void Array16::recreate(std::size_t n) {
  // Cleared before allocating: if allocate throws, the array counts as not existing instead of
  // keeping stale contents.
  exists_ = false;
  bytes_.clear();
  allocate(n);
}

void Screen::set_mode() {
  meter_.charge(Work::ModeSet, 1);
  adapter_.set_mode();
}

void Screen::clear() {
  std::fill(mem().begin(), mem().end(), std::uint8_t{0});
  meter_.charge(Work::ClearPixel, kScreenBytes);
}

void Screen::flood_fill(Int x, Int y, std::uint8_t colour) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  auto m = mem();
  if (m[kWidth * y + x] == colour) return;

  struct Seed {
    int x, y;
  };
  std::uint32_t painted = 0, runs = 0;
  try {
    std::deque<Seed> queue;
    queue.push_back({x, y});
    while (!queue.empty()) {
      Seed s = queue.front();
      queue.pop_front();
      std::uint8_t* row = &m[kWidth * s.y];
      // Several runs can seed the same stretch; a seed painted over in the meantime is dropped
      // here, so no pixel is counted twice.
      if (row[s.x] == colour) continue;
      int l = s.x, r = s.x;
      while (l > 0 && row[l - 1] != colour) --l;
      while (r < kWidth - 1 && row[r + 1] != colour) ++r;
      // The paint itself marks pixels as visited, which is what makes the loop end without a
      // separate map.
      std::fill(row + l, row + r + 1, colour);
      painted += static_cast<std::uint32_t>(r - l + 1);
      ++runs;
      // Queue one seed per run of fillable pixels above and below.
      for (int ny : {s.y - 1, s.y + 1}) {
        if (ny < 0 || ny >= kHeight) continue;
        const std::uint8_t* nrow = &m[kWidth * ny];
        // For a run 10..20 with only pixel 15 of this row already in the fill colour, seeds go in
        // at 10 and 16; each is widened past 10..20 when its turn comes.
        int cx = l;
        while (cx <= r) {
          if (nrow[cx] != colour) {
            queue.push_back({cx, ny});
            while (cx <= r && nrow[cx] != colour) ++cx;
          } else {
            ++cx;
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Runs painted before memory gave out stay on the screen and are not charged.
    throw RunError(msg::kOutOfMemory, at::kFloodFill);
  }
  meter_.charge(Work::FillRun, runs);
  meter_.charge(Work::FillPixel, painted);
}

void Screen::capture(Int x1, Int y1, Int x2, Int y2, Array16& block) {
  int left = std::min(x1, x2), right = std::max(x1, x2);
  int top = std::min(y1, y2), bottom = std::max(y1, y2);
  // Never read outside screen memory.
  if (left < 0 || top < 0 || right >= kWidth || bottom >= kHeight)
    throw RunError(msg::kIllegalFunctionCall, at::kCapture);
  int w = right - left + 1, h = bottom - top + 1;
  // Four header bytes plus one per pixel: the full screen needs 64,004, which still fits an
  // Array16. A larger array keeps its bytes past this size.
  std::size_t need = 4 + static_cast<std::size_t>(w) * h;
  if (!block.exists() || block.bytes().size() < need) throw RunError(msg::kIllegalFunctionCall, at::kCapture);
  // At 8 bits a pixel, a width of 320 is stored as 2560; place divides by 8 to get it back.
  block.set_word(0, static_cast<std::uint16_t>(w * 8));
  block.set_word(1, static_cast<std::uint16_t>(h));
  auto out = block.bytes();
  auto m = mem();
  for (int r = 0; r < h; ++r)
    std::memcpy(&out[4 + static_cast<std::size_t>(r) * w], &m[kWidth * (top + r) + left], w);
  meter_.charge(Work::Capture, 1);
  meter_.charge(Work::CaptureByte, static_cast<std::uint32_t>(w * h));
}

void Screen::place(Int x, Int y, const Array16& block) {
  if (!block.exists() || block.bytes().size() < 4) throw RunError(msg::kIllegalFunctionCall, at::kPlace);
  // The size comes from the block's own words, which may hold anything. A freshly created array
  // reads as 0 x 0 and draws nothing.
  int w = block.word(0) / 8, h = block.word(1);
  if (x < 0 || y < 0 || x + w - 1 > kWidth - 1 || y + h - 1 > kHeight - 1)
    throw RunError(msg::kIllegalFunctionCall, at::kPlace);
  // Fitting the screen is not enough: the header may promise more pixels than the array holds, and
  // the copy would then read past its end.
  if (block.bytes().size() < 4 + static_cast<std::size_t>(w) * h)
    throw RunError(msg::kIllegalFunctionCall, at::kPlace);
  auto in = block.bytes();
  auto m = mem();
  for (int r = 0; r < h; ++r)
    std::memcpy(&m[kWidth * (y + r) + x], &in[4 + static_cast<std::size_t>(r) * w], w);
  meter_.charge(Work::Place, 1);
  meter_.charge(Work::PlaceByte, static_cast<std::uint32_t>(w * h));
}

void Screen::place_at(Real x, Real y, const Array16& block) {
  place(to_int(x, at::kPlace), to_int(y, at::kPlace), block);
}

}  // namespace talvemor
