#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/tv_screen.hpp"
#include "show/layout.hpp"

using namespace talvemor;

namespace {

struct TvFixture : ::testing::Test {
  Adapter a;
  Screen s{a, null_meter()};
  Array16 line;
  Real wobble = 0;
  void SetUp() override {
    s.set_mode();
    line.create(layout::kTvLineBufferElements);
  }
  void pass(Int left, Int top, Int right, Int bottom) { tv_pass(s, line, wobble, left, top, right, bottom); }
  // Counts over all of video memory, so a test that lists its expected pixels also notices a
  // nonzero one anywhere else.
  int nonzero() const {
    int n = 0;
    for (auto b : a.vram()) n += b != 0;
    return n;
  }
};

}  // namespace

TEST_F(TvFixture, UniformScreenStaysUniform) {
  for (int v : {0, 1, 9, 200, 255}) {
    a.vram().fill(static_cast<std::uint8_t>(v));
    pass(1, 49, 318, 150);
    for (auto b : a.vram()) ASSERT_EQ(b, v);
  }
}

TEST_F(TvFixture, SmoothingSpreadsOnePixelDownAndRight) {
  s.px(100, 100) = 255;
  pass(1, 49, 318, 150);
  struct Case {
    int x, y, v;
  };
  const Case cases[] = {{100, 99, 25}, {101, 99, 2}, {99, 100, 25},  {100, 100, 158}, {101, 100, 16},
                        {102, 100, 1}, {99, 101, 2}, {100, 101, 16}, {101, 101, 3},   {100, 102, 1}};
  for (Case c : cases) EXPECT_EQ(s.px(c.x, c.y), c.v) << c.x << "," << c.y;
  EXPECT_EQ(nonzero(), 10);

  a.vram().fill(0);
  s.px(100, 100) = 1;
  pass(1, 49, 318, 150);
  EXPECT_EQ(nonzero(), 0);
}

TEST_F(TvFixture, RightOfTheLastColumnIsTheNextRow) {
  s.px(0, 100) = 200;
  pass(1, 49, 319, 150);
  struct Case {
    int x, y, v;
  };
  // The right neighbour of (319, 99) is the next byte, (0, 100), which gives 200 / 10 = 20. Column
  // 0 is left of the pass and keeps its 200.
  for (Case c : {Case{319, 99, 20}, {0, 100, 200}, {1, 100, 20}, {2, 100, 2}, {319, 100, 2}, {1, 101, 2}})
    EXPECT_EQ(s.px(c.x, c.y), c.v) << c.x << "," << c.y;
  EXPECT_EQ(nonzero(), 6);
}

TEST_F(TvFixture, LeftOfColumnZeroIsTheLastPixelOfTheRowAbove) {
  // Only the smoothing: pixel (319, 59) is what column 0 of row 60 sees on
  // its left, after row 59 has been smoothed.
  s.px(319, 59) = 250;
  tv_smooth(a.vram().data(), 0, 60, 319, 60);
  EXPECT_EQ(s.px(0, 60), 25);
  EXPECT_EQ(s.px(319, 59), 250);  // row 59 outside this band
}

TEST_F(TvFixture, WobbleShiftsRowsByTheirColumn) {
  std::array<std::uint8_t, 320> row{};
  for (int x = 0; x < 320; ++x) row[x] = static_cast<std::uint8_t>(x % 251 + 1);
  auto expect_shift = [&](int col, int x) -> std::uint8_t {
    // The captured piece is columns 1 to 318. Placed at column 0 it covers 0 to 317 and leaves the
    // last two pixels alone; placed at column 2 it covers 2 to 319 and leaves the first two.
    if (col == 0) return x <= 317 ? row[x + 1] : row[x == 318 ? 318 : 319];
    if (col == 2) return x <= 1 ? row[x] : row[x - 1];
    return row[x];
  };
  for (int col : {0, 1, 2}) {
    for (int x = 0; x < 320; ++x) s.px(x, 10) = row[x];
    s.capture(1, 10, 318, 10, line);
    s.place_at(static_cast<Real>(col), 10.0f, line);
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.px(x, 10), expect_shift(col, x)) << "col " << col << " x " << x;
  }
}

TEST(WobbleColumns, FirstTwoPassesOfTheShow) {
  // Runs of rows sharing a wobble column: {first row, last row, column}.
  struct Run {
    int from, to, col;
  };
  const std::vector<Run> pass1 = {{49, 49, 1},   {51, 65, 2},   {67, 73, 1},   {75, 91, 0},  {93, 99, 1},
                                  {101, 115, 2}, {117, 125, 1}, {127, 141, 0}, {143, 149, 1}};
  const std::vector<Run> pass2 = {{49, 61, 2},   {63, 69, 1},   {71, 85, 0},   {87, 95, 1},  {97, 111, 2},
                                  {113, 119, 1}, {121, 137, 0}, {139, 145, 1}, {147, 149, 2}};
  Real wobble = 0;
  for (const auto* runs : {&pass1, &pass2}) {
    wobble = store_real(static_cast<Ext>(wobble) + static_cast<Ext>(0.1f));
    for (const Run& r : *runs)
      for (int i = r.from; i <= r.to; i += 2)
        EXPECT_EQ(wobble_column(static_cast<Int>(i), wobble), r.col) << "row " << i << " wobble " << wobble;
  }
}

namespace {

// A column, or the error the plain form stops with, as text to compare.
std::string column_or_error(Int (*form)(Int, Real), Int row, Real phase) {
  try {
    return std::to_string(form(row, phase));
  } catch (const RunError& e) {
    return e.what();
  }
}

}  // namespace

// The decision from the angle against the extended sine: at every argument
// of the show's 65 passes (all decided there), next to each of the four
// bounds of every turn the show reaches (down to angles a few 2^-25 apart,
// where the decision must give way), at random rows and phases of every
// size, and where the double angle is inexact, too large or not a number.
TEST(WobbleColumns, FastDecisionEqualsTheExtendedSine) {
  int decided = 0, undecided = 0;
  auto check = [&](Int row, Real phase) {
    const int fast = wobble_column_fast(row, phase);
    (fast < 0 ? undecided : decided) += 1;
    const std::string plain = column_or_error(wobble_column_plain, row, phase);
    ASSERT_EQ(column_or_error(wobble_column, row, phase), plain) << "row " << row << " phase " << phase;
    if (fast >= 0) {
      ASSERT_EQ(std::to_string(fast), plain) << "row " << row << " phase " << phase;
    }
  };
  Real phase = 0;
  for (int pass = 0; pass < layout::kTvPasses; ++pass) {
    phase = store_real(static_cast<Ext>(phase) + static_cast<Ext>(0.1f));
    for (int row = 49; row <= 149; row += 2) {
      check(static_cast<Int>(row), phase);
      EXPECT_GE(wobble_column_fast(static_cast<Int>(row), phase), 0) << "row " << row << " pass " << pass;
    }
  }

  const double turn = 2 * std::acos(-1.0);
  for (double bound : {turn / 12, 5 * turn / 12, -turn / 12, -5 * turn / 12})
    for (int k = 0; k <= 340; k += 17)
      for (int row : {-8000, 1, 49, 100, 149})
        for (double scale : {1.0, 1e-4, 1e-6}) {
          // Phases whose angle lands at the bound, scaled down so that one
          // step of the phase moves the angle by less than the margin.
          const double target = (bound + k * turn * scale - row / 8.0) / 320.0;
          Real p = static_cast<Real>(target);
          for (int i = 0; i < 40; ++i) p = std::nextafter(p, -INFINITY);
          for (int i = 0; i < 80; ++i, p = std::nextafter(p, INFINITY)) check(static_cast<Int>(row), p);
        }
  EXPECT_GT(undecided, 0) << "no argument came near enough to a bound";

  std::mt19937 rng(25);
  for (int i = 0; i < 200000; ++i) {
    const auto row = static_cast<Int>(static_cast<std::int16_t>(rng()));
    const int exponent = static_cast<int>(rng() % 60) - 40;
    const float mantissa = static_cast<float>(rng() % (1u << 24)) / 16777216.0f + 1.0f;
    check(row, std::ldexp(rng() % 2 ? mantissa : -mantissa, exponent));
  }

  // Inexact in double, beyond 2^24 radians, beyond 2^31, not a number: the
  // fast form gives way. A subnormal phase is exact and decided.
  struct Odd {
    Int row;
    Real phase;
    bool gives_way;
  };
  const Odd odd[] = {{32767, 0x1p-60f, true}, {-32768, 0x1.000002p-50f, true},
                     {3, 60000.0f, true},     {0, 1e7f, true},
                     {5, -2e7f, true},        {0, INFINITY, true},
                     {0, -INFINITY, true},    {7, NAN, true},
                     {0, 0x1p-149f, false}};
  for (const Odd& o : odd) {
    check(o.row, o.phase);
    EXPECT_EQ(wobble_column_fast(o.row, o.phase) < 0, o.gives_way) << "row " << o.row << " phase " << o.phase;
  }
  EXPECT_GT(decided, 200000);
}

TEST_F(TvFixture, SixtyFivePassesLeaveTheWobblePhase) {
  constexpr layout::Band b = layout::kTvBand;
  for (int i = 0; i < layout::kTvPasses; ++i) pass(b.left, b.top, b.right, b.bottom);
  // The comparison is exact: rounding at each stored step leaves the phase just short of 6.5.
  EXPECT_EQ(wobble, 6.4999962f);
}

TEST_F(TvFixture, FlickerTurnsAtTheEndsAndReversesOnHits) {
  SavedPalette saved{};
  for (auto& e : saved) e = {63, 63, 63};
  Random rng;
  Int level = 0, dir = 0;
  // Until the first hit the level stays 0.
  Random probe;
  // The probe starts in the same state as rng, so its draws before the first hit equal the
  // iterations rng needs. A hit is a draw from 0.01 up to, but not including, 0.02.
  int first_hit = 0;
  while (!(rfloor(static_cast<Ext>(probe.next()) * Ext{100.0}) == Ext{1.0})) ++first_hit;
  for (int i = 0; i < first_hit; ++i) {
    flicker_iteration(s, saved, rng, level, dir);
    ASSERT_EQ(level, 0);
  }
  flicker_iteration(s, saved, rng, level, dir);  // the hit: -1, turned at once to +1
  EXPECT_EQ(dir, 1);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(a.colours()[7], (Rgb6{1, 1, 1}));
  for (int i = 0; i < 20000; ++i) {
    flicker_iteration(s, saved, rng, level, dir);
    ASSERT_GE(level, 0);
    ASSERT_LE(level, 63);
  }
}

TEST(FlickerStep, HitAtTheTopTurnsLikeTheTurnItself) {
  Adapter a;
  Screen s(a, null_meter());
  SavedPalette saved{};
  // Find a generator state whose next value is a hit.
  Random rng;
  for (;;) {
    // Peeking on a copy leaves rng itself just before the hit.
    Random peek = rng;
    if (rfloor(static_cast<Ext>(peek.next()) * Ext{100.0}) == Ext{1.0}) break;
    rng.next();
  }
  // Two reversals here would cancel out and push the level past 63, so exactly one must take
  // effect.
  Int level = 63, dir = 1;
  flicker_iteration(s, saved, rng, level, dir);
  EXPECT_EQ(dir, -1);
  EXPECT_EQ(level, 62);
}

TEST(TvPalette, FirstFormAndBlueRamp) {
  Adapter a;
  Screen s(a, null_meter());
  set_tv_palette(s);
  EXPECT_EQ(a.colours()[255], (Rgb6{15, 31, 63}));
  // Entry i is (i / 16, i / 8, i / 4), rounded down.
  EXPECT_EQ(a.colours()[100], (Rgb6{6, 12, 25}));
  set_tv_blue_ramp(s);
  EXPECT_EQ(a.colours()[63], (Rgb6{31, 31, 63}));
  EXPECT_EQ(a.colours()[1], (Rgb6{0, 0, 1}));
  EXPECT_EQ(a.colours()[64], (Rgb6{4, 8, 16}));
}

namespace {

// Every charge in order, each with a digest of screen memory as it then is.
struct RecordingMeter final : Meter {
  const Adapter* adapter = nullptr;
  std::vector<std::string> charges;
  void charge(Work w, std::uint32_t n) override {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : adapter->vram()) h = (h ^ b) * 1099511628211ull;
    charges.push_back(std::to_string(static_cast<int>(w)) + "x" + std::to_string(n) + "@" + std::to_string(h));
  }
};

// The pass as it reads: every row through the line buffer, the extended
// sine's position, the walk.
void plain_pass(Screen& s, Array16& line, Real& wobble, Int left, Int top, Int right, Int bottom) {
  wobble = store_real(static_cast<Ext>(wobble) + static_cast<Ext>(0.1f));
  for (int i = top; i <= bottom; i += 2) {
    s.capture(1, static_cast<Int>(i), 318, static_cast<Int>(i), line);
    s.place(wobble_column_plain(static_cast<Int>(i), wobble), static_cast<Int>(i), line);
  }
  for (int i = top; i <= bottom; ++i) {
    tv_smooth_plain(s.mem().data(), left, static_cast<Int>(i), right, static_cast<Int>(i));
    s.charge(Work::TvSmoothPixel, static_cast<std::uint32_t>(right - left + 1));
  }
}

}  // namespace

// The pass against the plain one: the screen, the line buffer, the wobble
// phase and every charge with the screen at that moment, over the show's
// first passes and bands of both parities, one whose last row is the only
// one wobbled and one ending at the screen's last rows.
TEST(TvPassForms, EqualThePlainPass) {
  struct Band {
    Int left, top, right, bottom;
    int passes;
  };
  const Band bands[] = {{0, 49, 319, 150, 3}, {1, 50, 318, 151, 2}, {0, 10, 319, 10, 2}, {5, 190, 300, 198, 2}};
  for (const Band& b : bands) {
    Adapter fa, pa;
    RecordingMeter fm, pm;
    fm.adapter = &fa, pm.adapter = &pa;
    Screen fs(fa, fm), ps(pa, pm);
    std::mt19937 rng(7);
    for (auto& v : fa.vram()) v = static_cast<std::uint8_t>(rng() % 3 ? rng() : 0);
    std::copy(fa.vram().begin(), fa.vram().end(), pa.vram().begin());
    Array16 fl, pl;
    fl.create(layout::kTvLineBufferElements);
    pl.create(layout::kTvLineBufferElements);
    Real fw = 0, pw = 0;
    for (int pass = 0; pass < b.passes; ++pass) {
      tv_pass(fs, fl, fw, b.left, b.top, b.right, b.bottom);
      plain_pass(ps, pl, pw, b.left, b.top, b.right, b.bottom);
      ASSERT_TRUE(std::equal(fa.vram().begin(), fa.vram().end(), pa.vram().begin())) << "top " << b.top;
      ASSERT_TRUE(std::equal(fl.bytes().begin(), fl.bytes().end(), pl.bytes().begin())) << "top " << b.top;
      ASSERT_EQ(fw, pw);
      ASSERT_EQ(fm.charges, pm.charges) << "top " << b.top << " pass " << pass;
    }
  }
}

// The rest of the show's 65 passes, the screen and line buffer only.
TEST_F(TvFixture, SixtyFivePassesEqualThePlainOnes) {
  Adapter pa;
  Screen ps{pa, null_meter()};
  std::mt19937 rng(11);
  for (auto& v : a.vram()) v = static_cast<std::uint8_t>(rng());
  std::copy(a.vram().begin(), a.vram().end(), pa.vram().begin());
  Array16 pl;
  pl.create(layout::kTvLineBufferElements);
  Real pw = 0;
  constexpr layout::Band b = layout::kTvBand;
  for (int i = 0; i < layout::kTvPasses; ++i) {
    pass(b.left, b.top, b.right, b.bottom);
    plain_pass(ps, pl, pw, b.left, b.top, b.right, b.bottom);
  }
  EXPECT_TRUE(std::equal(a.vram().begin(), a.vram().end(), pa.vram().begin()));
  EXPECT_TRUE(std::equal(line.bytes().begin(), line.bytes().end(), pl.bytes().begin()));
}

// Each form of the smoothing against the pixel-by-pixel walk: bands that
// wrap from row to row and bands that do not, the show's own, widths on
// and off the vectors' sixteen, the largest sums (all 255), values that sit
// on multiples of ten, and plateaus, where a carry runs the length of a
// row, pass after pass.
TEST(TvSmoothing, EveryFormEqualsThePlainWalk) {
  struct Band {
    Int left, top, right, bottom;
  };
  const Band bands[] = {{0, 49, 319, 150}, {0, 1, 319, 198}, {5, 10, 200, 20},  {1, 3, 7, 9},   {100, 50, 100, 60},
                        {3, 70, 318, 70},  {0, 120, 6, 121}, {0, 180, 15, 198}, {17, 2, 48, 5}, {0, 160, 318, 198}};
  enum class Fill { Random, All255, Tens, Sparse, Plateaus };
  for (TvSmoothPath path : {TvSmoothPath::Runs, TvSmoothPath::Sse2, TvSmoothPath::Avx2}) {
    if (!tv_smooth_path_available(path)) continue;
    for (Fill fill : {Fill::Random, Fill::All255, Fill::Tens, Fill::Sparse, Fill::Plateaus}) {
      std::mt19937 rng(static_cast<unsigned>(fill) + 1);
      std::vector<std::uint8_t> fast(kScreenBytes);
      std::uint8_t level = 0;
      for (auto& b : fast) {
        const auto r = static_cast<unsigned>(rng());
        if (r % 97 == 0) level = static_cast<std::uint8_t>(rng());
        b = fill == Fill::Random   ? static_cast<std::uint8_t>(r)
            : fill == Fill::All255 ? std::uint8_t{255}
            : fill == Fill::Tens   ? static_cast<std::uint8_t>(r % 26 * 10 % 256)
            : fill == Fill::Sparse ? static_cast<std::uint8_t>(r % 50 == 0 ? 255 : 0)
                                   : level;
      }
      std::vector<std::uint8_t> plain = fast;
      for (const Band& b : bands)
        for (int pass = 0; pass < 6; ++pass) {
          tv_smooth(fast.data(), b.left, b.top, b.right, b.bottom, path);
          tv_smooth_plain(plain.data(), b.left, b.top, b.right, b.bottom);
          ASSERT_EQ(fast, plain) << "path " << static_cast<int>(path) << " fill " << static_cast<int>(fill) << " band "
                                 << b.left << "," << b.top << "-" << b.right << "," << b.bottom << " pass " << pass;
        }
    }
  }
}
