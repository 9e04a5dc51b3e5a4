// The terminal's images of one whole frame at 1600 x 1200 (cells of
// 10 x 20, 160 x 61 of them), against the sharp sixel image of the same
// frame in the same run:
//
//   BM_SixelSharp      the picture enlarged by whole factors (5 x 6), as sixel
//   BM_SixelCrt        the crt look drawn (one thread a core), dithered, as sixel
//   BM_KittyCrtPng     the crt look drawn, as a kitty image in PNG
//   BM_SixelCrtSprite  the crt look with a 40 x 40 square moving: only the
//                      cell rows it changed are sent
//
// Each row adds bytes (sent a frame) and, but for the reference,
// over_sharp: its time over BM_SixelSharp's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "hosts/crt_look.hpp"
#include "hosts/terminal_graphics.hpp"
#include "vga/adapter.hpp"

using namespace talvemor;

namespace {

constexpr PixelGrid kGrid{160, 61, 10, 20};
double g_sharp_ns = 0;

double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A picture like the show's: a ramp of colours, bands and scattered dots.
void picture(Adapter& a) {
  a.set_mode();
  a.out(port::kWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    a.out(port::kData, static_cast<std::uint8_t>(i / 4));
    a.out(port::kData, static_cast<std::uint8_t>(i * 3 / 16));
    a.out(port::kData, static_cast<std::uint8_t>(63 - i / 4));
  }
  auto& v = a.vram();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) v[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>((x + y) / 2 % 200);
  for (int i = 0; i < 500; ++i) v[static_cast<std::size_t>((i * 7919) % kScreenBytes)] = 255;
}

void run(benchmark::State& state, FrameRenderer& r, Adapter& a, bool whole, bool reference) {
  std::string out;
  std::size_t bytes = 0;
  int frame = 0;
  const double t0 = now_ns();
  for (auto _ : state) {
    if (whole) {
      r.forget();
    } else {
      // A square moving 4 pixels a frame over the ramp.
      picture(a);
      const int sx = (frame++ * 4) % (kWidth - 40);
      for (int y = 80; y < 120; ++y)
        for (int x = sx; x < sx + 40; ++x) a.vram()[static_cast<std::size_t>(y * kWidth + x)] = 255;
    }
    out.clear();
    r.render(a, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  const double ns = (now_ns() - t0) / static_cast<double>(state.iterations());
  if (reference) g_sharp_ns = ns;
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  if (!reference && g_sharp_ns > 0) state.counters["over_sharp"] = ns / g_sharp_ns;
}

void BM_SixelSharp(benchmark::State& state) {
  Adapter a;
  picture(a);
  SixelRenderer r(kGrid, *place_image(kGrid));
  run(state, r, a, true, true);
}

void BM_SixelCrt(benchmark::State& state) {
  Adapter a;
  picture(a);
  CrtRenderer crt;
  SixelRenderer r(kGrid, *place_look_image(kGrid), Multiplexer::None, &crt);
  run(state, r, a, true, false);
}

void BM_KittyCrtPng(benchmark::State& state) {
  Adapter a;
  picture(a);
  CrtRenderer crt;
  KittyRenderer r(kGrid, *place_look_image(kGrid), KittyMedium::Direct, Multiplexer::None, &crt);
  run(state, r, a, true, false);
}

void BM_SixelCrtSprite(benchmark::State& state) {
  Adapter a;
  picture(a);
  CrtRenderer crt;
  SixelRenderer r(kGrid, *place_look_image(kGrid), Multiplexer::None, &crt);
  run(state, r, a, false, false);
}

}  // namespace

BENCHMARK(BM_SixelSharp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixelCrt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KittyCrtPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixelCrtSprite)->Unit(benchmark::kMillisecond);
