#pragma once
// The blur's closed forms of the rounding, lane by lane, and the entry
// points the tests prove them through. Only effects/blur.cpp and the tests
// include this.
#include <cstdint>
#include <cstring>
#include <span>

#include "effects/blur.hpp"
#include "runtime/cpu_features.hpp"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace talvemor {

// The rounding of neighbour sums (each 0..1020) as the path computes it,
// capped at 255, into out (same size as sums). Returns false, leaving out
// alone, when the path is not available or has no closed form for the
// divisor.
bool blur_round_sums(BlurPath path, Real divisor, std::span<const std::uint16_t> sums, std::span<std::uint8_t> out);

// The same from the four neighbours of each pixel (up, left, right, down;
// out as long as the shortest), as the path computes it.
bool blur_round_neighbours(BlurPath path, Real divisor, std::span<const std::uint8_t> up,
                           std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                           std::span<const std::uint8_t> down, std::span<std::uint8_t> out);

namespace blur_detail {

inline bool same_real(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

inline Rounding rounding_for(Real divisor) {
  if (same_real(divisor, kDivisorPictures)) return {Form::Quarter, 0, 0};
  // 2^17 / 3.5 = 37449.14, 2^15 / 3.5 = 9362.29
  if (same_real(divisor, kDivisorSwarm)) return {Form::Reciprocal, 37449, 9362};
  // 2^17 / 3.9f = 33608.20, 2^15 / 3.9f = 8402.05
  if (same_real(divisor, kDivisorFinal)) return {Form::Reciprocal, 33608, 8402};
  return {};
}

// Up to 64 pixels' neighbours (up, left, right, down) and their values.
struct Block {
  alignas(64) std::uint8_t in[4][64];
  alignas(64) std::uint8_t out[64];
};

#if TALVEMOR_HAVE_SSE2

// 16 pixels of one anti-diagonal a step.
struct Sse2 {
  static constexpr int kLanes = 16;
  using V = __m128i;

  static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#if defined(__wasm_simd128__)
  // WebAssembly has no unsigned high multiply, which the compiler's SSE2
  // mapping then builds from widening ones, but it has AVX2's rounding one
  // (q15mulr): the Reciprocal form there is AVX2's.
  static V constant(const Rounding& rule) { return _mm_set1_epi16(rule.rounded); }
  static V reciprocal(V s, V m) { return (V)wasm_i16x8_q15mulr_sat((v128_t)s, (v128_t)m); }
#else
  static V constant(const Rounding& rule) { return _mm_set1_epi16(static_cast<short>(rule.reciprocal)); }
  // The Reciprocal form on eight sums.
  static V reciprocal(V s, V r) { return _mm_avg_epu16(_mm_mulhi_epu16(s, r), _mm_setzero_si128()); }
#endif

  // The Quarter form in bytes: u = avg(up, left) and v = avg(right, down)
  // round each pair's half up, the xor of a pair keeps its sum's parity,
  // and so s = 2 (u + v) - (the parities): A = avg(u, v) is s / 4 rounded
  // up twice. It is one above the halves-to-even value exactly when u + v
  // is odd and a parity or A is odd, or when u + v is even and both
  // parities and A are odd. Only bit 0 of the xors matters, so the result
  // depends on the two pair sums alone.
  template <Form F>
  static V round(V up, V left, V right, V down, V r) {
    if constexpr (F == Form::Quarter) {
      const V u = _mm_avg_epu8(up, left), v = _mm_avg_epu8(right, down);
      const V a = _mm_avg_epu8(u, v);
      const V pu = _mm_xor_si128(up, left), pv = _mm_xor_si128(right, down);
      const V odd = _mm_xor_si128(u, v);
      const V all = _mm_and_si128(_mm_and_si128(pu, pv), a);
      const V any = _mm_and_si128(_mm_or_si128(_mm_or_si128(pu, pv), a), odd);
      return _mm_sub_epi8(a, _mm_and_si128(_mm_or_si128(all, any), _mm_set1_epi8(1)));
    } else {
      const V z = _mm_setzero_si128();
      const V lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(left, z), _mm_unpacklo_epi8(up, z)),
                                 _mm_add_epi16(_mm_unpacklo_epi8(right, z), _mm_unpacklo_epi8(down, z)));
      const V hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(left, z), _mm_unpackhi_epi8(up, z)),
                                 _mm_add_epi16(_mm_unpackhi_epi8(right, z), _mm_unpackhi_epi8(down, z)));
      return _mm_packus_epi16(reciprocal(lo, r), reciprocal(hi, r));
    }
  }

  template <Form F>
  static void round_block(Block& b, const Rounding& rule) {
    store(b.out, round<F>(load(b.in[0]), load(b.in[1]), load(b.in[2]), load(b.in[3]), constant(rule)));
  }
};

#endif

#if TALVEMOR_HAVE_AVX2

// 32 pixels a step, only behind the CPU check.
struct Avx2 {
  static constexpr int kLanes = 32;
  using V = __m256i;

  TALVEMOR_AVX2 static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  TALVEMOR_AVX2 static void store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  TALVEMOR_AVX2 static V constant(const Rounding& rule) { return _mm256_set1_epi16(rule.rounded); }

  //   Quarter: as Sse2's, in bytes.
  //   Reciprocal: the four bytes summed in 16-bit lanes (interleaved pairs,
  //   multiply-added with ones), the quotient rounded by pmulhrsw, and
  //   packed back with the cap in the saturation.
  template <Form F>
  TALVEMOR_AVX2 static V round(V up, V left, V right, V down, V rounded) {
    const V one = _mm256_set1_epi8(1);
    if constexpr (F == Form::Quarter) {
      const V u = _mm256_avg_epu8(up, left), v = _mm256_avg_epu8(right, down);
      const V a = _mm256_avg_epu8(u, v);
      const V pu = _mm256_xor_si256(up, left), pv = _mm256_xor_si256(right, down);
      const V odd = _mm256_xor_si256(u, v);
      const V all = _mm256_and_si256(_mm256_and_si256(pu, pv), a);
      const V any = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(pu, pv), a), odd);
      return _mm256_sub_epi8(a, _mm256_and_si256(_mm256_or_si256(all, any), one));
    } else {
      const V lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(up, left), one),
                                    _mm256_maddubs_epi16(_mm256_unpacklo_epi8(right, down), one));
      const V hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(up, left), one),
                                    _mm256_maddubs_epi16(_mm256_unpackhi_epi8(right, down), one));
      return _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, rounded), _mm256_mulhrs_epi16(hi, rounded));
    }
  }

  template <Form F>
  TALVEMOR_AVX2 static void round_block(Block& b, const Rounding& rule) {
    store(b.out, round<F>(load(b.in[0]), load(b.in[1]), load(b.in[2]), load(b.in[3]), constant(rule)));
  }
};

#endif

#if TALVEMOR_HAVE_AVX512

// 64 pixels a step in 512-bit registers, with AVX-512's three-input logic:
// on the processors measured these go as many a cycle as 256-bit ones.
struct Avx512 {
  static constexpr int kLanes = 64;
  using V = __m512i;

  TALVEMOR_AVX512 static V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  TALVEMOR_AVX512 static void store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  TALVEMOR_AVX512 static V constant(const Rounding& rule) { return _mm512_set1_epi16(rule.rounded); }

  //   Quarter: Sse2's correction in three-input logic. With the parities
  //   and odd kept to bit 0 (pv by a mask of bit 0, odd likewise), the
  //   correction is odd ? (pu | pv | A) : (pu & pv & A), that is
  //   maj(odd, maj(odd, pu, pv), A). The pair right and down comes from
  //   the previous pass, so v and pv are ready before the pixels on the
  //   left and above.
  //   Reciprocal: as Avx2's.
  // Lanes off `keep` take `old`, in the last step, which costs nothing.
  template <Form F>
  TALVEMOR_AVX512 static V round(V up, V left, V right, V down, V rounded, V old, __mmask64 keep) {
    const V one = _mm512_set1_epi8(1);
    if constexpr (F == Form::Quarter) {
      const V v = _mm512_avg_epu8(right, down);
      const V pv = _mm512_ternarylogic_epi32(right, down, one, 0x28);  // (a ^ b) & c
      const V u = _mm512_avg_epu8(up, left);
      const V pu = _mm512_xor_si512(up, left);
      const V a = _mm512_avg_epu8(u, v);
      const V odd = _mm512_ternarylogic_epi32(u, v, one, 0x28);
      const V c = _mm512_ternarylogic_epi32(odd, pu, pv, 0xE8);  // maj(a, b, c)
      return _mm512_mask_sub_epi8(old, keep, a, _mm512_ternarylogic_epi32(odd, c, a, 0xE8));
    } else {
      const V lo = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(up, left), one),
                                    _mm512_maddubs_epi16(_mm512_unpacklo_epi8(right, down), one));
      const V hi = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(up, left), one),
                                    _mm512_maddubs_epi16(_mm512_unpackhi_epi8(right, down), one));
      return _mm512_mask_packus_epi16(old, keep, _mm512_mulhrs_epi16(lo, rounded), _mm512_mulhrs_epi16(hi, rounded));
    }
  }

  template <Form F>
  TALVEMOR_AVX512 static void round_block(Block& b, const Rounding& rule) {
    const V zero = _mm512_setzero_si512();
    store(b.out, round<F>(load(b.in[0]), load(b.in[1]), load(b.in[2]), load(b.in[3]), constant(rule), zero,
                          ~__mmask64{0}));
  }
};

#endif

// A path's rounding of neighbours, block by block.
template <class L, Form F>
void round_neighbours(const std::uint8_t* const (&n)[4], std::uint8_t* out, std::size_t count, const Rounding& rule) {
  Block b{};
  for (std::size_t i = 0; i < count; i += L::kLanes) {
    const std::size_t k = count - i < std::size_t{L::kLanes} ? count - i : std::size_t{L::kLanes};
    for (int q = 0; q < 4; ++q) std::memcpy(b.in[q], n[q] + i, k);
    L::template round_block<F>(b, rule);
    std::memcpy(out + i, b.out, k);
  }
}

}  // namespace blur_detail
}  // namespace talvemor
