#pragma once
// The numeric rules of the show: 16-bit integers that wrap, single-precision
// reals evaluated in the double-extended format, conversion to integer
// rounding halves to even, and the errors these raise.
//
// Expression values are the processor's long double where that is the x87
// format, and the software form of soft_extended.hpp everywhere else (or when
// TALVEMOR_SOFT_EXTENDED is defined); both give the same bits.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "runtime/error.hpp"
#include "runtime/soft_extended.hpp"

#if defined(TALVEMOR_SOFT_EXTENDED) || LDBL_MANT_DIG != 64 || LDBL_MAX_EXP != 16384
#define TALVEMOR_EXT_IS_SOFT 1
#else
#define TALVEMOR_EXT_IS_SOFT 0
#endif

namespace talvemor {

using Int = std::int16_t;     // every integer variable of the show
using Long = std::int32_t;    // only inside single operations
using Real = float;           // every real variable of the show

#if TALVEMOR_EXT_IS_SOFT
using Ext = SoftExt;          // expression values
inline constexpr const char* kExtendedFormat = "software";
#else
using Ext = long double;      // expression values
inline constexpr const char* kExtendedFormat = "x87";
#endif

// 16-bit +, -, x: computed modulo 2^16, read as signed.
constexpr Int wrap16(std::int32_t v) { return static_cast<Int>(static_cast<std::uint16_t>(v)); }
constexpr Int add16(Int a, Int b) { return wrap16(std::int32_t{a} + b); }
constexpr Int sub16(Int a, Int b) { return wrap16(std::int32_t{a} - b); }
constexpr Int mul16(Int a, Int b) { return wrap16(std::int32_t{a} * b); }

#if TALVEMOR_EXT_IS_SOFT

inline Ext round_even(Ext v) { return v.round_even(); }
inline Ext rfloor(Ext v) { return v.floor(); }
inline bool is_nan(Ext v) { return v.is_nan(); }
inline bool is_inf(Ext v) { return v.is_inf(); }
inline Ext quiet_nan() { return SoftExt::default_nan(); }
inline Ext ext_abs(Ext v) { return v.abs(); }
inline Ext ext_sin(Ext v) { return v.sin(); }
inline Ext ext_cos(Ext v) { return v.cos(); }

// convert to integer / long: rounds halves to even, "Overflow" out of range.
inline Int to_int(Ext v, Address where = at::kNumeric) {
  std::int64_t n;
  if (!v.to_int64(n) || n < -32768 || n > 32767) throw RunError(msg::kOverflow, where);
  return static_cast<Int>(n);
}
inline Long to_long(Ext v, Address where = at::kNumeric) {
  std::int64_t n;
  if (!v.to_int64(n) || n < INT32_MIN || n > INT32_MAX) throw RunError(msg::kOverflow, where);
  return static_cast<Long>(n);
}
inline Real to_single(Ext v) { return v.to_float(); }
inline double to_double(Ext v) { return v.to_double(); }

#else

// Round to nearest, halves to even (the default FP rounding mode).
// rint rounds in the current mode (to nearest, ties to even) and compiles
// to one x87 instruction; nothing reads the inexact flag.
inline Ext round_even(Ext v) { return __builtin_rintl(v); }
inline Ext rfloor(Ext v) { return __builtin_floorl(v); }
inline bool is_nan(Ext v) { return std::isnan(v); }
inline bool is_inf(Ext v) { return std::isinf(v); }
inline Ext quiet_nan() { return __builtin_nanl(""); }
inline Ext ext_abs(Ext v) { return std::fabs(v); }
inline Ext ext_sin(Ext v) { return std::sin(v); }
inline Ext ext_cos(Ext v) { return std::cos(v); }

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
inline Real to_single(Ext v) { return static_cast<Real>(v); }
inline double to_double(Ext v) { return static_cast<double>(v); }

#endif

// store as real: round to single precision; beyond the single range or NaN
// stops with "Overflow", tiny values become subnormal or zero.
inline Real store_real(Ext v, Address where = at::kNumeric) {
  Real r = to_single(v);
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

// sine and cosine in the extended format; |x| > 2^31 is "Illegal function call".
inline Ext rsin(Ext x, Address where = at::kNumeric) {
  if (!(ext_abs(x) <= Ext{2147483648.0})) throw RunError(msg::kIllegalFunctionCall, where);
  return ext_sin(x);
}
inline Ext rcos(Ext x, Address where = at::kNumeric) {
  if (!(ext_abs(x) <= Ext{2147483648.0})) throw RunError(msg::kIllegalFunctionCall, where);
  return ext_cos(x);
}

}  // namespace talvemor
