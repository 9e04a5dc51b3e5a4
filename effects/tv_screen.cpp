/*
 * Distorts a picture directly in screen memory, then flickers it through the palette alone. Each
 * pass shifts and smooths what the last one left, so the effect builds up. Phase, level and
 * direction stay with the caller between calls.
 */
#include "effects/tv_screen.hpp"

namespace talvemor {

void set_tv_palette(Screen& s) {
  for (int i = 0; i < 256; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 16), static_cast<Int>(i / 8), static_cast<Int>(i / 4));
}

void set_tv_blue_ramp(Screen& s) {
  for (int i = 0; i < 64; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 2), static_cast<Int>(i / 2), static_cast<Int>(i));
}

namespace {
Real wobble_position(Int row, Real wobble_phase) {
  // Rows differ by 1/8 radian, about 50 rows a wave; the result lies in 0..2.
  Ext angle = static_cast<Ext>(row) / Ext{8.0} + static_cast<Ext>(wobble_phase) * Ext{320.0};
  return store_real(rsin(angle) + Ext{1.0});
}
}  // namespace

Int wobble_column(Int row, Real wobble_phase) { return to_int(wobble_position(row, wobble_phase)); }

void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* p = mem + kWidth * i;
    for (int j = left; j <= right; ++j) {
      std::uint8_t* c = p + j;
      // Up and left are already smoothed, down and right not yet, so the scan order matters. The
      // weights add to 10: the sum is at most 2550 and fits a byte once divided.
      unsigned sum = c[-kWidth] + c[kWidth] + c[-1] + c[1] + 6u * c[0];
      *c = static_cast<std::uint8_t>(sum / 10);
    }
  }
}

void tv_pass(Screen& s, Array16& line_buffer, Real& wobble_phase, Int left, Int top, Int right, Int bottom) {
  wobble_phase = store_real(static_cast<Ext>(wobble_phase) + static_cast<Ext>(0.1f));
  for (int i = top; i <= bottom; i += 2) {
    Int row = static_cast<Int>(i);
    // 318 pixels, so a row placed at column 2 still ends at 319.
    s.capture(1, row, 318, row, line_buffer);
    s.place_at(wobble_position(row, wobble_phase), static_cast<Real>(row), line_buffer);
  }
  // Row by row, so a host can show the smoothing as it runs down the band.
  std::uint8_t* mem = s.mem().data();
  for (int i = top; i <= bottom; ++i) {
    tv_smooth(mem, left, static_cast<Int>(i), right, static_cast<Int>(i));
    s.charge(Work::TvSmoothPixel, static_cast<std::uint32_t>(right - left + 1));
  }
}

void flicker_iteration(Screen& s, const SavedPalette& saved, Random& rng, Int& level, Int& direction) {
  Real r = rng.next();
  s.charge(Work::RandomDraw, 1);
  if (rfloor(static_cast<Ext>(r) * Ext{100.0}) == Ext{1.0}) direction = direction == -1 ? Int{1} : Int{-1};
  // Turning at the ends before the add keeps level in 0..63, even when the draw has just reversed
  // direction.
  if (direction == -1 && level == 0) direction = 1;
  if (direction == 1 && level == 63) direction = -1;
  level = add16(level, direction);
  scale_palette(s, saved, level);
}

}  // namespace talvemor
