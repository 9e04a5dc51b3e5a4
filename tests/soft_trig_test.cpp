// Sine and cosine of the software extended format against the x87's at the
// arguments the show uses. The software form is correctly rounded; the x87
// is not always, so a last bit may differ. Then every value the show stores
// from the result must still be the x87 build's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/soft_extended.hpp"
#include "soft_extended_support.hpp"

using talvemor::SoftExt;
using namespace talvemor::testing;

// The reference is the C library's long double sine and cosine, which is
// the program's on Linux. MinGW's use the x87's own fsin and fcos, whose
// reduction is off by up to 10^8 ulp: no reference (the Windows build
// never calls them).
#if TALVEMOR_HAVE_X87 && !defined(_WIN32)

namespace {

bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The swarm's angles: k / 100 stored as a real, k in 0..9999.
float swarm_angle(int k) { return (SoftExt(k) / SoftExt(100.0)).to_float(); }

// The stored results of one particle coordinate p moving by d (the sine or
// cosine of its angle): the candidate column or row, to_int(p + d), and the
// move, p + d / 2 stored as a real.
struct Stored {
  std::int64_t candidate;
  bool fits;
  float moved;
};

Stored stored_soft(float p, SoftExt d, SoftExt half_d) {
  Stored s{};
  s.fits = (SoftExt(p) + d).to_int64(s.candidate);
  s.moved = (SoftExt(p) + half_d).to_float();
  return s;
}

Stored stored_x87(float p, long double d, long double half_d) {
  const long double c = __builtin_rintl(static_cast<long double>(p) + d);
  return {static_cast<std::int64_t>(c), true, static_cast<float>(static_cast<long double>(p) + half_d)};
}

struct Differing {
  float angle;
  bool cosine;
  SoftExt soft;
  long double x87;
};

// Positions a particle coordinate can hold (-0.5 up to 320) where the two
// results could part: the floats next to every half-integer minus d, where
// the candidate flips, and samples of every binade, where the move's
// rounding of d / 2 is decided; then random floats to fill up the count.
std::uint64_t sweep(const Differing& d, std::uint64_t samples, Operands& gen, std::uint64_t& wrong) {
  const SoftExt half_soft = d.soft / SoftExt(2.0);
  const long double half_x87 = d.x87 / 2.0L;
  std::uint64_t n = 0;
  auto check = [&](float p) {
    ++n;
    const Stored a = stored_soft(p, d.soft, half_soft);
    const Stored b = stored_x87(p, d.x87, half_x87);
    if ((a.candidate != b.candidate || !a.fits || !same_float(a.moved, b.moved)) && ++wrong <= 10)
      ADD_FAILURE() << (d.cosine ? "cos " : "sin ") << d.angle << " at " << p << ": " << a.candidate << ' '
                    << a.moved << ", x87 " << b.candidate << ' ' << b.moved;
  };
  for (int h = -1; h <= 320; ++h) {
    const float near = static_cast<float>(h + 0.5L - d.x87);
    float lo = near, hi = near;
    for (int i = 0; i < 8; ++i) {
      lo = std::nextafter(lo, -1e9f);
      hi = std::nextafter(hi, 1e9f);
    }
    for (float p = lo; p <= hi; p = std::nextafter(p, 1e9f)) check(p);
    check(static_cast<float>(h));
  }
  for (int e = -149; e <= 8; ++e)
    for (int i = 0; i < 64; ++i) {
      const float p = std::ldexp(1.0f + static_cast<float>(gen.next() >> 41) * 0x1p-23f, e);
      if (p < 320.0f) check(p);
      check(-std::ldexp(1.0f + static_cast<float>(gen.next() >> 41) * 0x1p-23f, std::min(e, -2)));
    }
  while (n < samples) check(static_cast<float>(gen.next() >> 40) * 0x1p-24f * 320.5f - 0.5f);
  return n;
}

TEST(SoftTrig, SwarmAnglesStoreTheSameParticles) {
  std::vector<Differing> differing;
  int sines = 0, cosines = 0;
  for (int k = 0; k < 10000; ++k) {
    const float a = swarm_angle(k);
    const SoftExt x(a);
    const long double s = std::sin(static_cast<long double>(a)), c = std::cos(static_cast<long double>(a));
    if (!same(x.sin(), s)) {
      ++sines;
      differing.push_back({a, false, x.sin(), s});
    }
    if (!same(x.cos(), c)) {
      ++cosines;
      differing.push_back({a, true, x.cos(), c});
    }
  }
  // Only ever the last bit.
  for (const auto& d : differing) {
    const long double gap = std::fabs(to_native(d.soft) - d.x87);
    EXPECT_LE(gap, std::fabs(std::nextafter(d.x87, 2.0L) - d.x87) * 1.01L) << d.angle;
  }
  // 10^8 in the release build, 10^9 with TALVEMOR_LONG=1.
  const std::uint64_t total = std::min<std::uint64_t>(random_count() * 5, 1'000'000'000);
  const std::uint64_t each = differing.empty() ? 0 : total / differing.size() + 1;
  Operands gen(17);
  std::uint64_t samples = 0, wrong = 0;
  for (const auto& d : differing) samples += sweep(d, each, gen, wrong);
  std::printf("swarm angles: %d of 10000 sines and %d of 10000 cosines differ from the x87 in the last bit; "
              "%llu particle positions stored alike\n",
              sines, cosines, static_cast<unsigned long long>(samples - wrong));
  EXPECT_EQ(wrong, 0u) << "of " << samples;
}

TEST(SoftTrig, WobbleArgumentsStoreTheSameColumns) {
  float phase = 0;
  int args = 0, differ = 0;
  long double phase_x87 = 0;
  for (int pass = 0; pass < 65; ++pass) {
    phase = (SoftExt(phase) + SoftExt(0.1f)).to_float();
    phase_x87 = static_cast<float>(phase_x87 + static_cast<long double>(0.1f));
    ASSERT_TRUE(same_float(phase, static_cast<float>(phase_x87)));
    for (int row = 49; row <= 149; row += 2) {
      ++args;
      const SoftExt x = SoftExt(row) / SoftExt(8.0) + SoftExt(phase) * SoftExt(320.0);
      const long double y = static_cast<long double>(row) / 8.0L + static_cast<long double>(phase) * 320.0L;
      ASSERT_TRUE(same(x, y));
      const SoftExt s = x.sin();
      const long double t = std::sin(y);
      if (!same(s, t)) ++differ;
      // The stored wobble position and the column it is placed at.
      const float soft_position = (s + SoftExt(1.0)).to_float();
      const float x87_position = static_cast<float>(t + 1.0L);
      EXPECT_TRUE(same_float(soft_position, x87_position)) << "pass " << pass << " row " << row;
      std::int64_t column = -1;
      ASSERT_TRUE(SoftExt(soft_position).to_int64(column));
      EXPECT_EQ(column, static_cast<std::int64_t>(__builtin_rintl(x87_position)));
    }
  }
  std::printf("wobble: %d of %d sines differ from the x87 in the last bit, every stored position alike\n", differ,
              args);
}

// Away from the show's arguments: the identities the reduction must keep,
// over the whole range the show allows.
TEST(SoftTrig, ReductionOverTheRange) {
  Operands gen(19);
  for (int i = 0; i < 20000; ++i) {
    const int e = gen.below(64) - 32;  // |x| from 2^-32 up to 2^31
    const SoftExt x = SoftExt::from_bits(static_cast<std::uint16_t>(16383 + e), gen.next() | SoftExt::kIntegerBit);
    const long double s = std::sin(to_native(x)), c = std::cos(to_native(x));
    // Within a few ulps of the x87 except near its own reduction's limits.
    if (e < 20) {
      EXPECT_NEAR(static_cast<double>(to_native(x.sin())), static_cast<double>(s), 1e-15) << show(x);
      EXPECT_NEAR(static_cast<double>(to_native(x.cos())), static_cast<double>(c), 1e-15) << show(x);
    }
    const long double ss = to_native(x.sin()), cc = to_native(x.cos());
    EXPECT_NEAR(static_cast<double>(ss * ss + cc * cc), 1.0, 1e-17) << show(x);
    EXPECT_TRUE(same((-x).sin(), -ss)) << show(x);
    EXPECT_TRUE(same((-x).cos(), cc)) << show(x);
  }
  EXPECT_TRUE(SoftExt(0.0).sin().is_zero());
  EXPECT_TRUE(same(SoftExt(0.0).cos(), 1.0L));
  EXPECT_TRUE(same(SoftExt(0x1p-40).sin(), 0x1p-40L));
  EXPECT_TRUE(SoftExt::infinity().sin().is_nan());
}

}  // namespace

#else

TEST(SoftTrig, NeedsTheX87ToCompareWith) {
  GTEST_SKIP() << "no x87 sine of the C library to compare the software form with here";
}

#endif
