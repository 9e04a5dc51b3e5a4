// The emulated period PC: its time-of-day readings, and the whole show
// played on its cost model, counted in frames and emulated seconds (never
// in wall time).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "pc/dos_files.hpp"
#include "hosts/driver.hpp"
#include "pc/machine.hpp"
#include "show/sequence.hpp"

using namespace talvemor;

namespace {

const std::string kFixtures = TALVEMOR_SOURCE_DIR "/tests/fixtures";

constexpr double kNsPerS = 1e9;
// One refresh of the 320 x 200 mode, as the window takes it.

// What one run of the whole show did, as the machine counted it.
struct RunFacts {
  std::array<std::uint32_t, kPhaseCount> frames{};  // frames (iterations) per timed phase
  std::uint32_t tick_waits = 0;
  std::uint64_t end_ns = 0;             // when the last frame of the final picture ended
  std::uint64_t tv_passes_ns = 0;       // the 65 TV passes
  std::uint64_t last_fade_ns = 0;       // the last fade of the title sprites
  std::map<Stage, std::uint64_t> stage_ns;
  std::uint64_t screen_digest = 0;
};

// Counts the frames of each timed phase: a phase takes its start reading,
// then one reading before every frame and one that ends it.
class CountingClock final : public ShowClock {
 public:
  explicit CountingClock(ShowClock& inner, RunFacts& f) : inner_(inner), facts_(f) {}
  Real read() override {
    ++reads_;
    return inner_.read();
  }
  void begin_timed_phase(Phase p) override {
    close_phase();
    phase_ = static_cast<int>(p);
    reads_ = 0;
    inner_.begin_timed_phase(p);
  }
  void begin_tick_wait() override {
    close_phase();
    ++facts_.tick_waits;
    inner_.begin_tick_wait();
  }
  void close_phase() {
    if (phase_ >= 0) facts_.frames[phase_] = reads_ - 2;
    phase_ = -1;
  }

 private:
  ShowClock& inner_;
  RunFacts& facts_;
  int phase_ = -1;
  std::uint32_t reads_ = 0;
};

// Sits between the show and the driver to time pieces of the show by the
// work they charge.
class TimingMeter final : public Meter, public ShowObserver {
 public:
  TimingMeter(ShowDriver& d, TimeBase& t, RunFacts& f, CountingClock& c) : d_(d), t_(t), f_(f), c_(c) {}
  void charge(Work w, std::uint32_t n) override {
    d_.charge(w, n);
    if (stage_ == Stage::Tv && w == Work::Capture && tv_first_ == 0) tv_first_ = t_.now_ns();
    if (stage_ == Stage::Tv && w == Work::TvSmoothPixel) tv_last_ = t_.now_ns();
    if (stage_ == Stage::Title && w == Work::Place) last_place_ = t_.now_ns();
  }
  void stage_begin(Stage s) override {
    c_.close_phase();
    stage_ = s;
    f_.stage_ns[s] = t_.now_ns();
    d_.stage_begin(s);
  }
  void stage_end(Stage s) override {
    c_.close_phase();
    if (s == Stage::Title) f_.last_fade_ns = t_.now_ns() - last_place_;
    if (s == Stage::Tv) f_.tv_passes_ns = tv_last_ - tv_first_;
    d_.stage_end(s);
  }

 private:
  ShowDriver& d_;
  TimeBase& t_;
  RunFacts& f_;
  CountingClock& c_;
  Stage stage_ = Stage::Presents;
  std::uint64_t tv_first_ = 0, tv_last_ = 0, last_place_ = 0;
};

std::uint64_t digest(const Adapter& a) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (auto b : a.vram()) mix(b);
  for (const auto& c : a.colours()) mix(c.r), mix(c.g), mix(c.b);
  return h;
}

RunFacts play(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames = std::nullopt,
              const std::vector<Viewer*>& viewers = {}) {
  RunFacts f;
  Adapter adapter;
  ShowMachine m(kind, frames, adapter);
  for (Viewer* v : viewers) m.driver().add_viewer(*v, false);
  CountingClock clock(m.clock(), f);
  TimingMeter meter(m.driver(), m.time(), f, clock);
  Screen screen(adapter, meter);
  DosFiles files(kFixtures);
  ShowEnv env{screen, clock, files, meter};
  auto st = std::make_unique<ShowState>();
  run_show(env, *st);
  clock.close_phase();
  f.end_ns = m.time().now_ns();
  f.screen_digest = digest(adapter);
  return f;
}

const RunFacts& facts_486() {
  static const RunFacts f = play(MachineKind::I486);
  return f;
}

double seconds(std::uint64_t ns) { return static_cast<double>(ns) / kNsPerS; }

// A viewer that keeps the moments it was refreshed at and what it saw.
class Watcher final : public Viewer {
 public:
  explicit Watcher(std::uint64_t period) : period_(period) {}
  std::uint64_t refresh_period_ns() const override { return period_; }
  void refresh(const Adapter& a, std::uint64_t show_ns) override {
    times.push_back(show_ns);
    digests.push_back(digest(a));
    stages.push_back(stage_);
  }
  void stage(Stage s) override { stage_ = s; }
  std::vector<std::uint64_t> times, digests;
  std::vector<Stage> stages;

 private:
  std::uint64_t period_;
  Stage stage_ = Stage::Presents;
};

std::size_t distinct_in(const Watcher& w, Stage s) {
  std::vector<std::uint64_t> seen;
  for (std::size_t i = 0; i < w.times.size(); ++i)
    if (w.stages[i] == s && (seen.empty() || seen.back() != w.digests[i])) seen.push_back(w.digests[i]);
  return seen.size();
}

}  // namespace

TEST(EmulatedMachine, ReadsTheTimeOfDayFromTenOClockInTicks) {
  EmulatedMachine m(MachineKind::I486);
  // 10:00:00 falls inside tick 655,433, which the service reports as
  // 9:59:59.98; the next tick reads 10:00:00.03.
  EXPECT_EQ(m.ticks(), 655433u);
  EXPECT_EQ(m.hundredths(), 3599998u);
  m.advance_to_next_tick();
  EXPECT_EQ(m.ticks(), 655434u);
  EXPECT_EQ(m.hundredths(), 3600003u);
  // That is the first picosecond of the tick: one earlier still reads the
  // tick before.
  std::uint64_t at = m.now_ps();
  CostTable one{};
  one[static_cast<std::size_t>(Work::ClockRead)] = 1;
  EmulatedMachine before(one);
  std::uint64_t left = at - 1;
  while (left > 0) {
    auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 4'000'000'000u));
    before.charge(Work::ClockRead, step);
    left -= step;
  }
  EXPECT_EQ(before.ticks(), 655433u);
  before.charge(Work::ClockRead, 1);
  EXPECT_EQ(before.ticks(), 655434u);
}

TEST(EmulatedMachine, ChargesTheCostOfEachWork) {
  EmulatedMachine m(MachineKind::I486);
  m.charge(Work::BlurPixel, 62964);
  m.charge(Work::Present, 1);
  const CostTable& c = costs_486();
  EXPECT_EQ(m.now_ps(), 62964 * c[static_cast<std::size_t>(Work::BlurPixel)] + c[static_cast<std::size_t>(Work::Present)]);
  // Every kind of work the show does costs something, so no loop of it is free.
  for (std::size_t w = 0; w < c.size(); ++w) EXPECT_GT(c[w], 0u) << w;
  // The Pentium is the same table four times faster.
  CostTable p = costs_for(MachineKind::Pentium);
  for (std::size_t w = 0; w < c.size(); ++w) EXPECT_EQ(p[w], c[w] / 4) << w;
}

TEST(EmulatedMachine, AOneTickWaitEndsWithinATickBecauseReadingsCostTime) {
  Adapter a;
  ShowMachine m(MachineKind::I486, std::nullopt, a);
  Real start = 0;
  std::uint64_t before = m.time().now_ns();
  one_tick_wait(m.clock(), start);
  std::uint64_t waited = m.time().now_ns() - before;
  EXPECT_GT(waited, 0u);
  EXPECT_LE(waited, 54'925'494u + 30'000u);  // one tick and one reading
}

// The bands the period PC played the show in.
TEST(Calibration, The486PlaysEachPhaseAsThePeriodPcDid) {
  const RunFacts& f = facts_486();
  struct Band {
    Phase phase;
    std::uint32_t low, high;
  };
  for (Band b : {Band{Phase::Presents, 22, 28}, Band{Phase::Credits, 22, 28}, Band{Phase::Final, 22, 28},
                 Band{Phase::Swarm1, 17, 23}, Band{Phase::Swarm2, 17, 23}, Band{Phase::Floor, 27, 33},
                 Band{Phase::Flicker, 8000, 12000}}) {
    std::uint32_t n = f.frames[static_cast<int>(b.phase)];
    EXPECT_GE(n, b.low) << phase_name(b.phase);
    EXPECT_LE(n, b.high) << phase_name(b.phase);
  }
  EXPECT_EQ(f.tick_waits, 67u);
  EXPECT_GE(seconds(f.tv_passes_ns), 1.5);
  EXPECT_LE(seconds(f.tv_passes_ns), 2.5);
  EXPECT_GE(seconds(f.last_fade_ns), 0.2);
  EXPECT_LE(seconds(f.last_fade_ns), 0.3);
  EXPECT_GE(seconds(f.end_ns), 76.0);
  EXPECT_LE(seconds(f.end_ns), 80.0);
}

TEST(Calibration, ThePentiumIsAboutFourTimesFaster) {
  const RunFacts& slow = facts_486();
  RunFacts fast = play(MachineKind::Pentium);
  for (int p = 0; p < kPhaseCount; ++p) {
    double ratio = static_cast<double>(fast.frames[p]) / slow.frames[p];
    EXPECT_GE(ratio, 3.3) << phase_name(static_cast<Phase>(p));
    EXPECT_LE(ratio, 4.7) << phase_name(static_cast<Phase>(p));
  }
  EXPECT_NEAR(seconds(fast.tv_passes_ns), seconds(slow.tv_passes_ns) / 4, 0.01);
  // The timed phases and the waits still take their time.
  EXPECT_GE(seconds(fast.end_ns), 73.0);
  EXPECT_LE(seconds(fast.end_ns), 77.0);
}

TEST(Calibration, TwoRunsGiveTheSameFramesAndTheSameTime) {
  const RunFacts& a = facts_486();
  RunFacts b = play(MachineKind::I486);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.end_ns, b.end_ns);
  EXPECT_EQ(a.screen_digest, b.screen_digest);
}

TEST(Calibration, WatchingChangesNothingTheShowComputes) {
  const RunFacts& alone = facts_486();
  Watcher display(kRefreshNs), slow(1'000'000'000 / 30);
  RunFacts watched = play(MachineKind::I486, std::nullopt, {&display, &slow});
  EXPECT_EQ(watched.frames, alone.frames);
  EXPECT_EQ(watched.end_ns, alone.end_ns);
  EXPECT_EQ(watched.screen_digest, alone.screen_digest);
  // Every refresh at a whole multiple of the period, none left out.
  ASSERT_FALSE(display.times.empty());
  for (std::size_t i = 0; i < display.times.size(); ++i) ASSERT_EQ(display.times[i], i * kRefreshNs) << i;
  EXPECT_EQ(display.times.size(), alone.end_ns / kRefreshNs + 1);
}

TEST(Calibration, TheTvPassesAreSeenWhileTheyRun) {
  Watcher display(kRefreshNs);
  RunFacts f = play(MachineKind::I486, std::nullopt, {&display});
  // About 140 refreshes fall into the passes; the picture changes in nearly
  // all of them, not once at the end.
  EXPECT_GE(distinct_in(display, Stage::Tv), f.tv_passes_ns / kRefreshNs * 9 / 10);
}

TEST(Calibration, ScriptedRunsKeepTheirCountsAndStillTakeEmulatedTime) {
  ScriptedClock::Counts counts{2, 3, 40, 2, 2, 3, 2};
  Watcher display(kRefreshNs);
  RunFacts f = play(MachineKind::I486, counts, {&display});
  for (int p = 0; p < kPhaseCount; ++p) EXPECT_EQ(f.frames[p], counts[p]) << p;
  // Each of the 67 waits moves on to the next tick, so the fades take their
  // 3.7 s and are seen step by step.
  double title = seconds(f.stage_ns.at(Stage::Credits) - f.stage_ns.at(Stage::Title));
  EXPECT_GE(title, 66 * 0.0549);
  EXPECT_LE(title, 68 * 0.0549 + 0.3);
  EXPECT_GE(distinct_in(display, Stage::Title), 60u);
  // The work still costs its time: the TV passes as on the unscripted run.
  EXPECT_EQ(f.tv_passes_ns, facts_486().tv_passes_ns);
  RunFacts again = play(MachineKind::I486, counts);
  EXPECT_EQ(again.end_ns, f.end_ns);
  EXPECT_EQ(again.screen_digest, f.screen_digest);
}
