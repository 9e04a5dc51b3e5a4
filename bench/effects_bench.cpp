// The hot loops of the show, one benchmark each: what a scripted run of
// thousands of frames spends its time on.
#include <benchmark/benchmark.h>

#include <random>

#include "effects/blur.hpp"
#include "effects/floor.hpp"
#include "effects/swarm.hpp"
#include "effects/tv_screen.hpp"

using namespace talvemor;

namespace {

Canvas random_canvas() {
  Canvas c;
  c.create();
  std::mt19937 rng(1);
  for (auto& p : c.pixels()) p = static_cast<std::uint8_t>(rng());
  return c;
}

void BM_BlurPass(benchmark::State& st) {
  Canvas c = random_canvas();
  Int r = 0;
  const Real d = st.range(0) == 0 ? kDivisorPictures : st.range(0) == 1 ? kDivisorSwarm : kDivisorFinal;
  for (auto _ : st) {
    blur_pass(c, d, r, null_meter());
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_BlurPass)->Arg(0)->Arg(1)->Arg(2);

// Each way of doing the pass, divisor 3.5: the table walk, and the
// anti-diagonal passes with 16 and 32 lanes (skewing in and out included).
void BM_BlurPassPath(benchmark::State& st) {
  const auto path = static_cast<BlurPath>(st.range(0));
  if (!blur_path_available(path)) {
    st.SkipWithError("not available on this processor");
    return;
  }
  Canvas c = random_canvas();
  Int r = 0;
  for (auto _ : st) {
    blur_pass_on(path, c, kDivisorSwarm, r);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_BlurPassPath)
    ->Arg(static_cast<int>(BlurPath::Columns))
    ->Arg(static_cast<int>(BlurPath::Sse2))
    ->Arg(static_cast<int>(BlurPath::Avx2));

void BM_BlurPassPlain(benchmark::State& st) {
  Canvas c = random_canvas();
  Int r = 0;
  for (auto _ : st) {
    blur_pass_plain(c, kDivisorSwarm, r);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_BlurPassPlain);

// (zoom, horizon offset): the horizon row on the screen, where the lines
// below it repeat those above; off it (row 250), and far off with the
// difference wrapping round, where every line has its own distance.
void BM_FloorFrame(benchmark::State& st) {
  Canvas c;
  c.create();
  Int fv = 0, zoom = static_cast<Int>(st.range(0)), horizon = static_cast<Int>(st.range(1));
  for (auto _ : st) {
    floor_frame(c, horizon, zoom, fv, null_meter());
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_FloorFrame)->Args({10, 0})->Args({3000, 0})->Args({10, 150})->Args({1, -32768})->Args({300, -40});

// The scene as the show runs it, one frame per iteration: horizon steps,
// zoom from 120 growing by one (wrapping after 32,647 frames).
void BM_FloorScene(benchmark::State& st) {
  Canvas c;
  c.create();
  Random rng;
  Int fv = 0, zoom = 120, horizon = 0;
  for (auto _ : st) {
    floor_frame(c, horizon, zoom, fv, null_meter());
    horizon_step(horizon, rng, null_meter());
    zoom = add16(zoom, 1);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_FloorScene);

void BM_FloorFramePlain(benchmark::State& st) {
  Canvas c;
  c.create();
  Int fv = 0;
  for (auto _ : st) {
    floor_frame_plain(c, 0, 10, fv);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_FloorFramePlain);

void BM_ParticleStep(benchmark::State& st) {
  Canvas c;
  c.create();
  Random rng;
  Particles ps{};
  fill_particles(ps, rng, null_meter());
  for (auto _ : st) {
    particle_step(ps, c, rng, null_meter());
    benchmark::DoNotOptimize(ps.data());
  }
}
BENCHMARK(BM_ParticleStep);

void BM_TvPass(benchmark::State& st) {
  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  std::mt19937 rng(3);
  for (auto& b : a.vram()) b = static_cast<std::uint8_t>(rng());
  Array16 line;
  line.create(8212);
  Real wobble = 0;
  for (auto _ : st) {
    tv_pass(s, line, wobble, 0, 49, 319, 150);
    benchmark::DoNotOptimize(a.vram().data());
  }
}
BENCHMARK(BM_TvPass);

}  // namespace
