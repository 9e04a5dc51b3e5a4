/*
 * Plays the show as a fixed run of stages over one shared state. Start-up must come first, as it
 * creates the canvas and line buffer and cuts the sprites that later stages use. Apart from the
 * title, each stage prepares what it needs and then lets the clock repeat one frame until its
 * phase is over. Canvas, colours, particles and blur result carry over unless a stage resets them,
 * so reordering stages changes what they draw.
 */
#include "show/sequence.hpp"

#include "effects/blur.hpp"
#include "effects/floor.hpp"
#include "effects/swarm.hpp"
#include "effects/title_sprites.hpp"
#include "effects/tv_screen.hpp"
#include "runtime/picture.hpp"
#include "show/layout.hpp"

namespace talvemor {

namespace {


// One stretch of the show, told to the observer at its start and its end.
template <class Body>
void stage(ShowEnv& env, Stage s, Body&& body) {
  // If the body throws, stage_end is skipped and the observer sees a beginning without an end.
  env.observer.stage_begin(s);
  body();
  env.observer.stage_end(s);
}

// Presents before it blurs, so a freshly loaded picture is seen once untouched.
void picture_frame(ShowEnv& env, ShowState& st) {
  present_and_blur_pass(env.screen, st.canvas, kDivisorPictures, st.blur_result, env.screen.meter());
}

// A fresh, empty canvas; creating it is work the meter is told of.
void recreate_canvas(ShowEnv& env, ShowState& st) {
  st.canvas.recreate();
  env.screen.charge(Work::ArrayCreate, 1);
}

// Presents last, so new particle plots are already blurred when they reach the screen.
void swarm_frame(ShowEnv& env, ShowState& st) {
  particle_step(st.particles, st.canvas, st.rng, env.screen.meter());
  blur_pass(st.canvas, kDivisorSwarm, st.blur_result, env.screen.meter());
  present(env.screen, st.canvas);
}

}  // namespace

void load_into_canvas(ShowEnv& env, ShowState& st, std::string_view name) {
  load_picture(env.files, name, Place{st.canvas.array().bytes(), Canvas::kPixelOffset}, env.screen.mem(),
               env.screen.meter());
}

void startup(ShowEnv& env, ShowState& st) {
  Screen& scr = env.screen;
  scr.set_mode();
  // The sprite sheet is loaded and cut while the display is blanked.
  set_pixel_mask(scr, 0);
  load_picture(env.files, layout::kSpriteSheetFile, std::nullopt, scr.mem(), scr.meter());
  // The sheet lies only in screen memory, so the cuts must be taken before the clear below.
  cut_title_sprites(scr, layout::kSpriteCuts, st.sprites);
  set_pixel_mask(scr, 255);
  st.line_buffer.create(layout::kTvLineBufferElements);
  scr.charge(Work::ArrayCreate, 1);
  st.canvas.create();
  scr.charge(Work::ArrayCreate, 1);
  scr.clear();
  set_grey_ramp(scr);
  load_into_canvas(env, st, layout::kPresentsFile);
}

void run_show(ShowEnv& env, ShowState& st) {
  Screen& scr = env.screen;
  Meter& meter = scr.meter();
  auto tick_wait = [&] { one_tick_wait(env.clock, st.phase_start); };

  startup(env, st);

  stage(env, Stage::Presents, [&] {
    timed_phase(env.clock, st.phase_start, Phase::Presents, [&] { picture_frame(env, st); });
  });

  stage(env, Stage::Title, [&] { show_title_sprites(scr, layout::kSpriteCuts, st.sprites, tick_wait); });

  stage(env, Stage::Credits, [&] {
    load_into_canvas(env, st, layout::kCreditsFile);
    timed_phase(env.clock, st.phase_start, Phase::Credits, [&] { picture_frame(env, st); });
  });

  stage(env, Stage::Tv, [&] {
    // The TV works in screen memory; this empty canvas is first drawn on by the floor.
    recreate_canvas(env, st);
    set_tv_palette(scr);
    scr.clear();
    load_picture(env.files, layout::kTvFile, Place{scr.mem(), layout::kTvOffset}, scr.mem(), meter);
    constexpr layout::Band b = layout::kTvBand;
    for (int pass = 0; pass < layout::kTvPasses; ++pass)
      tv_pass(scr, st.line_buffer, st.wobble_phase, b.left, b.top, b.right, b.bottom);
    set_tv_blue_ramp(scr);
    // Saved after the blue ramp and before any scaling: scaling by 0 blackens the registers, and
    // 63 brings the saved colours back in full.
    save_palette(scr, st.saved);
    scale_palette(scr, st.saved, 0);
    scale_palette(scr, st.saved, 63);
    timed_phase(env.clock, st.phase_start, Phase::Flicker, [&] {
      flicker_iteration(scr, st.saved, st.rng, st.flicker_level, st.flicker_direction);
    });
  });

  stage(env, Stage::Floor, [&] {
    set_floor_palette(scr);
    scr.clear();
    timed_phase(env.clock, st.phase_start, Phase::Floor, [&] {
      // The zoom starts from the blur result the credits left, since the TV stage does not touch
      // it.
      floor_frame(st.canvas, st.horizon_offset, st.blur_result, st.floor_value, meter);
      present(scr, st.canvas);
      horizon_step(st.horizon_offset, st.rng, meter);
      st.blur_result = add16(st.blur_result, 1);  // the zoom wraps as any integer does
    });
  });

  stage(env, Stage::Swarm1, [&] {
    // The canvas still holds the last floor frame, and the blur melts it under the particles.
    fill_particles(st.particles, st.rng, meter);
    timed_phase(env.clock, st.phase_start, Phase::Swarm1, [&] { swarm_frame(env, st); });
  });

  stage(env, Stage::Swarm2, [&] {
    // The particles are not refilled: they fly on from where the first swarm left them, over an
    // empty canvas that the inverted ramp shows as white.
    recreate_canvas(env, st);
    set_inverted_grey_ramp(scr);
    timed_phase(env.clock, st.phase_start, Phase::Swarm2, [&] { swarm_frame(env, st); });
  });

  stage(env, Stage::Final, [&] {
    set_grey_ramp(scr);
    load_into_canvas(env, st, layout::kFinalFile);
    timed_phase(env.clock, st.phase_start, Phase::Final, [&] {
      blur_pass(st.canvas, kDivisorFinal, st.blur_result, meter);
      present(scr, st.canvas);
    });
  });
}

}  // namespace talvemor
