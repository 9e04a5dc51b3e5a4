#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/floor.hpp"

using namespace talvemor;

namespace {

struct FloorFixture : ::testing::Test {
  Canvas c;
  Int floor_value = 0;
  void SetUp() override { c.create(); }
  void frame(Int horizon, Int zoom) { floor_frame(c, horizon, zoom, floor_value, null_meter()); }
  int px(int x, int y) const { return c.read(static_cast<Int>(x), static_cast<Int>(y)); }
};

}  // namespace

TEST_F(FloorFixture, ZoomZeroIsAllBlack) {
  frame(0, 0);
  for (auto p : c.pixels()) ASSERT_EQ(p, 0);
}

TEST_F(FloorFixture, KnownPixels) {
  struct Case {
    Int horizon, zoom;
    int x, y, v;
  };
  const Case cases[] = {
      {0, 10, 0, 0, 12},    {0, 10, 0, 99, 255},   {0, 10, 0, 100, 192}, {0, 10, 0, 101, 255},
      {0, 10, 100, 150, 9}, {0, 10, 161, 100, 6},  {0, 10, 155, 102, 19}, {0, 10, 159, 199, 0},
      {0, 10, 319, 199, 12}, {0, 1, 155, 102, 2},  {0, 1, 165, 102, 2},   {0, 1, 0, 99, 120},
      {0, 1, 0, 100, 90},   {-3, 10, 0, 96, 255},  {-3, 10, 0, 97, 192},  {-3, 10, 0, 98, 255},
  };
  for (const Case& k : cases) {
    frame(k.horizon, k.zoom);
    EXPECT_EQ(px(k.x, k.y), k.v) << "zoom " << k.zoom << " horizon " << k.horizon << " at " << k.x << "," << k.y;
  }
  frame(0, 10);
  for (int y = 0; y < 200; ++y) EXPECT_EQ(px(160, y), 0) << y;
  EXPECT_EQ(floor_value, 12);  // the last pixel (319, 199) carries into the next frame
}

TEST_F(FloorFixture, ColumnOneSixtyCarriesFromTheColumnBefore) {
  frame(0, 100);
  int v = px(159, 199);
  for (int y = 0; y < 200; ++y) {
    v = v - v / 4;
    EXPECT_EQ(px(160, y), v) << y;
  }
}

TEST(FloorQuotient, SaturatesInsteadOfOverflowing) {
  // A quotient beyond the 16-bit range comes out as 32767 or -32767, which
  // the abs, three-quarters and cap steps turn into 255 as the exact value
  // would.
  struct Case {
    Int dx, zoom, d, q;
  };
  for (Case k : {Case{-160, 204, -1, 32640}, {-160, 205, -1, 32767}, {-160, 205, 1, -32767},
                 {-160, 32767, 1, -32767}, {-160, -32768, -1, -32767}, {5, 1, 2, 2}, {-5, 1, 2, -2},
                 {7, 1, 2, 4}, {160, 32767, 32767, 160}})
    EXPECT_EQ(floor_quotient(k.dx, k.zoom, k.d), k.q) << k.dx << "*" << k.zoom << "/" << k.d;
}

TEST_F(FloorFixture, LargeZoomsDrawWithoutError) {
  // Zoom 205 once ended the show at (0, 99); far beyond it, and with the
  // zoom wrapped negative, the frame completes, the horizon on or off screen.
  for (Int zoom : {Int{204}, Int{205}, Int{409}, Int{5000}, Int{32767}, Int{-32768}, Int{-3}}) {
    for (Int horizon : {Int{0}, Int{-3}, Int{-150}, Int{250}, Int{-32000}}) {
      ASSERT_NO_THROW(frame(horizon, zoom));
      Canvas plain;
      plain.create();
      Int fv = floor_value;
      floor_frame_plain(plain, horizon, zoom, fv);
      ASSERT_TRUE(std::equal(c.pixels().begin(), c.pixels().end(), plain.pixels().begin()))
          << zoom << " " << horizon;
    }
  }
  frame(0, 205);
  EXPECT_EQ(px(0, 99), 255);
  EXPECT_EQ(px(0, 101), 255);
}

TEST(FloorFastForm, EqualsThePlainFrame) {
  std::mt19937 rng(11);
  Canvas fast, plain;
  fast.create();
  plain.create();
  Int fv_fast = 0, fv_plain = 0, horizon = 0, zoom = 0;
  for (int frame = 0; frame < 300; ++frame) {
    floor_frame(fast, horizon, zoom, fv_fast, null_meter());
    floor_frame_plain(plain, horizon, zoom, fv_plain);
    ASSERT_TRUE(std::equal(fast.pixels().begin(), fast.pixels().end(), plain.pixels().begin()))
        << "zoom " << zoom << " horizon " << horizon;
    ASSERT_EQ(fv_fast, fv_plain);
    horizon = static_cast<Int>(horizon + static_cast<int>(rng() % 61) - 30);
    zoom = static_cast<Int>(static_cast<int>(rng() % 65536) - 32768);
  }
}

namespace {

bool same_frame(const Canvas& a, const Canvas& b) {
  return std::equal(a.array().bytes().begin(), a.array().bytes().end(), b.array().bytes().begin(),
                    b.array().bytes().end());
}

// One frame both ways from the same canvas and floor value.
void expect_same_frame(Int horizon, Int zoom, Int floor_value, const char* what) {
  Canvas fast, plain;
  fast.create();
  plain.create();
  Int fv_fast = floor_value, fv_plain = floor_value;
  floor_frame(fast, horizon, zoom, fv_fast, null_meter());
  floor_frame_plain(plain, horizon, zoom, fv_plain);
  ASSERT_TRUE(same_frame(fast, plain)) << what << ": zoom " << zoom << " horizon " << horizon << " floor value "
                                       << floor_value;
  ASSERT_EQ(fv_fast, fv_plain) << what << ": zoom " << zoom << " horizon " << horizon;
}

}  // namespace

// Zooms around the cap and the 16-bit ends; horizons on row 0 and 199 (the
// carried row at the top takes the floor value passed in at (0, 0)), just
// off the screen, far off, and where y - horizon - 100 wraps round.
TEST(FloorFastForm, EqualsThePlainFrameAtTheEdges) {
  const Int zooms[] = {0, 1, -1, 2, 3, 10, -10, 204, 205, 340, 341, 1000, 32767, -32768, -32767};
  const Int horizons[] = {0,     -100,  99,     -101,   100,    -3,     5,      -250,  250,
                          32767, -32768, -32700, -32668, -32669, 32668,  32600, 30000, -30000};
  const Int floor_values[] = {0, 7, 255, 256, -5, -32768, 32767};
  for (Int zoom : zooms)
    for (Int horizon : horizons)
      for (Int fv : floor_values) expect_same_frame(horizon, zoom, fv, "edge");
}

TEST(FloorFastForm, EqualsThePlainFrameOnRandomFrames) {
  std::mt19937 rng(5);
  for (int i = 0; i < 600; ++i) {
    const Int zoom = static_cast<Int>(rng());
    Int horizon;
    switch (i % 3) {
      case 0: horizon = static_cast<Int>(rng()); break;                                      // anywhere
      case 1: horizon = static_cast<Int>(static_cast<int>(rng() % 301) - 150); break;        // near the screen
      default: horizon = static_cast<Int>(-32768 + static_cast<int>(rng() % 201) - 100); break;  // wrapping
    }
    expect_same_frame(horizon, zoom, static_cast<Int>(rng() % 256), "random");
  }
}

// The scene as the show runs it: the zoom starts at a blur result and grows
// by one a frame, the horizon takes its random steps, the floor value and
// the canvas carry from frame to frame.
TEST(FloorFastForm, EqualsThePlainFrameThroughARun) {
  for (Int start : {Int{0}, Int{93}, Int{255}}) {
    Canvas fast, plain;
    fast.create();
    plain.create();
    Random rng;
    Int horizon = 0, zoom = start, fv_fast = 0, fv_plain = 0;
    for (int frame = 0; frame < 800; ++frame) {
      floor_frame(fast, horizon, zoom, fv_fast, null_meter());
      floor_frame_plain(plain, horizon, zoom, fv_plain);
      ASSERT_TRUE(same_frame(fast, plain)) << "start " << start << " frame " << frame;
      ASSERT_EQ(fv_fast, fv_plain) << "start " << start << " frame " << frame;
      horizon_step(horizon, rng, null_meter());
      zoom = add16(zoom, 1);
    }
  }
}

TEST(FloorPalette, BandsAndLightGradient) {
  Adapter a;
  Screen s(a, null_meter());
  set_floor_palette(s);
  auto grey = [](int v) { return Rgb6{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}; };
  // Each grey value begins at its entry and runs to the entry before the next.
  const int begins[64] = {0,   3,   6,   10,  13,  17,  21,  24,  28,  32,  35,  39,  42,  46,  50,  53,
                          57,  60,  64,  68,  71,  75,  78,  82,  86,  89,  93,  96,  100, 104, 107, 111,
                          114, 118, 122, 125, 129, 133, 136, 140, 143, 147, 151, 154, 158, 161, 165, 169,
                          172, 176, 179, 183, 187, 190, 194, 197, 201, 205, 208, 212, 216, 219, 223, 226};
  for (int v = 0; v < 64; ++v) {
    int end = v == 63 ? 229 : begins[v + 1] - 1;
    for (int i = begins[v]; i <= end; ++i) ASSERT_EQ(a.colours()[i], grey(v)) << "entry " << i;
  }
  const std::uint8_t reds[] = {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60};
  const std::uint8_t greens[] = {34, 38, 40, 44, 46, 50, 52, 56, 58, 62};
  for (int k = 0; k < 20; ++k) {
    Rgb6 want{reds[k], k < 10 ? greens[k] : std::uint8_t{63}, 63};
    EXPECT_EQ(a.colours()[255 - k], want) << "entry " << 255 - k;
  }
  for (int i = 230; i <= 235; ++i) EXPECT_EQ(a.colours()[i], grey(63)) << i;
}

TEST(HorizonStep, MovesBySevenAtMost) {
  Random rng;
  Int h = 0;
  int seen_min = 0, seen_max = 0;
  for (int i = 0; i < 5000; ++i) {
    Int before = h;
    horizon_step(h, rng, null_meter());
    int step = h - before;
    ASSERT_GE(step, -7);
    ASSERT_LE(step, 7);
    seen_min = std::min(seen_min, step);
    seen_max = std::max(seen_max, step);
  }
  EXPECT_EQ(seen_min, -7);
  EXPECT_EQ(seen_max, 7);
  Random first;
  Int h0 = 0;
  horizon_step(h0, first, null_meter());
  EXPECT_EQ(h0, 3);  // floor(0.7055475 x 15) - 7 = 10 - 7
}

// ---- Every way of working out the lines, against the formula ----

namespace {

const char* path_name(FloorPath p) {
  switch (p) {
    case FloorPath::Portable:
      return "portable";
    case FloorPath::Sse2:
      return "sse2";
    case FloorPath::Avx2:
      return "avx2";
  }
  return "?";
}

std::vector<FloorPath> available_floor_paths() {
  std::vector<FloorPath> paths;
  for (FloorPath p : {FloorPath::Portable, FloorPath::Sse2, FloorPath::Avx2})
    if (floor_path_available(p)) paths.push_back(p);
  return paths;
}

bool long_run() {
  const char* v = std::getenv("TALVEMOR_LONG");
  return v && std::string(v) == "1";
}

// Pixel x of the line d rows from the horizon row, as the frame's steps 2
// to 5 read: the quotient rounded, its absolute value, three quarters of it
// rounded up, capped.
int formula_pixel(int x, Int zoom, Int d) {
  int v = std::abs(int{floor_quotient(static_cast<Int>(x - 160), zoom, d)});
  v -= v / 4;
  return v > 255 ? 255 : v;
}

// Every pixel of the line but column 160 (which the frame carries); the
// line is symmetric, so the formula runs for the left half only.
::testing::AssertionResult line_as_formula(FloorPath path, Int zoom, Int d) {
  std::array<std::uint8_t, kWidth> line;
  line.fill(77);
  floor_line_on(path, line, zoom, d);
  for (int x = 0; x < 160; ++x) {
    const int want = formula_pixel(x, zoom, d);
    for (int at : {x, 320 - x}) {
      if (at == 320) continue;  // pixel 0 has no mirror image
      if (line[at] != want)
        return ::testing::AssertionFailure() << "zoom " << zoom << " d " << d << ": pixel " << at << " is "
                                             << int{line[at]} << ", the formula gives " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

struct LineSet {
  const char* name;
  std::vector<Int> zooms, ds;
};

std::vector<Int> range(int from, int to) {
  std::vector<Int> v;
  for (int i = from; i <= to; ++i)
    if (i != 0) v.push_back(static_cast<Int>(i));
  return v;
}

std::vector<Int> joined(std::initializer_list<std::vector<Int>> parts) {
  std::vector<Int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Zooms where a line changes shape: none, tiny ones (all 0 far from the
// horizon), halves that round to even, the cap of 255 (q = 339, 2 k z
// against 677 b) reached at every k, the overflow the show once ended on,
// and the 16-bit ends, wrapped negative.
const std::vector<Int> kShapeZooms = {0,    1,    2,    3,    5,     7,     10,    64,    119,   120,
                                      204,  205,  338,  339,  340,   409,   677,   1000,  1354,  4095,
                                      4096, 9999, 16383, 16384, 32766, 32767, -1,   -2,    -3,    -10,
                                      -120, -205, -339, -1000, -16384, -32767, -32768};

std::vector<LineSet> line_sets() {
  std::vector<LineSet> sets = {
      // Lines near the horizon row, both sides.
      {"NearTheHorizon", kShapeZooms, range(-300, 300)},
      // Where y - horizon - 100 wraps round: |d| up to 32768, which only
      // -32768 reaches.
      {"FarFromTheHorizon", kShapeZooms, joined({range(-32768, -32468), range(32468, 32767)})},
      // Distances with many divisors and their neighbours, around halves.
      {"AroundHalfDistances", kShapeZooms, joined({range(16334, 16434), range(-16434, -16334), range(8142, 8242)})},
      // Where the vector paths change how they start a line's lanes
      // (|d| 2,047 / 2,048 for 32 pixels a step, 4,095 / 4,096 for 16),
      // under every zoom that leaves remainders near |d| there, and where
      // they change from bytes to 16-bit lanes (|d| 255 / 256).
      {"WhereTheLaneStartChangesForm", range(-9000, 9000),
       {254, 255, 256, -255, -256, 2046, 2047, 2048, 2049, -2048, 4094, 4095, 4096, 4097, -4096}},
      // Every zoom near the cap, on lines where it falls at different k.
      {"EveryZoomNearTheCap", range(-1500, 1500), {1, -1, 2, 3, 4, 7, 64, 99, -100, 101, 255, 1000, -16384, 32767, -32768}},
  };
  if (long_run()) {
    // Every zoom on lines near and far from the horizon, and every
    // distance under a spread of zooms.
    sets.push_back({"EveryZoomLong", range(-32768, 32767), joined({range(-40, 40), range(32740, 32767), {-32768}})});
    std::vector<Int> zooms;
    for (int z = 1; z <= 32768; z = z * 3 / 2 + 1) {
      zooms.push_back(static_cast<Int>(z > 32767 ? 32767 : z));
      zooms.push_back(static_cast<Int>(-z));
    }
    sets.push_back({"EveryDistanceLong", zooms, range(-32768, 32767)});
  }
  return sets;
}

struct FloorLines : ::testing::TestWithParam<FloorPath> {};

}  // namespace

TEST_P(FloorLines, EqualTheFormula) {
  for (const LineSet& set : line_sets()) {
    for (Int zoom : set.zooms)
      for (Int d : set.ds) ASSERT_TRUE(line_as_formula(GetParam(), zoom, d)) << set.name;
  }
}

TEST_P(FloorLines, EqualTheFormulaOnRandomLines) {
  std::mt19937 rng(23);
  const int count = long_run() ? 5'000'000 : 30'000;
  for (int i = 0; i < count; ++i) {
    const Int zoom = static_cast<Int>(rng());
    Int d = static_cast<Int>(rng());
    if (i % 2) d = static_cast<Int>(d % 400);  // near the horizon, where the values vary most
    if (d == 0) continue;
    ASSERT_TRUE(line_as_formula(GetParam(), zoom, d));
  }
}

// Lines on either side of where the vector paths change form: all 0
// (320 z against |d|), all 255 (2 z against 677 |d|), bytes or 16-bit lanes
// (q up to 255 at k = 159: 159 z + |d| \ 2 against 256 |d|), and where q,
// z \ |d| and 32 z \ |d| are held at 512.
TEST_P(FloorLines, EqualTheFormulaWhereTheFormsMeet) {
  std::vector<std::pair<int, int>> lines;  // (z, b), both positive
  auto around = [&](int z, int b) {
    for (int dz = -2; dz <= 2; ++dz)
      if (z + dz >= 1 && z + dz <= 32768 && b >= 1 && b <= 32768) lines.emplace_back(z + dz, b);
  };
  for (int b = 1; b <= 32768; b += b < 400 ? 1 : 97) around(b / 320, b);
  for (int b = 1; b <= 97; ++b) around(677 * b / 2, b);
  for (int b = 1; b <= 300; ++b) around((256 * b - b / 2) / 159, b);
  for (int b = 1; b <= 64; ++b) around(512 * b, b);
  for (int b = 1; b <= 1024; ++b) around(16 * b, b);
  for (auto [z, b] : lines)
    for (int sz : {1, -1})
      for (int sb : {1, -1}) {
        if (sz * z > 32767 || sb * b > 32767) continue;  // only -32768 reaches 32768
        ASSERT_TRUE(line_as_formula(GetParam(), static_cast<Int>(sz * z), static_cast<Int>(sb * b)));
      }
}

namespace {

struct FloorFrames : ::testing::TestWithParam<FloorPath> {};

// One frame along the path and the plain frame from the same canvas and
// floor value.
::testing::AssertionResult same_as_plain(FloorPath path, Canvas& fast, Canvas& plain, Int horizon, Int zoom,
                                         Int& fv_fast, Int& fv_plain) {
  floor_frame_on(path, fast, horizon, zoom, fv_fast, null_meter());
  floor_frame_plain(plain, horizon, zoom, fv_plain);
  if (!same_frame(fast, plain))
    return ::testing::AssertionFailure() << "zoom " << zoom << " horizon " << horizon << ": canvases differ";
  if (fv_fast != fv_plain)
    return ::testing::AssertionFailure() << "zoom " << zoom << " horizon " << horizon << ": floor value "
                                         << fv_fast << " against " << fv_plain;
  return ::testing::AssertionSuccess();
}

}  // namespace

// The carried pixels: the horizon row on row 0 (taking the floor value
// passed in), 1, 99, 198, 199 or off the screen, a twin line for some lines
// and none for others, with the floor value carried in from outside 0..255.
TEST_P(FloorFrames, EqualThePlainFrameAtTheEdges) {
  const Int zooms[] = {0, 1, -1, 3, 10, 204, 339, 1000, 32767, -32768};
  const Int horizons[] = {-100, -99, 0, -1, 98, 99, 100, 250, -32768, 32767, -32668, 32600};
  const Int floor_values[] = {0, 255, 256, -5, -32768};
  for (Int zoom : zooms)
    for (Int horizon : horizons)
      for (Int fv : floor_values) {
        Canvas fast, plain;
        fast.create();
        plain.create();
        Int fv_fast = fv, fv_plain = fv;
        ASSERT_TRUE(same_as_plain(GetParam(), fast, plain, horizon, zoom, fv_fast, fv_plain)) << "floor value " << fv;
      }
}

// The scene as the show runs it, along the path.
TEST_P(FloorFrames, EqualThePlainFrameThroughARun) {
  Canvas fast, plain;
  fast.create();
  plain.create();
  Random rng;
  Int horizon = 0, zoom = 150, fv_fast = 0, fv_plain = 0;
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_TRUE(same_as_plain(GetParam(), fast, plain, horizon, zoom, fv_fast, fv_plain)) << "frame " << frame;
    horizon_step(horizon, rng, null_meter());
    zoom = add16(zoom, 1);
  }
}

TEST(FloorPaths, TheDefaultIsAvailable) {
  EXPECT_TRUE(floor_path_available(floor_path_default()));
  EXPECT_TRUE(floor_path_available(FloorPath::Portable));
}

INSTANTIATE_TEST_SUITE_P(Paths, FloorLines, ::testing::ValuesIn(available_floor_paths()),
                         [](const ::testing::TestParamInfo<FloorPath>& p) { return std::string(path_name(p.param)); });
INSTANTIATE_TEST_SUITE_P(Paths, FloorFrames, ::testing::ValuesIn(available_floor_paths()),
                         [](const ::testing::TestParamInfo<FloorPath>& p) { return std::string(path_name(p.param)); });
