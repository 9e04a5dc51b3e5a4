// The software extended format's operations against the processor's long
// double on the same operands, in the same run: read each software figure
// as a ratio to the native one beside it. Where long double is not the x87
// format the native figures are of whatever long double is there.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/soft_extended.hpp"

using talvemor::SoftExt;

namespace {

constexpr int kN = 4096;

// Operands as the show meets them: coordinates 0..320, sines and cosines,
// small sums and divisors.
struct Operands {
  std::vector<float> f;
  std::vector<SoftExt> a, b, half_b;
  std::vector<long double> x, y, half_y;
  Operands() {
    std::uint64_t s = 12345;
    for (int i = 0; i < kN; ++i) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      const float p = static_cast<float>(s >> 40) * 0x1p-24f * 320.0f;
      const float q = static_cast<float>((s >> 16) & 0xFFFFFF) * 0x1p-24f * 2.0f - 1.0f;
      f.push_back(p);
      a.push_back(SoftExt(p));
      b.push_back(SoftExt(q).sin());
      x.push_back(p);
      y.push_back(std::sin(static_cast<long double>(q)));
      half_b.push_back(b.back() / SoftExt(2.0));
      half_y.push_back(y.back() / 2.0L);
    }
  }
};

const Operands& ops() {
  static const Operands o;
  return o;
}

template <class F>
void run(benchmark::State& st, F&& f) {
  for (auto _ : st)
    for (int i = 0; i < kN; ++i) f(i);
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_AddNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.x[i] + o.y[i]); });
}
void BM_AddSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.a[i] + o.b[i]); });
}
void BM_MulNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.x[i] * o.y[i]); });
}
void BM_MulSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.a[i] * o.b[i]); });
}
void BM_DivNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.x[i] / o.y[i]); });
}
void BM_DivSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.a[i] / o.b[i]); });
}
void BM_RoundToIntNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(static_cast<std::int64_t>(__builtin_rintl(o.x[i] + o.y[i]))); });
}
void BM_RoundToIntSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) {
    std::int64_t n = 0;
    benchmark::DoNotOptimize((o.a[i] + o.b[i]).to_int64(n));
    benchmark::DoNotOptimize(n);
  });
}
void BM_StoreSingleNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(static_cast<float>(o.x[i] + o.y[i])); });
}
void BM_StoreSingleSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize((o.a[i] + o.b[i]).to_float()); });
}
void BM_SineNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(std::sin(o.x[i])); });
}
void BM_SineSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) { benchmark::DoNotOptimize(o.a[i].sin()); });
}

// One particle coordinate's step as the swarm computes it: the candidate
// (to integer of p + d) and the move (p + d / 2 stored as a real, the half
// taken once per angle).
void BM_ParticleCoordinateNative(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) {
    const long double p = o.f[i];
    benchmark::DoNotOptimize(static_cast<std::int64_t>(__builtin_rintl(p + o.y[i])));
    benchmark::DoNotOptimize(static_cast<float>(p + o.half_y[i]));
  });
}
void BM_ParticleCoordinateSoft(benchmark::State& st) {
  const auto& o = ops();
  run(st, [&](int i) {
    const SoftExt p(o.f[i]);
    std::int64_t n = 0;
    benchmark::DoNotOptimize((p + o.b[i]).to_int64(n));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize((p + o.half_b[i]).to_float());
  });
}

}  // namespace

BENCHMARK(BM_AddNative);
BENCHMARK(BM_AddSoft);
BENCHMARK(BM_MulNative);
BENCHMARK(BM_MulSoft);
BENCHMARK(BM_DivNative);
BENCHMARK(BM_DivSoft);
BENCHMARK(BM_RoundToIntNative);
BENCHMARK(BM_RoundToIntSoft);
BENCHMARK(BM_StoreSingleNative);
BENCHMARK(BM_StoreSingleSoft);
BENCHMARK(BM_SineNative);
BENCHMARK(BM_SineSoft);
BENCHMARK(BM_ParticleCoordinateNative);
BENCHMARK(BM_ParticleCoordinateSoft);
