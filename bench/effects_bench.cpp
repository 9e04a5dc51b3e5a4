// The hot loops of the show, one benchmark each: what a scripted run of
// thousands of frames spends its time on. Each is to be read against
// BM_Memcpy64000 of the same run (copying the canvas once), and by the
// least of its repetitions (_min), since other work only adds time:
//   effects_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "display/dealt.hpp"
#include "effects/blur.hpp"
#include "effects/floor.hpp"
#include "effects/swarm.hpp"
#include "effects/tv_screen.hpp"
#include "pc/dos_files.hpp"
#include "runtime/picture.hpp"
#include "show/layout.hpp"

using namespace talvemor;

namespace {

// Other work on the machine only ever adds time: the least of the
// repetitions is the figure to compare.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

Canvas random_canvas() {
  Canvas c;
  c.create();
  std::mt19937 rng(1);
  for (auto& p : c.pixels()) p = static_cast<std::uint8_t>(rng());
  return c;
}

// The yardstick the kernels are told against: copying the canvas's 64,000
// pixel bytes, as one present does.
void BM_Memcpy64000(benchmark::State& st) {
  std::vector<std::uint8_t> from(kScreenBytes, 7), to(kScreenBytes);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), kScreenBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy64000)->ComputeStatistics("min", min_of);

// Pass after pass as a phase runs them: the canvas stays in the blur's
// layout in between.
void BM_BlurPass(benchmark::State& st) {
  Canvas c = random_canvas();
  Int r = 0;
  const Real d = st.range(0) == 0 ? kDivisorPictures : st.range(0) == 1 ? kDivisorSwarm : kDivisorFinal;
  for (auto _ : st) {
    blur_pass(c, d, r, null_meter());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlurPass)->Arg(0)->Arg(1)->Arg(2)->ComputeStatistics("min", min_of);

// Each way of doing the pass (path, then divisor as for BM_BlurPass): the
// table walk on the lines, and the anti-diagonal passes with 16, 32 and 64
// lanes on the canvas kept in their layout.
void BM_BlurPassPath(benchmark::State& st) {
  const auto path = static_cast<BlurPath>(st.range(0));
  if (!blur_path_available(path)) {
    st.SkipWithError("not available on this processor");
    return;
  }
  Canvas c = random_canvas();
  Int r = 0;
  const Real d = st.range(1) == 0 ? kDivisorPictures : st.range(1) == 1 ? kDivisorSwarm : kDivisorFinal;
  for (auto _ : st) {
    blur_pass_on(path, c, d, r);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlurPassPath)
    ->ArgsProduct({{static_cast<int>(BlurPath::Columns), static_cast<int>(BlurPath::Sse2),
                    static_cast<int>(BlurPath::Avx2), static_cast<int>(BlurPath::Avx512)},
                   {0, 1}})
    ->ComputeStatistics("min", min_of);

// A whole frame of a melting picture: the present, which brings the pixels
// out of the blur's layout straight into screen memory, and the pass. Its
// random canvas is never a picture that has settled (BM_PictureScene plays
// the show's own).
void BM_PictureFrame(benchmark::State& st) {
  Canvas c = random_canvas();
  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  Int r = 0;
  for (auto _ : st) {
    present_and_blur_pass(s, c, kDivisorPictures, r, null_meter());
    benchmark::DoNotOptimize(a.vram().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PictureFrame)->ComputeStatistics("min", min_of);

// A melting picture's whole scene as the show plays it (picture 0 presents,
// 1 credits, 2 final; frames 25 as the default machine gives each, 98 as
// the faster one does): the picture into the canvas, then every frame, present
// and pass (the final picture: pass, then present). `frame` is the mean
// time of one frame, the picture's copy and the first pass's change of
// layout shared among them: the figure to set beside BM_Memcpy64000.
void BM_PictureScene(benchmark::State& st) {
  const int picture = static_cast<int>(st.range(0)), frames = static_cast<int>(st.range(1));
  const std::string_view file = picture == 0   ? layout::kPresentsFile
                                : picture == 1 ? layout::kCreditsFile
                                               : layout::kFinalFile;
  const Real d = picture == 2 ? kDivisorFinal : kDivisorPictures;
  DosFiles files(TALVEMOR_SOURCE_DIR);
  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  Canvas c;
  c.create();
  // The file is read once; each scene copies its pixels in as the load does.
  load_picture(files, file, Place{c.array().bytes(), Canvas::kPixelOffset}, s.mem(), null_meter());
  const std::vector<std::uint8_t> picture_pixels(c.pixels().begin(), c.pixels().end());
  Int r = 0;
  for (auto _ : st) {
    std::ranges::copy(picture_pixels, c.pixels().begin());
    for (int f = 0; f < frames; ++f) {
      if (picture != 2) {
        present_and_blur_pass(s, c, d, r, null_meter());
      } else {
        blur_pass(c, d, r, null_meter());
        present(s, c);
      }
    }
    benchmark::DoNotOptimize(a.vram().data());
    benchmark::ClobberMemory();
  }
  st.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_PictureScene)->ArgsProduct({{0, 1, 2}, {25, 98}})->ComputeStatistics("min", min_of);

// Bringing the pixels out of the blur's layout, as the present does, along
// each way: 0 plain, 1 SSE2, 2 AVX2, 3 AVX-512.
void BM_ToLinesPath(benchmark::State& st) {
  const auto path = static_cast<diagonals::Unskew>(st.range(0));
  if (!diagonals::unskew_available(path)) {
    st.SkipWithError("not available on this processor");
    return;
  }
  std::vector<std::uint8_t> diag(diagonals::kBytes, 9), lines(kScreenBytes);
  for (auto _ : st) {
    diagonals::to_lines_on(path, diag.data(), lines.data());
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToLinesPath)->DenseRange(0, 3)->ComputeStatistics("min", min_of);

void BM_BlurPassPlain(benchmark::State& st) {
  Canvas c = random_canvas();
  Int r = 0;
  for (auto _ : st) {
    blur_pass_plain(c, kDivisorSwarm, r);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_BlurPassPlain)->ComputeStatistics("min", min_of);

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
BENCHMARK(BM_FloorFrame)->Args({10, 0})->Args({3000, 0})->Args({10, 150})->Args({1, -32768})->Args({300, -40})->ComputeStatistics("min", min_of);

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
BENCHMARK(BM_FloorScene)->ComputeStatistics("min", min_of);

// One frame with the horizon off the screen (no line has a twin) along each
// way of working out the lines: 0 portable, 1 SSE2, 2 AVX2.
void BM_FloorFramePath(benchmark::State& st) {
  const auto path = static_cast<FloorPath>(st.range(0));
  if (!floor_path_available(path)) {
    st.SkipWithError("not on this processor");
    return;
  }
  Canvas c;
  c.create();
  Int fv = 0;
  for (auto _ : st) {
    floor_frame_on(path, c, 150, 10, fv, null_meter());
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_FloorFramePath)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->ComputeStatistics("min", min_of);

void BM_FloorFramePlain(benchmark::State& st) {
  Canvas c;
  c.create();
  Int fv = 0;
  for (auto _ : st) {
    floor_frame_plain(c, 0, 10, fv);
    benchmark::DoNotOptimize(c.pixels().data());
  }
}
BENCHMARK(BM_FloorFramePlain)->ComputeStatistics("min", min_of);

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
BENCHMARK(BM_ParticleStep)->ComputeStatistics("min", min_of);

void BM_TvPass(benchmark::State& st) {
  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  std::mt19937 rng(3);
  for (auto& b : a.vram()) b = static_cast<std::uint8_t>(rng());
  Array16 line;
  line.create(layout::kTvLineBufferElements);
  Real wobble = 0;
  int passes = 0;
  for (auto _ : st) {
    tv_pass(s, line, wobble, layout::kTvBand.left, layout::kTvBand.top, layout::kTvBand.right, layout::kTvBand.bottom);
    benchmark::DoNotOptimize(a.vram().data());
    // The show's wobble phases, over and over.
    if (++passes == layout::kTvPasses) passes = 0, wobble = 0;
  }
}
BENCHMARK(BM_TvPass)->ComputeStatistics("min", min_of);

// The pass's smoothing alone, without the wobble's placements: form 0 is
// the one the pass takes, 1 the runs of nested divisions (the form without
// vectors), 2 the pixel walk they all equal, 3 the SSE2 form (the one
// without AVX2, and the page's).
void BM_TvSmoothing(benchmark::State& st) {
  std::vector<std::uint8_t> mem(kScreenBytes);
  std::mt19937 rng(3);
  for (auto& b : mem) b = static_cast<std::uint8_t>(rng());
  const auto& band = layout::kTvBand;
  for (auto _ : st) {
    if (st.range(0) == 2)
      tv_smooth_plain(mem.data(), band.left, band.top, band.right, band.bottom);
    else if (st.range(0) == 1)
      tv_smooth(mem.data(), band.left, band.top, band.right, band.bottom, TvSmoothPath::Runs);
    else if (st.range(0) == 3)
      tv_smooth(mem.data(), band.left, band.top, band.right, band.bottom, TvSmoothPath::Sse2);
    else
      tv_smooth(mem.data(), band.left, band.top, band.right, band.bottom);
    benchmark::DoNotOptimize(mem.data());
  }
}
BENCHMARK(BM_TvSmoothing)->ArgName("form")->DenseRange(0, 3)->ComputeStatistics("min", min_of);

// The second anti-diagonal layout's conversions, along each form (0 plain,
// 1 AVX-512): to the lines as a whole and band by band (the chosen form,
// all bands in order), and from the lines.
struct DealtBuffers {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> rows{
      static_cast<std::uint8_t*>(std::aligned_alloc(64, dealt::kBytes)), &std::free};
  std::vector<std::uint8_t> lines = std::vector<std::uint8_t>(kScreenBytes);
  DealtBuffers() {
    std::mt19937 rng(7);
    for (auto& p : lines) p = static_cast<std::uint8_t>(rng());
    dealt::from_lines(lines.data(), rows.get());
  }
};

bool dealt_form(benchmark::State& st, dealt::Form& form) {
  form = static_cast<dealt::Form>(st.range(0));
  if (dealt::form_available(form)) return true;
  st.SkipWithError("not available on this processor");
  return false;
}

void BM_DealtToLines(benchmark::State& st) {
  dealt::Form form{};
  if (!dealt_form(st, form)) return;
  DealtBuffers b;
  for (auto _ : st) {
    dealt::to_lines_on(form, b.rows.get(), b.lines.data());
    benchmark::DoNotOptimize(b.lines.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DealtToLines)->ArgName("form")->DenseRange(0, 1)->ComputeStatistics("min", min_of);

void BM_DealtToLinesBands(benchmark::State& st) {
  DealtBuffers b;
  for (auto _ : st) {
    for (int band = 0; band < dealt::kBands; ++band) dealt::to_lines_band(b.rows.get(), b.lines.data(), band);
    benchmark::DoNotOptimize(b.lines.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DealtToLinesBands)->ComputeStatistics("min", min_of);

void BM_DealtFromLines(benchmark::State& st) {
  dealt::Form form{};
  if (!dealt_form(st, form)) return;
  DealtBuffers b;
  for (auto _ : st) {
    dealt::from_lines_on(form, b.lines.data(), b.rows.get());
    benchmark::DoNotOptimize(b.rows.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DealtFromLines)->ArgName("form")->DenseRange(0, 1)->ComputeStatistics("min", min_of);

}  // namespace
