#pragma once
// Everything the phases share: module-level state of the show, all zero at
// the start, living for the whole run.
#include <array>

#include "display/canvas.hpp"
#include "display/palette.hpp"
#include "effects/particle.hpp"
#include "runtime/random.hpp"

namespace talvemor {

struct ShowState {
  Canvas canvas;
  std::array<Array16, 4> sprites;
  Array16 line_buffer;
  Random rng;
  Real phase_start = 0;    // one variable for every timed phase and wait
  Int blur_result = 0;     // also the zoom of the perspective floor
  SavedPalette saved{};
  Real wobble_phase = 0;
  Int flicker_level = 0;
  Int flicker_direction = 0;
  Int horizon_offset = 0;
  Int floor_value = 0;
  Particles particles{};
};

}  // namespace talvemor
