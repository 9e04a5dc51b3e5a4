#pragma once
// The double-extended format in software, for machines whose long double is
// something else: a 64-bit significand with an explicit integer bit, a
// 15-bit exponent with bias 16383, every operation rounding to nearest with
// ties to even, subnormals, infinities and NaNs. Values are laid out as the
// 80-bit memory format (sign and exponent in 16 bits, then the significand),
// so they can be compared bit for bit with the x87's.
//
// The hot operations (+, -, x, comparisons, conversions) are inline; the
// division, sine and cosine live in soft_extended.cpp.
#include <bit>
#include <cmath>
#include <limits>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

#if !defined(__SIZEOF_INT128__)
#error "the software extended format needs a compiler with unsigned __int128"
#endif

namespace talvemor {

// A value's bits as another type of the same size. The compiler's built-in
// form, since not every standard library in use has std::bit_cast yet
// (emscripten's libc++ of Debian 12 has not).
template <class To, class From>
constexpr To bits_as(const From& v) {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, v);
}

class SoftExt {
 public:
  using u128 = unsigned __int128;

  static constexpr int kBias = 16383;
  static constexpr std::uint16_t kMaxField = 0x7FFF;
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;

  constexpr SoftExt() = default;  // +0

  // Widening is exact from every integer of up to 64 bits, from single and
  // from double precision.
  template <std::integral T>
  constexpr SoftExt(T v) {  // NOLINT: widens implicitly, as long double does
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        *this = from_magnitude(true, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v));
        return;
      }
    }
    *this = from_magnitude(false, static_cast<std::uint64_t>(v));
  }
  constexpr SoftExt(float v) { *this = from_float_bits(bits_as<std::uint32_t>(v)); }   // NOLINT
  constexpr SoftExt(double v) { *this = from_double_bits(bits_as<std::uint64_t>(v)); }  // NOLINT

  static constexpr SoftExt from_bits(std::uint16_t sign_exponent, std::uint64_t significand) {
    SoftExt r;
    r.se_ = sign_exponent;
    r.sig_ = significand;
    return r;
  }
  constexpr std::uint16_t sign_exponent() const { return se_; }
  constexpr std::uint64_t significand() const { return sig_; }

  // The NaN an invalid operation gives (the x87's "indefinite").
  static constexpr SoftExt default_nan() { return from_bits(0xFFFF, 0xC000000000000000ULL); }
  static constexpr SoftExt infinity(bool negative = false) {
    return from_bits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | kMaxField), kIntegerBit);
  }

  constexpr bool negative() const { return (se_ & 0x8000) != 0; }
  constexpr std::uint16_t field() const { return se_ & kMaxField; }
  constexpr bool is_nan() const { return field() == kMaxField && (sig_ << 1) != 0; }
  constexpr bool is_inf() const { return field() == kMaxField && (sig_ << 1) == 0; }
  constexpr bool is_zero() const { return field() == 0 && sig_ == 0; }

  constexpr SoftExt operator-() const { return from_bits(se_ ^ 0x8000, sig_); }
  constexpr SoftExt abs() const { return from_bits(se_ & kMaxField, sig_); }

  friend constexpr SoftExt operator+(SoftExt a, SoftExt b) { return add(a, b, false); }
  friend constexpr SoftExt operator-(SoftExt a, SoftExt b) { return add(a, b, true); }
  friend constexpr SoftExt operator*(SoftExt a, SoftExt b) { return mul(a, b); }
  friend SoftExt operator/(SoftExt a, SoftExt b) { return div(a, b); }
  SoftExt& operator+=(SoftExt b) { return *this = *this + b; }
  SoftExt& operator-=(SoftExt b) { return *this = *this - b; }
  SoftExt& operator*=(SoftExt b) { return *this = *this * b; }
  SoftExt& operator/=(SoftExt b) { return *this = *this / b; }

  // Comparisons are exact; a NaN is unordered with everything, itself too,
  // and -0 equals +0.
  friend constexpr bool operator==(SoftExt a, SoftExt b) { return compare(a, b) == 0; }
  friend constexpr bool operator<(SoftExt a, SoftExt b) { return compare(a, b) == -1; }
  friend constexpr bool operator<=(SoftExt a, SoftExt b) {
    int c = compare(a, b);
    return c == -1 || c == 0;
  }
  friend constexpr bool operator>(SoftExt a, SoftExt b) { return compare(a, b) == 1; }
  friend constexpr bool operator>=(SoftExt a, SoftExt b) {
    int c = compare(a, b);
    return c == 1 || c == 0;
  }

  // The nearest whole number, halves to even (the sign of a zero result is
  // the argument's), and the largest whole number not greater.
  constexpr SoftExt round_even() const { return to_whole(false); }
  constexpr SoftExt floor() const { return to_whole(true); }

  // The value rounded halves to even, when it is finite and below 2^63 in
  // magnitude; false otherwise.
  constexpr bool to_int64(std::int64_t& out) const {
    const int f = field();
    if (f == kMaxField) return false;
    const int e = f - kBias;  // the integer bit's weight is 2^e
    if (e >= 63) return false;
    const std::uint64_t n = round_shift(sig_, 63 - e);
    if (n >> 63) return false;
    out = negative() ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    return true;
  }

  // The store to single precision: correctly rounded, subnormals included;
  // beyond the single range it gives an infinity, a NaN stays a NaN.
  constexpr float to_float() const {
    const std::uint32_t sign = negative() ? 0x80000000u : 0u;
    const int f = field();
    if (f == kMaxField) return bits_as<float>(sign | 0x7F800000u | (is_nan() ? 0x00400000u : 0u));
    if (sig_ == 0) return bits_as<float>(sign);
    int e;
    std::uint64_t m;
    normalize(f, sig_, e, m);
    e -= kBias;  // m's integer bit weighs 2^e
    if (e > 127) return bits_as<float>(sign | 0x7F800000u);
    // Keep 24 bits of a normal single, fewer below 2^-126.
    if (e >= -126) {
      std::uint64_t kept = m >> 40;
      const std::uint64_t rest = m & 0xFFFFFFFFFFULL, half = 0x8000000000ULL;
      if (rest > half || (rest == half && (kept & 1))) ++kept;
      int biased = e + 127;
      if (kept >> 24) {  // rounded up to the next power of two
        kept >>= 1;
        ++biased;
      }
      if (biased > 254) return bits_as<float>(sign | 0x7F800000u);
      return bits_as<float>(sign | (static_cast<std::uint32_t>(biased) << 23) |
                                  (static_cast<std::uint32_t>(kept) & 0x7FFFFFu));
    }
    // A subnormal that rounds up to 2^-126 reads as the smallest normal.
    const std::uint64_t kept = round_shift(m, 40 + (-126 - e));
    return bits_as<float>(sign | static_cast<std::uint32_t>(kept));
  }

  // The nearest double, near enough for messages (below the double range
  // it may be rounded twice).
  double to_double() const {
    if (field() == kMaxField) return is_nan() ? std::numeric_limits<double>::quiet_NaN()
                                              : (negative() ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
    const double m = static_cast<double>(sig_);
    const int e = (field() == 0 ? 1 : field()) - kBias - 63;
    return std::ldexp(negative() ? -m : m, e);
  }

  // As long double converts: to single correctly rounded, to double
  // (correctly rounded within the double's normal range).
  explicit constexpr operator float() const { return to_float(); }
  explicit operator double() const { return to_double(); }

  // Sine and cosine of the value in radians, for magnitudes up to 2^63.
  SoftExt sin() const;
  SoftExt cos() const;

  // Rounds a normalized 128-bit significand (bit 127 set, bit 0 sticky)
  // with biased exponent e to the format: overflow gives an infinity,
  // underflow a subnormal or zero.
  static constexpr SoftExt round_pack(bool negative, int e, u128 m) {
    const std::uint16_t sign = negative ? 0x8000 : 0;
    if (e >= kMaxField) return infinity(negative);
    if (e <= 0) {
      const int sh = 1 - e;
      m = sh >= 128 ? u128{m != 0} : (m >> sh) | u128{(m & ((u128{1} << sh) - 1)) != 0};
      e = 0;
    }
    std::uint64_t sig = static_cast<std::uint64_t>(m >> 64);
    const std::uint64_t rest = static_cast<std::uint64_t>(m);
    if (rest > kIntegerBit || (rest == kIntegerBit && (sig & 1))) {
      if (++sig == 0) {  // carried out of the significand
        sig = kIntegerBit;
        if (++e >= kMaxField) return infinity(negative);
      }
    }
    // A subnormal that rounded up into the integer bit is the least normal.
    if (e == 0 && (sig & kIntegerBit)) e = 1;
    return from_bits(static_cast<std::uint16_t>(sign | e), sig);
  }

 private:
  std::uint64_t sig_ = 0;
  std::uint16_t se_ = 0;

  static constexpr int clz128(u128 v) {
    const auto hi = static_cast<std::uint64_t>(v >> 64);
    return hi ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<std::uint64_t>(v));
  }

  // m with its integer bit set and the biased exponent that goes with it
  // (below 1 for subnormals). sig must not be zero.
  static constexpr void normalize(int f, std::uint64_t sig, int& e, std::uint64_t& m) {
    if (f == 0) {
      const int lz = std::countl_zero(sig);
      m = sig << lz;
      e = 1 - lz;
    } else {
      m = sig;
      e = f;
    }
  }

  // v / 2^shift rounded halves to even, shift >= 0.
  static constexpr std::uint64_t round_shift(std::uint64_t v, int shift) {
    if (shift == 0) return v;
    if (shift > 64) return 0;
    if (shift == 64) return v > kIntegerBit ? 1 : 0;
    const std::uint64_t kept = v >> shift;
    const std::uint64_t rest = v & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    return kept + ((rest > half || (rest == half && (kept & 1))) ? 1 : 0);
  }

  static constexpr SoftExt from_magnitude(bool neg, std::uint64_t u) {
    if (u == 0) return from_bits(neg ? 0x8000 : 0, 0);
    const int lz = std::countl_zero(u);
    return from_bits(static_cast<std::uint16_t>((neg ? 0x8000 : 0) | (kBias + 63 - lz)), u << lz);
  }

  static constexpr SoftExt from_float_bits(std::uint32_t b) {
    const auto sign = static_cast<std::uint16_t>((b >> 31) ? 0x8000 : 0);
    const int e = static_cast<int>((b >> 23) & 0xFF);
    const std::uint64_t frac = b & 0x7FFFFF;
    if (e == 0xFF)
      return from_bits(sign | kMaxField, frac == 0 ? kIntegerBit : (kIntegerBit | (std::uint64_t{1} << 62) | frac << 40));
    if (e == 0) {
      if (frac == 0) return from_bits(sign, 0);
      const int lz = std::countl_zero(frac);  // frac x 2^-149
      return from_bits(static_cast<std::uint16_t>(sign | (kBias - 149 + 63 - lz)), frac << lz);
    }
    return from_bits(static_cast<std::uint16_t>(sign | (e - 127 + kBias)), (kIntegerBit | frac << 40));
  }

  static constexpr SoftExt from_double_bits(std::uint64_t b) {
    const auto sign = static_cast<std::uint16_t>((b >> 63) ? 0x8000 : 0);
    const int e = static_cast<int>((b >> 52) & 0x7FF);
    const std::uint64_t frac = b & 0xFFFFFFFFFFFFFULL;
    if (e == 0x7FF)
      return from_bits(sign | kMaxField, frac == 0 ? kIntegerBit : (kIntegerBit | (std::uint64_t{1} << 62) | frac << 11));
    if (e == 0) {
      if (frac == 0) return from_bits(sign, 0);
      const int lz = std::countl_zero(frac);  // frac x 2^-1074
      return from_bits(static_cast<std::uint16_t>(sign | (kBias - 1074 + 63 - lz)), frac << lz);
    }
    return from_bits(static_cast<std::uint16_t>(sign | (e - 1023 + kBias)), (kIntegerBit | frac << 11));
  }

  // The result of an operation with a NaN operand: the NaN, made quiet; of
  // two, the one with the larger significand.
  static constexpr SoftExt propagate(SoftExt a, SoftExt b) {
    SoftExt n = a.is_nan() ? (b.is_nan() && (b.sig_ << 1) > (a.sig_ << 1) ? b : a) : b;
    n.sig_ |= std::uint64_t{3} << 62;
    return n;
  }

  // The common case of a sum, in 64-bit halves: both operands normal and
  // less than 64 binades apart, so nothing is shifted out. False when the
  // result would be subnormal (the general path below takes it then).
  static constexpr bool add_normal(SoftExt a, SoftExt b, SoftExt& out) {
    int ea = a.field(), eb = b.field();
    std::uint64_t sa = a.sig_, sb = b.sig_;
    bool neg = a.negative();
    if (ea < eb || (ea == eb && sa < sb)) {
      std::swap(ea, eb);
      std::swap(sa, sb);
      neg = b.negative();
    }
    const int d = ea - eb;
    if (d >= 64) return false;
    const std::uint64_t bh = sb >> d, bl = d ? sb << (64 - d) : 0;
    std::uint64_t sig, rest;
    int e;
    if (a.negative() == b.negative()) {
      const std::uint64_t hi = sa + bh;
      if (hi < sa) {  // carried: one more binade, the bit shifted out kept sticky
        sig = (hi >> 1) | kIntegerBit;
        rest = (hi << 63) | (bl >> 1) | (bl & 1);
        e = ea + 1;
      } else {
        sig = hi;
        rest = bl;
        e = ea;
      }
    } else {
      const std::uint64_t lo = 0 - bl, hi = sa - bh - (bl != 0 ? 1 : 0);
      if (hi == 0) {
        if (lo == 0) {
          out = SoftExt{};  // x - x is +0
          return true;
        }
        const int lz = std::countl_zero(lo);
        sig = lo << lz;
        rest = 0;
        e = ea - 64 - lz;
      } else {
        const int lz = std::countl_zero(hi);
        sig = lz ? (hi << lz) | (lo >> (64 - lz)) : hi;
        rest = lo << lz;
        e = ea - lz;
      }
    }
    if (rest > kIntegerBit || (rest == kIntegerBit && (sig & 1))) {
      if (++sig == 0) {
        sig = kIntegerBit;
        ++e;
      }
    }
    if (e <= 0) return false;
    out = e >= kMaxField ? infinity(neg) : from_bits(static_cast<std::uint16_t>((neg ? 0x8000 : 0) | e), sig);
    return true;
  }

  static constexpr SoftExt add(SoftExt a, SoftExt b, bool subtract) {
    if (subtract) b.se_ ^= 0x8000;
    const int fa = a.field(), fb = b.field();
    if (fa != 0 && fb != 0 && fa != kMaxField && fb != kMaxField) {
      SoftExt r;
      if (add_normal(a, b, r)) return r;
    }
    if (fa == kMaxField || fb == kMaxField) {
      if (a.is_nan() || b.is_nan()) return propagate(a, b);
      if (fa == kMaxField && fb == kMaxField) return a.negative() == b.negative() ? a : default_nan();
      return fa == kMaxField ? a : b;
    }
    if (b.sig_ == 0) {
      if (a.sig_ == 0) return from_bits(a.negative() && b.negative() ? 0x8000 : 0, 0);
      return a;
    }
    if (a.sig_ == 0) return b;
    int ea, eb;
    std::uint64_t sa, sb;
    normalize(fa, a.sig_, ea, sa);
    normalize(fb, b.sig_, eb, sb);
    bool neg = a.negative();
    if (ea < eb || (ea == eb && sa < sb)) {
      std::swap(ea, eb);
      std::swap(sa, sb);
      neg = b.negative();
    }
    const int d = ea - eb;
    // One bit of headroom above the integer bit; what is shifted out of
    // the smaller operand stays as a sticky bit 0.
    const u128 ma = u128{sa} << 63;
    u128 mb = u128{sb} << 63;
    if (d >= 127) {
      mb = 1;
    } else if (d > 0) {
      mb = (mb >> d) | u128{(mb & ((u128{1} << d) - 1)) != 0};
    }
    if (a.negative() == b.negative()) {
      u128 m = ma + mb;
      if (m >> 127) return round_pack(neg, ea + 1, m);
      return round_pack(neg, ea, m << 1);
    }
    const u128 m = ma - mb;
    if (m == 0) return SoftExt{};  // x - x is +0
    const int lz = clz128(m);
    return round_pack(neg, ea + 1 - lz, m << lz);
  }

  static constexpr SoftExt mul(SoftExt a, SoftExt b) {
    const bool neg = a.negative() != b.negative();
    const int fa = a.field(), fb = b.field();
    if (fa == kMaxField || fb == kMaxField) {
      if (a.is_nan() || b.is_nan()) return propagate(a, b);
      if (a.sig_ == 0 || b.sig_ == 0) return default_nan();  // 0 x inf
      return infinity(neg);
    }
    if (a.sig_ == 0 || b.sig_ == 0) return from_bits(neg ? 0x8000 : 0, 0);
    int ea, eb;
    std::uint64_t sa, sb;
    normalize(fa, a.sig_, ea, sa);
    normalize(fb, b.sig_, eb, sb);
    const u128 m = u128{sa} * sb;
    if (m >> 127) return round_pack(neg, ea + eb - kBias + 1, m);
    return round_pack(neg, ea + eb - kBias, m << 1);
  }

  static SoftExt div(SoftExt a, SoftExt b);

  // -1, 0, 1, or 2 when unordered.
  static constexpr int compare(SoftExt a, SoftExt b) {
    if (a.is_nan() || b.is_nan()) return 2;
    if (a.is_zero() && b.is_zero()) return 0;
    if (a.negative() != b.negative()) return a.negative() ? -1 : 1;
    const int fa = a.field(), fb = b.field();
    int mag = fa != fb ? (fa < fb ? -1 : 1) : (a.sig_ == b.sig_ ? 0 : (a.sig_ < b.sig_ ? -1 : 1));
    return a.negative() ? -mag : mag;
  }

  constexpr SoftExt to_whole(bool down) const {
    const int f = field();
    if (f == kMaxField) return is_nan() ? propagate(*this, *this) : *this;
    if (sig_ == 0) return *this;
    const int e = f - kBias;
    if (e >= 63) return *this;  // no fraction bits
    std::uint64_t n;
    if (down) {
      // Truncate the magnitude; a negative value with a fraction goes one
      // further.
      n = e < 0 ? 0 : sig_ >> (63 - e);
      const bool fraction = e < 0 ? true : (sig_ << (e + 1)) != 0;
      if (negative() && fraction) ++n;
    } else {
      n = round_shift(sig_, 63 - e);
    }
    SoftExt r = from_magnitude(negative(), n);
    return r;
  }
};

}  // namespace talvemor
