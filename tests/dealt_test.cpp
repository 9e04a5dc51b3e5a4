#include "display/dealt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace talvemor;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr std::size_t kLineBytes = std::size_t{kWidth} * kHeight;
constexpr std::uint8_t kGuard = 0xFF;

struct NamedForm {
  dealt::Form form;
  const char* name;
};
constexpr NamedForm kForms[] = {{dealt::Form::Plain, "plain"}, {dealt::Form::Avx512, "avx512"}};

// The rows as the conversions want them: 64-byte aligned.
struct Rows {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> mem{
      static_cast<std::uint8_t*>(std::aligned_alloc(64, dealt::kBytes)), &std::free};
  explicit Rows(std::uint8_t fill) { std::fill_n(data(), dealt::kBytes, fill); }
  std::uint8_t* data() const { return mem.get(); }
  std::uint8_t& at(int r, int quarter, int lane) const {
    return data()[dealt::kStride * r + dealt::kQuarter * quarter + lane];
  }
};

// Random pixels, none of them kGuard, so that a stray write shows.
std::vector<std::uint8_t> random_lines(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> lines(kLineBytes);
  for (auto& p : lines) p = static_cast<std::uint8_t>(rng() % 255);
  return lines;
}

// A destination at some misalignment inside guard bytes on both sides.
struct Guarded {
  std::vector<std::uint8_t> buf;
  std::size_t offset;
  explicit Guarded(std::size_t misalign) : buf(kLineBytes + 256, kGuard), offset(64 + misalign) {}
  std::uint8_t* lines() { return buf.data() + offset; }
  std::vector<std::uint8_t> inside() const {
    return {buf.begin() + static_cast<std::ptrdiff_t>(offset),
            buf.begin() + static_cast<std::ptrdiff_t>(offset + kLineBytes)};
  }
  // The index of the first guard byte written, or -1.
  long first_stray() const {
    for (std::size_t i = 0; i < buf.size(); ++i)
      if ((i < offset || i >= offset + kLineBytes) && buf[i] != kGuard) return static_cast<long>(i);
    return -1;
  }
};

constexpr std::size_t kMisalignments[] = {0, 1, 17, 32, 63};

}  // namespace

TEST(DealtTest, IndexPlacesCornersAndWrappingDiagonals) {
  struct Case {
    int x, y;
    std::size_t at;
  };
  const Case cases[] = {
      {0, 0, 0},              // first row, first quarter, first lane
      {319, 0, 256 * 319},    // last row
      {0, 1, 256 + 64},       // line 1: quarter 1, lane 0
      {5, 4, 256 * 9 + 1},    // line 4: back to quarter 0, lane 1
      {0, 199, 256 * 199 + 64 * 3 + 49},
      {1, 198, 256 * 199 + 64 * 2 + 49},
      {120, 199, 256 * 319 + 64 * 3 + 49},  // x + y = 319, the last row
      {121, 199, 64 * 3 + 49},              // x + y = 320 wraps to row 0
      {319, 199, 256 * 198 + 64 * 3 + 49},  // x + y = 518
      {318, 3, 256 * 1 + 64 * 3},           // x + y = 321
  };
  for (const Case& c : cases) EXPECT_EQ(dealt::index(c.x, c.y), c.at) << c.x << "," << c.y;
  static_assert(dealt::index(319, 199) + 1 <= dealt::kBytes);
}

// Every form deals the pixels out as the plain one does and gathers them
// back into the lines exactly, at any alignment of the lines, writing no
// byte outside them; the padding lanes come out zero.
TEST(DealtTest, EveryFormRoundTripsAndMatchesThePlainRows) {
  ASSERT_TRUE(dealt::form_available(dealt::Form::Plain));
  const std::vector<std::uint8_t> lines = random_lines(1);
  Rows plain(0xEE);
  dealt::from_lines_on(dealt::Form::Plain, lines.data(), plain.data());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(plain.data()[dealt::index(x, y)], lines[kWidth * y + x]) << x << "," << y;
  for (const NamedForm& f : kForms) {
    if (!dealt::form_available(f.form)) continue;
    Rows rows(0xEE);
    dealt::from_lines_on(f.form, lines.data(), rows.data());
    for (int r = 0; r < dealt::kRows; ++r)
      for (int q = 0; q < 4; ++q)
        for (int k = 0; k < dealt::kQuarter; ++k)
          ASSERT_EQ(rows.at(r, q, k), k < dealt::kLanes ? plain.at(r, q, k) : 0)
              << f.name << " row " << r << " quarter " << q << " lane " << k;
    for (std::size_t i = dealt::kBytes - 64; i < dealt::kBytes; ++i) ASSERT_EQ(rows.data()[i], 0xEE) << f.name;
    for (std::size_t misalign : kMisalignments) {
      Guarded out(misalign);
      dealt::to_lines_on(f.form, rows.data(), out.lines());
      EXPECT_TRUE(out.inside() == lines) << f.name << " misaligned by " << misalign;
      EXPECT_EQ(out.first_stray(), -1) << f.name << " misaligned by " << misalign;
    }
  }
}

// Each band puts exactly the pixels of its rows in place, and the bands in
// any order make up the whole.
TEST(DealtTest, BandsInAnyOrderMakeUpTheLines) {
  const std::vector<std::uint8_t> lines = random_lines(2);
  Rows rows(0);
  dealt::from_lines_on(dealt::Form::Plain, lines.data(), rows.data());
  std::vector<int> order(dealt::kBands);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (const NamedForm& f : kForms) {
    if (!dealt::form_available(f.form)) continue;
    for (int band = 0; band < dealt::kBands; ++band) {
      Guarded out(7);
      dealt::to_lines_band_on(f.form, rows.data(), out.lines(), band);
      const std::vector<std::uint8_t> got = out.inside();
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const bool mine = (x + y) % dealt::kRows / dealt::kBandRows == band;
          ASSERT_EQ(got[kWidth * y + x], mine ? lines[kWidth * y + x] : kGuard)
              << f.name << " band " << band << " pixel " << x << "," << y;
        }
      ASSERT_EQ(out.first_stray(), -1) << f.name << " band " << band;
    }
    for (std::size_t misalign : kMisalignments) {
      Guarded out(misalign);
      for (int band : order) dealt::to_lines_band_on(f.form, rows.data(), out.lines(), band);
      EXPECT_TRUE(out.inside() == lines) << f.name << " misaligned by " << misalign;
      EXPECT_EQ(out.first_stray(), -1) << f.name << " misaligned by " << misalign;
    }
  }
}

// Whatever a pass leaves in the padding lanes never reaches the lines.
TEST(DealtTest, PaddingNeverReachesTheLines) {
  const std::vector<std::uint8_t> lines = random_lines(3);
  Rows rows(0);
  dealt::from_lines_on(dealt::Form::Plain, lines.data(), rows.data());
  std::mt19937 rng(4);
  for (int r = 0; r < dealt::kRows; ++r)
    for (int q = 0; q < 4; ++q)
      for (int k = dealt::kLanes; k < dealt::kQuarter; ++k) rows.at(r, q, k) = static_cast<std::uint8_t>(rng());
  for (std::size_t i = dealt::kBytes - 64; i < dealt::kBytes; ++i) rows.data()[i] = static_cast<std::uint8_t>(rng());
  for (const NamedForm& f : kForms) {
    if (!dealt::form_available(f.form)) continue;
    std::vector<std::uint8_t> whole(kLineBytes), banded(kLineBytes);
    dealt::to_lines_on(f.form, rows.data(), whole.data());
    EXPECT_TRUE(whole == lines) << f.name;
    for (int band = 0; band < dealt::kBands; ++band) dealt::to_lines_band_on(f.form, rows.data(), banded.data(), band);
    EXPECT_TRUE(banded == lines) << f.name << " in bands";
  }
}

// The entry points without a form take one that gives the same bytes.
TEST(DealtTest, TheChosenFormGivesTheSameBytes) {
  const std::vector<std::uint8_t> lines = random_lines(6);
  Rows plain(0), chosen(0);
  dealt::from_lines_on(dealt::Form::Plain, lines.data(), plain.data());
  dealt::from_lines(lines.data(), chosen.data());
  EXPECT_TRUE(std::equal(plain.data(), plain.data() + dealt::kBytes, chosen.data()));
  std::vector<std::uint8_t> whole(kLineBytes), banded(kLineBytes);
  dealt::to_lines(chosen.data(), whole.data());
  for (int band = dealt::kBands - 1; band >= 0; --band) dealt::to_lines_band(chosen.data(), banded.data(), band);
  EXPECT_TRUE(whole == lines);
  EXPECT_TRUE(banded == lines);
}
