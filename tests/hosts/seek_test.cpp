// Seeking: moments named as the command line names them, starts at them
// and seeks while watching, each judged against the refreshes of a whole
// run at the same moments of show time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/driver.hpp"
#include "hosts/timeline.hpp"
#include "pc/dos_files.hpp"
#include "pc/signals.hpp"
#include "tests/support/temp_dir.hpp"

using namespace talvemor;

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

// ---- Moments as they are written ----

struct MomentCase {
  const char* text;
  std::optional<Moment> want;
};

TEST(Moments, AreReadExactlyOrNotAtAll) {
  const MomentCase cases[] = {
      {"tv", Moment{Stage::Tv, 0, true}},
      {"31.5", Moment{std::nullopt, 31'500'000'000, false}},
      {"0", Moment{std::nullopt, 0, false}},
      {".25", Moment{std::nullopt, 250'000'000, false}},
      {"1:02.25", Moment{std::nullopt, 62'250'000'000, false}},
      {"0:00.000000001", Moment{std::nullopt, 1, false}},
      {"tv+2.5", Moment{Stage::Tv, 2'500'000'000, false}},
      {"final+0:01", Moment{Stage::Final, kSecond, false}},
      {"", std::nullopt},
      {"1:2", std::nullopt},       // seconds take two digits
      {"1:60", std::nullopt},      // and stay under a minute
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"2.", std::nullopt},
      {"1.0000000001", std::nullopt},  // finer than a nanosecond
      {"tv+", std::nullopt},
      {"+2", std::nullopt},
      {"middle+2", std::nullopt},
      {"TV", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const MomentCase& c : cases) EXPECT_EQ(parse_moment(c.text), c.want) << c.text;
}

TEST(Moments, LieOnTheTimelineUpToItsEnd) {
  ShowTimeline t;
  for (int i = 0; i < kStageCount; ++i) t.stage_ns[static_cast<std::size_t>(i)] = (i + 1) * 10 * kSecond;
  t.end_ns = 90 * kSecond;
  EXPECT_EQ(locate(*parse_moment("tv"), t), (StartPoint{Stage::Tv, 40 * kSecond}));
  EXPECT_EQ(locate(*parse_moment("tv+2.5"), t), (StartPoint{std::nullopt, 42'500'000'000}));
  EXPECT_EQ(locate(*parse_moment("1:30"), t), (StartPoint{std::nullopt, 90 * kSecond}));
  EXPECT_EQ(locate(*parse_moment("90.000000001"), t), std::nullopt);
  EXPECT_EQ(locate(*parse_moment("final+10.5"), t), std::nullopt);
  EXPECT_EQ(t.stage_at(0), Stage::Presents);
  EXPECT_EQ(t.stage_at(40 * kSecond - 1), Stage::Credits);
  EXPECT_EQ(t.stage_at(40 * kSecond), Stage::Tv);
  EXPECT_EQ(t.stage_at(200 * kSecond), Stage::Final);
  EXPECT_EQ(time_text(62'250'000'000), "1:02.2");
  EXPECT_EQ(time_text(0), "0:00.0");
}

// ---- Runs of the show, refresh by refresh ----

// One refresh: when, and a digest of what the display showed.
struct Seen {
  std::uint64_t ns;
  std::size_t picture;
  bool operator==(const Seen&) const = default;
};

std::size_t digest(const Adapter& a) {
  const Rgb8Table shown = a.shown_rgb();
  std::string_view vram(reinterpret_cast<const char*>(a.vram().data()), a.vram().size());
  std::string_view colours(reinterpret_cast<const char*>(shown.data()), sizeof shown);
  return std::hash<std::string_view>()(vram) * 31 + std::hash<std::string_view>()(colours);
}

// Notes every refresh and stage; when watched, the test's keys act after
// each refresh (`on_refresh`, with its number) and at each look while
// paused (`on_hold`). Fast-forward is on, so watching takes no wall time.
class Trace final : public Viewer {
 public:
  explicit Trace(std::uint64_t period = kRefreshNs) : period_(period) { keys.fast = true; }
  std::uint64_t refresh_period_ns() const override { return period_; }
  void refresh(const Adapter& a, std::uint64_t ns) override {
    seen.push_back({ns, digest(a)});
    if (on_refresh) on_refresh(*this, seen.size() - 1);
  }
  Transport* transport() override { return &keys; }
  void hold(const Adapter& a) override {
    held.push_back(digest(a));
    if (on_hold) on_hold(*this, held.size() - 1);
  }
  void stage(Stage s) override { stages.push_back(s); }
  void notice(const std::string& text) override { notices.push_back(text); }

  Transport keys;
  std::function<void(Trace&, std::size_t)> on_refresh, on_hold;
  std::vector<Seen> seen;
  std::vector<std::size_t> held;
  std::vector<Stage> stages;
  std::vector<std::string> notices;

 private:
  std::uint64_t period_;
};

struct RunSetup {
  const char* name;
  MachineKind machine;
  std::optional<ScriptedClock::Counts> frames;
};

const RunSetup kSetups[] = {
    {"486", MachineKind::I486, std::nullopt},
    {"pentium", MachineKind::Pentium, std::nullopt},
    {"frames", MachineKind::Pentium, ScriptedClock::Counts{2, 1, 30, 3, 2, 2, 2}},
};

struct SeekTest : ::testing::Test {
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("seek");
    test::copy_test_pictures(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override { request_stop(-1); }

  // Plays the show with the viewers given (`watched` the first one) from
  // `start`, seeking as they ask.
  static void play(const RunSetup& s, std::vector<Trace*> viewers, bool watched = false,
                   std::optional<StartPoint> start = std::nullopt, std::uint64_t* end_ns = nullptr) {
    DosFiles files(dir_->path().string());
    const std::optional<ShowTimeline> timeline = plan_show(s.machine, s.frames, files);
    ASSERT_TRUE(timeline);
    if (end_ns) *end_ns = timeline->end_ns;
    Adapter adapter;
    ShowMachine machine(s.machine, s.frames, adapter);
    machine.driver().set_timeline(*timeline);
    if (start) machine.driver().start_at(*start);
    for (std::size_t i = 0; i < viewers.size(); ++i) machine.driver().add_viewer(*viewers[i], watched && i == 0);
    play_show(machine, adapter, files);
  }
  static ShowTimeline timeline(const RunSetup& s) {
    DosFiles files(dir_->path().string());
    return *plan_show(s.machine, s.frames, files);
  }
  // The whole run's refreshes at `period`, made once for each setup.
  static const std::vector<Seen>& whole(const RunSetup& s, std::uint64_t period = kRefreshNs) {
    static std::map<std::pair<std::string, std::uint64_t>, std::vector<Seen>> runs;
    auto& run = runs[{s.name, period}];
    if (run.empty()) {
      Trace t(period);
      play(s, {&t});
      run = t.seen;
    }
    return run;
  }

  static test::TempDir* dir_;
};
test::TempDir* SeekTest::dir_ = nullptr;

// Where the whole run's refresh at `ns` is among its refreshes.
std::size_t index_at(const std::vector<Seen>& run, std::uint64_t ns) {
  for (std::size_t i = 0; i < run.size(); ++i)
    if (run[i].ns == ns) return i;
  ADD_FAILURE() << "no refresh at " << ns;
  return run.size();
}

// `part` is `whole` from its refresh at `from_ns` to its end.
void expect_tail(const std::vector<Seen>& part, const std::vector<Seen>& whole, std::uint64_t from_ns,
                 const std::string& what) {
  const std::size_t from = index_at(whole, from_ns);
  ASSERT_EQ(part.size(), whole.size() - from) << what;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < part.size(); ++i) differ += !(part[i] == whole[from + i]);
  EXPECT_EQ(differ, 0u) << what << ": of " << part.size() << " refreshes from " << from_ns;
}

TEST_F(SeekTest, StartsAtMomentsAndScenesSeeTheWholeRunFromThere) {
  constexpr std::uint64_t kSlow = kSecond / 30;  // a second viewer at another period (the terminal's)
  for (const RunSetup& s : kSetups) {
    const ShowTimeline tl = timeline(s);
    const auto& fast_run = whole(s);
    const auto& slow_run = whole(s, kSlow);
    const std::uint64_t last = fast_run.back().ns;
    struct Start {
      std::string what;
      StartPoint at;
    };
    std::vector<Start> starts = {
        {"the start", {std::nullopt, 0}},
        {"into the TV scene", {std::nullopt, (tl.stage_ns[3] + tl.stage_ns[4]) / 2}},
        {"a moment between refreshes", {std::nullopt, tl.stage_ns[5] + kRefreshNs * 7 / 3}},
        {"the last refresh", {std::nullopt, last}},
        {"the end", {std::nullopt, tl.end_ns}},
        {"the title scene", {Stage::Title, tl.stage_ns[1]}},
        {"the final scene", {Stage::Final, tl.stage_ns[7]}},
    };
    for (const Start& st : starts) {
      const std::string what = std::string(s.name) + ", " + st.what;
      Trace fast, slow(kSlow);
      play(s, {&fast, &slow}, false, st.at);
      // A scene from its first refresh on; a moment from the one up then.
      auto first = [&](std::uint64_t period) {
        return st.at.scene ? (st.at.ns + period - 1) / period * period : st.at.ns / period * period;
      };
      expect_tail(fast.seen, fast_run, first(kRefreshNs), what);
      expect_tail(slow.seen, slow_run, first(kSlow), what + " (the slower viewer)");
      ASSERT_FALSE(fast.stages.empty()) << what;
      EXPECT_EQ(fast.stages.front(), st.at.scene ? *st.at.scene : tl.stage_at(st.at.ns)) << what;
    }
  }
}

// A seek while watching, asked for after refresh `at` (or, paused there,
// at the first look at the keys), and what it lands on.
struct SeekCase {
  const char* what;
  double at_s;   // show time of the refresh the seek is asked after
  SeekAsk ask;
  bool paused;
};

TEST_F(SeekTest, WatchedSeeksLandOnTheWholeRunsRefreshesAndGoOnFromThere) {
  const RunSetup& s = kSetups[1];
  const ShowTimeline tl = timeline(s);
  const auto& run = whole(s);
  const SeekCase cases[] = {
      {"back 5 s", 23.0, {SeekAsk::Kind::By, -kSeekStepNs}, false},
      {"on 5 s", 23.0, {SeekAsk::Kind::By, kSeekStepNs}, false},
      {"back 10 s while paused", 23.0, {SeekAsk::Kind::By, -2 * kSeekStepNs}, true},
      {"on 5 s while paused", 2.0, {SeekAsk::Kind::By, kSeekStepNs}, true},
      {"back past the start", 3.0, {SeekAsk::Kind::By, -kSeekStepNs}, false},
      {"home", 40.0, {SeekAsk::Kind::To, 0}, false},
      {"to the end from the start", 0.0, {SeekAsk::Kind::To, static_cast<std::int64_t>(tl.end_ns)}, false},
      {"previous scene, late in one", 40.0, {SeekAsk::Kind::Scene, -1}, false},
      {"previous scene, just after one's start", 34.9, {SeekAsk::Kind::Scene, -1}, false},
      {"two scenes on", 12.0, {SeekAsk::Kind::Scene, 2}, true},
  };
  for (const SeekCase& c : cases) {
    const std::size_t at = index_at(run, static_cast<std::uint64_t>(c.at_s * 1e9) / kRefreshNs * kRefreshNs);
    Trace t;
    bool asked = false;
    std::uint64_t shown = 0;
    t.on_refresh = [&](Trace& v, std::size_t n) {
      if (n != at || asked) return;
      shown = v.seen.back().ns;
      if (c.paused) {
        v.keys.paused = true;
      } else {
        v.keys.seek = c.ask;
        asked = true;
      }
    };
    t.on_hold = [&](Trace& v, std::size_t) {
      if (!asked) {
        v.keys.seek = c.ask;
        asked = true;
      } else {
        v.keys.paused = false;
      }
    };
    play(s, {&t}, true);
    // Where it lands: the picture up at the moment, or a scene's first.
    std::uint64_t to = 0;
    if (c.ask.kind == SeekAsk::Kind::Scene) {
      const int here = static_cast<int>(tl.stage_at(shown));
      const bool late = shown - tl.stage_ns[static_cast<std::size_t>(here)] >= kSecond;
      const int scene = here + static_cast<int>(c.ask.amount) + (c.ask.amount < 0 && late ? 1 : 0);
      to = (tl.stage_ns[static_cast<std::size_t>(scene)] + kRefreshNs - 1) / kRefreshNs * kRefreshNs;
    } else {
      const std::int64_t target = c.ask.kind == SeekAsk::Kind::To ? c.ask.amount
                                                                  : static_cast<std::int64_t>(shown) + c.ask.amount;
      to = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0)), tl.end_ns) /
           kRefreshNs * kRefreshNs;
    }
    // Up to the seek as the whole run; then the whole run from the target.
    ASSERT_GT(t.seen.size(), at) << c.what;
    std::vector<Seen> before(t.seen.begin(), t.seen.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    std::vector<Seen> after(t.seen.begin() + static_cast<std::ptrdiff_t>(at) + 1, t.seen.end());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), run.begin())) << c.what;
    expect_tail(after, run, to, c.what);
    if (c.paused) {
      // Paused, the picture the seek landed on is held.
      ASSERT_GE(t.held.size(), 2u) << c.what;
      EXPECT_EQ(t.held.back(), run[index_at(run, to)].picture) << c.what;
    }
    EXPECT_TRUE(t.notices.empty()) << c.what << ": " << t.notices.front();
  }
}

TEST_F(SeekTest, BackFromTheLastPictureRunsTheEndAgain) {
  const RunSetup& s = kSetups[1];
  const auto& run = whole(s);
  Trace t;
  bool asked = false;
  t.on_refresh = [&](Trace& v, std::size_t n) {
    if (asked || v.seen.back().ns != run.back().ns) return;
    v.keys.ask_seek(SeekAsk::Kind::By, -kSeekStepNs);
    v.keys.ask_seek(SeekAsk::Kind::By, -kSeekStepNs);  // twice: ten seconds
    asked = true;
    EXPECT_EQ(n + 1, run.size());
  };
  play(s, {&t}, true);
  std::vector<Seen> after(t.seen.begin() + static_cast<std::ptrdiff_t>(run.size()), t.seen.end());
  expect_tail(after, run, (run.back().ns - 2 * kSeekStepNs) / kRefreshNs * kRefreshNs, "back from the end");
}

// The worst seek, from the start to the end, is done between two refreshes:
// the run unseen, with no picture meanwhile. How long it takes is a figure
// for the notes (printed), not a check: a loaded or sanitized build is slower.
TEST_F(SeekTest, TheWorstSeekTheEndFromTheStartIsDoneBetweenTwoRefreshes) {
  for (const RunSetup& s : kSetups) {
    const ShowTimeline tl = timeline(s);
    Trace t;
    std::chrono::steady_clock::time_point asked;
    double took = -1;
    t.on_refresh = [&](Trace& v, std::size_t n) {
      if (n == 0) {
        v.keys.seek = SeekAsk{SeekAsk::Kind::To, static_cast<std::int64_t>(tl.end_ns)};
        asked = std::chrono::steady_clock::now();
      } else if (n == 1) {
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      }
    };
    play(s, {&t}, true);
    ASSERT_GE(took, 0.0);
    std::printf("[ figures  ] %s: the seek from the start to the end took %.0f ms\n", s.name, took * 1000);
  }
}

TEST_F(SeekTest, WhileRecordingOrOnTheHostSeeksAreRefusedWithAWord) {
  const RunSetup& s = kSetups[2];
  const auto& run = whole(s);
  Trace watcher, recorder;
  watcher.on_refresh = [](Trace& v, std::size_t n) {
    if (n == 5) v.keys.ask_seek(SeekAsk::Kind::By, -kSeekStepNs);
  };
  play(s, {&watcher, &recorder}, true);
  EXPECT_EQ(watcher.seen, run);
  EXPECT_EQ(recorder.seen, run);
  EXPECT_EQ(watcher.notices, std::vector<std::string>{"no seeking while recording: the recording follows show time"});

  HostTimeBase host;
  Adapter a;
  ShowDriver d(host, a);
  Trace on_host;
  on_host.on_refresh = [](Trace& v, std::size_t n) {
    if (n == 0) {
      v.keys.seek = SeekAsk{SeekAsk::Kind::To, 0};
      v.keys.speed = 2;
    }
  };
  d.add_viewer(on_host, true);
  while (on_host.seen.size() < 2) d.charge(Work::Present, 1000);
  EXPECT_EQ(on_host.notices, (std::vector<std::string>{"speed does not apply to --machine host, which keeps its own clock",
                                                       "seeking does not apply to --machine host, which keeps its own clock"}));
  EXPECT_EQ(on_host.keys.speed, 1.0);
}

}  // namespace
