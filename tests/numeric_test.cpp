/*
 * Pins number conversion, 16-bit wrapping arithmetic, the real-number helpers and the random
 * generator to fixed values. Failing calls run inside a lambda given to error_of, and the string
 * it returns is compared with the expected error text. The generator tests each follow a fresh
 * Random from one next() to the next.
 */
#include <gtest/gtest.h>

#include "runtime/numeric.hpp"
#include "runtime/random.hpp"
#include "tests/support/errors.hpp"

using namespace talvemor;
using talvemor::test::error_of;

TEST(ConvertToInteger, RoundsHalvesToEven) {
  struct Case {
    Ext in;
    Int out;
  };
  // Rounding comes before the range check: -32768.5 is a tie between -32769 and -32768 and goes to
  // the even -32768, which still fits.
  for (Case c : {Case{Ext{0.5}, 0}, {Ext{1.5}, 2}, {Ext{2.5}, 2}, {-Ext{0.5}, 0}, {-Ext{1.5}, -2},
                 {Ext{32767.4}, 32767}, {-Ext{32768.5}, -32768}, {Ext{0.49999}, 0}, {Ext{3.5}, 4}})
    EXPECT_EQ(to_int(c.in), c.out) << to_double(c.in);
}

TEST(ConvertToInteger, OverflowsOutsideTheRange) {
  // This tie goes to the even 32768, one past the largest Int, although 32767.4 above still fits.
  EXPECT_EQ(error_of([] { to_int(Ext{32767.5}); }), "Overflow");
  EXPECT_EQ(error_of([] { to_int(-Ext{32768.6}); }), "Overflow");
  EXPECT_EQ(error_of([] { to_int(quiet_nan()); }), "Overflow");
  EXPECT_EQ(error_of([] { to_long(Ext{2147483647.5}); }), "Overflow");
}

TEST(ConvertToLong, BandAccumulatorCase) {
  Real acc = 127.50003f;
  // Just over the half, so it rounds up to 128, and 128 / 4 is 32; truncation would give 127 and
  // then 31.
  EXPECT_EQ(to_long(acc), 128);
  EXPECT_EQ(ldiv32(to_long(acc), 4), 32);
}

TEST(IntegerArithmetic, WrapsAndTruncates) {
  EXPECT_EQ(add16(32767, 1), -32768);
  EXPECT_EQ(sub16(-32768, 1), 32767);
  EXPECT_EQ(mul16(256, 256), 0);
  EXPECT_EQ(idiv(255, 4), 63);
  EXPECT_EQ(idiv(-7, 2), -3);
  EXPECT_EQ(idiv(7, 2), 3);
  EXPECT_EQ(error_of([] { idiv(5, 0); }), "Division by zero");
  // The quotient 32768 does not fit an Int, and it shares the message of a zero divisor.
  EXPECT_EQ(error_of([] { idiv(-32768, -1); }), "Division by zero");
}

TEST(RealArithmetic, ErrorsAndFloor) {
  EXPECT_EQ(error_of([] { store_real(Ext{1e39}); }), "Overflow");
  EXPECT_EQ(store_real(Ext{1e-40}), static_cast<float>(1e-40));  // subnormal, no error
  EXPECT_EQ(rfloor(static_cast<Ext>(0.0105f) * Ext{100.0}), Ext{1.0});
  EXPECT_EQ(rfloor(-Ext{0.0001}), -Ext{1.0});
  EXPECT_EQ(rfloor(Ext{3.0}), Ext{3.0});
  EXPECT_EQ(error_of([] { rsin(Ext{2147483649.0}); }), "Illegal function call");
  EXPECT_EQ(error_of([] { rcos(-Ext{2147483649.0}); }), "Illegal function call");
  // 2^31 itself is still accepted; the refusals above lie one beyond it.
  EXPECT_NO_THROW(rsin(Ext{2147483648.0}));
}

TEST(RealArithmetic, ConstantsEnterInSinglePrecision) {
  EXPECT_EQ(static_cast<Ext>(0.1f), Ext{0.100000001490116119384765625});
  EXPECT_EQ(static_cast<Ext>(3.9f), Ext{3.900000095367431640625});
  // An integer sum over a real divisor: 10 / 4.0 gives 2, 14 / 4.0 gives 4.
  EXPECT_EQ(to_int(10 / static_cast<Ext>(4.0f)), 2);
  EXPECT_EQ(to_int(14 / static_cast<Ext>(4.0f)), 4);
}

TEST(RandomGenerator, FirstValuesAndStates) {
  Random r;
  const std::uint32_t states[] = {11837123, 8949370, 9722709, 4858052, 5065847, 12997982, 235177, 12762824};
  const float values[] = {0.7055475f, 0.533424f, 0.5795186f, 0.2895625f,
                          0.301948f,  0.7747401f, 0.01401764f, 0.7607236f};
  for (int i = 0; i < 8; ++i) {
    float v = r.next();
    EXPECT_EQ(r.state(), states[i]);
    EXPECT_NEAR(v, values[i], 5e-7f);
    // A 24-bit state fits a float exactly and 16777216 is 2^24, so this comparison needs no
    // tolerance.
    EXPECT_EQ(v, static_cast<float>(states[i]) / 16777216.0f);
  }
}

TEST(RandomGenerator, FullPeriodAndRange) {
  Random r;
  float first = r.next();
  std::uint32_t zeros = 0;
  for (std::uint32_t i = 1; i < (1u << 24); ++i) {
    float v = r.next();
    ASSERT_LT(v, 1.0f);
    if (v == 0.0f) ++zeros;
  }
  EXPECT_EQ(r.state(), Random::kStart);
  // The state is back after 2^24 draws; meeting 0 just once on the way rules out a shorter cycle
  // run several times.
  EXPECT_EQ(zeros, 1u);
  EXPECT_EQ(r.next(), first);
}
