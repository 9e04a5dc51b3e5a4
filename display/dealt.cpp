#include "display/dealt.hpp"

#include <cstring>

#include "display/transpose16.hpp"
#include "runtime/cpu_features.hpp"
#include "vga/adapter.hpp"

namespace talvemor::dealt {

namespace {

#if TALVEMOR_HAVE_SSE2
using transpose::transpose16;
#endif

struct Forms {
  void (*from)(const std::uint8_t* lines, std::uint8_t* rows);
  void (*to)(const std::uint8_t* rows, std::uint8_t* lines);
  void (*band)(const std::uint8_t* rows, std::uint8_t* lines, int band);
};

// Pixel by pixel, for every build.
void from_lines_plain(const std::uint8_t* lines, std::uint8_t* rows) {
  for (int r = 0; r < kRows; ++r)
    for (int q = 0; q < 4; ++q) std::memset(rows + kStride * r + kQuarter * q + kLanes, 0, kQuarter - kLanes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) rows[index(x, y)] = lines[kWidth * y + x];
}

void to_lines_plain(const std::uint8_t* rows, std::uint8_t* lines) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) lines[kWidth * y + x] = rows[index(x, y)];
}

void to_lines_band_plain(const std::uint8_t* rows, std::uint8_t* lines, int band) {
  for (int r = band * kBandRows; r < (band + 1) * kBandRows; ++r)
    for (int y = 0; y < kHeight; ++y) {
      const int x = r >= y ? r - y : r - y + kRows;
      lines[kWidth * y + x] = rows[kStride * r + kQuarter * (y % 4) + y / 4];
    }
}

constexpr Forms kPlain = {from_lines_plain, to_lines_plain, to_lines_band_plain};

#if TALVEMOR_HAVE_AVX512

// GCC 12 fills the unused lanes of the half-vector intrinsics with an
// undefined vector that its own warnings then call uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The kernels are whole only with every step inlined: sixteen registers
// passed through memory would be the slowest part.
#define ALWAYS_INLINE inline __attribute__((always_inline))

// Bands of 32 rows, a quarter at a time: rows r0 + i and r0 + 16 + i go
// into one register as (i's lanes 0..15, i + 16's 0..15, i's 16..31,
// i + 16's 16..31), another takes lanes 32..63 the same way, and a 16 x 16
// byte transpose within each 128-bit lane turns sixteen such registers
// into sixteen that hold two 32-byte runs of lines each: register k has
// rows r0..r0 + 31 at lane k in its low half, at lane 16 + k in its high
// half. Quarter j's lane k is line 4k + j, so each run is one line's
// columns from (r0 - y) mod 320 on, and the 32-byte stores of them cover
// the band's pixels exactly.

// The runs of one half of sixteen registers, group g = 0..3 of the 64
// lanes: lanes 16 g + k, lines y = 64 g + 4 k + j. Line y's run of the band
// from row r0 starts at column (r0 - y) mod 320, at lines + r0 + 319 y, a
// line further when y > r0, so the runs of a group lie 4 * 319 bytes apart
// from one of two starts. Only lines r0 + 1 .. r0 + 31 wrap, and they are
// eight registers of group r0 / 64: the first n = y - r0 bytes of such a
// run end its line, the rest begin it, a line back. Line r0 itself goes the
// same way with n = 0. The runs are given to
//   put.run(k, at)          whole, 32 bytes at at;
//   put.wrap(k, at, head)   the bits of head (the first n) at at, the rest at
//                           at - 320.
constexpr std::ptrdiff_t kRunStep = 4 * (kWidth - 1);

template <int Count, class Byte, class Put>
TALVEMOR_AVX512 ALWAYS_INLINE void each_run(Byte* lines, int band, int g, int j, const Put& put) {
  Byte* const before = lines + kBandRows * band + (kWidth - 1) * (64 * g + j);
  Byte* const after = before + kWidth;
  const std::uint32_t unit = std::uint32_t{1} << j;
  constexpr int kHalf = Count < 8 ? Count : 8;
  if (band / 2 != g) {
    Byte* const at = g < band / 2 ? before : after;
#pragma GCC unroll 16
    for (int k = 0; k < Count; ++k) put.run(k, at + kRunStep * k);
  } else if (band % 2 == 0) {
#pragma GCC unroll 8
    for (int t = 0; t < kHalf; ++t) put.wrap(t, after + kRunStep * t, (unit << 4 * t) - 1);
#pragma GCC unroll 8
    for (int k = 8; k < Count; ++k) put.run(k, after + kRunStep * k);
  } else {
#pragma GCC unroll 8
    for (int k = 0; k < kHalf; ++k) put.run(k, before + kRunStep * k);
#pragma GCC unroll 8
    for (int k = 8; k < Count; ++k) put.wrap(k, after + kRunStep * k, (unit << 4 * (k - 8)) - 1);
  }
}

template <bool High>
struct Store {
  const __m512i (&v)[16];
  TALVEMOR_AVX512 ALWAYS_INLINE void run(int k, std::uint8_t* at) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                        High ? _mm512_extracti64x4_epi64(v[k], 1) : _mm512_castsi512_si256(v[k]));
  }
  // Masked stores write only their bytes: nothing around the run, nor the
  // other half of the register, is touched. The high half goes with its
  // mask in the upper 32 bits, which saves extracting it.
  TALVEMOR_AVX512 ALWAYS_INLINE void wrap(int k, std::uint8_t* at, std::uint32_t head) const {
    if constexpr (High) {
      const __mmask64 first = _cvtu64_mask64(std::uint64_t{head} << 32);
      _mm512_mask_storeu_epi8(at - 32, first, v[k]);
      _mm512_mask_storeu_epi8(at - 32 - kWidth, _kxor_mask64(first, _cvtu64_mask64(0xFFFFFFFF00000000u)), v[k]);
    } else {
      const __m256i run = _mm512_castsi512_si256(v[k]);
      const __mmask32 first = _cvtu32_mask32(head);
      _mm256_mask_storeu_epi8(at, first, run);
      _mm256_mask_storeu_epi8(at - kWidth, _knot_mask32(first), run);
    }
  }
};

// Runs into the low half of registers (the high half zero), or into the
// high half of registers already holding their low one: the load then
// goes into the insertion, which takes no register of its own.
template <bool High>
struct Load {
  __m512i (&v)[16];
  TALVEMOR_AVX512 ALWAYS_INLINE void put(int k, __m256i run) const {
    v[k] = High ? _mm512_inserti64x4(v[k], run, 1) : _mm512_zextsi256_si512(run);
  }
  TALVEMOR_AVX512 ALWAYS_INLINE void run(int k, const std::uint8_t* at) const {
    put(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  }
  TALVEMOR_AVX512 ALWAYS_INLINE void wrap(int k, const std::uint8_t* at, std::uint32_t head) const {
    put(k, _mm256_mask_loadu_epi8(_mm256_maskz_loadu_epi8(head, at), ~head, at - kWidth));
  }
};

TALVEMOR_AVX512 ALWAYS_INLINE void quarter_to_lines(const std::uint8_t* rows, std::uint8_t* lines, int band, int j) {
  const __m512i low = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  const std::uint8_t* q = rows + kStride * kBandRows * band + kQuarter * j;
  __m512i v01[16], v23[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    __m512i a = _mm512_load_si512(q + kStride * i);
    __m512i b = _mm512_load_si512(q + kStride * (16 + i));
    // Each row is loaded once: the compilers would otherwise load it again
    // for the second permute rather than copy a register.
    asm("" : "+v"(a), "+v"(b));
    v01[i] = _mm512_permutex2var_epi64(a, low, b);
    v23[i] = _mm512_permutex2var_epi64(a, high, b);
  }
  transpose16(v01);
  each_run<16>(lines, band, 0, j, Store<false>{v01});
  each_run<16>(lines, band, 1, j, Store<true>{v01});
  transpose16(v23);
  each_run<16>(lines, band, 2, j, Store<false>{v23});
  each_run<kLanes - 48>(lines, band, 3, j, Store<true>{v23});
}

TALVEMOR_AVX512 void to_lines_band_avx512(const std::uint8_t* rows, std::uint8_t* lines, int band) {
#pragma GCC unroll 1
  for (int j = 0; j < 4; ++j) quarter_to_lines(rows, lines, band, j);
}

TALVEMOR_AVX512 void to_lines_avx512(const std::uint8_t* rows, std::uint8_t* lines) {
#pragma GCC unroll 1
  for (int band = 0; band < kBands; ++band)
#pragma GCC unroll 1
    for (int j = 0; j < 4; ++j) quarter_to_lines(rows, lines, band, j);
}

// The same steps backwards: the transpose is its own inverse, and the
// lanes past the last line come from zeros.
TALVEMOR_AVX512 void from_lines_avx512(const std::uint8_t* lines, std::uint8_t* rows) {
  const __m512i first = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0);
  const __m512i second = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
#pragma GCC unroll 1
  for (int band = 0; band < kBands; ++band)
#pragma GCC unroll 1
    for (int j = 0; j < 4; ++j) {
      __m512i v01[16], v23[16];
      each_run<16>(lines, band, 0, j, Load<false>{v01});
      each_run<16>(lines, band, 1, j, Load<true>{v01});
      transpose16(v01);
      each_run<16>(lines, band, 2, j, Load<false>{v23});
      each_run<kLanes - 48>(lines, band, 3, j, Load<true>{v23});
      transpose16(v23);
      std::uint8_t* q = rows + kStride * kBandRows * band + kQuarter * j;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        _mm512_store_si512(q + kStride * i, _mm512_permutex2var_epi64(v01[i], first, v23[i]));
        _mm512_store_si512(q + kStride * (16 + i), _mm512_permutex2var_epi64(v01[i], second, v23[i]));
      }
    }
}

constexpr Forms kAvx512 = {from_lines_avx512, to_lines_avx512, to_lines_band_avx512};

#undef ALWAYS_INLINE

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // TALVEMOR_HAVE_AVX512

// Null where this build or processor has no such form.
const Forms* forms_of(Form form) {
  switch (form) {
    case Form::Plain:
      return &kPlain;
#if TALVEMOR_HAVE_AVX512
    case Form::Avx512:
      return cpu_has_avx512() ? &kAvx512 : nullptr;
#endif
    default:
      return nullptr;
  }
}

const Forms& fastest() {
  static const Forms& f = [] {
    const Forms* fast = forms_of(Form::Avx512);
    return fast ? *fast : kPlain;
  }();
  return f;
}

}  // namespace

void from_lines(const std::uint8_t* lines, std::uint8_t* rows) { fastest().from(lines, rows); }
void to_lines(const std::uint8_t* rows, std::uint8_t* lines) { fastest().to(rows, lines); }
void to_lines_band(const std::uint8_t* rows, std::uint8_t* lines, int band) { fastest().band(rows, lines, band); }

#if TALVEMOR_HAVE_AVX512
TALVEMOR_AVX512 void to_lines_band_quarter_avx512(const std::uint8_t* rows, std::uint8_t* lines, int band, int j) {
  quarter_to_lines(rows, lines, band, j);
}
#endif

bool form_available(Form form) { return forms_of(form) != nullptr; }
void from_lines_on(Form form, const std::uint8_t* lines, std::uint8_t* rows) { forms_of(form)->from(lines, rows); }
void to_lines_on(Form form, const std::uint8_t* rows, std::uint8_t* lines) { forms_of(form)->to(rows, lines); }
void to_lines_band_on(Form form, const std::uint8_t* rows, std::uint8_t* lines, int band) {
  forms_of(form)->band(rows, lines, band);
}

}  // namespace talvemor::dealt
