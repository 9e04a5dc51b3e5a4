#pragma once
// The palette: entries written and read through the colour registers, the
// pixel mask, the saved palette with its scaling, and the grey ramps.
#include <array>
#include <cstdint>

#include "display/screen.hpp"

namespace talvemor {

struct SavedEntry {
  Int r = 0, g = 0, b = 0;
};
using SavedPalette = std::array<SavedEntry, 256>;

// Index to 3C8h, then red, green, blue to 3C9h (low bytes).
void write_entry(Screen& s, Int index, Int r, Int g, Int b);
// Index to 3C7h, then three reads of 3C9h, each widened with zeros.
void read_entry(Screen& s, Int index, Int& r, Int& g, Int& b);
void set_pixel_mask(Screen& s, Int value);

void save_palette(Screen& s, SavedPalette& saved);
// Every entry from the saved palette, component x level \ 63 (16-bit product).
void scale_palette(Screen& s, const SavedPalette& saved, Int level);

void set_grey_ramp(Screen& s);           // i \ 4
void set_inverted_grey_ramp(Screen& s);  // (255 - i) \ 4
void set_lifted_grey_ramp(Screen& s, Int lift);  // i \ 4 + lift \ 4, at most 63

}  // namespace talvemor
