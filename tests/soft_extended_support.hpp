#pragma once
// Helpers for testing the software extended format against the x87's: the
// bits of both, and operands shaped to reach the cases where rounding is
// hard.
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <utility>

#include "runtime/soft_extended.hpp"

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
#define TALVEMOR_HAVE_X87 1
#else
#define TALVEMOR_HAVE_X87 0
#endif

namespace talvemor::testing {

// How many random operands a sweep takes: tens of millions in an optimised
// build, a few hundred thousand under the sanitizers, unoptimised, or where
// the software form is the show's (the same class, already swept by the
// release build), and 10^9 with TALVEMOR_LONG=1.
inline std::uint64_t random_count() {
  const char* long_run = std::getenv("TALVEMOR_LONG");
  if (long_run && std::string(long_run) == "1") return 1'000'000'000;
#if defined(TALVEMOR_SOFT_EXTENDED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || !defined(__OPTIMIZE__)
  return 200'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return 200'000;
#else
  return 20'000'000;
#endif
#else
  return 20'000'000;
#endif
}

inline std::string show(SoftExt v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04X:%016llX (%.17g)", v.sign_exponent(),
                static_cast<unsigned long long>(v.significand()), v.to_double());
  return buf;
}

#if TALVEMOR_HAVE_X87
inline long double to_native(SoftExt v) {
  long double r = 0;
  unsigned char b[sizeof r] = {};
  const std::uint64_t s = v.significand();
  const std::uint16_t e = v.sign_exponent();
  std::memcpy(b, &s, 8);
  std::memcpy(b + 8, &e, 2);
  std::memcpy(&r, b, sizeof r);
  return r;
}

inline SoftExt from_native(long double x) {
  unsigned char b[sizeof x];
  std::memcpy(b, &x, sizeof x);
  std::uint64_t s;
  std::uint16_t e;
  std::memcpy(&s, b, 8);
  std::memcpy(&e, b + 8, 2);
  return SoftExt::from_bits(e, s);
}

// The same bits, or both NaN (which NaN the show never sees: every NaN
// stops it with "Overflow").
inline bool same(SoftExt got, long double want) {
  const SoftExt w = from_native(want);
  if (got.is_nan() || w.is_nan()) return got.is_nan() && w.is_nan();
  return got.sign_exponent() == w.sign_exponent() && got.significand() == w.significand();
}
#endif

enum class Shape { Sum, Product, Quotient };

// Random canonical values: significands often sparse (so that sums and
// products come out exact or exactly halfway), exponents mostly where the
// show works and the rest at the ends of the range.
class Operands {
 public:
  explicit Operands(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}

  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

  std::uint64_t significand() {
    std::uint64_t s = next() | SoftExt::kIntegerBit;
    switch (below(8)) {
      case 0:
      case 1:
      case 2: {  // sparse: the low bits cleared
        const int k = below(64);
        s &= ~((std::uint64_t{1} << k) - 1) | SoftExt::kIntegerBit;
        s |= SoftExt::kIntegerBit;
        break;
      }
      case 3:
        s = below(2) ? ~std::uint64_t{0} : SoftExt::kIntegerBit | (next() & 0xFF);
        break;
      default:
        break;
    }
    return s;
  }

  // A value with biased exponent e (clamped: below 1 it goes subnormal).
  SoftExt make(int e, std::uint64_t sig, bool negative) {
    const std::uint16_t sign = negative ? 0x8000 : 0;
    if (e >= 0x7FFF) e = 0x7FFE;
    if (e <= 0) {
      const int sh = 1 - e;
      sig = sh >= 64 ? 0 : sig >> sh;
      if (sig == 0) sig = 1 + (next() & 0xF);
      return SoftExt::from_bits(sign, sig);
    }
    return SoftExt::from_bits(static_cast<std::uint16_t>(sign | e), sig);
  }

  int exponent() {
    switch (below(20)) {
      case 0:
      case 1:
        return 1 + below(0x7FFE);  // anywhere
      case 2:
      case 3:
        return 1 - below(70);  // subnormal
      case 4:
        return 0x7FFE - below(70);  // near the top
      case 5:
        return 1 + below(70);  // near the bottom
      default:
        return 16383 - 70 + below(141);  // where the show works
    }
  }

  SoftExt value() {
    const bool neg = next() & 1;
    switch (below(40)) {
      case 0:
        return SoftExt::from_bits(neg ? 0x8000 : 0, 0);
      case 1:
        return SoftExt::infinity(neg);
      case 2:
        return SoftExt::from_bits(neg ? 0xFFFF : 0x7FFF, SoftExt::kIntegerBit | std::uint64_t{1} << 62 |
                                                            (next() >> 2 & (below(2) ? 0 : ~std::uint64_t{0})));
      default:
        return make(exponent(), significand(), neg);
    }
  }

  std::pair<SoftExt, SoftExt> pair(Shape shape) {
    const SoftExt a = value();
    const int ea = a.field() == 0 ? 1 : a.field();
    const bool neg = next() & 1;
    int eb = ea;
    switch (shape) {
      case Shape::Sum:
        if (below(4) == 0) return {a, value()};
        if (below(4) == 0) {  // near cancellation
          const std::uint64_t s = a.significand() + static_cast<std::uint64_t>(below(5)) - 2;
          const std::uint16_t sign = a.negative() ? 0 : 0x8000;
          if (a.field() == 0) return {a, SoftExt::from_bits(sign, s & ~SoftExt::kIntegerBit)};
          if (!(s & SoftExt::kIntegerBit)) return {a, -a};
          return {a, make(ea - below(2), s, !a.negative())};
        }
        eb = ea + below(141) - 70;
        break;
      case Shape::Product:
        switch (below(5)) {
          case 0:
            return {a, value()};
          case 1:  // near overflow
            eb = 0x7FFE + 16383 - ea + below(7) - 3;
            break;
          case 2:  // near underflow
            eb = 1 + 16383 - ea + below(141) - 70;
            break;
          default:  // near 1
            eb = 2 * 16383 - ea + below(141) - 70;
        }
        break;
      case Shape::Quotient:
        switch (below(5)) {
          case 0:
            return {a, value()};
          case 1:  // near overflow
            eb = ea + 16383 - 0x7FFE + below(7) - 3;
            break;
          case 2:  // near underflow
            eb = ea + 16383 - 1 + below(141) - 70;
            break;
          default:
            eb = ea + below(141) - 70;
        }
        break;
    }
    return {a, make(eb, significand(), neg)};
  }

  // Values whose store to single is hard: around the single range, with
  // significands often exactly halfway at some bit.
  SoftExt single_range() { return tie_prone(16383 - 160 + below(292)); }
  // Values around the whole numbers up to 2^64.
  SoftExt whole_range() { return tie_prone(16383 - 3 + below(70)); }

 private:
  std::uint64_t state_;

  SoftExt tie_prone(int e) {
    std::uint64_t s = next() | SoftExt::kIntegerBit;
    if (below(2)) {
      const int k = 1 + below(63);  // halfway at bit k - 1
      s = (s & ~((std::uint64_t{1} << k) - 1)) | (std::uint64_t{1} << (k - 1));
      if (below(3) == 0) s += below(2) ? 1 : -1;
      s |= SoftExt::kIntegerBit;
    }
    return make(e, s, next() & 1);
  }
};

}  // namespace talvemor::testing
