#include <gtest/gtest.h>

#include "runtime/numeric.hpp"
#include "runtime/random.hpp"
#include "test_support.hpp"

using namespace talvemor;
using talvemor::testing::error_of;

TEST(ConvertToInteger, RoundsHalvesToEven) {
  struct Case {
    Ext in;
    Int out;
  };
  for (Case c : {Case{0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2}, {32767.4L, 32767},
                 {-32768.5L, -32768}, {0.49999L, 0}, {3.5L, 4}})
    EXPECT_EQ(to_int(c.in), c.out) << static_cast<double>(c.in);
}

TEST(ConvertToInteger, OverflowsOutsideTheRange) {
  EXPECT_EQ(error_of([] { to_int(32767.5L); }), "Overflow");
  EXPECT_EQ(error_of([] { to_int(-32768.6L); }), "Overflow");
  EXPECT_EQ(error_of([] { to_int(std::numeric_limits<Ext>::quiet_NaN()); }), "Overflow");
  EXPECT_EQ(error_of([] { to_long(2147483647.5L); }), "Overflow");
}

TEST(ConvertToLong, BandAccumulatorCase) {
  Real acc = 127.50003f;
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
  EXPECT_EQ(error_of([] { idiv(-32768, -1); }), "Division by zero");
}

TEST(RealArithmetic, ErrorsAndFloor) {
  EXPECT_EQ(error_of([] { rdiv(1.0L, 0.0L); }), "Division by zero");
  EXPECT_EQ(error_of([] { rdiv(0.0L, 0.0L); }), "Overflow");
  EXPECT_EQ(error_of([] { store_real(1e39L); }), "Overflow");
  EXPECT_EQ(store_real(1e-40L), static_cast<float>(1e-40L));  // subnormal, no error
  EXPECT_EQ(rfloor(static_cast<Ext>(0.0105f) * 100.0L), 1.0L);
  EXPECT_EQ(rfloor(-0.0001L), -1.0L);
  EXPECT_EQ(rfloor(3.0L), 3.0L);
  EXPECT_EQ(error_of([] { rsin(2147483649.0L); }), "Illegal function call");
  EXPECT_EQ(error_of([] { rcos(-2147483649.0L); }), "Illegal function call");
  EXPECT_NO_THROW(rsin(2147483648.0L));
}

TEST(RealArithmetic, ConstantsEnterInSinglePrecision) {
  EXPECT_EQ(static_cast<Ext>(0.1f), 0.100000001490116119384765625L);
  EXPECT_EQ(static_cast<Ext>(3.9f), 3.900000095367431640625L);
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
  EXPECT_EQ(zeros, 1u);
  EXPECT_EQ(r.next(), first);
}
