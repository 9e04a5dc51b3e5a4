#pragma once
// 16 x 16 byte transposes within each 128-bit lane of sixteen vectors, for
// the conversions between the line layout and the anti-diagonal ones: each
// round interleaves vector k with vector k + 8, which rotates the 8 bits
// (vector, byte) left by one; four rounds swap them.
#include "runtime/cpu_features.hpp"

namespace talvemor::transpose {

#if TALVEMOR_HAVE_SSE2
inline void transpose16(__m128i (&v)[16]) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m128i o[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      o[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
      o[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) v[k] = o[k];
  }
}
#endif

#if TALVEMOR_HAVE_AVX2
TALVEMOR_AVX2 inline void transpose16(__m256i (&v)[16]) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m256i o[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      o[2 * k] = _mm256_unpacklo_epi8(v[k], v[k + 8]);
      o[2 * k + 1] = _mm256_unpackhi_epi8(v[k], v[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) v[k] = o[k];
  }
}
#endif

#if TALVEMOR_HAVE_AVX512
// Inlined always: sixteen registers passed through memory would be the
// slowest part of a conversion.
TALVEMOR_AVX512 inline __attribute__((always_inline)) void transpose16(__m512i (&v)[16]) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m512i o[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      o[2 * k] = _mm512_unpacklo_epi8(v[k], v[k + 8]);
      o[2 * k + 1] = _mm512_unpackhi_epi8(v[k], v[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) v[k] = o[k];
  }
}
#endif

}  // namespace talvemor::transpose
