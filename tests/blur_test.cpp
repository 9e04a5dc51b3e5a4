#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "effects/blur_detail.hpp"
#include "effects/swarm.hpp"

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

namespace {

const char* path_name(BlurPath p) {
  switch (p) {
    case BlurPath::Columns:
      return "columns";
    case BlurPath::Sse2:
      return "sse2";
    case BlurPath::Avx2:
      return "avx2";
    case BlurPath::Avx512:
      return "avx512";
  }
  return "?";
}

std::vector<BlurPath> available_paths() {
  std::vector<BlurPath> paths;
  for (BlurPath p : {BlurPath::Columns, BlurPath::Sse2, BlurPath::Avx2, BlurPath::Avx512})
    if (blur_path_available(p)) paths.push_back(p);
  return paths;
}

// Canvases that stress different parts of the pass: the rounding (small
// values whose sums hit halves of 4.0, all 255 for the cap), the ends of
// the anti-diagonals (a bright border), long carries (sparse dots).
enum class Pattern { Random, AllZero, All255, Checkerboard, Blocks, SparseDots, Stripes, NearHalves, BrightBorder };
constexpr Pattern kPatterns[] = {Pattern::Random,     Pattern::AllZero, Pattern::All255,
                                 Pattern::Checkerboard, Pattern::Blocks,  Pattern::SparseDots,
                                 Pattern::Stripes,    Pattern::NearHalves, Pattern::BrightBorder};

const char* pattern_name(Pattern p) {
  static const char* names[] = {"random", "all 0",       "all 255",     "checkerboard", "blocks",
                                "sparse dots", "stripes", "near halves", "bright border"};
  return names[static_cast<int>(p)];
}

Canvas make_canvas(Pattern pattern, unsigned seed) {
  std::mt19937 rng(seed);
  Canvas c;
  c.create();
  for (int i = 0; i < kScreenBytes; ++i) {
    const int x = i % 320, y = i / 320;
    const bool border = x == 0 || x == 319 || y == 0 || y == 199;
    std::uint8_t v = 0;
    switch (pattern) {
      case Pattern::Random: v = static_cast<std::uint8_t>(rng()); break;
      case Pattern::AllZero: v = 0; break;
      case Pattern::All255: v = 255; break;
      case Pattern::Checkerboard: v = ((x + y) & 1) ? 255 : 0; break;
      case Pattern::Blocks: v = (((x / 7) + (y / 5)) & 1) ? 250 : 3; break;
      case Pattern::SparseDots: v = rng() % 97 == 0 ? 255 : 0; break;
      case Pattern::Stripes: v = static_cast<std::uint8_t>((x % 3) * 120 + (y % 2) * 15); break;
      case Pattern::NearHalves: v = static_cast<std::uint8_t>(rng() % 4); break;
      case Pattern::BrightBorder: v = border ? 255 : static_cast<std::uint8_t>(rng() % 8); break;
    }
    c.pixels()[i] = v;
  }
  return c;
}

bool same_array(const Canvas& a, const Canvas& b) {
  return std::equal(a.array().bytes().begin(), a.array().bytes().end(), b.array().bytes().begin(),
                    b.array().bytes().end());
}

}  // namespace

// The fast pass must equal the formula on any canvas, pass after pass.
TEST(BlurFastForm, EqualsThePlainPassOnManyCanvases) {
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
    for (Pattern pattern : {Pattern::Random, Pattern::All255, Pattern::Checkerboard, Pattern::SparseDots}) {
      Canvas fast = make_canvas(pattern, 2024), plain = fast;
      Int rf = -1, rp = -2;
      for (int pass = 0; pass < 12; ++pass) {
        blur_pass(fast, d, rf, null_meter());
        blur_pass_plain(plain, d, rp);
        ASSERT_TRUE(std::equal(fast.pixels().begin(), fast.pixels().end(), plain.pixels().begin()))
            << "divisor " << d << " " << pattern_name(pattern) << " pass " << pass;
        ASSERT_EQ(rf, rp);
      }
    }
  }
}

// The closed forms of the vector paths are checked against the plain
// long double rounding for every sum that can occur: nothing else about
// them needs to be trusted.
TEST(BlurClosedForms, MatchThePlainRoundingForEverySum) {
  std::vector<std::uint16_t> sums(1021);
  std::iota(sums.begin(), sums.end(), std::uint16_t{0});
  for (BlurPath path : available_paths()) {
    for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
      std::vector<std::uint8_t> out(sums.size(), 0xAA);
      ASSERT_TRUE(blur_round_sums(path, d, sums, out)) << path_name(path) << " " << d;
      for (int s = 0; s <= 1020; ++s)
        ASSERT_EQ(out[s], blur_value(static_cast<Int>(s), d)) << path_name(path) << " divisor " << d << " sum " << s;
    }
  }
}

// A form that rounds from the neighbours themselves sees them as two pairs,
// up with left and right with down, and depends on each pair through its
// sum only (the byte average and the parity): every pair of pair sums
// 0..510, each pair split unevenly, covers every input. Random neighbours
// on top catch a form that looks at more than that.
TEST(BlurClosedForms, MatchThePlainRoundingForEveryPairOfPairSums) {
  std::vector<std::uint8_t> up, left, right, down;
  for (int p = 0; p <= 510; ++p)
    for (int q = 0; q <= 510; ++q) {
      const int a = p / 3 + (p > 255 + p / 3 ? p - 255 - p / 3 : 0), c = q - std::min(q, 255);
      up.push_back(static_cast<std::uint8_t>(a));
      left.push_back(static_cast<std::uint8_t>(p - a));
      right.push_back(static_cast<std::uint8_t>(c));
      down.push_back(static_cast<std::uint8_t>(q - c));
    }
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    up.push_back(static_cast<std::uint8_t>(rng()));
    left.push_back(static_cast<std::uint8_t>(rng()));
    right.push_back(static_cast<std::uint8_t>(rng()));
    down.push_back(static_cast<std::uint8_t>(rng()));
  }
  for (BlurPath path : available_paths()) {
    for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
      std::vector<std::uint8_t> out(up.size(), 0xAA);
      ASSERT_TRUE(blur_round_neighbours(path, d, up, left, right, down, out)) << path_name(path) << " " << d;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const int s = up[i] + left[i] + right[i] + down[i];
        ASSERT_EQ(out[i], blur_value(static_cast<Int>(s), d))
            << path_name(path) << " divisor " << d << " neighbours " << int{up[i]} << " " << int{left[i]} << " "
            << int{right[i]} << " " << int{down[i]};
      }
    }
  }
}

TEST(BlurClosedForms, OnlyTheShowsThreeDivisorsHaveThem) {
  if (!blur_path_available(BlurPath::Sse2)) GTEST_SKIP() << "no vector paths on this processor";
  std::vector<std::uint16_t> sums = {0, 2, 400, 1020};
  std::vector<std::uint8_t> out(sums.size(), 0xAA);
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
    EXPECT_TRUE(blur_round_sums(BlurPath::Sse2, d, sums, out)) << d;
    EXPECT_NE(blur_path_for(d), BlurPath::Columns) << d;
  }
  // Neighbours of the three in single precision get the table, as does
  // anything else.
  for (Real d : {std::nextafter(4.0f, 5.0f), std::nextafter(3.5f, 0.0f), std::nextafter(3.9f, 4.0f),
                 std::nextafter(3.9f, 0.0f), 3.0f, 2.0f, 4.5f, 1.0f}) {
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_FALSE(blur_round_sums(BlurPath::Sse2, d, sums, out)) << d;
    EXPECT_FALSE(blur_round_sums(BlurPath::Avx2, d, sums, out)) << d;
    EXPECT_FALSE(blur_round_sums(BlurPath::Avx512, d, sums, out)) << d;
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(blur_path_for(d), BlurPath::Columns) << d;
  }
}

// Every path, on every pattern and divisor (including ones that fall back
// to the table), gives the plain pass's canvas and blur result after each
// pass; the array's header is left alone.
TEST(BlurFastForm, EveryPathEqualsThePlainPass) {
  const std::vector<BlurPath> paths = available_paths();
  unsigned seed = 1;
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal, 3.0f, 4.5f}) {
    for (Pattern pattern : kPatterns) {
      Canvas plain = make_canvas(pattern, seed++);
      std::vector<Canvas> fast(paths.size(), plain);
      Int rp = -2;
      std::vector<Int> rf(paths.size(), -1);
      for (int pass = 0; pass < 16; ++pass) {
        blur_pass_plain(plain, d, rp);
        for (std::size_t i = 0; i < paths.size(); ++i) {
          blur_pass_on(paths[i], fast[i], d, rf[i]);
          ASSERT_TRUE(same_array(fast[i], plain))
              << path_name(paths[i]) << " divisor " << d << " " << pattern_name(pattern) << " pass " << pass;
          ASSERT_EQ(rf[i], rp) << path_name(paths[i]) << " divisor " << d << " " << pattern_name(pattern);
        }
      }
    }
  }
}

// Long runs, where the pictures melt down or grow to the cap: the vector
// paths against the table walk (which the test above ties to the formula).
TEST(BlurFastForm, VectorPathsStayEqualOverManyPasses) {
  const std::vector<BlurPath> paths = available_paths();
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal}) {
    for (Pattern pattern :
         {Pattern::Random, Pattern::All255, Pattern::Checkerboard, Pattern::SparseDots, Pattern::NearHalves}) {
      Canvas table = make_canvas(pattern, 99);
      std::vector<Canvas> fast(paths.size(), table);
      Int rt = -2;
      std::vector<Int> rf(paths.size(), -1);
      for (int pass = 0; pass < 400; ++pass) {
        blur_pass_on(BlurPath::Columns, table, d, rt);
        for (std::size_t i = 0; i < paths.size(); ++i) {
          blur_pass_on(paths[i], fast[i], d, rf[i]);
          ASSERT_TRUE(same_array(fast[i], table))
              << path_name(paths[i]) << " divisor " << d << " " << pattern_name(pattern) << " pass " << pass;
          ASSERT_EQ(rf[i], rt) << path_name(paths[i]) << " pass " << pass;
        }
      }
    }
  }
}

// The result is the last pixel written, (318, 198), reached through the
// pass's own values on its left and above and the border on its right and
// below.
TEST_F(BlurFixture, ResultIsTheLastPixelOnEveryPath) {
  for (BlurPath path : available_paths()) {
    fill(0);
    c.write(317, 198, 200);
    c.write(319, 198, 40);   // right of (318, 198), border
    c.write(318, 199, 100);  // below it, border
    Int r = -1;
    blur_pass_on(path, c, kDivisorPictures, r);
    EXPECT_EQ(px(316, 198), 50) << path_name(path);   // 200 / 4
    EXPECT_EQ(px(317, 197), 50) << path_name(path);   // 200 / 4
    EXPECT_EQ(px(317, 198), 25) << path_name(path);   // (50 + 50) / 4
    EXPECT_EQ(px(318, 197), 12) << path_name(path);   // 50 / 4 = 12.5, to even
    EXPECT_EQ(px(318, 198), 44) << path_name(path);   // (25 + 40 + 12 + 100) / 4 = 44.25
    EXPECT_EQ(r, 44) << path_name(path);
  }
}

// Frames as the show runs them, where the canvas stays in the blur's layout
// from pass to pass and only the present, the particle plots and the pixel
// reads touch it in between: each frame's screen equals that of the formula
// on a canvas that never leaves the image block.
TEST(BlurFastForm, FramesOfTheShowEqualThePlainForm) {
  struct Phase {
    const char* name;
    Real divisor;
    bool particles, present_first;
  };
  for (Phase ph : {Phase{"picture", kDivisorPictures, false, true}, Phase{"swarm", kDivisorSwarm, true, false},
                   Phase{"final", kDivisorFinal, false, false}}) {
    Canvas fast = make_canvas(Pattern::Random, 5), plain = make_canvas(Pattern::Random, 5);
    Adapter fa, pa;
    Screen fs(fa, null_meter()), ps(pa, null_meter());
    Random fr, pr;
    Particles fp{}, pp{};
    fill_particles(fp, fr, null_meter());
    fill_particles(pp, pr, null_meter());
    Int rf = -1, rp = -2;
    for (int frame = 0; frame < 60; ++frame) {
      if (ph.present_first) {
        present(fs, fast);
        present(ps, plain);
      }
      if (ph.particles) {
        particle_step(fp, fast, fr, null_meter());
        particle_step_plain(pp, plain, pr);
      }
      blur_pass(fast, ph.divisor, rf, null_meter());
      blur_pass_plain(plain, ph.divisor, rp);
      if (!ph.present_first) {
        present(fs, fast);
        present(ps, plain);
      }
      ASSERT_TRUE(std::equal(fa.vram().begin(), fa.vram().end(), pa.vram().begin()))
          << ph.name << " frame " << frame;
      ASSERT_EQ(rf, rp) << ph.name << " frame " << frame;
      const auto x = static_cast<Int>(frame), y = static_cast<Int>(2 * frame);
      ASSERT_EQ(fast.read(x, y), plain.read(x, y)) << ph.name;
    }
  }
}

namespace {

// What a meter is told, in order.
struct LoggingMeter final : Meter {
  std::vector<std::pair<Work, std::uint32_t>> log;
  void charge(Work w, std::uint32_t n) override { log.emplace_back(w, n); }
};

}  // namespace

// The frame that makes its present inside the pass leaves screen memory,
// the canvas, the result and the meter's account as present-then-pass
// does, frame after frame, whichever layout the canvas starts in.
TEST(BlurPresentAndPass, EqualsThePresentThenThePass) {
  unsigned seed = 40;
  for (Real d : {kDivisorPictures, kDivisorSwarm, kDivisorFinal, 3.0f}) {
    for (Pattern pattern : {Pattern::Random, Pattern::BrightBorder, Pattern::SparseDots, Pattern::NearHalves}) {
      Canvas fused = make_canvas(pattern, seed++), apart = fused;
      LoggingMeter fused_log, apart_log;
      Adapter fa, aa;
      Screen fs(fa, fused_log), as(aa, apart_log);
      fs.set_mode();
      as.set_mode();
      fused_log.log.clear();
      apart_log.log.clear();
      Int rf = -1, ra = -2;
      for (int frame = 0; frame < 6; ++frame) {
        // Something else reads the pixels between frames now and then, as
        // a dump does, which brings the canvas back to lines.
        if (frame == 3) (void)fused.pixels(), (void)apart.pixels();
        present_and_blur_pass(fs, fused, d, rf, fused_log);
        present(as, apart);
        blur_pass(apart, d, ra, apart_log);
        ASSERT_TRUE(std::ranges::equal(fa.vram(), aa.vram())) << d << " " << pattern_name(pattern) << " frame " << frame;
        ASSERT_TRUE(same_array(fused, apart)) << d << " " << pattern_name(pattern) << " frame " << frame;
        ASSERT_EQ(rf, ra);
      }
      EXPECT_EQ(fused_log.log, apart_log.log) << d << " " << pattern_name(pattern);
    }
  }
}
