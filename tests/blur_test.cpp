#include <gtest/gtest.h>

#include <random>

#include "effects/blur.hpp"

using namespace talvemor;

namespace {

struct BlurFixture : ::testing::Test {
  Canvas c;
  Int result = -1;
  void SetUp() override { c.create(); }
  void fill(std::uint8_t v) {
    for (auto& p : c.pixels()) p = v;
  }
  int px(int x, int y) const { return c.read(static_cast<Int>(x), static_cast<Int>(y)); }
  void pass(Real d) { blur_pass(c, d, result, null_meter()); }
};

}  // namespace

TEST_F(BlurFixture, UniformCanvasStaysUnderDivisorFour) {
  for (int v : {0, 1, 2, 3, 100, 254, 255}) {
    fill(static_cast<std::uint8_t>(v));
    pass(kDivisorPictures);
    for (auto p : c.pixels()) ASSERT_EQ(p, v);
    EXPECT_EQ(result, v);
  }
}

TEST_F(BlurFixture, UniformHundredBrightensUnderSmallerDivisors) {
  fill(100);
  pass(kDivisorSwarm);
  EXPECT_EQ(px(1, 1), 114);
  EXPECT_EQ(px(1, 2), 118);
  EXPECT_EQ(px(2, 1), 118);
  EXPECT_EQ(px(2, 2), 125);
  EXPECT_EQ(result, 133);
  fill(100);
  pass(kDivisorFinal);
  EXPECT_EQ(px(1, 1), 103);
  EXPECT_EQ(result, 105);
}

TEST_F(BlurFixture, SingleBrightPixelSpreadsDownAndRight) {
  c.write(160, 100, 255);
  pass(kDivisorPictures);
  struct Case {
    int x, y, v;
  };
  for (Case k : {Case{159, 100, 64}, {160, 99, 64}, {160, 100, 32}, {161, 99, 16}, {159, 101, 16},
                 {161, 100, 12}, {160, 101, 12}})
    EXPECT_EQ(px(k.x, k.y), k.v) << k.x << "," << k.y;
  int nonzero = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (px(x, y) != 0) {
        ++nonzero;
        EXPECT_TRUE(x >= 159 && x <= 163 && y >= 99 && y <= 103) << x << "," << y;
      }
  EXPECT_EQ(nonzero, 21);
  EXPECT_EQ(result, 0);
}

TEST(BlurValue, HalvesGoToEvenAndCapsHold) {
  struct Case {
    Int sum;
    Real d;
    Int v;
  };
  for (Case k : {Case{2, 4.0f, 0}, {6, 4.0f, 2}, {10, 4.0f, 2}, {14, 4.0f, 4}, {1020, 4.0f, 255},
                 {1020, 3.5f, 255}, {894, 3.5f, 255}, {893, 3.5f, 255}, {1020, 3.9f, 255}, {400, 3.9f, 103}})
    EXPECT_EQ(blur_value(k.sum, k.d), k.v) << k.sum << " / " << k.d;
  // The first sums whose quotient passes 255 before the cap.
  EXPECT_EQ(to_int(894 / static_cast<Ext>(3.5f)), 255);
  EXPECT_EQ(to_int(895 / static_cast<Ext>(3.5f)), 256);
  EXPECT_EQ(to_int(996 / static_cast<Ext>(3.9f)), 255);
  EXPECT_EQ(to_int(997 / static_cast<Ext>(3.9f)), 256);
}

TEST_F(BlurFixture, BorderRingNeverChanges) {
  std::mt19937 rng(7);
  for (auto& p : c.pixels()) p = static_cast<std::uint8_t>(rng());
  Canvas before = c;
  for (int i = 0; i < 20; ++i) pass(kDivisorSwarm);
  for (int x = 0; x < 320; ++x) {
    ASSERT_EQ(px(x, 0), before.read(static_cast<Int>(x), 0));
    ASSERT_EQ(px(x, 199), before.read(static_cast<Int>(x), 199));
  }
  for (int y = 0; y < 200; ++y) {
    ASSERT_EQ(px(0, y), before.read(0, static_cast<Int>(y)));
    ASSERT_EQ(px(319, y), before.read(319, static_cast<Int>(y)));
  }
}

// The fast pass must equal the formula on any canvas, pass after pass.
TEST(BlurFastForm, EqualsThePlainPassOnManyCanvases) {
  std::mt19937 rng(2024);
  auto patterns = {0, 1, 2, 3};
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
    for (int pattern : patterns) {
      Canvas fast, plain;
      fast.create();
      for (int i = 0; i < kScreenBytes; ++i) {
        int x = i % 320, y = i / 320;
        std::uint8_t v = pattern == 0   ? static_cast<std::uint8_t>(rng())
                         : pattern == 1 ? 255
                         : pattern == 2 ? static_cast<std::uint8_t>(((x + y) & 1) * 255)
                                        : static_cast<std::uint8_t>(rng() % 97 == 0 ? 250 : 0);
        fast.pixels()[i] = v;
      }
      plain = fast;
      Int rf = -1, rp = -2;
      for (int pass = 0; pass < 12; ++pass) {
        blur_pass(fast, d, rf, null_meter());
        blur_pass_plain(plain, d, rp);
        ASSERT_TRUE(std::equal(fast.pixels().begin(), fast.pixels().end(), plain.pixels().begin()))
            << "divisor " << d << " pattern " << pattern << " pass " << pass;
        ASSERT_EQ(rf, rp);
      }
    }
  }
}
