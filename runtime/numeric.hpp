#pragma once
// The numeric rules of the show: 16-bit integers that wrap, single-precision
// reals evaluated in the x87 extended format (long double), conversion to
// integer rounding halves to even, and the errors these raise.
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "runtime/error.hpp"

namespace talvemor {

using Int = std::int16_t;     // every integer variable of the show
using Long = std::int32_t;    // only inside single operations
using Real = float;           // every real variable of the show
using Ext = long double;      // expression values

static_assert(sizeof(Ext) > sizeof(double), "the show needs the x87 extended format");

// 16-bit +, -, x: computed modulo 2^16, read as signed.
constexpr Int wrap16(std::int32_t v) { return static_cast<Int>(static_cast<std::uint16_t>(v)); }
constexpr Int add16(Int a, Int b) { return wrap16(std::int32_t{a} + b); }
constexpr Int sub16(Int a, Int b) { return wrap16(std::int32_t{a} - b); }
constexpr Int mul16(Int a, Int b) { return wrap16(std::int32_t{a} * b); }

// Round to nearest, halves to even (the default FP rounding mode).
// rint rounds in the current mode (to nearest, ties to even) and compiles
// to one x87 instruction; nothing reads the inexact flag.
inline Ext round_even(Ext v) { return __builtin_rintl(v); }

// convert to integer: rounds halves to even, "Overflow" outside -32768..32767.
inline Int to_int(Ext v, Address where = at::kNumeric) {
  Ext r = round_even(v);
  if (!(r >= -32768.0L && r <= 32767.0L)) throw RunError(msg::kOverflow, where);
  return static_cast<Int>(r);
}

// convert to long: the same rounding, "Overflow" outside the 32-bit range.
inline Long to_long(Ext v, Address where = at::kNumeric) {
  Ext r = round_even(v);
  if (!(r >= -2147483648.0L && r <= 2147483647.0L)) throw RunError(msg::kOverflow, where);
  return static_cast<Long>(r);
}

// store as real: round to single precision; beyond the single range or NaN
// stops with "Overflow", tiny values become subnormal or zero.
inline Real store_real(Ext v, Address where = at::kNumeric) {
  Real r = static_cast<Real>(v);
  if (std::isnan(r) || std::isinf(r)) throw RunError(msg::kOverflow, where);
  return r;
}

// integer division a \ b, truncating toward zero.
inline Int idiv(Int a, Int b, Address where = at::kNumeric) {
  if (b == 0 || (a == -32768 && b == -1)) throw RunError(msg::kDivisionByZero, where);
  return static_cast<Int>(a / b);
}

inline Long ldiv32(Long a, Long b, Address where = at::kNumeric) {
  if (b == 0 || (a == INT32_MIN && b == -1)) throw RunError(msg::kDivisionByZero, where);
  return a / b;
}

// real division: non-zero / 0 is "Division by zero", 0 / 0 is "Overflow".
inline Ext rdiv(Ext a, Ext b, Address where = at::kNumeric) {
  if (b == 0.0L) throw RunError(a == 0.0L || std::isnan(a) ? msg::kOverflow : msg::kDivisionByZero, where);
  Ext q = a / b;
  if (std::isnan(q) || std::isinf(q)) throw RunError(msg::kOverflow, where);
  return q;
}

inline Ext rfloor(Ext v) { return __builtin_floorl(v); }

// sine and cosine in the extended format; |x| > 2^31 is "Illegal function call".
inline Ext rsin(Ext x, Address where = at::kNumeric) {
  if (!(std::fabs(x) <= 2147483648.0L)) throw RunError(msg::kIllegalFunctionCall, where);
  return std::sin(x);
}
inline Ext rcos(Ext x, Address where = at::kNumeric) {
  if (!(std::fabs(x) <= 2147483648.0L)) throw RunError(msg::kIllegalFunctionCall, where);
  return std::cos(x);
}

}  // namespace talvemor
