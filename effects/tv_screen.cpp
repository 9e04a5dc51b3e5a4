#include "effects/tv_screen.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/cpu_features.hpp"

namespace talvemor {

void set_tv_palette(Screen& s) {
  for (int i = 0; i < 256; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 16), static_cast<Int>(i / 8), static_cast<Int>(i / 4));
}

void set_tv_blue_ramp(Screen& s) {
  for (int i = 0; i < 64; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 2), static_cast<Int>(i / 2), static_cast<Int>(i));
}

namespace {
Real wobble_position(Int row, Real wobble_phase) {
  // Rows differ by 1/8 radian, about 50 rows a wave; the result lies in 0..2.
  Ext angle = static_cast<Ext>(row) / Ext{8.0} + static_cast<Ext>(wobble_phase) * Ext{320.0};
  return store_real(rsin(angle) + Ext{1.0});
}
}  // namespace

Int wobble_column_plain(Int row, Real wobble_phase) { return to_int(wobble_position(row, wobble_phase)); }

// The column is 2 where the sine is above 1/2, 0 where it is below -1/2
// and 1 between, so it follows from where the angle lies in its turn: above
// 1/2 on (pi/6, 5pi/6), below -1/2 on (-5pi/6, -pi/6). Within 2^24 radians
// the double reduction below is off by less than 2^-50 and the extended
// sine (either form) by less than 2^-40; an angle more than 2^-20 from
// those bounds puts the sine more than 0.27 x 2^-20 from +-1/2, far more
// than the roundings of sine + 1 to the extended and single formats can
// cross, and they are monotone, so +-1/2 themselves round as the plain
// form does (0.5 to column 0, 1.5 to 2). Anything else is undecided.
int wobble_column_fast(Int row, Real wobble_phase) {
#if FLT_EVAL_METHOD != 0
  // Doubles evaluated wider would spoil the exactness test below.
  return -1;
#endif
  // Both terms are exact in double (3 and 27 significant bits); when their
  // sum is exact too it is the extended angle bit for bit.
  const double x = static_cast<double>(row) / 8.0;
  const double y = static_cast<double>(wobble_phase) * 320.0;
  const double angle = x + y;
  const double yb = angle - x;
  const double lost = (x - (angle - yb)) + (y - yb);
  if (lost != 0.0 || !(std::fabs(angle) < 16777216.0)) return -1;
  // 2 pi = kTurnHi + kTurnLo; kTurnHi has 31 significant bits, so k kTurnHi
  // is exact for |k| < 2^22, and the difference from the angle is exact
  // (Sterbenz) or below 4.
  constexpr double kTurnHi = 0x1.921fb544p+2;
  constexpr double kTurnLo = 0x1.0b4611a626331p-32;
  constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to a whole number
  const double k = (angle * 0.15915494309189535 + kRound) - kRound;
  const double r = (angle - k * kTurnHi) - k * kTurnLo;
  constexpr double kSixth = 0.5235987755982989, kFiveSixths = 2.6179938779914944, kMargin = 0x1p-20;
  const double m = std::fabs(r);
  if (m < kSixth - kMargin || m > kFiveSixths + kMargin) return 1;
  if (m > kSixth + kMargin && m < kFiveSixths - kMargin) return r > 0 ? 2 : 0;
  return -1;
}

Int wobble_column(Int row, Real wobble_phase) {
  const int c = wobble_column_fast(row, wobble_phase);
  return c >= 0 ? static_cast<Int>(c) : wobble_column_plain(row, wobble_phase);
}

void tv_smooth_plain(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* p = mem + kWidth * i;
    for (int j = left; j <= right; ++j) {
      std::uint8_t* c = p + j;
      unsigned sum = c[-kWidth] + c[kWidth] + c[-1] + c[1] + 6u * c[0];
      *c = static_cast<std::uint8_t>(sum / 10);
    }
  }
}

namespace {

// Along a row, pixel j becomes x_j = (a_j + x_{j-1}) \ 10, where a_j, the
// sum of its other neighbours and six times itself, is known before the row
// starts: the row above is finished, the row below and the pixels on the
// right are not yet touched. Whole divisions nest, (a + (b \ n)) \ m =
// (a n + b) \ (n m), so
//   x_{j+k} = (a_{j+k} 10^k + ... + a_{j+1} 10 + a_j + x_{j-1}) \ 10^(k+1):
// a run of seven pixels hangs on the one before it by one division, and
// its pixels on that one by a division each, which need not wait for each
// other. The sums stay below 2295 x 1111111 + 255 < 2^32.
constexpr std::uint32_t kPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr int kRun = 7;

template <int K>
inline std::uint8_t run_of(const std::uint32_t* a, std::uint8_t* out, std::uint8_t x) {
  std::uint32_t t[K];
  std::uint32_t sum = 0;
  for (int k = 0; k < K; ++k) t[k] = sum += kPowers[k] * a[k];
  for (int k = 0; k < K; ++k) out[k] = static_cast<std::uint8_t>((t[k] + x) / kPowers[k + 1]);
  return out[K - 1];
}

void tv_smooth_runs(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  std::uint32_t a[kWidth];
  const int n = right - left + 1;
  if (n <= 0) return;
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* c = mem + kWidth * i + left;
    for (int j = 0; j < n; ++j) a[j] = c[j - kWidth] + c[j + kWidth] + c[j + 1] + 6u * c[j];
    std::uint8_t x = c[-1];
    int j = 0;
    for (; j + kRun <= n; j += kRun) x = run_of<kRun>(a + j, c + j, x);
    for (; j < n; ++j) c[j] = x = static_cast<std::uint8_t>((a[j] + x) / 10);
  }
}

#if TALVEMOR_HAVE_SSE2
constexpr bool quotients_hold() {
  for (std::uint32_t v = 0; v <= 25500; ++v)
    if ((v * 41944u) >> 22 != v / 100) return false;
  return true;
}
// b + x <= 9 x 255 x 11 + 255.
static_assert(quotients_hold(), "the high multiply divides exactly over the sums that occur");
#endif

#if TALVEMOR_HAVE_AVX2

// Thirty-two pixels at once, by carries. With x_j = (a_j + x_{j-1}) \ 10
// and b_j = 10 a_j + a_{j-1}, two steps are one: x_j = (b_j + x_{j-2}) \ 100.
// Started from 0 four pixels back, lo_j = (b_j + (b_{j-2} \ 100)) \ 100 is
// at most x_j, and started from 255 at most one more (the spread of 255
// shrinks to 3, then 1), so x_j = lo_j + c_j with a carry c_j of 0 or 1.
// Since x_j = (a_j + lo_{j-1} + c_{j-1}) \ 10, a pixel either makes a carry
// whatever comes in (g: (a_j + lo_{j-1}) \ 10 > lo_j) or passes one on (p:
// only (a_j + lo_{j-1} + 1) \ 10 > lo_j), and the carries of a row are
// those of adding two bit masks: c = g | (p & ~(g + (g | p))). The pixels
// before the row count as 0 and the one left of it as itself (10 x and
// 100 x in a and b), so its lo is exact and the carry into the row 0. No
// row or screen bytes are read beyond what the plain walk reads.

// Thirty-two pixels at a time as two vectors of sixteen lanes, in the order
// the byte unpacks give and the packs undo: X holds pixels 0..7 and 16..23,
// Y holds 8..15 and 24..31.
struct Pair {
  __m256i x, y;
};

// Each pixel's lane given the value of the pixel K to its left (K = 1, 2),
// the pair before ending with prev_y.
template <int K>
TALVEMOR_AVX2 inline Pair left_by(__m256i prev_y, Pair v) {
  return {_mm256_alignr_epi8(v.x, _mm256_permute2x128_si256(prev_y, v.y, 0x21), 16 - 2 * K),
          _mm256_alignr_epi8(v.y, v.x, 16 - 2 * K)};
}

TALVEMOR_AVX2 inline __m256i div100(__m256i v) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(41944))), 6);
}
TALVEMOR_AVX2 inline __m256i times10(__m256i v) { return _mm256_mullo_epi16(v, _mm256_set1_epi16(10)); }

// What a pair hands to the next: its Y's a, b and lo.
struct Behind {
  __m256i a, b, lo;
};

// One pair from its rows above and below and its own row (33 bytes: the
// pixel right of the last counts), written back as lo plus the carries.
// With u = a_j + lo_{j-1} - 10 lo_j, which lies in 0..19, a pixel
// generates a carry when u > 9 and passes one on when u = 9.
TALVEMOR_AVX2 inline __m256i pair_out(const std::uint8_t* up, const std::uint8_t* down, const std::uint8_t* cen,
                                      Behind& behind, std::uint64_t& in) {
  const __m256i load_up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up));
  const __m256i load_down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(down));
  const __m256i load_cen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cen));
  const __m256i load_right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cen + 1));
  const __m256i six_one = _mm256_set1_epi16(0x0106), one_one = _mm256_set1_epi16(0x0101);
  const Pair a{_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(load_cen, load_right), six_one),
                                _mm256_maddubs_epi16(_mm256_unpacklo_epi8(load_up, load_down), one_one)),
               _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(load_cen, load_right), six_one),
                                _mm256_maddubs_epi16(_mm256_unpackhi_epi8(load_up, load_down), one_one))};
  const Pair a1 = left_by<1>(behind.a, a);
  const Pair b{_mm256_add_epi16(times10(a.x), a1.x), _mm256_add_epi16(times10(a.y), a1.y)};
  const Pair b2 = left_by<2>(behind.b, b);
  const Pair lo{div100(_mm256_add_epi16(b.x, div100(b2.x))), div100(_mm256_add_epi16(b.y, div100(b2.y)))};
  const Pair lo1 = left_by<1>(behind.lo, lo);
  const __m256i u = _mm256_packs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a.x, lo1.x), times10(lo.x)),
                                       _mm256_sub_epi16(_mm256_add_epi16(a.y, lo1.y), times10(lo.y)));
  const auto g = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(u, _mm256_set1_epi8(9))));
  const auto gp = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(u, _mm256_set1_epi8(8))));
  const std::uint64_t carries = (g | (gp & ~g & ~(std::uint64_t{g} + gp + in))) & 0xFFFFFFFFu;
  in = carries >> 31;
  behind = {a.y, b.y, lo.y};
  // The carries back into bytes: byte j takes bit j.
  const __m256i spread =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i mask = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(carries)), spread);
  return _mm256_sub_epi8(_mm256_packus_epi16(lo.x, lo.y), _mm256_cmpeq_epi8(_mm256_and_si256(mask, bit), bit));
}

TALVEMOR_AVX2 void tv_smooth_avx2(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  const int n = right - left + 1;
  if (n <= 0) return;
  const int full = n / 32;
  const __m256i zero = _mm256_setzero_si256();
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* c = mem + kWidth * i + left;
    const int x = c[-1];
    Behind behind{_mm256_insert_epi16(zero, 10 * x, 15), _mm256_insert_epi16(zero, 100 * x, 15),
                  _mm256_insert_epi16(zero, x, 15)};
    std::uint64_t in = 0;
    // A pair reads no pixel of the pairs before it, so each is written back
    // as soon as it is done.
    for (int k = 0; k < full; ++k) {
      std::uint8_t* p = c + 32 * k;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pair_out(p - kWidth, p + kWidth, p, behind, in));
    }
    if (const int m = 32 * full; m < n) {
      // The row's end: never read past it (nor past screen memory).
      const auto rest = static_cast<std::size_t>(n - m);
      alignas(32) std::uint8_t tail[3][64] = {};
      std::memcpy(tail[0], c + m - kWidth, rest);
      std::memcpy(tail[1], c + m + kWidth, rest);
      std::memcpy(tail[2], c + m, rest + 1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail[0]), pair_out(tail[0], tail[1], tail[2], behind, in));
      std::memcpy(c + m, tail[0], rest);
    }
  }
}

#endif

#if TALVEMOR_HAVE_SSE2

// The same by carries in SSE2 (and so in the page's 128-bit vectors):
// sixteen pixels a step as X (pixels 0..7) and Y (8..15), in order.
struct Pair128 {
  __m128i x, y;
};

template <int K>
inline Pair128 left_by_128(__m128i prev_y, Pair128 v) {
  return {_mm_or_si128(_mm_slli_si128(v.x, 2 * K), _mm_srli_si128(prev_y, 16 - 2 * K)),
          _mm_or_si128(_mm_slli_si128(v.y, 2 * K), _mm_srli_si128(v.x, 16 - 2 * K))};
}

inline __m128i div100_128(__m128i v) {
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(41944))), 6);
}

struct Behind128 {
  __m128i a, b, lo;
};

// Sixteen pixels from their rows above and below and their own (17 bytes),
// as lo plus the carries.
inline __m128i sixteen_out(const std::uint8_t* up, const std::uint8_t* down, const std::uint8_t* cen, Behind128& behind,
                           std::uint32_t& in) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i load_up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
  const __m128i load_down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down));
  const __m128i load_cen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cen));
  const __m128i load_right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cen + 1));
  const __m128i six = _mm_set1_epi16(6), ten = _mm_set1_epi16(10);
  auto sum = [&](auto half) {
    return _mm_add_epi16(_mm_add_epi16(half(load_up), half(load_down)),
                         _mm_add_epi16(half(load_right), _mm_mullo_epi16(half(load_cen), six)));
  };
  const Pair128 a{sum([&](__m128i v) { return _mm_unpacklo_epi8(v, zero); }),
                  sum([&](__m128i v) { return _mm_unpackhi_epi8(v, zero); })};
  const Pair128 a1 = left_by_128<1>(behind.a, a);
  const Pair128 b{_mm_add_epi16(_mm_mullo_epi16(a.x, ten), a1.x), _mm_add_epi16(_mm_mullo_epi16(a.y, ten), a1.y)};
  const Pair128 b2 = left_by_128<2>(behind.b, b);
  const Pair128 lo{div100_128(_mm_add_epi16(b.x, div100_128(b2.x))), div100_128(_mm_add_epi16(b.y, div100_128(b2.y)))};
  const Pair128 lo1 = left_by_128<1>(behind.lo, lo);
  const __m128i u = _mm_packs_epi16(_mm_sub_epi16(_mm_add_epi16(a.x, lo1.x), _mm_mullo_epi16(lo.x, ten)),
                                    _mm_sub_epi16(_mm_add_epi16(a.y, lo1.y), _mm_mullo_epi16(lo.y, ten)));
  const auto g = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(u, _mm_set1_epi8(9))));
  const auto gp = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(u, _mm_set1_epi8(8))));
  const std::uint32_t carries = (g | (gp & ~g & ~(g + gp + in))) & 0xFFFFu;
  in = carries >> 15;
  behind = {a.y, b.y, lo.y};
  // Bytes 0..7 take the low byte of the carries, 8..15 the high one.
  __m128i mask = _mm_cvtsi32_si128(static_cast<int>(carries));
  mask = _mm_unpacklo_epi8(mask, mask);
  mask = _mm_unpacklo_epi16(mask, mask);
  mask = _mm_unpacklo_epi32(mask, mask);
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm_sub_epi8(_mm_packus_epi16(lo.x, lo.y), _mm_cmpeq_epi8(_mm_and_si128(mask, bit), bit));
}

void tv_smooth_sse2(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  const int n = right - left + 1;
  if (n <= 0) return;
  const int full = n / 16;
  const __m128i zero = _mm_setzero_si128();
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* c = mem + kWidth * i + left;
    const int x = c[-1];
    Behind128 behind{_mm_insert_epi16(zero, 10 * x, 7), _mm_insert_epi16(zero, 100 * x, 7),
                     _mm_insert_epi16(zero, x, 7)};
    std::uint32_t in = 0;
    for (int k = 0; k < full; ++k) {
      std::uint8_t* p = c + 16 * k;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), sixteen_out(p - kWidth, p + kWidth, p, behind, in));
    }
    if (const int m = 16 * full; m < n) {
      const auto rest = static_cast<std::size_t>(n - m);
      alignas(16) std::uint8_t tail[3][32] = {};
      std::memcpy(tail[0], c + m - kWidth, rest);
      std::memcpy(tail[1], c + m + kWidth, rest);
      std::memcpy(tail[2], c + m, rest + 1);
      _mm_store_si128(reinterpret_cast<__m128i*>(tail[0]), sixteen_out(tail[0], tail[1], tail[2], behind, in));
      std::memcpy(c + m, tail[0], rest);
    }
  }
}

#endif

}  // namespace

bool tv_smooth_path_available(TvSmoothPath path) {
  switch (path) {
    case TvSmoothPath::Runs: return true;
    case TvSmoothPath::Sse2: return TALVEMOR_HAVE_SSE2 != 0;
    case TvSmoothPath::Avx2: return cpu_has_avx2();
  }
  return false;
}

void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom, TvSmoothPath path) {
#if TALVEMOR_HAVE_AVX2
  if (path == TvSmoothPath::Avx2 && cpu_has_avx2()) return tv_smooth_avx2(mem, left, top, right, bottom);
#endif
#if TALVEMOR_HAVE_SSE2
  if (path == TvSmoothPath::Sse2) return tv_smooth_sse2(mem, left, top, right, bottom);
#endif
  tv_smooth_runs(mem, left, top, right, bottom);
}

void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  tv_smooth(mem, left, top, right, bottom, cpu_has_avx2() ? TvSmoothPath::Avx2 : TvSmoothPath::Sse2);
}

void tv_pass(Screen& s, Array16& line_buffer, Real& wobble_phase, Int left, Int top, Int right, Int bottom) {
  wobble_phase = store_real(static_cast<Ext>(wobble_phase) + static_cast<Ext>(0.1f));
  // A row the fast decision settles moves within screen memory, charged
  // as its capture and placement are, in their order; the last row, and any
  // row left undecided, goes through the line buffer, which so ends as the
  // plain pass leaves it.
  const bool in_place = line_buffer.exists() && line_buffer.bytes().size() >= 4 + 318 && top >= 0 && bottom < kHeight;
  std::uint8_t* const screen = s.mem().data();
  for (int i = top; i <= bottom; i += 2) {
    Int row = static_cast<Int>(i);
    const int column = in_place && i + 2 <= bottom ? wobble_column_fast(row, wobble_phase) : -1;
    if (column < 0) {
      s.capture(1, row, 318, row, line_buffer);
      s.place(wobble_column(row, wobble_phase), row, line_buffer);
      continue;
    }
    s.charge(Work::Capture, 1);
    s.charge(Work::CaptureByte, 318);
    if (column != 1) std::memmove(screen + kWidth * i + column, screen + kWidth * i + 1, 318);
    s.charge(Work::Place, 1);
    s.charge(Work::PlaceByte, 318);
  }
  // Row by row, so a host can show the smoothing as it runs down the band.
  for (int i = top; i <= bottom; ++i) {
    tv_smooth(screen, left, static_cast<Int>(i), right, static_cast<Int>(i));
    s.charge(Work::TvSmoothPixel, static_cast<std::uint32_t>(right - left + 1));
  }
}

void flicker_iteration(Screen& s, const SavedPalette& saved, Random& rng, Int& level, Int& direction) {
  Real r = rng.next();
  s.charge(Work::RandomDraw, 1);
  if (rfloor(static_cast<Ext>(r) * Ext{100.0}) == Ext{1.0}) direction = direction == -1 ? Int{1} : Int{-1};
  // Turning at the ends before the add keeps level in 0..63, even when the draw has just reversed
  // direction.
  if (direction == -1 && level == 0) direction = 1;
  if (direction == 1 && level == 63) direction = -1;
  level = add16(level, direction);
  scale_palette(s, saved, level);
}

}  // namespace talvemor
