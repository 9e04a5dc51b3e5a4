// The driver: refreshes at whole multiples of each viewer's period of show
// time, taken after the work charged; the host's late refreshes skipped;
// a viewer's request to stop; emulated time held to wall time when watched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "hosts/driver.hpp"
#include "hosts/png_dump.hpp"
#include "pc/dos_files.hpp"
#include "pc/time_of_day.hpp"
#include "pc/signals.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

using namespace talvemor;
namespace fs = std::filesystem;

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
  EXPECT_NEAR(static_cast<double>(p.times.size()), static_cast<double>(m.now_ns()) / 1e6 + 1, 1.0);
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

namespace {

// ---- The watcher's keys ----

// A watched viewer whose keys are played by the test: `on_refresh` runs
// after each refresh (its number from 0), `on_hold` at each look at the
// keys while paused (its number from 0).
class Keyed final : public Viewer {
 public:
  std::uint64_t refresh_period_ns() const override { return 10 * kMs; }
  void refresh(const Adapter& a, std::uint64_t show_ns) override {
    times.push_back(show_ns);
    first_pixel.push_back(a.vram()[0]);
    if (on_refresh) on_refresh(*this, times.size() - 1);
  }
  Transport* transport() override { return &keys; }
  void hold(const Adapter& a) override {
    held_pixel.push_back(a.vram()[0]);
    held_after.push_back(times.size());
    if (on_hold) on_hold(*this, held_pixel.size() - 1);
  }
  void screenshot(const Adapter&) override { ++shots; }
  Transport keys;
  std::function<void(Keyed&, std::size_t)> on_refresh, on_hold;
  std::vector<std::uint64_t> times;
  std::vector<std::uint8_t> first_pixel, held_pixel;
  std::vector<std::size_t> held_after;  // refreshes seen before each look while paused
  int shots = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(DriverTest, APauseHoldsShowTimeAndTheRefreshAfterItIsTheNextOne) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Keyed k;
  k.on_refresh = [](Keyed& v, std::size_t n) { v.keys.paused = v.keys.paused || n == 3; };
  k.on_hold = [](Keyed& v, std::size_t n) { v.keys.paused = n < 20; };  // about 200 ms of wall time
  d.add_viewer(k, true);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) d.charge(Work::Present, 10);  // 100 ms of show
  // Nothing was refreshed and no show time went by while paused.
  ASSERT_EQ(k.held_after.size(), 21u);
  for (std::size_t n : k.held_after) EXPECT_EQ(n, 4u);
  std::vector<std::uint64_t> want;
  for (std::uint64_t t = 0; t <= 100; t += 10) want.push_back(t * kMs);
  EXPECT_EQ(k.times, want);
  EXPECT_EQ(m.now_ns(), 100 * kMs);
  // The show went on at its pace after the pause: 100 ms of show and the
  // pause, not less (no catching up on the paused time).
  EXPECT_GE(seconds_since(start), 0.29);
}

TEST_F(DriverTest, AStepRunsToTheNextNewPictureAndPausesThere) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Keyed k;
  k.on_refresh = [](Keyed& v, std::size_t n) { v.keys.paused = v.keys.paused || n == 1; };
  k.on_hold = [](Keyed& v, std::size_t n) {
    if (n == 0 || n == 2) ++v.keys.steps;  // two steps, a look between them
    if (n == 4) v.keys.paused = false;
  };
  d.add_viewer(k, true);
  // A new picture every third refresh.
  for (int i = 0; i < 30; ++i) {
    a.vram()[0] = static_cast<std::uint8_t>(i / 3);
    d.charge(Work::Present, 10);
  }
  // Refresh n shows the picture of the work before it: (n - 1) / 3. Paused
  // on refresh 1 (picture 0); the first step ends on refresh 4, the first
  // with picture 1, the second on refresh 7 with picture 2.
  ASSERT_GE(k.held_after.size(), 5u);
  EXPECT_EQ(k.held_after[0], 2u);
  EXPECT_EQ(k.held_after[1], 5u);
  EXPECT_EQ(k.held_after[2], 5u);
  EXPECT_EQ(k.held_after[3], 8u);
  EXPECT_EQ(k.held_pixel[1], 1);
  EXPECT_EQ(k.held_pixel[3], 2);
  EXPECT_EQ(k.first_pixel[2], 0);  // not new: the step went on
  EXPECT_EQ(k.times.back(), 300 * kMs);
}

TEST_F(DriverTest, FastForwardStopsWaitingForTheWallAndChangesNoRefresh) {
  std::vector<std::uint64_t> seen[2];
  double wall[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    EmulatedMachine m = millisecond_machine();
    Adapter a;
    ShowDriver d(m, a);
    Keyed k;
    Probe recorder(7 * kMs);
    k.on_refresh = [fast](Keyed& v, std::size_t n) { v.keys.fast = fast && n < 30; };
    d.add_viewer(k, true);
    d.add_viewer(recorder, false);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
      a.vram()[0] = static_cast<std::uint8_t>(i);
      d.charge(Work::Present, 10);
    }
    wall[fast] = seconds_since(start);
    seen[fast] = recorder.times;
    seen[fast].insert(seen[fast].end(), recorder.first_pixel.begin(), recorder.first_pixel.end());
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_GE(wall[0], 0.39);
  // The last 100 ms of show are paced again, from where fast-forward ended.
  EXPECT_GE(wall[1], 0.095);
  EXPECT_LT(wall[1], 0.3);
}

TEST_F(DriverTest, OnTheHostAPauseIsLeftOutOfItsTimeAndFastForwardDoesNothing) {
  HostTimeBase host;
  Adapter a;
  ShowDriver d(host, a);
  Keyed k;
  k.on_refresh = [](Keyed& v, std::size_t n) {
    v.keys.fast = true;
    v.keys.paused = v.keys.paused || n == 0;
  };
  k.on_hold = [](Keyed& v, std::size_t n) { v.keys.paused = n < 30; };
  d.add_viewer(k, true);
  auto start = std::chrono::steady_clock::now();
  while (k.held_after.empty()) d.charge(Work::Present, 1000);
  const double show = static_cast<double>(host.now_ns()) / 1e9;
  EXPECT_GE(seconds_since(start) - show, 0.29);
  ASSERT_EQ(k.held_after.size(), 31u);
  // Fast-forward was let go: there is nothing faster than the host.
  EXPECT_FALSE(k.keys.fast);
}

TEST_F(DriverTest, TheHostsTimeOfDayLeavesOutThePausedTime) {
  TimeOfDayClock clock;
  const Real before = clock.read();
  clock.leave_out(3600ull * 1'000'000'000ull);  // an hour's pause
  const Real after = clock.read();
  // An hour earlier than now, across midnight too.
  EXPECT_NEAR(static_cast<double>(elapsed(after, before)), 3600.0, 0.5);
}

TEST_F(DriverTest, ScreenshotsAreTakenAtOnceAndWhilePaused) {
  EmulatedMachine m = millisecond_machine();
  Adapter a;
  ShowDriver d(m, a);
  Keyed k;
  k.on_refresh = [](Keyed& v, std::size_t n) {
    if (n == 0) v.keys.shots = 2;
    if (n == 1) v.keys.paused = true;
  };
  k.on_hold = [](Keyed& v, std::size_t n) {
    if (n == 0) ++v.keys.shots;
    if (n == 1) v.keys.paused = false;
  };
  d.add_viewer(k, true);
  d.charge(Work::Present, 30);
  EXPECT_EQ(k.shots, 3);
}

}  // namespace

// ---- Stepping through the show ----

namespace {

// Writes each stage's end as a dump does.
class EndDumps final : public ShowObserver {
 public:
  EndDumps(const Adapter& a, std::string dir) : adapter_(a), dir_(std::move(dir)) {}
  void stage_end(Stage s) override { write_screen_png(dir_ + "/" + std::string(stage_name(s)) + ".png", adapter_); }

 private:
  const Adapter& adapter_;
  std::string dir_;
};

// A watcher who pauses at once, then takes a screenshot and steps, to the
// end of the show (fast-forward on, so it takes no wall time).
class Stepper final : public Viewer {
 public:
  explicit Stepper(std::string dir) : shots_(std::move(dir)) {}
  std::uint64_t refresh_period_ns() const override { return kRefreshNs; }
  void refresh(const Adapter&, std::uint64_t) override { keys.paused = keys.paused || !started_; started_ = true; }
  Transport* transport() override { return &keys; }
  void hold(const Adapter& a) override {
    screenshot(a);
    ++keys.steps;
  }
  void screenshot(const Adapter& a) override {
    shots_.take(a);
    ++taken;
  }
  Transport keys = [] {
    Transport t;
    t.fast = true;
    return t;
  }();
  int taken = 0;

 private:
  Screenshots shots_;
  bool started_ = false;
};

TEST_F(DriverTest, StepsThroughTheShowShowEachSceneEndThatStaysUpAsItsDump) {
  test::TempDir dir("stepping");
  test::copy_test_pictures(dir.path());
  fs::create_directory(dir.path() / "dumps");
  fs::create_directory(dir.path() / "shots");
  DosFiles files(dir.path().string());
  Adapter adapter;
  EndDumps dumps(adapter, (dir.path() / "dumps").string());
  ShowMachine machine(MachineKind::Pentium, ScriptedClock::Counts{1, 1, 1, 1, 1, 1, 1}, adapter, &dumps);
  Stepper watcher((dir.path() / "shots").string());
  machine.driver().add_viewer(watcher, true);
  Screen screen(adapter, machine.driver());
  ShowEnv env{screen, machine.clock(), files, machine.driver()};
  auto state = std::make_unique<ShowState>();
  run_show(env, *state);
  machine.driver().finish();
  ASSERT_GT(watcher.taken, 10);
  std::vector<std::string> shots;
  for (const std::string& name : test::list_folder(dir.path() / "shots"))
    shots.push_back(test::slurp(dir.path() / "shots" / name));
  ASSERT_EQ(shots.size(), static_cast<std::size_t>(watcher.taken));
  // Each step showed a new picture.
  for (std::size_t i = 1; i < shots.size(); ++i) EXPECT_FALSE(shots[i] == shots[i - 1]) << i;
  // The last picture is the final scene's end, and a screenshot of it is
  // that scene's dump, byte for byte: one writer for both.
  EXPECT_TRUE(shots.back() == test::slurp(dir.path() / "dumps" / "08-final.png"));
  int seen = 0;
  for (const std::string& dump : test::list_folder(dir.path() / "dumps"))
    seen += std::find(shots.begin(), shots.end(), test::slurp(dir.path() / "dumps" / dump)) != shots.end();
  EXPECT_GE(seen, 4);
}

}  // namespace
