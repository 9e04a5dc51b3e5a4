#include "effects/blur.hpp"

// The vector paths: SSE2 on x86, and AVX2 where the processor has it; SSE2
// also where the compiler maps it onto the target's own vectors (WebAssembly
// with -msse2). Elsewhere every pass takes the column walk.
#if defined(__x86_64__) || defined(__i386__)
#define TALVEMOR_BLUR_X86 1
#define TALVEMOR_BLUR_AVX2 1
#include <immintrin.h>
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
#define TALVEMOR_BLUR_X86 1
#define TALVEMOR_BLUR_AVX2 0
#include <emmintrin.h>
#else
#define TALVEMOR_BLUR_X86 0
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace talvemor {

Int blur_value(Int sum, Real divisor) {
  Int v = to_int(static_cast<Ext>(sum) / static_cast<Ext>(divisor));
  return v > 255 ? Int{255} : v;
}

void blur_pass_plain(Canvas& canvas, Real divisor, Int& blur_result) {
  Int result = blur_result;  // held here, where no pixel write can alias it
  for (Int x = 1; x <= 318; ++x) {
    for (Int y = 1; y <= 198; ++y) {
      Int s = static_cast<Int>(canvas.read(x - 1, y) + canvas.read(x + 1, y) + canvas.read(x, y - 1) +
                               canvas.read(x, y + 1));
      result = to_int(static_cast<Ext>(s) / static_cast<Ext>(divisor));
      if (result > 255) result = 255;
      canvas.write(x, y, result);
    }
  }
  blur_result = result;
}

namespace {

// The rounding depends only on the sum (0..1020), so each divisor gets a
// table of the 1,021 results, made with the plain formula.
struct Table {
  Real divisor = 0;
  std::array<std::uint8_t, 1024> value{};
};

bool same_real(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const Table& table_for(Real divisor) {
  static std::array<Table, 4> cache;
  static int used = 0;
  for (int i = 0; i < used; ++i)
    if (same_real(cache[i].divisor, divisor)) return cache[i];
  int slot = used < 4 ? used++ : 3;
  Table& t = cache[slot];
  t.divisor = divisor;
  for (int s = 0; s <= 1020; ++s) t.value[s] = static_cast<std::uint8_t>(blur_value(static_cast<Int>(s), divisor));
  return t;
}

// Column by column as the formula walks; the pixel above is carried from
// the previous step.
void pass_columns(std::uint8_t* p, const std::uint8_t* table, Int& blur_result) {
  std::uint8_t last = 0;
  for (int x = 1; x <= 318; ++x) {
    std::uint8_t* c = p + x;
    unsigned up = c[0];
    for (int y = 1; y <= 198; ++y) {
      std::uint8_t* q = c + kWidth * y;
      unsigned s = q[-1] + q[1] + up + q[kWidth];
      last = table[s];
      *q = last;
      up = last;
    }
  }
  blur_result = last;
}

#if TALVEMOR_BLUR_X86
// Closed forms of the rounding for the show's three divisors, in 16-bit
// lanes. The vector paths cap by saturating when they pack to bytes.
//   Quarter (4.0): s / 4 with halves to even is (s + 1 + bit 2 of s) >> 2.
//   Reciprocal (3.5, 3.9): no quotient of a sum 0..1020 comes within 0.0128
//   of a half, so any estimate closer than that rounds the same way: twice
//   the quotient by a 17-bit fixed-point reciprocal (s x r >> 16, floored),
//   then halved rounding up (pavgw with 0).
enum class Form : std::uint8_t { None, Quarter, Reciprocal };

struct Rounding {
  Form form = Form::None;
  std::uint16_t reciprocal = 0;
};

Rounding rounding_for(Real divisor) {
  if (same_real(divisor, kDivisorPictures)) return {Form::Quarter, 0};
  if (same_real(divisor, kDivisorSwarm)) return {Form::Reciprocal, 37449};  // 2^17 / 3.5 = 37449.14
  if (same_real(divisor, kDivisorFinal)) return {Form::Reciprocal, 33608};  // 2^17 / 3.9f = 33608.20
  return {};
}

#if TALVEMOR_BLUR_AVX2
bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
bool cpu_has_avx2() { return false; }
#endif

// The pass works on the canvas in its anti-diagonal layout
// (display/diagonals.hpp), where every anti-diagonal is a contiguous run.
constexpr int kRows = diagonals::kRows;
constexpr int kStride = diagonals::kStride;
// Anti-diagonals of the interior: x + y = 2 .. 318 + 198.
constexpr int kFirstDiagonal = 2;
constexpr int kLastDiagonal = 318 + 198;

struct Diagonal {
  std::uint8_t* row;
  const std::uint8_t* prev;
  const std::uint8_t* next;
  int lo, hi;  // interior y on it
};

inline Diagonal diagonal(std::uint8_t* sk, int t) {
  return {sk + kStride * (t % kRows), sk + kStride * ((t - 1) % kRows), sk + kStride * ((t + 1) % kRows),
          std::max(1, t - 318), std::min(198, t - 1)};
}

inline void step1(const Diagonal& d, int y, const std::uint8_t* table) {
  d.row[y] = table[d.prev[y] + d.prev[y - 1] + d.next[y] + d.next[y + 1]];
}

// ---- SSE2: 16 pixels of one anti-diagonal a step ----

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <Form F>
inline __m128i round_sse2(__m128i s, __m128i reciprocal) {
  if constexpr (F == Form::Quarter) {
    const __m128i one = _mm_set1_epi16(1);
    __m128i odd = _mm_and_si128(_mm_srli_epi16(s, 2), one);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s, odd), one), 2);
  } else {
    return _mm_avg_epu16(_mm_mulhi_epu16(s, reciprocal), _mm_setzero_si128());
  }
}

template <Form F>
inline void step16(const Diagonal& d, int y, __m128i reciprocal) {
  const __m128i z = _mm_setzero_si128();
  __m128i left = load16(d.prev + y), up = load16(d.prev + y - 1);
  __m128i right = load16(d.next + y), down = load16(d.next + y + 1);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(left, z), _mm_unpacklo_epi8(up, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(right, z), _mm_unpacklo_epi8(down, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(left, z), _mm_unpackhi_epi8(up, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(right, z), _mm_unpackhi_epi8(down, z)));
  __m128i out = _mm_packus_epi16(round_sse2<F>(lo, reciprocal), round_sse2<F>(hi, reciprocal));
  store16(d.row + y, out);
}

// A diagonal's last step may overlap the one before it: the pixels of one
// anti-diagonal do not read each other, so computing one twice is harmless.
template <Form F>
void pass_sse2(std::uint8_t* sk, const std::uint8_t* table, std::uint16_t r) {
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(r));
  for (int t = kFirstDiagonal; t <= kLastDiagonal; ++t) {
    const Diagonal d = diagonal(sk, t);
    if (d.hi - d.lo + 1 < 16) {
      for (int y = d.lo; y <= d.hi; ++y) step1(d, y, table);
      continue;
    }
    int y = d.lo;
    for (; y + 15 <= d.hi; y += 16) step16<F>(d, y, reciprocal);
    if (y <= d.hi) step16<F>(d, d.hi - 15, reciprocal);
  }
}

template <Form F>
void round_sums_sse2(const std::uint16_t* sums, std::uint8_t* out, std::size_t n, std::uint16_t r) {
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(r));
  for (std::size_t i = 0; i < n; i += 8) {
    alignas(16) std::uint16_t in[8] = {};
    alignas(16) std::uint8_t res[16];
    const std::size_t k = std::min<std::size_t>(8, n - i);
    std::memcpy(in, sums + i, k * sizeof *in);
    __m128i v = round_sse2<F>(_mm_load_si128(reinterpret_cast<const __m128i*>(in)), reciprocal);
    _mm_store_si128(reinterpret_cast<__m128i*>(res), _mm_packus_epi16(v, v));
    std::memcpy(out + i, res, k);
  }
}

// ---- AVX2: 32 pixels a step, only behind the CPU check ----
#if TALVEMOR_BLUR_AVX2

// Each function carries the target itself: both compilers honour the
// attribute, and nothing outside this block is compiled for AVX2.
#define TALVEMOR_AVX2 __attribute__((target("avx2")))

// The Quarter form as (s + bit 2 of s + 1) >> 1, halved again: the same
// value as (s + 1 + bit 2) >> 2 in one step fewer. The cap, which only the
// Reciprocal form needs, comes before the bytes are put together.
template <Form F>
TALVEMOR_AVX2 inline __m256i round_avx2(__m256i s, __m256i reciprocal) {
  if constexpr (F == Form::Quarter) {
    const __m256i bit2 = _mm256_and_si256(_mm256_srli_epi16(s, 2), _mm256_set1_epi16(1));
    return _mm256_srli_epi16(_mm256_avg_epu16(s, bit2), 1);
  } else {
    const __m256i v = _mm256_avg_epu16(_mm256_mulhi_epu16(s, reciprocal), _mm256_setzero_si256());
    return _mm256_min_epu16(v, _mm256_set1_epi16(255));
  }
}

// Sums of adjacent bytes p[2i] + p[2i + 1] in 16-bit lanes, by multiplying
// with ones and adding pairs.
TALVEMOR_AVX2 inline __m256i pair_sums(const std::uint8_t* p) {
  return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(1));
}

// Pixel y + k of the diagonal takes the pair (y + k - 1, y + k) of the one
// before (up, left) and (y + k, y + k + 1) of the one after (right, down).
// Even k and odd k come out in separate vectors of 16-bit lanes, whose low
// bytes then interleave as a word's low and high byte: no shuffles.
template <Form F>
TALVEMOR_AVX2 inline void step32(const Diagonal& d, int y, __m256i reciprocal) {
  const __m256i even = _mm256_add_epi16(pair_sums(d.prev + y - 1), pair_sums(d.next + y));
  const __m256i odd = _mm256_add_epi16(pair_sums(d.prev + y), pair_sums(d.next + y + 1));
  const __m256i out =
      _mm256_or_si256(round_avx2<F>(even, reciprocal), _mm256_slli_epi16(round_avx2<F>(odd, reciprocal), 8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d.row + y), out);
}

// The same 16 pixels at a time, for short diagonals and the ends of long
// ones. The rounding is the 32-lane one, whose upper half is ignored, so
// that one closed form is the one proven.
template <Form F>
TALVEMOR_AVX2 inline __m128i round_avx2_16(__m128i s, __m256i reciprocal) {
  return _mm256_castsi256_si128(round_avx2<F>(_mm256_castsi128_si256(s), reciprocal));
}

TALVEMOR_AVX2 inline __m128i pair_sums16(const std::uint8_t* p) {
  return _mm_maddubs_epi16(load16(p), _mm_set1_epi8(1));
}

template <Form F>
TALVEMOR_AVX2 inline void step16_avx2(const Diagonal& d, int y, __m256i reciprocal) {
  const __m128i even = _mm_add_epi16(pair_sums16(d.prev + y - 1), pair_sums16(d.next + y));
  const __m128i odd = _mm_add_epi16(pair_sums16(d.prev + y), pair_sums16(d.next + y + 1));
  store16(d.row + y, _mm_or_si128(round_avx2_16<F>(even, reciprocal), _mm_slli_epi16(round_avx2_16<F>(odd, reciprocal), 8)));
}

template <Form F>
TALVEMOR_AVX2 void pass_avx2(std::uint8_t* sk, const std::uint8_t* table, std::uint16_t r) {
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(r));
  for (int t = kFirstDiagonal; t <= kLastDiagonal; ++t) {
    const Diagonal d = diagonal(sk, t);
    const int n = d.hi - d.lo + 1;
    if (n < 16) {
      for (int y = d.lo; y <= d.hi; ++y) step1(d, y, table);
      continue;
    }
    if (n < 32) {
      step16_avx2<F>(d, d.lo, reciprocal);
      step16_avx2<F>(d, d.hi - 15, reciprocal);
      continue;
    }
    int y = d.lo;
    for (; y + 31 <= d.hi; y += 32) step32<F>(d, y, reciprocal);
    const int left = d.hi + 1 - y;
    if (left > 16) {
      step32<F>(d, d.hi - 31, reciprocal);
    } else if (left > 0) {
      step16_avx2<F>(d, d.hi - 15, reciprocal);
    }
  }
}

template <Form F>
TALVEMOR_AVX2 void round_sums_avx2(const std::uint16_t* sums, std::uint8_t* out, std::size_t n, std::uint16_t r) {
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(r));
  for (std::size_t i = 0; i < n; i += 16) {
    alignas(32) std::uint16_t in[16] = {};
    alignas(32) std::uint8_t res[32];
    const std::size_t k = std::min<std::size_t>(16, n - i);
    std::memcpy(in, sums + i, k * sizeof *in);
    __m256i v = round_avx2<F>(_mm256_load_si256(reinterpret_cast<const __m256i*>(in)), reciprocal);
    // Packing within halves gives bytes 0..7 and 8..15 in quadwords 0 and 2.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm256_store_si256(reinterpret_cast<__m256i*>(res), packed);
    std::memcpy(out + i, res, k);
  }
}

#undef TALVEMOR_AVX2
#else
// Never taken (no processor check passes): the narrow forms stand in.
template <Form F>
void pass_avx2(std::uint8_t* sk, const std::uint8_t* table, std::uint16_t r) {
  pass_sse2<F>(sk, table, r);
}
template <Form F>
void round_sums_avx2(const std::uint16_t* sums, std::uint8_t* out, std::size_t n, std::uint16_t r) {
  round_sums_sse2<F>(sums, out, n, r);
}
#endif

bool use_avx2(BlurPath path) { return path == BlurPath::Avx2 && cpu_has_avx2(); }

}  // namespace

bool blur_path_available(BlurPath path) {
  switch (path) {
    case BlurPath::Columns:
    case BlurPath::Sse2:
      return true;
    case BlurPath::Avx2:
      return cpu_has_avx2();
  }
  return false;
}

BlurPath blur_path_for(Real divisor) {
  if (rounding_for(divisor).form == Form::None) return BlurPath::Columns;
  return cpu_has_avx2() ? BlurPath::Avx2 : BlurPath::Sse2;
}

void blur_pass_on(BlurPath path, Canvas& canvas, Real divisor, Int& blur_result) {
  const Rounding rule = rounding_for(divisor);
  const std::uint8_t* table = table_for(divisor).value.data();
  if (path == BlurPath::Columns || rule.form == Form::None) {
    pass_columns(canvas.pixels().data(), table, blur_result);
    return;
  }
  // The canvas stays in this layout from pass to pass.
  std::uint8_t* sk = canvas.diagonals();
  const bool avx2 = use_avx2(path);
  if (rule.form == Form::Quarter)
    (avx2 ? pass_avx2<Form::Quarter> : pass_sse2<Form::Quarter>)(sk, table, rule.reciprocal);
  else
    (avx2 ? pass_avx2<Form::Reciprocal> : pass_sse2<Form::Reciprocal>)(sk, table, rule.reciprocal);
  // The last pixel written, (318, 198), ends the last anti-diagonal.
  blur_result = sk[kStride * (kLastDiagonal % kRows) + 198];
}

void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
  blur_pass_on(blur_path_for(divisor), canvas, divisor, blur_result);
  meter.charge(Work::BlurPixel, 318 * 198);
}

bool blur_round_sums(BlurPath path, Real divisor, std::span<const std::uint16_t> sums, std::span<std::uint8_t> out) {
  const Rounding rule = rounding_for(divisor);
  const std::size_t n = std::min(sums.size(), out.size());
  if (path == BlurPath::Columns) {
    const auto& t = table_for(divisor).value;
    for (std::size_t i = 0; i < n; ++i) out[i] = t[std::min<std::uint16_t>(sums[i], 1020)];
    return true;
  }
  if (rule.form == Form::None) return false;
  const bool avx2 = use_avx2(path);
  if (rule.form == Form::Quarter)
    (avx2 ? round_sums_avx2<Form::Quarter> : round_sums_sse2<Form::Quarter>)(sums.data(), out.data(), n, 0);
  else
    (avx2 ? round_sums_avx2<Form::Reciprocal> : round_sums_sse2<Form::Reciprocal>)(sums.data(), out.data(), n,
                                                                                    rule.reciprocal);
  return true;
}

#else  // no vector paths

}  // namespace

bool blur_path_available(BlurPath path) { return path == BlurPath::Columns; }

BlurPath blur_path_for(Real) { return BlurPath::Columns; }

void blur_pass_on(BlurPath, Canvas& canvas, Real divisor, Int& blur_result) {
  pass_columns(canvas.pixels().data(), table_for(divisor).value.data(), blur_result);
}

void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
  blur_pass_on(BlurPath::Columns, canvas, divisor, blur_result);
  meter.charge(Work::BlurPixel, 318 * 198);
}

bool blur_round_sums(BlurPath path, Real divisor, std::span<const std::uint16_t> sums, std::span<std::uint8_t> out) {
  if (path != BlurPath::Columns) return false;
  const auto& t = table_for(divisor).value;
  const std::size_t n = std::min(sums.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = t[std::min<std::uint16_t>(sums[i], 1020)];
  return true;
}

#endif

}  // namespace talvemor
