// The crt look drawn on the CPU, one frame at a time, next to copying the
// same output bytes (memcpy) in the same run:
//
//   BM_MemcpyFrame/W/H         one output frame of W x H 32-bit pixels copied
//   BM_CrtLook/W/H/threads     CrtRenderer::render at that size, on one
//                              thread or one a core (threads 0)
//
// Each look row adds over_memcpy: its time over the copy's at that size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "hosts/crt_look.hpp"

using namespace talvemor;

namespace {

std::map<std::pair<int, int>, double>& copy_ns() {
  static std::map<std::pair<int, int>, double> m;
  return m;
}

double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void BM_MemcpyFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<std::uint32_t> from(static_cast<std::size_t>(w) * h, 0x12345678u), to(from.size());
  const double t0 = now_ns();
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  copy_ns()[{w, h}] = (now_ns() - t0) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size() * 4));
}

// A picture like the show's: a ramp of colours, bands and scattered dots.
void picture(std::vector<std::uint8_t>& vram, Rgb8Table& shown) {
  vram.assign(kScreenBytes, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) vram[y * kWidth + x] = static_cast<std::uint8_t>((x + y) / 2 % 200);
  for (int i = 0; i < 500; ++i) vram[(i * 7919) % kScreenBytes] = 255;
  for (int i = 0; i < 256; ++i)
    shown[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3 / 4), static_cast<std::uint8_t>(255 - i)};
  shown[255] = {255, 255, 255};
}

void BM_CrtLook(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> vram;
  Rgb8Table shown{};
  picture(vram, shown);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  CrtRenderer r(static_cast<unsigned>(state.range(2)));
  r.render(vram.data(), shown, w, h, out.data(), w);  // tables made once per size
  const double t0 = now_ns();
  for (auto _ : state) {
    r.render(vram.data(), shown, w, h, out.data(), w);
    benchmark::DoNotOptimize(out.data());
  }
  const double each = (now_ns() - t0) / static_cast<double>(state.iterations());
  if (auto it = copy_ns().find({w, h}); it != copy_ns().end()) state.counters["over_memcpy"] = each / it->second;
  state.counters["threads"] = r.threads();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size() * 4));
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1600, 1200})->Args({1920, 1440})->ArgNames({"w", "h"});
BENCHMARK(BM_CrtLook)
    ->Args({1600, 1200, 1})
    ->Args({1600, 1200, 0})
    ->Args({1920, 1440, 1})
    ->Args({1920, 1440, 0})
    ->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
