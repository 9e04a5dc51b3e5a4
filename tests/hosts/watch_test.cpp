// Watching the show with the keys, as a user does in the terminal: a pause
// holds the picture and the show, a step shows one more picture,
// screenshots are what the display shows (written as the dumps are), and
// fast-forward only changes how soon the show ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/pty.hpp"
#include "app/options.hpp"
#include "hosts/driver.hpp"
#include "pc/dos_files.hpp"
#include "run_support.hpp"
#ifdef TALVEMOR_HAVE_RECORDER
#include "../recorder/video_check.hpp"
#endif

using namespace talvemor;
using namespace talvemor::hosts_test;

namespace {

// Each of the seven timed phases is cut to one frame. With the counts fixed, a headless run and a
// watched run can be compared file by file.
const std::vector<std::string> kShortShow = {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1"};

// The first list is taken by value, so the shared constants stay as they are and each run gets its
// own list with its extra options at the end.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on behind each match, so matches never overlap. The text looked for must not
  // be empty, or the position would never move on.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Picture updates in the terminal's output: synchronized updates that are
// not the status line.
std::size_t pictures_in(const std::string& out) {
  // Three openings of a synchronized update with one status line among them give 2. The difference
  // is unsigned, so the text must hold the opening that belongs to each status line in it.
  return count(out, "\x1b[?2026h") - count(out, "\x1b[0;1;97;40m");
}

// The number is padded to four digits: 1 gives talvemor-0001.png.
std::string shot_name(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "talvemor-%04d.png", n);
  return name;
}

struct WatchTest : ::testing::Test {
  // The folder takes the name of the running test, so tests of this fixture do not share dumps or
  // screenshots.
  WorkDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};

  // The dumps of the short show played headless, as the reference.
  void dump_headless() {
    Result r = run(dir.path, with(kShortShow, {"--dump", "plain"}));
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(r.code, 0) << r.err;
  }
  void expect_same_dumps(const std::string& watched) {
    // The headless folder decides which names are compared; an additional file in the watched
    // folder is not noticed. Comparing inside EXPECT_TRUE keeps the bytes of the pictures out of
    // the failure message.
    for (const std::string& name : test::list_folder(dir.path / "plain"))
      EXPECT_TRUE(slurp(dir.path / watched / name) == slurp(dir.path / "plain" / name)) << name;
  }
};

TEST_F(WatchTest, InTheTerminalAPauseHoldsEverythingAndEachStepShowsOnePicture) {
  dump_headless();
  fs::create_directory(dir.path / "shots");
  test::Pty pty(100, 30);
  test::Child c(test::Launch(TALVEMOR_BINARY, with(kShortShow, {"--terminal", "--dump", "watched", "--shots", "shots"}))
                    .in(dir.path)
                    .on_terminal(pty.slave(), pty.master()));
  // This sequence ends a synchronized update, so at least one drawing is complete before the first
  // key is typed.
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
  pty.type(" ");
  ASSERT_TRUE(pty.wait_for("paused", std::chrono::seconds(10))) << "no pause";
  // Empties what has arrived up to the pause, so that the check after the wait sees only later
  // output.
  pty.take();
  // Paused: nothing more is drawn, and no stage passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pty.take(), "");
  // The pause comes soon after the first drawing, when at most the first stage can have left its
  // dump.
  EXPECT_TRUE(test::list_folder(dir.path / "watched").size() <= 1u);

  // A screenshot of the paused picture, then a step to the next one: each
  // step moves to a new picture (the screenshots differ) and draws at most
  // one update (a change too small for the cells draws none).
  int shots = 0;
  for (int step = 0; step < 6; ++step) {
    pty.type("s");
    const std::string name = "shots/" + shot_name(shots + 1);
    // The message names the file, so waiting for it also checks the numbering, and the file can be
    // looked for right after.
    ASSERT_TRUE(pty.wait_for("saved " + name, std::chrono::seconds(10))) << "no screenshot " << name;
    ++shots;
    EXPECT_TRUE(fs::exists(dir.path / name));
    // Gives the rest of the status line time to arrive, so that the next take throws it away and
    // it is not counted with the step.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pty.take();
    pty.type(".");
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Running into the deadline is no failure, since a step may draw nothing. An update of the
    // status line alone also ends the inner wait, but leaves the count at 0, so the loop waits
    // again.
    while (pictures_in(out) == 0 && std::chrono::steady_clock::now() < deadline) {
      pty.wait_for("\x1b[?2026l", std::chrono::milliseconds(100));
      out += pty.take();
    }
    // Nothing more follows: the show holds again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out += pty.take();
    // The output gathered before and after the extra 100 ms is counted together, so a second
    // picture that comes late fails here too.
    EXPECT_LE(pictures_in(out), 1u) << "step " << step;
  }
  // Six steps leave screenshots 1 to 6, each taken before its step, which makes five neighbouring
  // pairs.
  for (int i = 1; i < shots; ++i)
    EXPECT_FALSE(slurp(dir.path / "shots" / shot_name(i)) == slurp(dir.path / "shots" / shot_name(i + 1))) << i;
  // Two screenshots of the same picture are the same file.
  pty.type("s");
  // The counter stays at 6 from here on, so these two files are numbers 7 and 8. Number 7 shows
  // the picture after the sixth step.
  ASSERT_TRUE(pty.wait_for("saved shots/" + shot_name(shots + 1), std::chrono::seconds(10)));
  pty.type("s");
  ASSERT_TRUE(pty.wait_for("saved shots/" + shot_name(shots + 2), std::chrono::seconds(10)));
  EXPECT_TRUE(slurp(dir.path / "shots" / shot_name(shots + 1)) == slurp(dir.path / "shots" / shot_name(shots + 2)));
  EXPECT_FALSE(slurp(dir.path / "shots" / shot_name(1)) == slurp(dir.path / "shots" / shot_name(shots + 1)));
  // The second space lets the show go on. It must then run to its end and leave the same dumps as
  // the run nobody touched.
  pty.type(" ");
  Result r = c.wait(std::chrono::seconds(30));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  expect_same_dumps("watched");
}

TEST_F(WatchTest, InTheTerminalFastForwardChangesNoFrameOnlyTheWallTime) {
  dump_headless();
  DosFiles files(dir.path.string());
  const double show = static_cast<double>(planned_show_ns(MachineKind::Pentium, ScriptedClock::Counts{1, 1, 1, 1, 1, 1, 1}, files)) / 1e9;
  test::Pty pty(100, 30);
  auto start = std::chrono::steady_clock::now();
  test::Child c(test::Launch(TALVEMOR_BINARY, with(kShortShow, {"--terminal", "--dump", "fast"}))
                    .in(dir.path)
                    .on_terminal(pty.slave(), pty.master()));
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
  pty.type("f");
  Result r = c.wait(std::chrono::seconds(30));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.code, 0) << r.err;
  expect_same_dumps("fast");
  EXPECT_LT(wall, show * 0.8) << "show " << show << " s";
}

#ifdef TALVEMOR_HAVE_RECORDER
TEST_F(WatchTest, ARecordingFollowsShowTimeWhateverTheKeys) {
  Result plain = run(dir.path, with(kShortShow, {"--record", "plain.mkv", "--size", "320x200"}));
  ASSERT_EQ(plain.code, 0) << plain.err;
  test::Pty pty(100, 30);
  test::Child c(test::Launch(TALVEMOR_BINARY, with(kShortShow, {"--terminal", "--record", "watched.mkv", "--size", "320x200"}))
                    .in(dir.path)
                    .on_terminal(pty.slave(), pty.master()));
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
  pty.type(" ");
  ASSERT_TRUE(pty.wait_for("paused", std::chrono::seconds(10)));
  // A step draws the next picture before the keys go on.
  pty.take();
  pty.type(".");
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "the step drew nothing";
  pty.type("f ");
  Result r = c.wait(std::chrono::seconds(30));
  ASSERT_EQ(r.code, 0) << r.err;
  auto a = talvemor::testing::decode_video((dir.path / "plain.mkv").string());
  auto b = talvemor::testing::decode_video((dir.path / "watched.mkv").string());
  EXPECT_EQ(a.pts, b.pts);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.frames.size(); ++i) differ += a.frames[i] != b.frames[i];
  EXPECT_EQ(differ, 0u);
}
#endif

// ---- Starting at a scene ----

#ifdef TALVEMOR_HAVE_RECORDER

const std::vector<std::string> kLongerShow = {"--machine", "pentium", "--frames", "2,2,3,2,2,2,2"};

// The whole run, dumped and recorded losslessly once for every case.
struct WholeRun {
  WorkDir dir{"start-at-whole"};
  talvemor::testing::DecodedVideo video;
  WholeRun() {
    Result r = run(dir.path, with(kLongerShow, {"--dump", "d", "--record", "whole.mkv", "--size", "320x200"}));
    // A constructor cannot use the ASSERT macros. A failed run leaves the video empty instead, and
    // each case checks for that first.
    if (r.code == 0) video = talvemor::testing::decode_video((dir.path / "whole.mkv").string());
  }
};

// A start: the moment as given, and the first scene whose dump it writes.
struct StartCase {
  std::string moment;
  int first_dump;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.moment; }

class StartAt : public ::testing::TestWithParam<StartCase> {
 protected:
  // Runs once before the first scene's case, so the whole show is played and recorded a single
  // time. The cases only read it.
  static void SetUpTestSuite() { whole_ = new WholeRun; }
  static void TearDownTestSuite() {
    delete whole_;
    whole_ = nullptr;
  }
  static WholeRun* whole_;
};
// The static pointer needs this definition outside the class; it is null until the suite is set
// up.
WholeRun* StartAt::whole_ = nullptr;

TEST_P(StartAt, PlaysRecordsAndDumpsTheWholeRunFromThere) {
  const StartCase& c = GetParam();
  ASSERT_FALSE(whole_->video.frames.empty()) << "the whole run was not recorded";
  WorkDir dir("start-at");
  Result r = run(dir.path, with(kLongerShow, {"--start-at", c.moment, "--dump", "d", "--record", "part.mkv", "--size",
                                              "320x200", "--stats"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // The dumps before the scene are not written; the others are the whole run's.
  for (int i = 0; i < kStageCount; ++i) {
    const std::string name = std::string(stage_name(static_cast<Stage>(i))) + ".png";
    if (i < c.first_dump) {
      EXPECT_FALSE(fs::exists(dir.path / "d" / name)) << name;
    } else {
      EXPECT_TRUE(slurp(dir.path / "d" / name) == slurp(whole_->dir.path / "d" / name)) << name;
    }
  }
  // The recording is the whole run's from a refresh on: its last frames.
  auto part = talvemor::testing::decode_video((dir.path / "part.mkv").string());
  const auto& all = whole_->video.frames;
  ASSERT_FALSE(part.frames.empty());
  ASSERT_LE(part.frames.size(), all.size());
  const std::size_t from = all.size() - part.frames.size();
  // (Even the first scene comes after the pictures are loaded.)
  EXPECT_GT(from, 0u);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < part.frames.size(); ++i) differ += part.frames[i] != all[from + i];
  EXPECT_EQ(differ, 0u) << "of " << part.frames.size() << " frames, from frame " << from;
  // The phases counted are those that were seen: the title has none of its
  // own, so starting there counts from the credits.
  const char* phases[] = {"presents", "credits", "credits", "flicker", "floor", "swarm1", "swarm2", "final"};
  EXPECT_EQ(r.err.rfind("talvemor: " + std::string(phases[c.first_dump]) + ": ", 0), 0u) << r.err;
}

std::vector<StartCase> start_cases() {
  std::vector<StartCase> out;
  for (int i = 0; i < kStageCount; ++i) out.push_back({std::string(stage_title(static_cast<Stage>(i))), i});
  // Moments inside a scene: the presents by its show time, the title a
  // second into it.
  out.push_back({"0.1", 0});
  out.push_back({"title+1", 1});
  out.push_back({"0:00.3", 1});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Moments, StartAt, ::testing::ValuesIn(start_cases()),
                         [](const ::testing::TestParamInfo<StartCase>& p) {
                           std::string name;
                           for (char ch : p.param.moment) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

#endif

TEST_F(WatchTest, InTheTerminalTheKeysSeekAndChangeSpeed) {
  dump_headless();
  test::Pty pty(120, 30);
  test::Child c(test::Launch(TALVEMOR_BINARY, with(kShortShow, {"--terminal", "--terminal-graphics", "blocks", "--dump",
                                                                "watched"}))
                    .in(dir.path)
                    .on_terminal(pty.slave(), pty.master()));
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
  pty.type(" ");
  ASSERT_TRUE(pty.wait_for("paused", std::chrono::seconds(10))) << "no pause";
  // Each key, and what the status line says then. [ a moment after a
  // scene's start goes to the one before.
  const std::pair<const char*, const char*> steps[] = {
      {"]", "paused  title  "},       {"]", "paused  credits  "},   {"[", "paused  title  "},
      {"+", "  2x  "},                {"--", "  0.5x  "},           {"\x1b[H", "paused  presents  0:00.0 / "},
      {"\x1b[C", "  0:04.9 / "},     {"\x1b[D", "  0:00.0 / "}, {"+++", "  4x  "},
  };
  for (const auto& [keys, said] : steps) {
    pty.take();
    pty.type(keys);
    EXPECT_TRUE(pty.wait_for(said, std::chrono::seconds(10))) << "after " << keys << " no '" << said << "'";
  }
  pty.type(" f");
  Result r = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r.err;
  // Seeks run the show again: each dump is still the headless run's.
  expect_same_dumps("watched");
}

TEST_F(WatchTest, InTheTerminalStartAtShowsThatSceneFirst) {
  dump_headless();
  test::Pty pty(100, 30);
  test::Child c(test::Launch(TALVEMOR_BINARY, with(kShortShow, {"--terminal", "--start-at", "swarm2", "--dump", "d"}))
                    .in(dir.path)
                    .on_terminal(pty.slave(), pty.master()));
  Result r = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r.err;
  // Comparing the complete list also catches a dump of an earlier scene, which a check of the two
  // files alone would miss.
  EXPECT_EQ(test::list_folder(dir.path / "d"), (std::vector<std::string>{"07-swarm2.png", "08-final.png"}));
  for (const char* name : {"07-swarm2.png", "08-final.png"})
    EXPECT_TRUE(slurp(dir.path / "d" / name) == slurp(dir.path / "plain" / name)) << name;
}

// ---- Statistics ----

struct StatsCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::uint32_t> frames;  // P, C, T, F, S1, S2, E
  int first = 0;                      // the first phase that plays
};
// GoogleTest uses this to print the parameter by its name.
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class Stats : public ::testing::TestWithParam<StatsCase> {};

TEST_P(Stats, CountTheScriptedFramesOfEachPhaseExactly) {
  const StatsCase& c = GetParam();
  WorkDir dir(std::string("stats-") + c.name);
  Result r = run(dir.path, with(c.args, {"--headless", "--stats", "run.json"}));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = test::lines_of(r.err);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPhaseCount - c.first)) << r.err;
  const std::string json = slurp(dir.path / "run.json");
  for (int i = 0; i < kPhaseCount; ++i) {
    const std::string phase(phase_name(static_cast<Phase>(i)));
    if (i < c.first) {
      EXPECT_EQ(r.err.find(" " + phase + ": "), std::string::npos) << phase << " did not play\n" << r.err;
      EXPECT_EQ(json.find("\"" + phase + "\""), std::string::npos) << phase << " did not play\n" << json;
      continue;
    }
    const std::string& line = lines[static_cast<std::size_t>(i - c.first)];
    const char* unit = i == 2 ? "iterations" : "frames";
    const std::string head = "talvemor: " + phase + ": " + std::to_string(c.frames[i]) + " " + unit + ", ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find(" s of show, "), std::string::npos) << line;
    EXPECT_EQ(line.find("wall"), std::string::npos) << line;
    const std::string item = "{\"phase\": \"" + phase + "\", \"" + unit + "\": " + std::to_string(c.frames[i]) +
                             ", \"show_seconds\": ";
    EXPECT_NE(json.find(item), std::string::npos) << item << "\n" << json;
  }
  EXPECT_EQ(json.rfind("{\n  \"machine\": \"", 0), 0u) << json;
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedRuns, Stats,
    ::testing::Values(StatsCase{"pentium", {"--machine", "pentium", "--frames", "2,3,4,5,6,7,8"}, {2, 3, 4, 5, 6, 7, 8}},
                      StatsCase{"i486", {"--machine", "486", "--frames", "1,1,9,1,1,1,2"}, {1, 1, 9, 1, 1, 1, 2}},
                      // What runs unseen before the scene is left out: only what played.
                      StatsCase{"start_at_floor",
                                {"--machine", "pentium", "--frames", "3,1,2,4,1,1,1", "--start-at", "floor"},
                                {3, 1, 2, 4, 1, 1, 1},
                                3},
                      StatsCase{"start_at_title",
                                {"--machine", "486", "--frames", "3,2,2,4,1,1,1", "--start-at", "title"},
                                {3, 2, 2, 4, 1, 1, 1},
                                1}),
    [](const ::testing::TestParamInfo<StatsCase>& p) { return std::string(p.param.name); });

TEST(StatsFile, ThatCannotBeWrittenIsSaidAndEndsWithOne) {
  WorkDir dir("stats-unwritable");
  Result r = run(dir.path, with(kShortShow, {"--headless", "--stats", "no-such-folder/run.json"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("talvemor: cannot write no-such-folder/run.json: No such file or directory"), std::string::npos)
      << r.err;
  // The failed write must leave nothing behind, neither the missing folder nor a file in another
  // place.
  EXPECT_TRUE(dir.files().empty());
}

}  // namespace
