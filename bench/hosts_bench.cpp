// What watching costs the show: a charge of work through the driver with
// and without viewers, on the emulated machine and on the host; turning
// one refresh into window pixels; and a whole unseen show on the emulated
// 486 (what working out a recording's length beforehand costs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "pc/dos_files.hpp"
#include "hosts/driver.hpp"
#include "hosts/packed_colours.hpp"

using namespace talvemor;

namespace {

class NullViewer final : public Viewer {
 public:
  explicit NullViewer(std::uint64_t period) : period_(period) {}
  std::uint64_t refresh_period_ns() const override { return period_; }
  void refresh(const Adapter&, std::uint64_t show_ns) override { benchmark::DoNotOptimize(show_ns); }

 private:
  std::uint64_t period_;
};


void BM_ChargeEmulated(benchmark::State& state) {
  EmulatedMachine m(MachineKind::I486);
  Adapter a;
  ShowDriver d(m, a);
  NullViewer v(kRefreshNs);
  if (state.range(0)) d.add_viewer(v, false);
  for (auto _ : state) d.charge(Work::PortAccess, 1);
}
BENCHMARK(BM_ChargeEmulated)->Arg(0)->Arg(1)->ArgName("viewer");

void BM_ChargeHost(benchmark::State& state) {
  HostTimeBase t;
  Adapter a;
  ShowDriver d(t, a);
  NullViewer v(kRefreshNs);
  if (state.range(0)) d.add_viewer(v, false);
  for (auto _ : state) d.charge(Work::PortAccess, 1);
}
BENCHMARK(BM_ChargeHost)->Arg(0)->Arg(1)->ArgName("viewer");

// What each charge would cost if the host's clock were read every time.
void BM_SteadyClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockRead);

// One refresh as window pixels, after a change of one colour (the table
// packed again) or with the colours as they were.
void BM_ShownPixels(benchmark::State& state) {
  Adapter a;
  a.set_mode();
  for (int i = 0; i < kScreenBytes; ++i) a.vram()[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint32_t> out(kScreenBytes);
  PackedColours colours(PixelLayout::Argb);
  std::uint8_t level = 0;
  for (auto _ : state) {
    if (state.range(0)) {
      a.out(port::kWriteIndex, 5);
      for (int k = 0; k < 3; ++k) a.out(port::kData, level);
      level = static_cast<std::uint8_t>((level + 1) & 63);
    }
    colours.fill(a, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ShownPixels)->Arg(0)->Arg(1)->ArgName("new_colour");

void BM_PlannedShow486(benchmark::State& state) {
  DosFiles files(TALVEMOR_SOURCE_DIR "/tests/fixtures");
  for (auto _ : state) benchmark::DoNotOptimize(planned_show_ns(MachineKind::I486, std::nullopt, files));
}
BENCHMARK(BM_PlannedShow486)->Unit(benchmark::kMillisecond);

}  // namespace
