// The window host: where the picture goes for each way of scaling, and the
// real thing under a private X server: what the renderer drew, read back,
// against screen memory through the colour table at the same refresh; and
// a window closed by the window manager's request ends the show with 0.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "vga/adapter.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/driver.hpp"
#include "hosts/window.hpp"
#include "pc/dos_files.hpp"
#include "run_support.hpp"
#include "tests/support/colours.hpp"
#include "x_window.hpp"

using namespace talvemor;
using namespace talvemor::hosts_test;

namespace {

TEST(WindowLayout, EachScaleModePlacesThePictureAt4To3) {
  struct Case {
    ScaleMode mode;
    int w, h;
    Rect dest;
    int fx, fy;
  };
  const Case cases[] = {
      // 1600 x 1200 is an exact 5 x 6.
      {ScaleMode::Nearest, 1600, 1200, {0, 0, 1600, 1200}, 1, 1},
      {ScaleMode::Sharp, 1600, 1200, {0, 0, 1600, 1200}, 5, 6},
      {ScaleMode::Integer, 1600, 1200, {0, 0, 1600, 1200}, 5, 6},
      // A wide screen: bars left and right.
      {ScaleMode::Nearest, 1920, 1080, {240, 0, 1440, 1080}, 1, 1},
      {ScaleMode::Sharp, 1920, 1080, {240, 0, 1440, 1080}, 5, 6},
      {ScaleMode::Integer, 1920, 1080, {320, 40, 1280, 1000}, 4, 5},
      // A tall window: bars above and below; sharp only ever shrinks.
      {ScaleMode::Sharp, 1280, 1024, {0, 32, 1280, 960}, 4, 5},
      {ScaleMode::Integer, 1280, 1024, {0, 12, 1280, 1000}, 4, 5},
      {ScaleMode::Integer, 1280, 960, {160, 80, 960, 800}, 3, 4},
      // Too small for a whole factor that keeps 4:3: square pixels.
      {ScaleMode::Integer, 1024, 768, {32, 84, 960, 600}, 3, 3},
      {ScaleMode::Integer, 400, 300, {40, 50, 320, 200}, 1, 1},
      {ScaleMode::Sharp, 400, 300, {0, 0, 400, 300}, 2, 2},
      // 4K: the largest that keeps 4:3 closely.
      {ScaleMode::Integer, 3840, 2160, {640, 80, 2560, 2000}, 8, 10},
  };
  for (const Case& c : cases) {
    Layout l = layout_for(c.mode, c.w, c.h);
    std::string what = std::string(scale_name(c.mode)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(l.dest, c.dest) << what << ": " << l.dest.x << "," << l.dest.y << " " << l.dest.w << "x" << l.dest.h;
    EXPECT_EQ(l.factor_x, c.fx) << what;
    EXPECT_EQ(l.factor_y, c.fy) << what;
  }
}

TEST(WindowLayout, StartsAtTheLargestClassicSizeTheDesktopHolds) {
  struct Case {
    int uw, uh, w, h;
  };
  for (Case c : {Case{2560, 1400, 1600, 1200}, Case{1920, 1200, 1280, 960}, Case{1920, 1040, 1280, 960},
                 Case{1366, 768, 960, 720}, Case{1366, 728, 640, 480}, Case{1024, 700, 640, 480}, Case{300, 200, 640, 480}}) {
    Rect r = default_window_size(c.uw, c.uh);
    EXPECT_EQ(r.w, c.w) << c.uw << "x" << c.uh;
    EXPECT_EQ(r.h, c.h) << c.uw << "x" << c.uh;
  }
}

// ---- Under a real X server ----

struct Snapshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // what the renderer drew
  std::array<std::uint8_t, kScreenBytes> vram{};
  std::array<std::uint8_t, 768> dac{};
  std::uint8_t mask = 0;

  std::array<std::uint8_t, 3> expected(int sx, int sy) const {
    return test::shown_colour(dac.data(), mask, vram[kWidth * sy + sx]);
  }
  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

bool read_snapshot(const fs::path& prefix, Snapshot& s) {
  std::string adapter = slurp(prefix.string() + ".adapter");
  if (adapter.size() != kScreenBytes + 768 + 1) return false;
  std::memcpy(s.vram.data(), adapter.data(), kScreenBytes);
  std::memcpy(s.dac.data(), adapter.data() + kScreenBytes, 768);
  s.mask = static_cast<std::uint8_t>(adapter.back());
  std::string ppm = slurp(prefix.string() + ".ppm");
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.width >> s.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return false;
  std::size_t n = static_cast<std::size_t>(s.width) * s.height * 3;
  auto off = static_cast<std::size_t>(in.tellg());
  if (ppm.size() < off + n) return false;
  s.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(off), ppm.begin() + static_cast<std::ptrdiff_t>(off + n));
  return true;
}

// A short scripted show on the fast machine: the title fades still take
// their 3.7 s, the TV passes half a second, about 4.5 s in all.
const std::vector<std::string> kShortShow = {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1"};

class WindowUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_xvfb();
    if (!xvfb) GTEST_SKIP() << "no Xvfb installed";
    server_ = std::make_unique<XServer>(*xvfb);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
  }
  const std::string& display() const { return server_->display(); }
  // The program's environment: this display, and (for sanitizer builds) no
  // leak check at the end. The window's system libraries leave threads
  // going away at exit, on which LeakSanitizer's stop-the-world now and
  // then crashes ("Tracer caught signal 11"), and leaks of their own; the
  // headless, terminal and recording runs keep the check.
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["DISPLAY"] = display();
    more["ASAN_OPTIONS"] = "detect_leaks=0";
    return more;
  }

  // Runs the short show in a window until the snapshot at `ms` of show time
  // is on disk, then closes the window.
  Snapshot snapshot(const WorkDir& dir, std::vector<std::string> window_args, int ms, Result& result) {
    std::vector<std::string> args = kShortShow;
    args.push_back("--window");
    args.insert(args.end(), window_args.begin(), window_args.end());
    fs::path prefix = dir.path / "snap";
    Program r(dir.path, args, env({{"TALVEMOR_WINDOW_SNAPSHOT", prefix.string() + "@" + std::to_string(ms)}}),
          {"WAYLAND_DISPLAY"});
    Snapshot s;
    bool got = eventually([&] { return read_snapshot(prefix, s) || !r.running(); }, std::chrono::seconds(30));
    EXPECT_TRUE(got && !s.rgb.empty()) << "no snapshot was taken";
    if (r.running()) {
      // The short show may reach its end meanwhile, leaving nothing to close.
      const bool closed = close_window(display(), "TALVEMOR");
      EXPECT_TRUE(closed || !r.running());
    }
    result = r.wait(std::chrono::seconds(20));
    return s;
  }

 private:
  std::unique_ptr<XServer> server_;
};

TEST_F(WindowUnderX, NearestAt1600x1200IsTheExact5x6Enlargement) {
  WorkDir dir("nearest");
  Result res;
  // During the TV passes: colours with distinct red, green and blue.
  Snapshot s = snapshot(dir, {"--scale", "nearest", "--window-size", "1600x1200"}, 4300, res);
  EXPECT_EQ(res.code, 0) << res.err;
  ASSERT_EQ(s.width, 1600);
  ASSERT_EQ(s.height, 1200);
  std::size_t wrong = 0, shown_colours = 0;
  std::array<bool, 256> used{};
  for (int y = 0; y < 1200; ++y)
    for (int x = 0; x < 1600; ++x) {
      auto want = s.expected(x / 5, y / 6);
      const std::uint8_t* got = s.at(x, y);
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        if (wrong++ == 0)
          ADD_FAILURE() << "first difference at (" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1])
                        << "," << int(got[2]) << " want " << int(want[0]) << "," << int(want[1]) << ","
                        << int(want[2]);
      }
    }
  EXPECT_EQ(wrong, 0u);
  for (auto v : s.vram) used[v & s.mask] = true;
  for (bool u : used) shown_colours += u;
  EXPECT_GT(shown_colours, 8u) << "the snapshot caught an empty screen";
}

// The crt look as the window draws it, read back, against the CPU form of
// the same refresh: on the GPU (Mesa's llvmpipe here) through the shader,
// and through SDL's renderer when no OpenGL is to be had; --stats says
// which drew it. At 700 x 500 both fall back to sharp.
struct CrtCase {
  const char* name;
  const char* size;
  int w, h;
  bool gpu;
  int ms;  // show time of the snapshot: the TV passes, the title fade
};
class CrtUnderX : public WindowUnderX, public ::testing::WithParamInterface<CrtCase> {};

TEST_P(CrtUnderX, TheWindowsPictureIsTheCpuFormWithinTwo) {
  const CrtCase& c = GetParam();
  WorkDir dir(std::string("crt-") + c.name);
  std::vector<std::string> args = kShortShow;
  for (const char* a : {"--window", "--stats", "--look", "crt", "--window-size", c.size}) args.push_back(a);
  const fs::path prefix = dir.path / "snap";
  auto vars = env({{"TALVEMOR_WINDOW_SNAPSHOT", prefix.string() + "@" + std::to_string(c.ms)}});
  if (!c.gpu) vars["TALVEMOR_WINDOW_NO_GL"] = "1";
  Program r(dir.path, args, vars, {"WAYLAND_DISPLAY"});
  Snapshot s;
  ASSERT_TRUE(eventually([&] { return read_snapshot(prefix, s) || !r.running(); }, std::chrono::seconds(60)));
  ASSERT_EQ(s.width, c.w);
  ASSERT_EQ(s.height, c.h);
  if (r.running()) close_window(display(), "TALVEMOR");
  Result res = r.wait(std::chrono::seconds(30));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_NE(res.err.find(c.gpu ? "window: drawn by OpenGL" : "window: drawn by the CPU"), std::string::npos)
      << res.err;
  const bool small = c.w < 800;
  EXPECT_EQ(res.err.find("the picture is drawn sharp") != std::string::npos, small) << res.err;
  // The frames' times too; the GPU's own only where OpenGL drew (Xvfb
  // gives no display rate to judge them by).
  EXPECT_NE(res.err.find("window: frame times: drawn in "), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find(", on the GPU ") != std::string::npos, c.gpu) << res.err;

  Rgb8Table shown{};
  for (int i = 0; i < 256; ++i) {
    const auto rgb = test::shown_colour(s.dac.data(), s.mask, static_cast<std::uint8_t>(i));
    shown[static_cast<std::size_t>(i)] = {rgb[0], rgb[1], rgb[2]};
  }
  std::vector<std::uint32_t> want(static_cast<std::size_t>(c.w) * c.h);
  CrtRenderer cpu(2);
  cpu.render(s.vram.data(), shown, c.w, c.h, want.data(), c.w);
  int worst = 0;
  std::size_t lit = 0;
  for (std::size_t p = 0; p < want.size(); ++p) {
    const std::uint8_t* got = &s.rgb[p * 3];
    const int w3[3] = {static_cast<int>(want[p] >> 16 & 255), static_cast<int>(want[p] >> 8 & 255),
                       static_cast<int>(want[p] & 255)};
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - w3[k]));
    lit += (want[p] & 0xFFFFFF) != 0;
  }
  EXPECT_LE(worst, 2);
  EXPECT_GT(lit, want.size() / 4) << "the snapshot caught an empty screen";
  std::cout << c.name << ": largest difference " << worst << "\n";
}

INSTANTIATE_TEST_SUITE_P(Looks, CrtUnderX,
                         ::testing::Values(CrtCase{"gpu_1600", "1600x1200", 1600, 1200, true, 4300},
                                           CrtCase{"gpu_1000", "1000x700", 1000, 700, true, 2500},
                                           CrtCase{"gpu_small", "700x500", 700, 500, true, 4300},
                                           CrtCase{"cpu_1600", "1600x1200", 1600, 1200, false, 4300},
                                           CrtCase{"cpu_small", "700x500", 700, 500, false, 2500}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WindowUnderX, IntegerScalingCentresWholeFactorsInBlackBars) {
  WorkDir dir("integer");
  Result res;
  Snapshot s = snapshot(dir, {"--scale", "integer", "--window-size", "1920x1080"}, 300, res);
  EXPECT_EQ(res.code, 0) << res.err;
  ASSERT_EQ(s.width, 1920);
  ASSERT_EQ(s.height, 1080);
  // 4 x 5 at (320, 40), black elsewhere.
  std::size_t wrong = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      bool inside = x >= 320 && x < 1600 && y >= 40 && y < 1040;
      std::array<std::uint8_t, 3> want{0, 0, 0};
      if (inside) want = s.expected((x - 320) / 4, (y - 40) / 5);
      const std::uint8_t* got = s.at(x, y);
      wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(WindowUnderX, SharpScalingStaysCrisp) {
  WorkDir dir("sharp");
  Result res;
  // 1280 x 1024: the picture 1280 x 960 between bars of 32 rows; drawn at
  // 4 x 5 (1280 x 1000) and shrunk by 4% in height.
  Snapshot s = snapshot(dir, {"--window-size", "1280x1024"}, 4300, res);
  EXPECT_EQ(res.code, 0) << res.err;
  ASSERT_EQ(s.width, 1280);
  ASSERT_EQ(s.height, 1024);
  std::size_t exact = 0, bars_wrong = 0, far = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1280; ++x) {
      const std::uint8_t* got = s.at(x, y);
      if (y < 32 || y >= 992) {
        bars_wrong += got[0] || got[1] || got[2];
        continue;
      }
      // The source pixel whose area holds this pixel's centre.
      int sy = static_cast<int>((y - 32 + 0.5) * 200 / 960);
      auto want = s.expected(x / 4, sy);
      int d = std::max({std::abs(got[0] - want[0]), std::abs(got[1] - want[1]), std::abs(got[2] - want[2])});
      exact += d == 0;
      // Anything but the blend of two neighbouring rows is a fault.
      auto above = s.expected(x / 4, std::max(sy - 1, 0)), below = s.expected(x / 4, std::min(sy + 1, 199));
      for (int c = 0; c < 3; ++c) {
        int lo = std::min({want[c], above[c], below[c]}), hi = std::max({want[c], above[c], below[c]});
        if (got[c] + 1 < lo || got[c] > hi + 1) {
          ++far;
          break;
        }
      }
    }
  EXPECT_EQ(bars_wrong, 0u);
  EXPECT_EQ(far, 0u);
  // Whole columns stay exact, and most rows: only the rows where the 4%
  // shrink falls between two source rows blend.
  EXPECT_GE(exact, static_cast<std::size_t>(1280 * 960 * 0.75));
}

TEST_F(WindowUnderX, ClosingTheWindowEndsTheShowLikeItsEnd) {
  WorkDir dir("close");
  // The whole 78-second show, closed as soon as the window is up.
  Program r(dir.path, {"--window", "--record", "show.mkv", "--size", "320x200"}, env(),
        {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(close_window(display(), "TALVEMOR")) << "the window did not appear";
  Result res = r.wait(std::chrono::seconds(20));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_LT(r.seconds(), 20.0);
  EXPECT_EQ(res.out, "");
  // The user ended the show, as with q or one Ctrl+C: what was recorded is kept.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"show.mkv"});
  EXPECT_EQ(res.err.rfind("talvemor: stopped; show.mkv holds the first ", 0), 0u) << res.err;
}

TEST_F(WindowUnderX, SpacePausesF12TakesAScreenshotAndTheTitleSaysSo) {
  WorkDir dir("keys");
  std::vector<std::string> args = kShortShow;
  for (const char* a : {"--window", "--dump", "watched"}) args.emplace_back(a);
  Program r(dir.path, args, env(), {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space")) << "the window did not appear";
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "paused"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "F12"));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "saved talvemor-0001.png"));
  EXPECT_TRUE(eventually([&] { return fs::exists(dir.path / "talvemor-0001.png"); }, std::chrono::seconds(10)));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "period"));
  // A step takes a refresh or a few, and a screenshot asked for in the same
  // look at the keys is taken before it: screenshots until one shows the
  // new picture, each waited for.
  const std::string first = slurp(dir.path / "talvemor-0001.png");
  bool moved = false;
  for (int n = 2; n <= 20 && !moved; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "talvemor-%04d.png", n);
    ASSERT_TRUE(press_key(display(), "TALVEMOR", "F12"));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path / name); }, std::chrono::seconds(10))) << name;
    moved = slurp(dir.path / name) != first;
  }
  EXPECT_TRUE(moved) << "the step showed no new picture";
  // Still paused after the step: the run is still there to resume.
  EXPECT_TRUE(r.running());
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space"));
  Result res = r.wait(std::chrono::seconds(60));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_TRUE(fs::exists(dir.path / "watched" / "08-final.png"));
}

TEST_F(WindowUnderX, KeysAndTheTimelineSeek) {
  WorkDir dir("seek");
  std::vector<std::string> args = kShortShow;
  for (const char* a : {"--window", "--window-size", "640x480"}) args.emplace_back(a);
  Program r(dir.path, args, env(), {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space")) << "the window did not appear";
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "paused"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "bracketright"));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "TALVEMOR - title - "));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "Home"));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "TALVEMOR - presents - "));
  // A key brings up the display; a click on the middle of its timeline
  // (at 640 x 480 the band's bar runs along y 456 to 476) seeks to the
  // middle of the show, in the title's long wait.
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "Shift_L"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the display drawn: nothing to wait on from outside
  ASSERT_TRUE(click_at(display(), "TALVEMOR", 320, 466));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "TALVEMOR - title - "));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space"));
  Result res = r.wait(std::chrono::seconds(60));
  EXPECT_EQ(res.code, 0) << res.err;
}

// A PNG's width and height, from its header.
std::pair<int, int> png_size(const fs::path& p) {
  const std::string b = slurp(p);
  if (b.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t i) {
    return static_cast<int>(static_cast<std::uint8_t>(b[i]) << 24 | static_cast<std::uint8_t>(b[i + 1]) << 16 |
                            static_cast<std::uint8_t>(b[i + 2]) << 8 | static_cast<std::uint8_t>(b[i + 3]));
  };
  return {be32(16), be32(20)};
}

TEST_F(WindowUnderX, CCyclesTheLookAndShiftF12SavesThePictureAsShown) {
  WorkDir dir("look-keys");
  std::vector<std::string> args = kShortShow;
  for (const char* a : {"--window", "--window-size", "900x700"}) args.emplace_back(a);
  Program r(dir.path, args, env(), {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space")) << "the window did not appear";
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "sharp - paused"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "c"));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "crt - paused"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "F12", false, true));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "saved talvemor-0001.png (as shown)"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "F12"));
  EXPECT_TRUE(eventually([&] { return fs::exists(dir.path / "talvemor-0002.png"); }, std::chrono::seconds(10)));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "c"));
  EXPECT_TRUE(title_shows(display(), "TALVEMOR", "sharp - paused"));
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "space"));
  Result res = r.wait(std::chrono::seconds(60));
  EXPECT_EQ(res.code, 0) << res.err;
  // As shown: the window's size; F12: still the exact screen.
  EXPECT_EQ(png_size(dir.path / "talvemor-0001.png"), std::make_pair(900, 700));
  EXPECT_EQ(png_size(dir.path / "talvemor-0002.png"), std::make_pair(320, 200));
}

TEST_F(WindowUnderX, EscapeEndsTheShowLikeItsEnd) {
  WorkDir dir("escape");
  Program r(dir.path, {"--window"}, env(), {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(press_key(display(), "TALVEMOR", "Escape")) << "the window did not appear";
  Result res = r.wait(std::chrono::seconds(20));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_LT(r.seconds(), 20.0);
}

TEST_F(WindowUnderX, F11AndAltEnterToggleFullScreen) {
  struct Case {
    const char* key;
    bool alt;
    std::vector<std::string> args;
    int width, height;  // of what is drawn a moment later
  };
  const Case cases[] = {
      {"F11", false, {"--window-size", "960x720"}, 1920, 1280},
      {"Return", true, {"--window-size", "960x720"}, 1920, 1280},
      {"F11", false, {"--window-size", "960x720", "--fullscreen"}, 960, 720},
  };
  for (const Case& c : cases) {
    WorkDir dir(std::string("toggle-") + c.key);
    fs::path prefix = dir.path / "snap";
    std::vector<std::string> args = kShortShow;
    args.push_back("--window");
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program r(dir.path, args, env({{"TALVEMOR_WINDOW_SNAPSHOT", prefix.string() + "@1500"}}), {"WAYLAND_DISPLAY"});
    ASSERT_TRUE(press_key(display(), "TALVEMOR", c.key, c.alt));
    Snapshot s;
    EXPECT_TRUE(eventually([&] { return read_snapshot(prefix, s); }, std::chrono::seconds(20))) << c.key;
    EXPECT_EQ(s.width, c.width) << c.key;
    EXPECT_EQ(s.height, c.height) << c.key;
    EXPECT_TRUE(close_window(display(), "TALVEMOR"));
    Result res = r.wait(std::chrono::seconds(20));
    EXPECT_EQ(res.code, 0) << c.key << ": " << res.err;
  }
}

TEST_F(WindowUnderX, TheShowPlaysToItsEndInTheWindow) {
  WorkDir dir("whole");
  Program r(dir.path, kShortShow, env(), {"WAYLAND_DISPLAY"});
  Result res = r.wait(std::chrono::seconds(30));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_EQ(res.out, "");
  // Without a host named, the display that opens is chosen; nothing is said.
  EXPECT_EQ(res.err, "");
  // Paced: the fades and passes took their show time on the wall too.
  EXPECT_GE(r.seconds(), 4.0);
}

// The number after `"key": ` in a JSON text, or -1.
long long json_number(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const std::size_t at = json.find(k);
  return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + k.size());
}

TEST_F(WindowUnderX, StatsTellHowTheRefreshesMetTheDisplay) {
  WorkDir dir("stats");
  std::vector<std::string> args = kShortShow;
  for (const char* a : {"--window", "--stats", "run.json"}) args.emplace_back(a);
  Program r(dir.path, args, env(), {"WAYLAND_DISPLAY"});
  Result res = r.wait(std::chrono::seconds(60));
  ASSERT_EQ(res.code, 0) << res.err;
  EXPECT_NE(res.err.find("talvemor: window: display "), std::string::npos) << res.err;
  const std::string json = slurp(dir.path / "run.json");
  // Every refresh of show time reached the window: as many as fall in the
  // run at 70.086 Hz, the same for every run of these options.
  DosFiles files(dir.path.string());
  const std::uint64_t show = planned_show_ns(MachineKind::Pentium, ScriptedClock::Counts{1, 1, 1, 1, 1, 1, 1}, files);
  const long long refreshes = json_number(json, "refreshes");
  EXPECT_EQ(refreshes, static_cast<long long>(show / kRefreshNs + 1)) << json;
  // Each was either shown, dropped for a newer one, or had nothing new (the
  // last new one may be left when the run ends).
  const long long accounted = json_number(json, "shown") + json_number(json, "dropped") + json_number(json, "unchanged");
  EXPECT_GE(accounted, refreshes - 1) << json;
  EXPECT_LE(accounted, refreshes) << json;
  EXPECT_GT(json_number(json, "shown"), 0) << json;
  EXPECT_GE(json_number(json, "repeated"), 0) << json;
}

TEST_F(WindowUnderX, DumpsAloneRunHeadlessAndFast) {
  WorkDir dir("dumps");
  std::vector<std::string> args = kShortShow;
  args.push_back("--dump");
  args.push_back("out");
  Program r(dir.path, args, env(), {"WAYLAND_DISPLAY"});
  Result res = r.wait(std::chrono::seconds(30));
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_LT(r.seconds(), 4.0);  // not paced: no window took the show
  EXPECT_TRUE(fs::exists(dir.path / "out/08-final.png"));
}

}  // namespace
