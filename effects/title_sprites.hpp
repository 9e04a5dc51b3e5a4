#pragma once
// The title sprites: four pieces of lettering cut from the sprite sheet at
// start-up, shown one after another on white, each flashing in from white
// through the lifted grey ramp.
#include <array>
#include <functional>

#include "display/palette.hpp"

namespace talvemor {

// Where one sprite is cut from the sheet and where the title phase puts it.
struct SpriteCut {
  Int x1, y1, x2, y2;    // rectangle on the sheet, corners included
  std::size_t elements;  // size of its buffer
  Int at_x, at_y;        // where the phase places it
};

using SpriteCuts = std::array<SpriteCut, 4>;
using Sprites = std::array<Array16, 4>;

// Creates the four buffers and captures the four rectangles from the sheet
// in screen memory.
void cut_title_sprites(Screen& s, const SpriteCuts& cuts, Sprites& sprites);

struct FadeResult {
  int rewrites = 0;
  Int last_lift = 0;
};

// Lift from 255 down by `step` while not negative, one lifted grey ramp per
// lift, each followed by `tick_wait` when waiting.
FadeResult fade_from_white(Screen& s, Int step, bool waiting, const std::function<void()>& tick_wait);

// The title phase: clear, fill white, the four sprites and their five fades.
void show_title_sprites(Screen& s, const SpriteCuts& cuts, const Sprites& sprites,
                        const std::function<void()>& tick_wait);

}  // namespace talvemor
