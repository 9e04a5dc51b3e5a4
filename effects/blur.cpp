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
#include <vector>

#include "effects/cpu_features.hpp"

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
//   then halved rounding up (pavgw with 0); or, with AVX2, the quotient by
//   a 15-bit one rounded in the multiply ((s x m + 2^14) >> 15, pmulhrsw).
enum class Form : std::uint8_t { None, Quarter, Reciprocal };

struct Rounding {
  Form form = Form::None;
  std::uint16_t reciprocal = 0;
  std::int16_t rounded = 0;
};

Rounding rounding_for(Real divisor) {
  if (same_real(divisor, kDivisorPictures)) return {Form::Quarter, 0, 0};
  // 2^17 / 3.5 = 37449.14, 2^15 / 3.5 = 9362.29
  if (same_real(divisor, kDivisorSwarm)) return {Form::Reciprocal, 37449, 9362};
  // 2^17 / 3.9f = 33608.20, 2^15 / 3.9f = 8402.05
  if (same_real(divisor, kDivisorFinal)) return {Form::Reciprocal, 33608, 8402};
  return {};
}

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

// Skewed row r from the buffer's start.
inline std::uint8_t* skewed_row(std::uint8_t* sk, int r) { return sk + diagonals::kOrigin + kStride * (r % kRows); }

inline Diagonal diagonal(std::uint8_t* sk, int t) {
  return {skewed_row(sk, t), skewed_row(sk, t - 1), skewed_row(sk, t + 1), std::max(1, t - 318), std::min(198, t - 1)};
}

inline void step1(const Diagonal& d, int y, const std::uint8_t* table) {
  d.row[y] = table[d.prev[y] + d.prev[y - 1] + d.next[y] + d.next[y + 1]];
}

// ---- SSE2: 16 pixels of one anti-diagonal a step ----

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The Reciprocal form on eight sums.
inline __m128i reciprocal_sse2(__m128i s, __m128i reciprocal) {
  return _mm_avg_epu16(_mm_mulhi_epu16(s, reciprocal), _mm_setzero_si128());
}

// The Quarter form in bytes, from the neighbours above, on the left, on
// the right and below: u = avg(up, left) and v = avg(right, down) round
// each pair's half up, the xor of a pair keeps its sum's parity, and so
// s = 2 (u + v) - (the parities): A = avg(u, v) is s / 4 rounded up twice.
// It is one above the halves-to-even value exactly when u + v is odd and a
// parity or A is odd, or when u + v is even and both parities and A are
// odd. Only bit 0 of the xors matters, so the result depends on the two
// pair sums alone.
inline __m128i quarter_sse2(__m128i up, __m128i left, __m128i right, __m128i down) {
  const __m128i u = _mm_avg_epu8(up, left), v = _mm_avg_epu8(right, down);
  const __m128i a = _mm_avg_epu8(u, v);
  const __m128i pu = _mm_xor_si128(up, left), pv = _mm_xor_si128(right, down);
  const __m128i odd = _mm_xor_si128(u, v);
  const __m128i all = _mm_and_si128(_mm_and_si128(pu, pv), a);
  const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(pu, pv), a), odd);
  return _mm_sub_epi8(a, _mm_and_si128(_mm_or_si128(all, any), _mm_set1_epi8(1)));
}

template <Form F>
inline void step16(const Diagonal& d, int y, __m128i reciprocal) {
  const __m128i left = load16(d.prev + y), up = load16(d.prev + y - 1);
  const __m128i right = load16(d.next + y), down = load16(d.next + y + 1);
  if constexpr (F == Form::Quarter) {
    store16(d.row + y, quarter_sse2(up, left, right, down));
  } else {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(left, z), _mm_unpacklo_epi8(up, z)),
                                     _mm_add_epi16(_mm_unpacklo_epi8(right, z), _mm_unpacklo_epi8(down, z)));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(left, z), _mm_unpackhi_epi8(up, z)),
                                     _mm_add_epi16(_mm_unpackhi_epi8(right, z), _mm_unpackhi_epi8(down, z)));
    store16(d.row + y, _mm_packus_epi16(reciprocal_sse2(lo, reciprocal), reciprocal_sse2(hi, reciprocal)));
  }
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

void reciprocal_sums_sse2(const std::uint16_t* sums, std::uint8_t* out, std::size_t n, std::uint16_t r) {
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(r));
  for (std::size_t i = 0; i < n; i += 8) {
    alignas(16) std::uint16_t in[8] = {};
    alignas(16) std::uint8_t res[16];
    const std::size_t k = std::min<std::size_t>(8, n - i);
    std::memcpy(in, sums + i, k * sizeof *in);
    __m128i v = reciprocal_sse2(_mm_load_si128(reinterpret_cast<const __m128i*>(in)), reciprocal);
    _mm_store_si128(reinterpret_cast<__m128i*>(res), _mm_packus_epi16(v, v));
    std::memcpy(out + i, res, k);
  }
}

void quarter_neighbours_sse2(const std::uint8_t* const (&n)[4], std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 16) {
    const std::size_t k = std::min<std::size_t>(16, count - i);
    alignas(16) std::uint8_t in[4][16] = {};
    alignas(16) std::uint8_t res[16];
    for (int q = 0; q < 4; ++q) std::memcpy(in[q], n[q] + i, k);
    store16(res, quarter_sse2(load16(in[0]), load16(in[1]), load16(in[2]), load16(in[3])));
    std::memcpy(out + i, res, k);
  }
}

// ---- AVX2: 32 pixels a step, only behind the CPU check ----
#if TALVEMOR_BLUR_AVX2

// Each function carries the target itself: both compilers honour the
// attribute, and nothing outside this block is compiled for AVX2.
#define TALVEMOR_AVX2 __attribute__((target("avx2")))

TALVEMOR_AVX2 inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TALVEMOR_AVX2 inline void store32(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The rounded, capped value of 32 pixels from their neighbours above, on
// the left, on the right and below.
//   Quarter: as quarter_sse2, in bytes.
//   Reciprocal: the four bytes summed in 16-bit lanes (interleaved pairs,
//   multiply-added with ones), the quotient rounded by pmulhrsw, and packed
//   back with the cap in the saturation.
template <Form F>
TALVEMOR_AVX2 inline __m256i round4(__m256i up, __m256i left, __m256i right, __m256i down, __m256i rounded) {
  const __m256i one = _mm256_set1_epi8(1);
  if constexpr (F == Form::Quarter) {
    const __m256i u = _mm256_avg_epu8(up, left), v = _mm256_avg_epu8(right, down);
    const __m256i a = _mm256_avg_epu8(u, v);
    const __m256i pu = _mm256_xor_si256(up, left), pv = _mm256_xor_si256(right, down);
    const __m256i odd = _mm256_xor_si256(u, v);
    const __m256i all = _mm256_and_si256(_mm256_and_si256(pu, pv), a);
    const __m256i any = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(pu, pv), a), odd);
    return _mm256_sub_epi8(a, _mm256_and_si256(_mm256_or_si256(all, any), one));
  } else {
    const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(up, left), one),
                                        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(right, down), one));
    const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(up, left), one),
                                        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(right, down), one));
    return _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, rounded), _mm256_mulhrs_epi16(hi, rounded));
  }
}

// Lanes 1 + 32 j .. 32 + 32 j of a row form block j (j = 0..6, up to lane
// 224), an aligned 32-byte block. The pass goes diagonal by diagonal and
// keeps the previous diagonal's blocks in registers, so that no pixel just
// written is loaded again: the pixels on the left are the same lanes of
// them, those above the same shifted by one lane; those on the right and
// below are loaded from the next row, which this pass has not written yet.
// A block with lanes off the diagonal's interior (the border, the padding,
// or the other anti-diagonal of the row) keeps them by a blend; the last
// block always has them (199 on), so the start of the next row, which it
// reaches into, stays as it is.
constexpr int kBlocks = 7;

template <Form F>
TALVEMOR_AVX2 void pass_avx2(std::uint8_t* sk, std::int16_t m) {
  const __m256i rounded = _mm256_set1_epi16(m);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i lanes = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  // The interior lanes lo..hi of the diagonal, in every byte.
  __m256i lo_v = one, hi_v = _mm256_setzero_si256();
  __m256i prev[kBlocks];
  for (int j = 0; j < kBlocks; ++j) prev[j] = load32(skewed_row(sk, kFirstDiagonal - 1) + 1 + 32 * j);
  for (int t = kFirstDiagonal; t <= kLastDiagonal; ++t) {
    std::uint8_t* row = skewed_row(sk, t);
    const std::uint8_t* above = skewed_row(sk, t - 1);
    const std::uint8_t* next = skewed_row(sk, t + 1);
    const int lo = std::max(1, t - 318), hi = std::min(198, t - 1);
    if (t > 319) lo_v = _mm256_add_epi8(lo_v, one);
    if (t <= 199) hi_v = _mm256_add_epi8(hi_v, one);
    // From the last block down, so that prev[j - 1] is still the previous
    // diagonal's when block j takes from it the lane above its first.
#pragma GCC unroll 7
    for (int j = kBlocks - 1; j >= 0; --j) {
      const int y0 = 1 + 32 * j;
      if (y0 > hi || y0 + 31 < lo) {
        prev[j] = load32(row + y0);
        continue;
      }
      const __m256i left = prev[j];
      // Block 0's first lane takes lane 0, the border row, from the bytes
      // before it, which no pass writes.
      const __m256i before = j > 0 ? prev[j - 1] : load32(above + 1 - 32);
      const __m256i up = _mm256_alignr_epi8(left, _mm256_permute2x128_si256(before, left, 0x21), 15);
      __m256i out = round4<F>(up, left, load32(next + y0), load32(next + y0 + 1), rounded);
      if (y0 < lo || y0 + 31 > hi) {
        const __m256i y = _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(32 * j)));
        const __m256i inside = _mm256_cmpeq_epi8(y, _mm256_min_epu8(_mm256_max_epu8(y, lo_v), hi_v));
        out = _mm256_blendv_epi8(load32(row + y0), out, inside);
      }
      store32(row + y0, out);
      prev[j] = out;
    }
  }
}

// The path's rounding of neighbours (up, left, right, down), 32 at a time.
template <Form F>
TALVEMOR_AVX2 void round_neighbours_avx2(const std::uint8_t* const (&n)[4], std::uint8_t* out, std::size_t count,
                                         std::int16_t m) {
  const __m256i rounded = _mm256_set1_epi16(m);
  for (std::size_t i = 0; i < count; i += 32) {
    const std::size_t k = std::min<std::size_t>(32, count - i);
    alignas(32) std::uint8_t in[4][32] = {};
    alignas(32) std::uint8_t res[32];
    for (int q = 0; q < 4; ++q) std::memcpy(in[q], n[q] + i, k);
    store32(res, round4<F>(load32(in[0]), load32(in[1]), load32(in[2]), load32(in[3]), rounded));
    std::memcpy(out + i, res, k);
  }
}

#undef TALVEMOR_AVX2
#endif

bool use_avx2(BlurPath path) { return path == BlurPath::Avx2 && cpu_has_avx2(); }

// Sums split into neighbours, for the forms that take neighbours (AVX2,
// and 4.0 on either path): pairs of at most 510, each pair two bytes.
void split_sums(std::span<const std::uint16_t> sums, std::array<std::vector<std::uint8_t>, 4>& n) {
  for (auto& v : n) v.resize(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const int s = std::min<int>(sums[i], 1020), p = std::min(s, 510), q = s - p;
    n[0][i] = static_cast<std::uint8_t>(p / 2);
    n[1][i] = static_cast<std::uint8_t>(p - p / 2);
    n[2][i] = static_cast<std::uint8_t>(q / 2);
    n[3][i] = static_cast<std::uint8_t>(q - q / 2);
  }
}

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
#if TALVEMOR_BLUR_AVX2
  if (use_avx2(path)) {
    (rule.form == Form::Quarter ? pass_avx2<Form::Quarter> : pass_avx2<Form::Reciprocal>)(sk, rule.rounded);
  } else
#endif
  {
    (rule.form == Form::Quarter ? pass_sse2<Form::Quarter> : pass_sse2<Form::Reciprocal>)(sk, table,
                                                                                         rule.reciprocal);
  }
  // The last pixel written, (318, 198), ends the last anti-diagonal.
  blur_result = sk[diagonals::index(318, 198)];
}

void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
  blur_pass_on(blur_path_for(divisor), canvas, divisor, blur_result);
  meter.charge(Work::BlurPixel, 318 * 198);
}

bool blur_round_neighbours(BlurPath path, Real divisor, std::span<const std::uint8_t> up,
                           std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                           std::span<const std::uint8_t> down, std::span<std::uint8_t> out) {
  const std::size_t n = std::min({up.size(), left.size(), right.size(), down.size(), out.size()});
  const Rounding rule = rounding_for(divisor);
  if (path != BlurPath::Columns && rule.form == Form::None) return false;
#if TALVEMOR_BLUR_AVX2
  if (use_avx2(path)) {
    const std::uint8_t* const in[4] = {up.data(), left.data(), right.data(), down.data()};
    (rule.form == Form::Quarter ? round_neighbours_avx2<Form::Quarter> : round_neighbours_avx2<Form::Reciprocal>)(
        in, out.data(), n, rule.rounded);
    return true;
  }
#endif
  if (path != BlurPath::Columns && rule.form == Form::Quarter) {
    const std::uint8_t* const in[4] = {up.data(), left.data(), right.data(), down.data()};
    quarter_neighbours_sse2(in, out.data(), n);
    return true;
  }
  std::vector<std::uint16_t> sums(n);
  for (std::size_t i = 0; i < n; ++i) sums[i] = static_cast<std::uint16_t>(up[i] + left[i] + right[i] + down[i]);
  return blur_round_sums(path, divisor, sums, out.first(n));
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
  if (use_avx2(path) || rule.form == Form::Quarter) {
    std::array<std::vector<std::uint8_t>, 4> nb;
    split_sums(sums.first(n), nb);
    return blur_round_neighbours(path, divisor, nb[0], nb[1], nb[2], nb[3], out.first(n));
  }
  reciprocal_sums_sse2(sums.data(), out.data(), n, rule.reciprocal);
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

bool blur_round_neighbours(BlurPath path, Real divisor, std::span<const std::uint8_t> up,
                           std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                           std::span<const std::uint8_t> down, std::span<std::uint8_t> out) {
  if (path != BlurPath::Columns) return false;
  const auto& t = table_for(divisor).value;
  const std::size_t n = std::min({up.size(), left.size(), right.size(), down.size(), out.size()});
  for (std::size_t i = 0; i < n; ++i) out[i] = t[up[i] + left[i] + right[i] + down[i]];
  return true;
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
