/*
 * Moves colours between callers and the adapter's colour registers, going through Screen's port
 * calls so that each access is metered. For a fade, save_palette has to run first: scale_palette
 * computes from that saved copy, not from the registers, so rounding loss doesn't build up from
 * one level to the next. The ramps ignore the current colours and replace all 256 entries.
 */
#include "display/palette.hpp"

namespace talvemor {

void write_entry(Screen& s, Int index, Int r, Int g, Int b) {
  s.out(port::kWriteIndex, static_cast<std::uint8_t>(index));
  s.out(port::kData, static_cast<std::uint8_t>(r));
  s.out(port::kData, static_cast<std::uint8_t>(g));
  s.out(port::kData, static_cast<std::uint8_t>(b));
}

void read_entry(Screen& s, Int index, Int& r, Int& g, Int& b) {
  s.out(port::kReadIndex, static_cast<std::uint8_t>(index));
  // All three reads use the same port, so only their order tells red, green and blue apart.
  r = s.in(port::kData);
  g = s.in(port::kData);
  b = s.in(port::kData);
}

void set_pixel_mask(Screen& s, Int value) { s.out(port::kPixelMask, static_cast<std::uint8_t>(value)); }

void save_palette(Screen& s, SavedPalette& saved) {
  for (int i = 0; i < 256; ++i) read_entry(s, static_cast<Int>(i), saved[i].r, saved[i].g, saved[i].b);
}

void scale_palette(Screen& s, const SavedPalette& saved, Int level) {
  for (int i = 0; i < 256; ++i) {
    Int r = idiv(mul16(saved[i].r, level), 63);
    Int g = idiv(mul16(saved[i].g, level), 63);
    Int b = idiv(mul16(saved[i].b, level), 63);
    write_entry(s, static_cast<Int>(i), r, g, b);
  }
}

void set_grey_ramp(Screen& s) {
  for (int i = 0; i < 256; ++i) {
    Int v = static_cast<Int>(i / 4);
    write_entry(s, static_cast<Int>(i), v, v, v);
  }
}

void set_inverted_grey_ramp(Screen& s) {
  for (int i = 0; i < 256; ++i) {
    Int v = static_cast<Int>((255 - i) / 4);
    write_entry(s, static_cast<Int>(i), v, v, v);
  }
}

void set_lifted_grey_ramp(Screen& s, Int lift) {
  Int add = idiv(lift, 4);
  for (int i = 0; i < 256; ++i) {
    Int v = add16(static_cast<Int>(i / 4), add);
    // Entry 255 with lift 40 would be 63 + 10 = 73, so it is held at 63.
    if (v > 63) v = 63;
    write_entry(s, static_cast<Int>(i), v, v, v);
  }
}

}  // namespace talvemor
