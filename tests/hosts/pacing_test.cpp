// The window's pacing: which refreshes it presents on a display slower than
// the show's 70.086 Hz, and the report of how they met the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/pacing.hpp"

using namespace talvemor;

namespace {

constexpr std::int64_t kShowRefreshNs = 14'268'392;  // 800 x 449 dots at 25.175 MHz

struct Display {
  const char* name;
  int hz;
  std::int64_t jitter_ns;  // how late a refresh may be handed out
};
void PrintTo(const Display& d, std::ostream* os) { *os << d.name; }

// Ten seconds of a show with a new picture at every refresh, presented as
// the window presents: only the last refresh before each vblank, the
// present returning at that vblank.
PacingFigures simulate(const Display& d) {
  const std::int64_t vblank = 1'000'000'000 / d.hz;
  PacingMeter meter(d.hz);
  PresentSchedule schedule(vblank, kShowRefreshNs);
  std::uint64_t state = 12345;
  std::int64_t busy_until = 0;  // a present blocks until its vblank
  for (std::int64_t k = 0; k * kShowRefreshNs < 10'000'000'000; ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::int64_t jitter =
        d.jitter_ns ? static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(d.jitter_ns)) : 0;
    const auto show = static_cast<std::uint64_t>(k * kShowRefreshNs);
    const std::int64_t now = std::max(busy_until, k * kShowRefreshNs + jitter + 3'000'000);
    meter.refresh(true);
    if (!schedule.due(show, now)) continue;
    const std::int64_t returns = (now / vblank + 1) * vblank;
    meter.presented(returns);
    schedule.presented(returns);
    busy_until = returns;
  }
  return meter.figures();
}

class SlowerDisplay : public ::testing::TestWithParam<Display> {};

TEST_P(SlowerDisplay, DropsTheRefreshesItCannotShowEvenlyAndRepeatsNone) {
  const Display d = GetParam();
  const PacingFigures f = simulate(d);
  const double expected_drop = 1.0 - d.hz / 70.086;
  EXPECT_NEAR(static_cast<double>(f.dropped) / static_cast<double>(f.refreshes), expected_drop, 0.005);
  EXPECT_EQ(f.shown + f.dropped, f.refreshes);
  EXPECT_EQ(f.repeated, 0u);
  // At even spacing: 70.086 / (70.086 - hz) refreshes from one drop to the
  // next, never two drops in a row.
  const double spacing = 70.086 / (70.086 - d.hz);
  EXPECT_GE(static_cast<double>(f.drop_gap_min), std::floor(spacing) - (d.jitter_ns ? 1 : 0));
  EXPECT_LE(static_cast<double>(f.drop_gap_max), std::ceil(spacing) + (d.jitter_ns ? 1 : 0));
  EXPECT_GT(f.drop_gap_min, 1u);
  // One present a vblank.
  EXPECT_NEAR(f.interval_mean_ms, 1000.0 / d.hz, 0.01);
  EXPECT_LT(f.interval_sd_ms, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowerDisplay,
                         ::testing::Values(Display{"at60Hz", 60, 0}, Display{"at60HzWithJitter", 60, 1'000'000},
                                           Display{"at50Hz", 50, 0}, Display{"at60HzLate", 60, 2'500'000}),
                         [](const ::testing::TestParamInfo<Display>& p) { return std::string(p.param.name); });

TEST(PacingMeter, CountsRepeatsAndLeavesOutStillStretchesAndPauses) {
  PacingMeter m(60);
  const std::int64_t v = 16'666'667;
  m.refresh(true);
  m.presented(v);
  m.refresh(true);
  m.presented(3 * v);  // the screen showed the last picture once more
  EXPECT_EQ(m.figures().repeated, 1u);
  m.refresh(false);  // nothing new: a long wait is no repeat
  m.refresh(true);
  m.presented(10 * v);
  EXPECT_EQ(m.figures().repeated, 1u);
  EXPECT_EQ(m.figures().unchanged, 1u);
  m.refresh(true);
  m.presented(100 * v, false);  // while paused
  m.refresh(true);
  m.presented(101 * v);
  EXPECT_EQ(m.figures().repeated, 1u);
  EXPECT_EQ(m.figures().shown, 5u);
  EXPECT_EQ(m.figures().intervals, 1u);
  EXPECT_EQ(m.figures().dropped, 0u);
  m.refresh(true);
  m.refresh(true);  // the one before is replaced unseen
  m.presented(102 * v);
  EXPECT_EQ(m.figures().dropped, 1u);
  const std::string line = pacing_line(m.figures());
  EXPECT_NE(line.find("display at 60 Hz; 8 refreshes at 70.086 Hz of show time (1 with nothing new): 6 shown, 1 dropped"),
            std::string::npos)
      << line;
}

}  // namespace

namespace {

// Median and 99th percentile by nearest rank: the value with at least that
// share of the times at or below it.
TEST(FrameTimes, SpreadIsByNearestRank) {
  struct Case {
    std::vector<double> ms;
    double median, p99;
  };
  std::vector<double> hundred, thousand;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  for (int i = 1; i <= 1000; ++i) thousand.push_back(i == 995 ? 5000 : 1);
  const Case cases[] = {
      {{7}, 7, 7},
      {{3, 1, 2}, 2, 3},
      {{1, 2, 3, 4}, 2, 4},
      {hundred, 50, 99},
      {thousand, 1, 1},  // one slow frame in a thousand stays out of the 99th percentile
  };
  for (const Case& c : cases) {
    const TimeSpread t = time_spread(c.ms);
    EXPECT_EQ(t.count, c.ms.size());
    EXPECT_EQ(t.median_ms, c.median) << c.ms.size() << " times";
    EXPECT_EQ(t.p99_ms, c.p99) << c.ms.size() << " times";
  }
  EXPECT_EQ(time_spread({}).count, 0u);
}

// Whether the presents kept the display's refresh: 100 frames at 60 Hz,
// some late ones among them, drawing taking some time on the CPU and GPU.
TEST(FrameTimes, KeepsTheRefreshOnlyWhenPresentsAndDrawingFitIt) {
  struct Case {
    const char* name;
    int hz;
    int late;         // of the 100 intervals, how many took two periods
    double draw_ms, gpu_ms;
    bool keeps;
  };
  const Case cases[] = {
      {"every refresh", 60, 0, 2, 3, true},
      {"one late in a hundred", 60, 1, 2, 3, true},
      {"two late", 60, 2, 2, 3, false},
      {"drawing longer than a refresh", 60, 0, 10, 8, false},
      {"rate unknown", 0, 0, 2, 3, false},
  };
  for (const Case& c : cases) {
    PacingMeter m(c.hz);
    const std::int64_t period = 16'666'667;
    std::int64_t t = 0;
    for (int i = 0; i <= 100; ++i) {
      m.refresh(true);
      t += i > 0 && i <= c.late ? 2 * period : period;
      m.presented(t);
      m.frame_times(static_cast<std::int64_t>(c.draw_ms * 1e6), 1'000'000);
      m.gpu_time(static_cast<std::int64_t>(c.gpu_ms * 1e6));
    }
    const PacingFigures& f = m.figures();
    EXPECT_EQ(f.keeps_refresh, c.keeps) << c.name;
    EXPECT_EQ(f.draw.count, 101u) << c.name;
    EXPECT_EQ(f.interval.count, 100u) << c.name;
    const std::string line = frame_times_line(f);
    char gpu[80];
    std::snprintf(gpu, sizeof gpu, "on the GPU %.2f ms (median; 99th percentile %.2f)", c.gpu_ms, c.gpu_ms);
    EXPECT_NE(line.find(gpu), std::string::npos) << line;
    const char* verdict = c.hz == 0 ? "; display rate unknown" : c.keeps ? ": keeps the display's 60 Hz"
                                                                        : ": does not keep the display's 60 Hz";
    EXPECT_TRUE(line.size() > std::strlen(verdict) && line.ends_with(verdict)) << line;
    EXPECT_NE(pacing_json(f).find("\"keeps_refresh\": " + std::string(c.hz == 0 ? "null" : c.keeps ? "true" : "false")),
              std::string::npos)
        << pacing_json(f);
  }
}

TEST(FrameTimes, NoLineWithoutATimedFrame) {
  PacingMeter m(60);
  m.refresh(true);
  m.presented(1000);
  EXPECT_EQ(frame_times_line(m.figures()), "");
}

}  // namespace
