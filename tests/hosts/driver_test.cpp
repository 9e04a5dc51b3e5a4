// The driver: refreshes at whole multiples of each viewer's period of show
// time, taken after the work charged; the host's late refreshes skipped;
// a viewer's request to stop; emulated time held to wall time when watched.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "hosts/driver.hpp"
#include "pc/signals.hpp"

using namespace talvemor;

namespace {

constexpr std::uint64_t kMs = 1'000'000;

// Every unit of work costs 1 ms, so tests can say when things happen.
EmulatedMachine millisecond_machine() {
  CostTable t{};
  t.fill(kMs * 1000);  // in picoseconds
  return EmulatedMachine(t);
}

class Probe final : public Viewer {
 public:
  explicit Probe(std::uint64_t period, bool keep_going = true) : period_(period), keep_going_(keep_going) {}
  std::uint64_t refresh_period_ns() const override { return period_; }
  void refresh(const Adapter& a, std::uint64_t show_ns) override {
    times.push_back(show_ns);
    first_pixel.push_back(a.vram()[0]);
  }
  bool poll() override {
    ++polls;
    return keep_going_;
  }
  void stage(Stage s) override { stages.push_back(s); }
  std::vector<std::uint64_t> times;
  std::vector<std::uint8_t> first_pixel;
  std::vector<Stage> stages;
  int polls = 0;

 private:
  std::uint64_t period_;
  bool keep_going_;
};

// A host clock the test sets by hand.
class HandClock final : public TimeBase {
 public:
  void charge(Work, std::uint32_t) override {}
  std::uint64_t now_ns() const override { return now; }
  bool emulated() const override { return false; }
  // The period 486's prices, as the host's own time base gives them, unless
  // the test sets one price for every unit of work.
  std::uint64_t cost_ps(Work what, std::uint32_t count) const override {
    return (each_ps ? each_ps : costs_486()[static_cast<std::size_t>(what)]) * count;
  }
  void advance_to_next_tick() override {}
  std::uint64_t now = 0;
  std::uint64_t each_ps = 0;
};

class StageLog final : public ShowObserver {
 public:
  void stage_begin(Stage s) override { log.push_back("begin " + std::string(stage_name(s))); }
  void stage_end(Stage s) override { log.push_back("end " + std::string(stage_name(s))); }
  std::vector<std::string> log;
};

struct DriverTest : ::testing::Test {
  // A stop asked for by one test must not end the next.
  void TearDown() override { request_stop(-1); }
};

TEST_F(DriverTest, RefreshesFallAtMultiplesOfEachPeriodAndSeeTheWorkDone) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Probe fast(10 * kMs), slow(25 * kMs);
  d.add_viewer(fast, false);
  d.add_viewer(slow, false);
  a.vram()[0] = 7;
  d.charge(Work::BlurPixel, 35);  // 0..35 ms: the work is done, then charged
  a.vram()[0] = 8;
  d.charge(Work::Present, 16);  // 35..51 ms
  EXPECT_EQ(fast.times, (std::vector<std::uint64_t>{0, 10 * kMs, 20 * kMs, 30 * kMs, 40 * kMs, 50 * kMs}));
  EXPECT_EQ(fast.first_pixel, (std::vector<std::uint8_t>{7, 7, 7, 7, 8, 8}));
  EXPECT_EQ(slow.times, (std::vector<std::uint64_t>{0, 25 * kMs, 50 * kMs}));
  EXPECT_EQ(d.refreshes(), 9u);
  // Recorders and other viewers that are not watched are never polled.
  EXPECT_EQ(fast.polls, 0);
}

TEST_F(DriverTest, AViewerAddedLaterStartsAtItsNextMultiple) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  d.charge(Work::Present, 12);
  Probe p(10 * kMs);
  d.add_viewer(p, false);
  d.charge(Work::Present, 10);
  EXPECT_EQ(p.times, (std::vector<std::uint64_t>{20 * kMs}));
}

TEST_F(DriverTest, OnTheHostOnlyTheLatestLateRefreshIsTaken) {
  HandClock clock;
  Adapter a;
  ShowDriver d(clock, a);
  Probe p(10 * kMs);
  d.add_viewer(p, false);
  // The clock is read once about a millisecond of period work is charged:
  // one blur pass is far more.
  clock.now = 95 * kMs;
  d.charge(Work::BlurPixel, 62964);
  clock.now = 99 * kMs;
  d.charge(Work::BlurPixel, 62964);
  clock.now = 100 * kMs;
  d.charge(Work::BlurPixel, 62964);
  EXPECT_EQ(p.times, (std::vector<std::uint64_t>{90 * kMs, 100 * kMs}));
  // Small work does not read the clock each time.
  clock.now = 250 * kMs;
  d.charge(Work::PortAccess, 1);
  EXPECT_EQ(p.times.size(), 2u);
  for (int i = 0; i < 2000; ++i) d.charge(Work::PortAccess, 1);
  EXPECT_EQ(p.times.back(), 250 * kMs);
}

TEST_F(DriverTest, OnTheHostTheTimeBasePricesTheWork) {
  HandClock clock;
  clock.each_ps = 1'000'000'000;  // a millisecond a unit: the clock is read at every charge
  Adapter a;
  ShowDriver d(clock, a);
  Probe p(10 * kMs);
  d.add_viewer(p, false);
  for (std::uint64_t ms : {5, 12, 27}) {
    clock.now = ms * kMs;
    d.charge(Work::PortAccess, 1);
  }
  EXPECT_EQ(p.times, (std::vector<std::uint64_t>{0, 10 * kMs, 20 * kMs}));
}

TEST_F(DriverTest, AWatchedViewerThatAsksToStopEndsTheRunWithZero) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Probe quitter(10 * kMs, false);
  d.add_viewer(quitter, true);
  try {
    d.charge(Work::Present, 1);
    FAIL() << "the run went on";
  } catch (const Interrupted& i) {
    EXPECT_EQ(i.exit_code(), 0);
  }
  EXPECT_EQ(quitter.polls, 1);
}

TEST_F(DriverTest, AWatchedEmulatedMachineKeepsToWallTime) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Probe window(10 * kMs);
  d.add_viewer(window, true);
  EXPECT_TRUE(d.paced());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) d.charge(Work::Present, 20);  // 200 ms of show
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The refresh at 200 ms is not handed out before 200 ms of wall time.
  EXPECT_GE(wall, 0.195);
  EXPECT_EQ(window.times.back(), 200 * kMs);
  EXPECT_EQ(window.polls, 21);
}

TEST_F(DriverTest, UnwatchedRunsAreNotPaced) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Probe recorder(10 * kMs);
  d.add_viewer(recorder, false);
  EXPECT_FALSE(d.paced());
  auto start = std::chrono::steady_clock::now();
  d.charge(Work::Present, 3'600'000);  // an hour of show
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(recorder.times.size(), 360'001u);
  EXPECT_LT(wall, 60.0);
}

TEST_F(DriverTest, AScriptedWaitMovesEmulatedTimeOnToTheNextTick) {
  EmulatedMachine m(MachineKind::I486);
  Adapter a;
  ShowDriver d(m, a);
  Probe p(1 * kMs);
  d.add_viewer(p, false);
  std::uint64_t t = m.ticks();
  d.tick_wait_ended();
  EXPECT_EQ(m.ticks(), t + 1);
  // The ~30 ms to the tick were shown, a refresh each millisecond.
  EXPECT_EQ(p.times.size(), m.now_ns() / kMs + 1);
  d.tick_wait_ended();
  EXPECT_EQ(m.ticks(), t + 2);
  EXPECT_NEAR(static_cast<double>(p.times.size()), m.now_ns() / 1e6 + 1, 1.0);
}

TEST_F(DriverTest, StagesReachTheViewersAndThenTheNextObserver) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  StageLog log;
  ShowDriver d(m, a, &log);
  Probe p(10 * kMs);
  d.add_viewer(p, false);
  d.stage_begin(Stage::Tv);
  d.stage_end(Stage::Tv);
  EXPECT_EQ(p.stages, (std::vector<Stage>{Stage::Tv}));
  EXPECT_EQ(log.log, (std::vector<std::string>{"begin 04-tv", "end 04-tv"}));
}

TEST_F(DriverTest, TheLastFrameStaysWhileTheModeIsSwitchedBack) {
  EmulatedMachine m(MachineKind::I486);
  Adapter a;
  ShowDriver d(m, a);
  Probe p(kRefreshNs);  // the mode's refresh
  d.add_viewer(p, false);
  a.vram()[0] = 42;
  d.finish();
  // The mode switch takes 40 ms: the last frame is seen in that time.
  EXPECT_GE(p.times.size(), 3u);
  for (auto v : p.first_pixel) EXPECT_EQ(v, 42);
}

}  // namespace
