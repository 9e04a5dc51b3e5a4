#include <gtest/gtest.h>

#include <random>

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
