/*
 * Cuts four sprites out of screen memory into buffers, which must happen before the show clears
 * the screen, then shows them in turn while each fade rewrites only the palette.
 */
#include "effects/title_sprites.hpp"

namespace talvemor {

void cut_title_sprites(Screen& s, const SpriteCuts& cuts, Sprites& sprites) {
  for (int i = 0; i < 4; ++i) {
    sprites[i].create(cuts[i].elements);
    s.charge(Work::ArrayCreate, 1);
  }
  for (int i = 0; i < 4; ++i) {
    const auto& k = cuts[i];
    s.capture(k.x1, k.y1, k.x2, k.y2, sprites[i]);
  }
}

FadeResult fade_from_white(Screen& s, Int step, bool waiting, const std::function<void()>& tick_wait) {
  FadeResult r;
  Int lift = 255;
  // Step 16 gives lifts 255, 239 and so on down to 15, sixteen rewrites; step must be positive for
  // the loop to end.
  while (lift >= 0) {
    set_lifted_grey_ramp(s, lift);
    ++r.rewrites;
    r.last_lift = lift;
    if (waiting) tick_wait();
    lift = sub16(lift, step);
  }
  return r;
}

void show_title_sprites(Screen& s, const SpriteCuts& cuts, const Sprites& sp,
                        const std::function<void()>& tick_wait) {
  auto put = [&](int i) { s.place(cuts[i].at_x, cuts[i].at_y, sp[i]); };
  s.clear();
  s.flood_fill(0, 0, 255);
  put(0);
  fade_from_white(s, 16, true, tick_wait);
  s.flood_fill(0, 0, 255);
  put(1);
  fade_from_white(s, 16, true, tick_wait);
  s.flood_fill(0, 0, 255);
  put(2);
  fade_from_white(s, 20, true, tick_wait);
  fade_from_white(s, 12, true, tick_wait);
  put(3);
  // Step 1 ends exactly on lift 0, which the coarser steps above miss.
  fade_from_white(s, 1, false, tick_wait);
}

}  // namespace talvemor
