#include "runtime/soft_extended.hpp"

namespace talvemor {

namespace {

using u128 = SoftExt::u128;

// The high 128 bits of the 256-bit product a x b.
u128 mulhi(u128 a, u128 b) {
  const std::uint64_t a1 = static_cast<std::uint64_t>(a >> 64), a0 = static_cast<std::uint64_t>(a);
  const std::uint64_t b1 = static_cast<std::uint64_t>(b >> 64), b0 = static_cast<std::uint64_t>(b);
  const u128 hh = u128{a1} * b1, hl = u128{a1} * b0, lh = u128{a0} * b1, ll = u128{a0} * b0;
  const u128 mid = (ll >> 64) + static_cast<std::uint64_t>(hl) + static_cast<std::uint64_t>(lh);
  return hh + (hl >> 64) + (lh >> 64) + (mid >> 64);
}

// 2 / pi to 256 bits (the fraction; its integer part is 0), most
// significant word first, and pi / 2 to 128 bits with one integer bit.
constexpr std::uint64_t kTwoOverPi[4] = {0xA2F9836E4E441529ULL, 0xFC2757D1F534DDC0ULL, 0xDB6295993C439041ULL,
                                         0xFE5163ABDEBBC561ULL};
constexpr u128 kHalfPi = (u128{0xC90FDAA22168C234ULL} << 64) | 0xC4C6628B80DC1CD1ULL;
constexpr u128 kOne = u128{1} << 127;  // 1.0 with one integer bit

// An argument reduced to r = x - q pi / 2, |r| <= pi / 4: r = R x 2^(e - 127)
// with R's top bit set.
struct Reduced {
  bool negative;
  int quadrant;  // q mod 4
  u128 r;
  int e;
};

// x = m x 2^(e - 63), m with its top bit set, e in -1..63.
Reduced reduce(std::uint64_t m, int e) {
  // m x (2 / pi) as a 320-bit number, least significant word first; the
  // binary point lies at bit 319 - e.
  std::uint64_t p[5] = {};
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = u128{m} * kTwoOverPi[3 - i] + carry;
    p[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  p[4] = carry;
  auto bits = [&](int pos) -> std::uint64_t {  // the 64 bits from pos up
    const int w = pos / 64, s = pos % 64;
    std::uint64_t lo = w < 5 ? p[w] >> s : 0;
    if (s != 0 && w + 1 < 5) lo |= p[w + 1] << (64 - s);
    return lo;
  };
  const int point = 319 - e;
  const std::uint64_t whole = bits(point);
  // 192 bits of the fraction: with the truncated 2 / pi they are good to far
  // more than that, so up to 64 leading zeros still leave 128 good bits.
  std::uint64_t f2 = bits(point - 64), f1 = bits(point - 128), f0 = bits(point - 192);
  Reduced out{false, static_cast<int>(whole & 3), 0, 0};
  if (f2 >> 63) {  // nearer the next multiple: r is negative
    out.negative = true;
    out.quadrant = (out.quadrant + 1) & 3;
    // 1 - fraction, over 192 bits.
    f0 = ~f0 + 1;
    f1 = ~f1 + (f0 == 0 ? 1 : 0);
    f2 = ~f2 + (f0 == 0 && f1 == 0 ? 1 : 0);
  }
  int lz = 0;
  u128 f;
  if (f2 != 0) {
    lz = std::countl_zero(f2);
    f = (u128{f2} << 64 | f1) << lz;
    if (lz) f |= f0 >> (64 - lz);
  } else {
    lz = 64 + std::countl_zero(f1);
    f = (u128{f1} << 64 | f0) << (lz - 64);
  }
  // fraction = f x 2^(-128 - lz); r = fraction x pi / 2.
  u128 r = mulhi(f, kHalfPi);  // r x 2^(127 + lz)
  int er = -lz;
  if (!(r >> 127)) {
    r <<= 1;
    er -= 1;
  }
  out.r = r;
  out.e = er;
  return out;
}

// r^2 as a fraction with 128 bits (value Z x 2^-128), r = R x 2^(e - 127).
u128 square(u128 r, int e) {
  const u128 h = mulhi(r, r);  // r^2 = h x 2^(2e - 126)
  const int shift = -2 * e - 2;
  return shift >= 128 ? 0 : h >> shift;
}

// The Taylor series in Horner form, with one integer bit:
//   sin r / r = 1 - z / (2 x 3) (1 - z / (4 x 5) (1 - ...)),
//   cos r     = 1 - z / (1 x 2) (1 - z / (3 x 4) (1 - ...)), z = r^2.
// 17 terms take |r| <= pi / 4 below 2^-128.
u128 series(u128 z, bool cosine) {
  u128 t = kOne;
  for (std::uint64_t k = 17; k >= 1; --k) {
    const std::uint64_t d = cosine ? (2 * k - 1) * (2 * k) : (2 * k) * (2 * k + 1);
    t = kOne - mulhi(z, t) / d;
  }
  return t;
}

// sin r (sine_of_r) or cos r of the reduced argument, with the result's sign.
SoftExt evaluate(const Reduced& a, bool sine_of_r, bool negative) {
  const u128 z = square(a.r, a.e);
  const u128 t = series(z, !sine_of_r);
  u128 m;
  int e;
  if (sine_of_r) {
    m = mulhi(a.r, t);  // sin r = m x 2^(e - 126)
    e = a.e + SoftExt::kBias + 1;
    negative = negative != a.negative;
  } else {
    m = t;  // cos r = m x 2^-127
    e = SoftExt::kBias;
  }
  const int lz = std::countl_zero(static_cast<std::uint64_t>(m >> 64));
  // Never exact: the sticky bit keeps the rounding from seeing a tie.
  return SoftExt::round_pack(negative, e - lz, (m << lz) | 1);
}

SoftExt trig(SoftExt x, bool cosine) {
  if (x.is_nan()) return x + x;
  if (x.is_inf()) return SoftExt::default_nan();
  const bool negative = x.negative();
  const int f = x.field();
  if (x.is_zero() || f - SoftExt::kBias <= -33) {
    // Below 2^-32, sin x rounds to x and cos x to 1.
    return cosine ? SoftExt(1) : x;
  }
  const int e = f - SoftExt::kBias;
  if (e > 63) return SoftExt::default_nan();  // beyond the reduction's reach
  const std::uint64_t m = x.significand();
  Reduced a;
  if (e < -1 || (e == -1 && m <= static_cast<std::uint64_t>(kHalfPi >> 64))) {
    a = {false, 0, u128{m} << 64, e};  // already within pi / 4
  } else {
    a = reduce(m, e);
  }
  if (cosine) {
    // cos(q pi / 2 + r): cos r, -sin r, -cos r, sin r; cos is even.
    const bool odd = a.quadrant & 1;
    const bool neg = a.quadrant == 1 || a.quadrant == 2;
    return evaluate(a, odd, neg);
  }
  // sin(q pi / 2 + r): sin r, cos r, -sin r, -cos r; sin is odd.
  const bool odd = a.quadrant & 1;
  const bool neg = (a.quadrant >= 2) != negative;
  return evaluate(a, !odd, neg);
}

}  // namespace

SoftExt SoftExt::div(SoftExt a, SoftExt b) {
  const bool neg = a.negative() != b.negative();
  const int fa = a.field(), fb = b.field();
  if (fa == kMaxField || fb == kMaxField) {
    if (a.is_nan() || b.is_nan()) return propagate(a, b);
    if (fa == kMaxField && fb == kMaxField) return default_nan();  // inf / inf
    return fa == kMaxField ? infinity(neg) : from_bits(neg ? 0x8000 : 0, 0);
  }
  if (b.sig_ == 0) return a.sig_ == 0 ? default_nan() : infinity(neg);
  if (a.sig_ == 0) return from_bits(neg ? 0x8000 : 0, 0);
  int ea, eb;
  std::uint64_t sa, sb;
  normalize(fa, a.sig_, ea, sa);
  normalize(fb, b.sig_, eb, sb);
  // 64 quotient bits with the top one set, 64 more, and a sticky bit.
  const bool ge = sa >= sb;
  const u128 n = ge ? u128{sa} << 63 : u128{sa} << 64;
  const std::uint64_t q1 = static_cast<std::uint64_t>(n / sb);
  const std::uint64_t r1 = static_cast<std::uint64_t>(n % sb);
  const u128 n2 = u128{r1} << 64;
  const std::uint64_t q0 = static_cast<std::uint64_t>(n2 / sb);
  const bool rest = (n2 % sb) != 0;
  const u128 m = (u128{q1} << 64) | q0 | u128{rest};
  return round_pack(neg, ea - eb + kBias - (ge ? 0 : 1), m);
}

SoftExt SoftExt::sin() const { return trig(*this, false); }
SoftExt SoftExt::cos() const { return trig(*this, true); }

}  // namespace talvemor
