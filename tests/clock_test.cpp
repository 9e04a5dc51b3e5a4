#include <gtest/gtest.h>

#include <vector>

#include "show/clock.hpp"
#include "show/scripted_clock.hpp"

using namespace talvemor;

namespace {

// Answers readings from a list, then repeats the last one.
class ListClock : public ShowClock {
 public:
  explicit ListClock(std::vector<Real> r) : readings_(std::move(r)) {}
  Real read() override {
    Real v = readings_[std::min(next_, readings_.size() - 1)];
    ++next_;
    return v;
  }
  std::size_t reads() const { return next_; }

 private:
  std::vector<Real> readings_;
  std::size_t next_ = 0;
};

int frames_for(std::vector<Real> readings) {
  ListClock c(std::move(readings));
  Real start = 0;
  int frames = 0;
  timed_phase(c, start, Phase::Presents, [&] { ++frames; });
  return frames;
}

}  // namespace

TEST(TimedPhase, EndsAtTheFirstTestPastTenSeconds) {
  struct Case {
    std::vector<Real> readings;
    int frames;
  };
  const Case cases[] = {
      {{100.00f, 100.00f, 105.00f, 110.00f, 110.05f}, 3},  // 10.00 still runs a frame
      {{100.00f, 100.00f, 200.00f}, 1},                    // a first frame longer than 10 s runs once
      {{86395.00f, 86399.00f, 4.95f, 5.05f}, 2},           // across midnight: 9.95 runs, 10.05 ends
  };
  for (const auto& c : cases) EXPECT_EQ(frames_for(c.readings), c.frames);
}

TEST(TimedPhase, EveryPhaseRunsAtLeastOneFrameWhenTheClockStands) {
  // Two readings within one tick are equal: the phase start and the first
  // test see the same reading, so the first frame always runs.
  EXPECT_EQ(frames_for({50.0f, 50.0f, 61.0f}), 1);
}

TEST(OneTickWait, EndsWhenTheReadingChanges) {
  ListClock c({100.00f, 100.00f, 100.00f, 100.05f, 100.05f});
  Real start = 0;
  one_tick_wait(c, start);
  EXPECT_EQ(c.reads(), 4u);
  EXPECT_EQ(start, 100.00f);

  ListClock midnight({86399.99f, 0.00f});
  one_tick_wait(midnight, start);
  EXPECT_EQ(midnight.reads(), 2u);
}

TEST(TimeOfDay, TicksGiveHundredthsInTheServicesForm) {
  EXPECT_EQ(hundredths_from_ticks(0), 0u);
  EXPECT_EQ(hundredths_from_ticks(1), 5u);   // 54.9 ms
  EXPECT_EQ(hundredths_from_ticks(2), 10u);  // 109.8 ms
  EXPECT_EQ(hundredths_from_ticks(kTicksPerDay - 1), 8639994u);
  EXPECT_EQ(hundredths_from_ticks(kTicksPerDay), 0u);  // midnight wraps
  // About 18.2 ticks a second.
  EXPECT_EQ(hundredths_from_ticks(182), 999u);
}

TEST(ScriptedClock, GrantsExactlyTheScriptedFramesPerPhase) {
  ScriptedClock::Counts counts{3, 1, 7, 2, 4, 5, 6};
  ScriptedClock clock(counts);
  Real start = 0;
  for (int p = 0; p < kPhaseCount; ++p) {
    int frames = 0;
    timed_phase(clock, start, static_cast<Phase>(p), [&] { ++frames; });
    EXPECT_EQ(frames, static_cast<int>(counts[p])) << phase_name(static_cast<Phase>(p));
    EXPECT_EQ(start, static_cast<Real>(static_cast<long>(start))) << "phase starts on a whole second";
  }
}

TEST(ScriptedClock, CountsGoToPhasesByName) {
  ScriptedClock clock({1, 2, 3, 4, 5, 6, 7});
  Real start = 0;
  int frames = 0;
  // A phase asked out of order still gets its own count.
  timed_phase(clock, start, Phase::Swarm2, [&] { ++frames; });
  EXPECT_EQ(frames, 6);
}

TEST(ScriptedClock, TickWaitEndsOnItsSecondReading) {
  int moved = 0;
  ScriptedClock clock({1, 1, 1, 1, 1, 1, 1}, [&] { ++moved; });
  Real start = 0;
  for (int i = 0; i < 67; ++i) one_tick_wait(clock, start);
  EXPECT_EQ(moved, 67);
  // And a timed phase after the waits still behaves.
  int frames = 0;
  timed_phase(clock, start, Phase::Credits, [&] { ++frames; });
  EXPECT_EQ(frames, 1);
}
