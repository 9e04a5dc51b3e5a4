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
};

Forms pick() {
#if TALVEMOR_HAVE_AVX512
  if (cpu_has_avx512()) return {skew_avx2, unskew_avx512};
#endif
#if TALVEMOR_HAVE_AVX2
  if (cpu_has_avx2()) return {skew_avx2, unskew_avx2};
#endif
#if TALVEMOR_HAVE_SSE2
  return {skew_sse2, unskew_sse2};
#else
  return {skew_plain, unskew_plain};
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

}  // namespace

void from_lines(const std::uint8_t* lines, std::uint8_t* diag) { forms().skew(lines, diag + kOrigin); }

void to_lines(const std::uint8_t* diag, std::uint8_t* lines) { forms().unskew(diag + kOrigin, lines); }

bool unskew_available(Unskew path) { return unskew_of(path) != nullptr; }

void to_lines_on(Unskew path, const std::uint8_t* diag, std::uint8_t* lines) { unskew_of(path)(diag + kOrigin, lines); }

}  // namespace talvemor::diagonals
