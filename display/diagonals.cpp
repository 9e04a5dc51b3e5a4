#include "display/diagonals.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "display/transpose16.hpp"
#include "runtime/cpu_features.hpp"
#include "vga/adapter.hpp"

namespace talvemor::diagonals {

namespace {

#if TALVEMOR_HAVE_SSE2
using transpose::transpose16;
#endif

// Every form addresses rows from the first one's lane 0 (diag + kOrigin).
// Pixel by pixel, for processors without the vector forms below.
[[maybe_unused]] void skew_plain(const std::uint8_t* lines, std::uint8_t* rows) {
  std::uint8_t* diag = rows - kOrigin;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) diag[index(x, y)] = lines[kWidth * y + x];
}

[[maybe_unused]] void unskew_plain(const std::uint8_t* rows, std::uint8_t* lines) {
  const std::uint8_t* diag = rows - kOrigin;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) lines[kWidth * y + x] = diag[index(x, y)];
}

// Band by band (rows 64 b..64 b + 63): skewed row r meets line y at column
// (r - y) mod 320.
[[maybe_unused]] void unskew_band_plain(const std::uint8_t* rows, std::uint8_t* lines, int band) {
  for (int r = kBandRows * band; r < kBandRows * (band + 1); ++r)
    for (int y = 0; y < kHeight; ++y) {
      int x = r - y;
      if (x < 0) x += kWidth;
      lines[kWidth * y + x] = rows[kStride * r + y];
    }
}

#if TALVEMOR_HAVE_SSE2

// Skewing in and out goes by blocks of 16 canvas lines y0..y0 + 15 and 16
// skewed rows. Skewed row r meets line y at column (r - y) mod 320, so the
// 16 rows from y0 + 15 + 16 m meet line y0 + j in the run of columns from
// 15 + 16 m - j. For m = 0..18 these runs lie inside the line; for m = 19
// they start at 319 - j and wrap round to the line's start.
// The last line block overlaps the one before, as 200 is not a multiple of
// 16; both write the same values.
constexpr std::array<int, 13> kLineBlocks = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 184};
constexpr int kStraightBlocks = 19;

inline int skewed_row(int r) { return r < kRows ? r : r - kRows; }

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The wrapping run of line j: columns 319 - j..319, then 0..14 - j.
template <int J>
inline __m128i load_wrapped(const std::uint8_t* line) {
  const __m128i tail = load16(line + kWidth - 16);
  if constexpr (J == 15) {
    return tail;
  } else {
    return _mm_or_si128(_mm_srli_si128(tail, 15 - J), _mm_slli_si128(load16(line), J + 1));
  }
}

// Writes the wrapping run with two full stores whose other bytes are
// garbage; the straight runs next to it, written afterwards, mend them.
template <int J>
inline void store_wrapped(std::uint8_t* line, __m128i v) {
  store16(line + kWidth - 16, _mm_slli_si128(v, 15 - J));
  if constexpr (J != 15) store16(line, _mm_srli_si128(v, J + 1));
}

template <int... J>
inline void load_wrapped_block(const std::uint8_t* line, __m128i (&v)[16], std::integer_sequence<int, J...>) {
  ((v[J] = load_wrapped<J>(line + kWidth * J)), ...);
}

template <int... J>
inline void store_wrapped_block(std::uint8_t* line, const __m128i (&v)[16], std::integer_sequence<int, J...>) {
  (store_wrapped<J>(line + kWidth * J, v[J]), ...);
}

inline void store_rows(std::uint8_t* sk, int r0, int y0, const __m128i (&v)[16]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) store16(sk + kStride * skewed_row(r0 + i) + y0, v[i]);
}

inline void load_rows(const std::uint8_t* sk, int r0, int y0, __m128i (&v)[16]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) v[i] = load16(sk + kStride * skewed_row(r0 + i) + y0);
}

// Block m of lines y0.. (m < 19): line j's run starts at column 15 + 16 m - j.
inline void skew_straight(const std::uint8_t* pixels, std::uint8_t* sk, int y0, int m) {
  __m128i v[16];
  const std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) v[j] = load16(run + (kWidth - 1) * j);
  transpose16(v);
  store_rows(sk, y0 + 15 + 16 * m, y0, v);
}

inline void unskew_straight(const std::uint8_t* sk, std::uint8_t* pixels, int y0, int m) {
  __m128i v[16];
  load_rows(sk, y0 + 15 + 16 * m, y0, v);
  transpose16(v);
  std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) store16(run + (kWidth - 1) * j, v[j]);
}

inline void skew_wrapped(const std::uint8_t* pixels, std::uint8_t* sk, int y0) {
  __m128i v[16];
  load_wrapped_block(pixels + kWidth * y0, v, std::make_integer_sequence<int, 16>{});
  transpose16(v);
  store_rows(sk, y0 + 15 + 16 * kStraightBlocks, y0, v);
}

// Must come before the straight blocks of the same lines (see store_wrapped).
inline void unskew_wrapped(const std::uint8_t* sk, std::uint8_t* pixels, int y0) {
  __m128i v[16];
  load_rows(sk, y0 + 15 + 16 * kStraightBlocks, y0, v);
  transpose16(v);
  store_wrapped_block(pixels + kWidth * y0, v, std::make_integer_sequence<int, 16>{});
}

void skew_sse2(const std::uint8_t* pixels, std::uint8_t* sk) {
  for (int y0 : kLineBlocks) {
    for (int m = 0; m < kStraightBlocks; ++m) skew_straight(pixels, sk, y0, m);
    skew_wrapped(pixels, sk, y0);
  }
}

void unskew_sse2(const std::uint8_t* sk, std::uint8_t* pixels) {
  for (int y0 : kLineBlocks) {
    unskew_wrapped(sk, pixels, y0);
    for (int m = 0; m < kStraightBlocks; ++m) unskew_straight(sk, pixels, y0, m);
  }
}

// Band by band with 16 x 16 tiles: rows r0..r0 + 15 and lanes y..y + 15
// give line y + j's 16 columns from r0 - y - j (mod 320) on. A run that
// passes column 319 is written in its two parts.
template <int Lines>
inline void unskew_band_tile(const std::uint8_t* sk, std::uint8_t* pixels, int r0, int y) {
  __m128i v[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) v[i] = load16(sk + kStride * (r0 + i) + y);
  transpose16(v);
#pragma GCC unroll 16
  for (int j = 0; j < Lines; ++j) {
    std::uint8_t* line = pixels + kWidth * (y + j);
    int c = r0 - y - j;
    if (c < 0) c += kWidth;
    if (c <= kWidth - 16) {
      store16(line + c, v[j]);
    } else {
      std::uint8_t run[16];
      store16(run, v[j]);
      const auto k = static_cast<std::size_t>(kWidth - c);
      std::memcpy(line + c, run, k);
      std::memcpy(line, run + k, 16 - k);
    }
  }
}

void unskew_band_sse2(const std::uint8_t* sk, std::uint8_t* pixels, int band) {
  for (int r0 = kBandRows * band; r0 < kBandRows * (band + 1); r0 += 16) {
    for (int y = 0; y < 192; y += 16) unskew_band_tile<16>(sk, pixels, r0, y);
    unskew_band_tile<8>(sk, pixels, r0, 192);  // lanes 200..207 are the gap between rows
  }
}

#if TALVEMOR_HAVE_AVX2
// Two straight blocks m, m + 1 side by side, one in each 128-bit half:
// one 32-byte run per line. Blocks 0..17 go in pairs, block 18 and the
// wrapping block 19 the 16-byte way.
TALVEMOR_AVX2 void skew_avx2(const std::uint8_t* pixels, std::uint8_t* sk) {
  for (int y0 : kLineBlocks) {
    for (int m = 0; m + 1 < kStraightBlocks; m += 2) {
      __m256i v[16];
      const std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + (kWidth - 1) * j));
      transpose16(v);
      const int r0 = y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        store16(sk + kStride * skewed_row(r0 + i) + y0, _mm256_castsi256_si128(v[i]));
        store16(sk + kStride * skewed_row(r0 + 16 + i) + y0, _mm256_extracti128_si256(v[i], 1));
      }
    }
    skew_straight(pixels, sk, y0, kStraightBlocks - 1);
    skew_wrapped(pixels, sk, y0);
  }
}

TALVEMOR_AVX2 void unskew_avx2(const std::uint8_t* sk, std::uint8_t* pixels) {
  for (int y0 : kLineBlocks) {
    unskew_wrapped(sk, pixels, y0);
    for (int m = 0; m + 1 < kStraightBlocks; m += 2) {
      __m256i v[16];
      const int r0 = y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i)
        v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(sk + kStride * skewed_row(r0 + i) + y0)),
                                       load16(sk + kStride * skewed_row(r0 + 16 + i) + y0), 1);
      transpose16(v);
      std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + (kWidth - 1) * j), v[j]);
    }
    unskew_straight(sk, pixels, y0, kStraightBlocks - 1);
  }
}

#endif  // TALVEMOR_HAVE_AVX2

#if TALVEMOR_HAVE_AVX512
// Band by band (rows 64 b..64 b + 63), for work that goes down the rows:
// each band meets every line in one run of 64 columns, from (64 b - y)
// mod 320 on, and a run that passes column 319 goes on at column 0, so the
// writes are masked and a band touches nothing but its own runs.
// The run that wraps round the line's end: k columns up to 319, then the
// rest from column 0, brought down to the vector's start.
TALVEMOR_AVX512 inline void store_wrapped(std::uint8_t* line, int c, __m512i v) {
  const int k = kWidth - c;
  const __mmask64 head = (__mmask64{1} << k) - 1;
  _mm512_mask_storeu_epi8(line + c, head, v);
  const __m512i down = _mm512_add_epi8(
      _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                      39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
      _mm512_set1_epi8(static_cast<char>(k)));
  _mm512_mask_storeu_epi8(line, ~__mmask64{0} >> k, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, down, v));
}

// Line `line`'s 64 columns from c on (0 <= c < 320).
TALVEMOR_AVX512 inline void store_run(std::uint8_t* line, int c, __m512i v) {
  if (c <= kWidth - 64) [[likely]]
    _mm512_storeu_si512(line + c, v);
  else
    store_wrapped(line, c, v);
}

// Two quarters of a and two of b (GCC 12's unmasked form warns of an
// undefined input).
template <int Pick>
TALVEMOR_AVX512 inline __m512i quarters(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i64x2(0xFF, a, b, Pick);
}

// A block: the band's rows and 64 lanes y0..y0 + 63, loaded whole, 16 rows
// at a time. The byte transpose of rows r0 + 16 b.. gives vector j with
// line y0 + 16 q + j's 16 columns from r0 + 16 b - y0 - 16 q - j in quarter
// q; exchanging quarters among the four b then puts each line's 64 columns
// in one vector. The 64 vectors do not fit the registers, so the first
// three transposes wait in memory, which stays in the first level of cache.
TALVEMOR_AVX512 inline void transpose_rows(const std::uint8_t* p, __m512i (&v)[16]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) v[i] = _mm512_loadu_si512(p + kStride * i);
  transpose16(v);
}

// Quarters of the 64 lanes and lines j < Lines of each 16 to write: the
// last block's lanes 192..199 are quarter 0's lines 0..7; its other lanes
// reach into the gap between rows and the next row and are never stored.
template <int Quarters, int Lines>
TALVEMOR_AVX512 inline void unskew_block(const std::uint8_t* sk, std::uint8_t* pixels, int r0, int y0) {
  __m512i held[3][Lines];
  __m512i v[16];
  const std::uint8_t* p = sk + kStride * r0 + y0;
#pragma GCC unroll 3
  for (int b = 0; b < 3; ++b) {
    transpose_rows(p + kStride * 16 * b, v);
#pragma GCC unroll 16
    for (int j = 0; j < Lines; ++j) held[b][j] = v[j];
  }
  transpose_rows(p + kStride * 48, v);
#pragma GCC unroll 16
  for (int j = 0; j < Lines; ++j) {
    // Quarter q of b = 0..3 to quarter b of q: two rounds of two.
    const __m512i ab_lo = quarters<0x44>(held[0][j], held[1][j]);  // a0 a1 b0 b1
    const __m512i cd_lo = quarters<0x44>(held[2][j], v[j]);
    __m512i out[4];
    out[0] = quarters<0x88>(ab_lo, cd_lo);  // a0 b0 c0 d0
    if constexpr (Quarters > 1) {
      const __m512i ab_hi = quarters<0xEE>(held[0][j], held[1][j]);  // a2 a3 b2 b3
      const __m512i cd_hi = quarters<0xEE>(held[2][j], v[j]);
      out[1] = quarters<0xDD>(ab_lo, cd_lo);
      out[2] = quarters<0x88>(ab_hi, cd_hi);
      out[3] = quarters<0xDD>(ab_hi, cd_hi);
    }
#pragma GCC unroll 4
    for (int q = 0; q < Quarters; ++q) {
      const int y = y0 + 16 * q + j;
      int c = r0 - y;
      if (c < 0) c += kWidth;
      store_run(pixels + kWidth * y, c, out[q]);
    }
  }
}

TALVEMOR_AVX512 void unskew_band_avx512(const std::uint8_t* sk, std::uint8_t* pixels, int band) {
  const int r0 = kBandRows * band;
  for (int y0 = 0; y0 < 192; y0 += 64) unskew_block<4, 16>(sk, pixels, r0, y0);
  unskew_block<1, 8>(sk, pixels, r0, 192);
}

// Four straight blocks m..m + 3 side by side, one in each 128-bit quarter,
// so that each line gets one 64-byte run.
// Blocks 0..15 go in fours, 16 and 17 as a pair, 18 and the wrapping
// block 19 the 16-byte way.
TALVEMOR_AVX512 void unskew_avx512(const std::uint8_t* sk, std::uint8_t* pixels) {
  for (int y0 : kLineBlocks) {
    unskew_wrapped(sk, pixels, y0);
    for (int m = 0; m < 16; m += 4) {
      __m512i v[16];
      const int r0 = y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        __m512i w = _mm512_castsi128_si512(load16(sk + kStride * skewed_row(r0 + i) + y0));
        w = _mm512_inserti32x4(w, load16(sk + kStride * skewed_row(r0 + 16 + i) + y0), 1);
        w = _mm512_inserti32x4(w, load16(sk + kStride * skewed_row(r0 + 32 + i) + y0), 2);
        v[i] = _mm512_inserti32x4(w, load16(sk + kStride * skewed_row(r0 + 48 + i) + y0), 3);
      }
      transpose16(v);
      std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) _mm512_storeu_si512(run + (kWidth - 1) * j, v[j]);
    }
    {
      constexpr int m = 16;
      __m256i v[16];
      const int r0 = y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i)
        v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(sk + kStride * skewed_row(r0 + i) + y0)),
                                       load16(sk + kStride * skewed_row(r0 + 16 + i) + y0), 1);
      transpose16(v);
      std::uint8_t* run = pixels + kWidth * y0 + 15 + 16 * m;
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + (kWidth - 1) * j), v[j]);
    }
    unskew_straight(sk, pixels, y0, kStraightBlocks - 1);
  }
}
#endif  // TALVEMOR_HAVE_AVX512

#endif  // TALVEMOR_HAVE_SSE2

// The forms this build and processor take, chosen once.
struct Forms {
  void (*skew)(const std::uint8_t* lines, std::uint8_t* rows);
  void (*unskew)(const std::uint8_t* rows, std::uint8_t* lines);
  void (*unskew_band)(const std::uint8_t* rows, std::uint8_t* lines, int band);
};

Forms pick() {
#if TALVEMOR_HAVE_AVX512
  if (cpu_has_avx512()) return {skew_avx2, unskew_avx512, unskew_band_avx512};
#endif
#if TALVEMOR_HAVE_AVX2
  if (cpu_has_avx2()) return {skew_avx2, unskew_avx2, unskew_band_sse2};
#endif
#if TALVEMOR_HAVE_SSE2
  return {skew_sse2, unskew_sse2, unskew_band_sse2};
#else
  return {skew_plain, unskew_plain, unskew_band_plain};
#endif
}

const Forms& forms() {
  static const Forms f = pick();
  return f;
}

// Null where this build or processor has no such form.
void (*unskew_of(Unskew path))(const std::uint8_t*, std::uint8_t*) {
  switch (path) {
    case Unskew::Plain:
      return unskew_plain;
#if TALVEMOR_HAVE_SSE2
    case Unskew::Sse2:
      return unskew_sse2;
#endif
#if TALVEMOR_HAVE_AVX2
    case Unskew::Avx2:
      return cpu_has_avx2() ? unskew_avx2 : nullptr;
#endif
#if TALVEMOR_HAVE_AVX512
    case Unskew::Avx512:
      return cpu_has_avx512() ? unskew_avx512 : nullptr;
#endif
    default:
      return nullptr;
  }
}

// The band forms: AVX-512's own blocks, the 16 x 16 tiles for SSE2 and
// AVX2, the walk for the plain way.
void (*unskew_band_of(Unskew path))(const std::uint8_t*, std::uint8_t*, int) {
  if (!unskew_of(path)) return nullptr;
  switch (path) {
#if TALVEMOR_HAVE_SSE2
    case Unskew::Sse2:
    case Unskew::Avx2:
      return unskew_band_sse2;
#endif
#if TALVEMOR_HAVE_AVX512
    case Unskew::Avx512:
      return unskew_band_avx512;
#endif
    default:
      return unskew_band_plain;
  }
}

}  // namespace

void from_lines(const std::uint8_t* lines, std::uint8_t* diag) { forms().skew(lines, diag + kOrigin); }

void to_lines(const std::uint8_t* diag, std::uint8_t* lines) { forms().unskew(diag + kOrigin, lines); }

void to_lines_band(const std::uint8_t* diag, std::uint8_t* lines, int band) {
  forms().unskew_band(diag + kOrigin, lines, band);
}

bool unskew_available(Unskew path) { return unskew_of(path) != nullptr; }

void to_lines_on(Unskew path, const std::uint8_t* diag, std::uint8_t* lines) { unskew_of(path)(diag + kOrigin, lines); }

void to_lines_band_on(Unskew path, const std::uint8_t* diag, std::uint8_t* lines, int band) {
  unskew_band_of(path)(diag + kOrigin, lines, band);
}

}  // namespace talvemor::diagonals
