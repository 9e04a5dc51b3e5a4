// The software double-extended format against the processor's x87 one, bit
// for bit: the edge cases of every operation, then millions of random
// operands shaped to hit ties, exact results, cancellation and the ends of
// the range. Where long double is not the x87 format there is nothing to
// compare with, and the tests say so.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/soft_extended.hpp"
#include "soft_extended_support.hpp"

using talvemor::SoftExt;
using namespace talvemor::testing;

#if TALVEMOR_HAVE_X87

namespace {

// The values every operation meets with every other.
std::vector<SoftExt> edge_values() {
  std::vector<SoftExt> v;
  // The x87 format stores the leading bit of the significand, so top alone is a significand of
  // exactly 1 and every normal value must have that bit set.
  const std::uint64_t top = SoftExt::kIntegerBit, all = ~std::uint64_t{0};
  // Adds the value and its negative. It sets the sign bit instead of flipping it, so f must come
  // in with that bit clear.
  auto both = [&](std::uint16_t f, std::uint64_t s) {
    v.push_back(SoftExt::from_bits(f, s));
    v.push_back(SoftExt::from_bits(static_cast<std::uint16_t>(f | 0x8000), s));
  };
  both(0, 0);                  // zero
  both(0, 1);                  // least subnormal
  both(0, 2);
  both(0, 3);
  both(0, top - 1);            // greatest subnormal
  both(0, top >> 1);
  both(1, top);                // least normal
  both(1, top + 1);
  both(2, top);
  both(0x7FFE, all);           // greatest finite
  both(0x7FFE, top);
  both(0x7FFD, all);
  both(0x7FFF, top);           // infinity
  both(0x7FFF, top | (std::uint64_t{1} << 62));  // the quiet NaN
  both(0x7FFF, top | (std::uint64_t{1} << 62) | 12345);
  // Exponents up to 140 apart exceed the 64 bits of a significand, so the pairs run from full
  // overlap to sums where the smaller operand can only tip the rounding.
  for (int e = -70; e <= 70; e += 5) {
    both(static_cast<std::uint16_t>(16383 + e), top);
    both(static_cast<std::uint16_t>(16383 + e), top + 1);
    both(static_cast<std::uint16_t>(16383 + e), all);
    both(static_cast<std::uint16_t>(16383 + e), top | 1ULL << 62);
    both(static_cast<std::uint16_t>(16383 + e), top | 1);
  }
  for (double d : {1.0, 1.5, 3.0, 0.1, 2.0 / 3.0, 320.0, 32767.5, 32768.0, 2147483647.5, 2147483648.0})
    both(SoftExt(d).sign_exponent(), SoftExt(d).significand());
  return v;
}

using Op2 = long double (*)(long double, long double);
using Soft2 = SoftExt (*)(SoftExt, SoftExt);

// One operation in both formats. The lambdas capture nothing, so they convert to plain function
// pointers; shape matters only to the random sweep.
struct BinaryCase {
  const char* name;
  Op2 native;
  Soft2 soft;
  Shape shape;
};

const BinaryCase kBinary[] = {
    {"add", [](long double a, long double b) { return a + b; }, [](SoftExt a, SoftExt b) { return a + b; },
     Shape::Sum},
    {"sub", [](long double a, long double b) { return a - b; }, [](SoftExt a, SoftExt b) { return a - b; },
     Shape::Sum},
    {"mul", [](long double a, long double b) { return a * b; }, [](SoftExt a, SoftExt b) { return a * b; },
     Shape::Product},
    {"div", [](long double a, long double b) { return a / b; }, [](SoftExt a, SoftExt b) { return a / b; },
     Shape::Quotient},
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

class Binary : public ::testing::TestWithParam<BinaryCase> {};

// About 340 values, repeats included, give some 115,600 pairs. Both orders of a pair are tried,
// which matters for sub and div.
TEST_P(Binary, EdgeValuesPairwise) {
  const auto& c = GetParam();
  const auto v = edge_values();
  int wrong = 0;
  for (SoftExt a : v)
    for (SoftExt b : v) {
      const SoftExt got = c.soft(a, b);
      const long double want = c.native(to_native(a), to_native(b));
      // The short circuit means only a mismatch raises the count. Ten are printed and the rest
      // merely counted, so a broken operation does not flood the output but still fails below.
      if (!same(got, want) && ++wrong <= 10)
        ADD_FAILURE() << show(a) << ' ' << c.name << ' ' << show(b) << " = " << show(got) << ", x87 "
                      << show(from_native(want));
    }
  EXPECT_EQ(wrong, 0);
}

TEST_P(Binary, RandomOperands) {
  const auto& c = GetParam();
  // Seeding from the name gives each operation its own operands. The hash belongs to the standard
  // library, so another library may produce another sequence.
  Operands gen(std::hash<std::string>{}(c.name));
  const std::uint64_t n = random_count();
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto [a, b] = gen.pair(c.shape);
    const SoftExt got = c.soft(a, b);
    const long double want = c.native(to_native(a), to_native(b));
    if (!same(got, want) && ++wrong <= 10)
      ADD_FAILURE() << show(a) << ' ' << c.name << ' ' << show(b) << " = " << show(got) << ", x87 "
                    << show(from_native(want));
  }
  EXPECT_EQ(wrong, 0u) << "of " << n;
}

INSTANTIATE_TEST_SUITE_P(SoftExtended, Binary, ::testing::ValuesIn(kBinary),
                         [](const auto& c) { return std::string(c.param.name); });

// Every comparison of every pair: NaNs unordered, -0 == +0.
void expect_same_order(SoftExt a, SoftExt b, std::uint64_t& wrong) {
  const long double x = to_native(a), y = to_native(b);
  // Each term compares two answers, not two values: for a NaN all five operators must say false on
  // both sides.
  const bool ok = (a == b) == (x == y) && (a < b) == (x < y) && (a <= b) == (x <= y) && (a > b) == (x > y) &&
                  (a >= b) == (x >= y);
  if (!ok && ++wrong <= 10) ADD_FAILURE() << show(a) << " against " << show(b);
}

TEST(SoftExtended, ComparisonsOfEdgeAndRandomValues) {
  std::uint64_t wrong = 0;
  const auto v = edge_values();
  for (SoftExt a : v)
    for (SoftExt b : v) expect_same_order(a, b, wrong);
  Operands gen(7);
  const std::uint64_t n = random_count();
  for (std::uint64_t i = 0; i < n; ++i) {
    auto [a, b] = gen.pair(Shape::Sum);
    expect_same_order(a, b, wrong);
    // Random pairs are seldom equal, so comparing a value with itself exercises equality, and a
    // NaN's inequality to itself.
    expect_same_order(a, a, wrong);
  }
  EXPECT_EQ(wrong, 0u);
}

// The unary operations the show uses, on a value.
void expect_unary(SoftExt a, std::uint64_t& wrong) {
  const long double x = to_native(a);
  // rintl follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
  // The comparison is of bits, so -0.25 must round to -0 and not +0.
  bool ok = same(a.round_even(), __builtin_rintl(x)) && same(a.floor(), __builtin_floorl(x));
  const float f = static_cast<float>(x), g = a.to_float();
  // memcmp tells -0 from +0, which == would not. NaNs need only both be NaN.
  ok = ok && (std::isnan(f) ? std::isnan(g) : std::memcmp(&f, &g, sizeof f) == 0);
  std::int64_t n = 0;
  const bool fits = a.to_int64(n);
  const long double r = __builtin_rintl(x);
  // The limits are symmetric, so -2^63 is expected to be refused although an int64 can hold it. A
  // NaN fails both comparisons and so does not fit either.
  const bool native_fits = r >= -9223372036854775807.0L && r <= 9223372036854775807.0L;
  // The integer is compared only when it fits, which also keeps the native cast from an
  // out-of-range value, undefined in C++.
  ok = ok && fits == native_fits && (!fits || n == static_cast<std::int64_t>(r));
  if (!ok && ++wrong <= 10)
    ADD_FAILURE() << show(a) << ": rint " << show(a.round_even()) << " floor " << show(a.floor()) << " single "
                  << g << " (x87 " << f << ") int " << n;
}

TEST(SoftExtended, RoundingFloorAndStoreToSingle) {
  std::uint64_t wrong = 0;
  for (SoftExt a : edge_values()) expect_unary(a, wrong);
  // Halves and their neighbours around every integer the show can meet, and
  // the single range's ends: ties at the store's rounding step, the
  // subnormal boundary, the Overflow boundary.
  for (long double base : {0.0L, 1.0L, 2.0L, 32767.0L, 32768.0L, 2147483647.0L, 2147483648.0L, 0x1p62L, 0x1p63L}) {
    for (long double d : {0.5L, 1.5L, 0.49999999999999999995L, 0.50000000000000000005L, 0.0L}) {
      for (long double s : {1.0L, -1.0L}) {
        expect_unary(from_native(s * (base + d)), wrong);
        // At the top, 2^63 - 0.5 is still exact and ties to the even 2^63, which must be refused,
        // while 2^63 - 1.5 ties to 2^63 - 2 and fits. The sum above, 2^63 + 0.5, has already
        // rounded to 2^63, since the step there is 1.
        expect_unary(from_native(s * (base - d)), wrong);
      }
    }
  }
  Operands gen(11);
  const std::uint64_t n = random_count();
  for (std::uint64_t i = 0; i < n; ++i) {
    expect_unary(gen.single_range(), wrong);
    expect_unary(gen.whole_range(), wrong);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(SoftExtended, WideningIsExact) {
  std::uint64_t wrong = 0;
  auto check = [&](SoftExt got, long double want, long double from) {
    if (!same(got, want) && ++wrong <= 10) ADD_FAILURE() << "widening " << static_cast<double>(from);
  };
  // The counter is an int because an int16_t could never pass 32767 and end the loop.
  for (int i = -32768; i <= 32767; ++i) check(SoftExt(static_cast<std::int16_t>(i)), i, i);
  // INT32_MIN is the case whose magnitude does not fit its own type.
  for (std::int32_t i : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}) check(SoftExt(i), i, i);
  for (std::uint32_t i : {0u, 1u, 0xFFFFFFFFu}) check(SoftExt(i), i, i);
  Operands gen(13);
  const std::uint64_t n = random_count();
  for (std::uint64_t k = 0; k < n; ++k) {
    // One draw serves three checks: its low half as an integer, its high half as the bits of a
    // float, all of it as a double. Raw bit patterns also reach subnormals, infinities and NaNs.
    const std::uint64_t bits = gen.next();
    const auto i = static_cast<std::int32_t>(bits);
    check(SoftExt(i), i, i);
    const auto u = static_cast<std::uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &u, sizeof f);
    // A NaN must stay a NaN, but its payload is not compared; the double check below leaves NaNs
    // out.
    if (std::isnan(f)) {
      if (!SoftExt(f).is_nan()) ++wrong;
    } else {
      check(SoftExt(f), f, f);
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isnan(d)) check(SoftExt(d), d, d);
  }
  for (float f : {0.0f, -0.0f, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, FLT_MAX, -FLT_MAX, HUGE_VALF, -HUGE_VALF})
    check(SoftExt(f), f, f);
  for (double d : {DBL_MIN, DBL_TRUE_MIN, DBL_MAX, -DBL_TRUE_MIN}) check(SoftExt(d), d, d);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

#endif

// A cast to single rounds once, as long double's does: through double this
// value would round to a tie and then to even (1.0).
TEST(SoftExtended, CastToSingleRoundsOnce) {
  // The sum spans 61 bits, so both additions are exact. 2^-24 is half a float step above 1, and
  // 2^-60 lifts it past the tie, so one rounding gives 1 + 2^-23. A double has no room for 2^-60,
  // which is why the second check expects it gone.
  const SoftExt v = SoftExt(1.0) + SoftExt(0x1p-24) + SoftExt(0x1p-60);
  EXPECT_EQ(static_cast<float>(v), 1.0f + 0x1p-23f);
  EXPECT_EQ(static_cast<double>(v), 1.0 + 0x1p-24 + 0x1p-60);
}

#if !TALVEMOR_HAVE_X87

// The cast test above still runs on such machines, as its expected values need only float and
// double.
TEST(SoftExtended, NeedsTheX87ToCompareWith) {
  GTEST_SKIP() << "long double is not the x87 format here: nothing to compare the software form with";
}

#endif
