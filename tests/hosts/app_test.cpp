// The hosts, run as a user runs the program: recordings of the show (their
// frames, size and rate; what an interruption or a failure leaves), and the
// terminal host under a pseudo-terminal. The command line itself is
// command_line_test.cpp.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/ioctl.h>

#include <csignal>
#include <fstream>
#include <set>

#include "tests/support/pty.hpp"
#include "app/options.hpp"
#include "pc/dos_files.hpp"
#include "hosts/driver.hpp"
#include "run_support.hpp"
#ifdef TALVEMOR_HAVE_RECORDER
#include "../recorder/video_check.hpp"
#endif

using namespace talvemor;
using namespace talvemor::hosts_test;

namespace {

struct AppTest : ::testing::Test {
  WorkDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// ---- The terminal ----

TEST_F(AppTest, WithATerminalAndNoDisplayItPlaysInTheTerminal) {
  test::Pty pty(100, 30);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  test::Child c(test::Launch(TALVEMOR_BINARY, {"--terminal", "--machine", "pentium", "--frames", "1,1,3,1,1,1,1",
                                                "--dump", "out"})
                   .in(dir.path)
                   .on_terminal(pty.slave(), pty.master()));
  Result r = c.wait(std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string out = pty.take();
  // The picture in 24-bit colour half blocks on the alternate screen, and
  // the terminal given back at the end.
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;2;"), std::string::npos);
  EXPECT_NE(out.find("\xe2\x96\x80"), std::string::npos);
  EXPECT_LT(out.find("\x1b[?1049h"), out.rfind("\x1b[?1049l"));
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(test::same_termios(before, after));
  for (const char* stage : {"01-presents", "05-floor", "08-final"})
    EXPECT_TRUE(fs::exists(dir.path / "out" / (std::string(stage) + ".png"))) << stage;
}

#ifdef TALVEMOR_HAVE_RECORDER

// ---- Recordings ----

namespace vc = talvemor::testing;
using vc::DecodedVideo;
using vc::RgbImage;

const std::vector<std::string> kShortShow = {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// How long the short show runs on the emulated Pentium, in show time.
std::uint64_t short_show_ns(const fs::path& dir) {
  DosFiles files(dir.string());
  return planned_show_ns(MachineKind::Pentium, ScriptedClock::Counts{1, 1, 1, 1, 1, 1, 1}, files);
}

// A dump as RGB, through its own palette.
RgbImage read_dump(const fs::path& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  RgbImage rgb;
  if (!png_image_begin_read_from_file(&img, png.c_str())) return rgb;
  img.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
  return rgb;
}

// Which stages' end states a display refreshed every `period_ns` shows at
// least once: the same show played here, watched at those refreshes. An end
// state is seen when the last refresh before the stage's end already showed
// it, or the first one after still does.
class EndStateWatcher final : public Viewer, public ShowObserver {
 public:
  EndStateWatcher(std::uint64_t period_ns, const Adapter& a) : period_(period_ns), adapter_(a) {}
  std::uint64_t refresh_period_ns() const override { return period_; }
  void refresh(const Adapter& a, std::uint64_t) override {
    last_ = test::screen_rgb(a);
    for (auto& [stage, image] : pending_)
      if (image == last_) seen.insert(stage);
    pending_.clear();
  }
  void stage_end(Stage s) override {
    RgbImage now = test::screen_rgb(adapter_);
    if (now == last_) {
      seen.insert(s);
    } else {
      pending_.emplace_back(s, std::move(now));
    }
  }
  std::set<Stage> seen;

 private:
  std::uint64_t period_;
  const Adapter& adapter_;
  RgbImage last_;
  std::vector<std::pair<Stage, RgbImage>> pending_;
};

TEST_F(AppTest, ALosslessRecordingHoldsEveryEndStateTheDisplayShowed) {
  // Half the refresh rate at a 2 x 2 enlargement keeps the video small.
  const std::vector<std::string> video = {"--record", "show.mkv", "--fps", "125875/3592", "--size", "640x400"};
  Result r = run(dir.path, with(with(kShortShow, video), {"--dump", "out"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  DecodedVideo v = vc::decode_video((dir.path / "show.mkv").string());
  EXPECT_EQ(v.codec, "ffv1");
  ASSERT_EQ(v.width, 640);
  ASSERT_EQ(v.height, 400);

  // The same show, watched here at the video's frame times.
  Adapter adapter;
  EndStateWatcher watcher(static_cast<std::uint64_t>(3592ull * 1'000'000'000ull * 2 + 125875) / (2 * 125875),
                          adapter);
  {
    ShowMachine m(MachineKind::Pentium, ScriptedClock::Counts{1, 1, 1, 1, 1, 1, 1}, adapter, &watcher);
    m.driver().add_viewer(watcher, false);
    Screen screen(adapter, m.driver());
    DosFiles files(dir.path.string());
    ShowEnv env{screen, m.clock(), files, m.driver()};
    auto st = std::make_unique<ShowState>();
    run_show(env, *st);
    m.driver().finish();
  }
  EXPECT_GE(watcher.seen.size(), 5u) << "too few end states were on the display at a refresh";
  for (int i = 0; i < kStageCount; ++i) {
    auto s = static_cast<Stage>(i);
    if (!watcher.seen.count(s)) continue;
    RgbImage dump = read_dump(dir.path / "out" / (std::string(stage_name(s)) + ".png"));
    ASSERT_EQ(dump.size(), static_cast<std::size_t>(kScreenBytes) * 3) << stage_name(s);
    EXPECT_GE(vc::find_frame(v, test::enlarge(dump, 2, 2)), 0) << stage_name(s) << " is not in the video";
  }
}

// By default only the pictures that changed, each at its refresh's exact
// time, the file as long as the show; with --fps a frame every period.
TEST_F(AppTest, AnMp4HoldsTheShowsPicturesAtTheirRefreshTimes) {
  const std::uint64_t period = 14268123;  // 1796 / 125875 s, in whole nanoseconds
  for (bool constant : {false, true}) {
    SCOPED_TRACE(constant ? "--fps" : "default");
    std::vector<std::string> args = {"--record", "show.mp4", "--force"};
    if (constant) args.insert(args.end(), {"--fps", "125875/1796"});
    Result r = run(dir.path, with(kShortShow, args));
    ASSERT_EQ(r.code, 0) << r.err;
    DecodedVideo v = vc::decode_video((dir.path / "show.mp4").string(), false);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.pix_fmt, "yuv420p");
    EXPECT_EQ(v.width, 1600);
    EXPECT_EQ(v.height, 1200);
    EXPECT_EQ(v.r_frame_rate, (vc::Fraction{125875, 1796}));
    const std::uint64_t refreshes = short_show_ns(dir.path) / period + 1;
    ASSERT_FALSE(v.pts.empty());
    for (std::int64_t pts : v.pts) EXPECT_EQ((pts - v.pts.front()) * v.time_base.num * 125875 % (1796 * v.time_base.den), 0) << pts;
    // The last frame ends one period after the last refresh.
    EXPECT_EQ((v.pts.back() + v.durations.back() - v.pts.front()) * v.time_base.num * 125875,
              static_cast<std::int64_t>(refreshes) * 1796 * v.time_base.den);
    if (constant)
      EXPECT_EQ(v.pts.size(), refreshes);
    else
      EXPECT_LT(v.pts.size(), refreshes);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"show.mp4"});
  }
}

TEST_F(AppTest, AnExistingRecordingIsKeptUnlessForced) {
  std::ofstream(dir.path / "show.mkv") << "keep me";
  Result r = run(dir.path, with(kShortShow, {"--record", "show.mkv", "--size", "320x200"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("show.mkv"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir.path / "show.mkv"), "keep me");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"show.mkv"});

  Result forced = run(dir.path, with(kShortShow, {"--record", "show.mkv", "--size", "320x200", "--force"}));
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_GT(vc::decode_video((dir.path / "show.mkv").string(), false).pts.size(), 100u);
}

TEST_F(AppTest, ARecordingEndsWithARunTimeErrorAndIsKept) {
  fs::remove(dir.path / "dat/pic.dat");
  Result r = run(dir.path, with(kShortShow, {"--record", "show.mkv", "--size", "320x200"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("File not found in module TALVEMOR"), std::string::npos) << r.out;
  DecodedVideo v = vc::decode_video((dir.path / "show.mkv").string(), false);
  // Everything up to the second swarm phase is in it.
  EXPECT_GT(v.pts.size(), 200u);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"show.mkv"});
}

TEST_F(AppTest, AnInterruptedRecordingLeavesNothing) {
  // (One Ctrl+C keeps what was recorded.)
  for (int sig : {SIGTERM, SIGHUP}) {
    // The whole show at full size takes far longer than the moment it is
    // given.
    Program run_(dir.path, {"--record", "show.mkv"});
    ASSERT_TRUE(eventually([&] { return !dir.files().empty() || !run_.running(); }, std::chrono::seconds(10)));
    run_.kill(sig);  // once the program has its handler
    Result r = run_.wait(std::chrono::seconds(20));
    EXPECT_EQ(r.code, 128 + sig);
    EXPECT_TRUE(dir.files().empty()) << dir.files().front();
  }
}

#endif  // TALVEMOR_HAVE_RECORDER

}  // namespace
