#include "effects/floor.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__EMSCRIPTEN__)
#include <wasm_simd128.h>
#endif
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace talvemor {

void set_floor_palette(Screen& s) {
  set_inverted_grey_ramp(s);
  Real band = 0.0f;
  for (int i = 0; i <= 230; ++i) {
    band = store_real(static_cast<Ext>(band) + static_cast<Ext>(1.1086956f));
    Long v = ldiv32(to_long(band), 4);
    write_entry(s, static_cast<Int>(i), static_cast<Int>(v), static_cast<Int>(v), static_cast<Int>(v));
  }
  Int red = 0;
  for (int i = 255; i >= 230; --i) {
    red = add16(red, 3);
    if (red > 63) red = 63;
    Int green = to_int(static_cast<Ext>(2 * red + 63) / Ext{2.0});
    if (green > 63) green = 63;
    Int blue = to_int(static_cast<Ext>(red + 127) / Ext{1.5});
    if (blue > 63) blue = 63;
    write_entry(s, static_cast<Int>(i), red, green, blue);
  }
}

namespace {

inline Int saturate(Ext q) {
  Ext r = round_even(q);
  if (r > Ext{32767.0}) return 32767;
  if (r < -Ext{32767.0}) return -32767;
  return to_int(r);  // already whole and in range
}

// |v|, three quarters rounded up, capped at 255.
inline Int shade(Int v) {
  if (v < 0) v = static_cast<Int>(-v);
  v = static_cast<Int>(v - v / 4);
  return v > 255 ? Int{255} : v;
}

}  // namespace

Int floor_quotient(Int dx, Int zoom, Int d) {
  return saturate(static_cast<Ext>(dx) * static_cast<Ext>(zoom) / static_cast<Ext>(d));
}

void floor_frame_plain(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value) {
  for (Int x = 0; x <= 319; ++x) {
    for (Int y = 0; y <= 199; ++y) {
      Int d = sub16(sub16(y, horizon_offset), 100);
      if (d != 0 && x != 160) floor_value = floor_quotient(static_cast<Int>(x - 160), zoom, d);
      floor_value = shade(floor_value);
      canvas.write(x, y, floor_value);
    }
  }
}

namespace {

// Away from the horizon row and column 160 a pixel depends only on
// k = |x - 160| and b = |d|: rounding halves to even is symmetric, so the
// value is that of q = k |zoom| / b rounded, three quarters of it rounded
// up, capped. From q = 339 on (k |zoom| / b > 338.5) the pixel is 255:
// 339 - 339 \ 4 is 255. As q grows with k, a line is 255 from some k on.
//
// Single-precision division gives q exactly wherever it matters:
// k |zoom| <= 160 x 32768 < 2^24 and b are exact, and so is their product
// of small integers; an exact half below 2^23 is representable, so it comes
// out exact and rounds to even. Any other quotient x lies at least 1 / (2b)
// from a half, more than 2^-16 (for even b at least 1 / b); below 512 the
// rounding error is at most half an ulp, 2^-16, so x rounds to the same
// side. From 512 on the rounded quotient is still at least 512 (512 is
// representable and rounding is monotone), and the pixel is 255 either way.

#if defined(__SSE2__)

// Round to nearest, halves to even: the default SSE rounding mode. Where
// SSE2 is mapped onto WebAssembly's vectors the mapped conversion goes lane
// by lane; WebAssembly's own rounding and conversion give the same for
// every quotient here (all below 2^23 in size).
inline __m128i round_lanes(__m128 v) {
#if defined(__EMSCRIPTEN__)
  return (__m128i)wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest((v128_t)v));
#else
  return _mm_cvtps_epi32(v);
#endif
}

// Eight pixels x0..x0 + 7 of the left half (k = 160 - x).
inline void floor_eight(std::uint8_t* line, int x0, __m128 zoom, __m128 b) {
  const float k = static_cast<float>(160 - x0);
  const __m128 k0 = _mm_set_ps(k - 3, k - 2, k - 1, k), k1 = _mm_sub_ps(k0, _mm_set1_ps(4.0f));
  __m128i lo = round_lanes(_mm_div_ps(_mm_mul_ps(k0, zoom), b));
  __m128i hi = round_lanes(_mm_div_ps(_mm_mul_ps(k1, zoom), b));
  lo = _mm_sub_epi32(lo, _mm_srli_epi32(lo, 2));
  hi = _mm_sub_epi32(hi, _mm_srli_epi32(hi, 2));
  // Both packs saturate, which caps at 255.
  __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x0), bytes);
}

inline __m128i reversed(__m128i v) {
  v = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

#else

// One pixel the same way, for processors without SSE2: the single-precision
// quotient rounded in the default mode (to nearest, halves to even).
inline std::uint8_t floor_lane(int k, float zoom, float b) {
  auto q = static_cast<std::int32_t>(std::nearbyint(static_cast<float>(k) * zoom / b));
  q -= q >> 2;
  return static_cast<std::uint8_t>(q > 255 ? 255 : q);
}

#endif

// One canvas line off the horizon row, |d| = b; column 160 is left for the
// carried pass.
void floor_line(std::uint8_t* line, std::int32_t zoom, std::int32_t b) {
  if (zoom == 0) {
    std::memset(line, 0, kWidth);
    return;
  }
  // The least k with 2 k zoom > 677 b, the first whose pixel is 255.
  const std::int64_t saturated = std::min<std::int64_t>(161, 677 * std::int64_t{b} / (2 * std::int64_t{zoom}) + 1);
  const int first = static_cast<int>(161 - saturated);  // first x left of 160 not known to be 255
  std::memset(line, 255, first);
#if defined(__SSE2__)
  const __m128 z = _mm_set1_ps(static_cast<float>(zoom)), bf = _mm_set1_ps(static_cast<float>(b));
  for (int x0 = first & ~7; x0 < 160; x0 += 8) floor_eight(line, x0, z, bf);
  // The right half mirrors the left: x = 160 + k takes the value of 160 - k,
  // 16 at a time; the last group overlaps the one before.
  for (int k0 : {1, 17, 33, 49, 65, 81, 97, 113, 129, 144}) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 160 - k0 - 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 160 + k0), reversed(v));
  }
#else
  const float z = static_cast<float>(zoom), bf = static_cast<float>(b);
  for (int x = first; x < 160; ++x) line[x] = floor_lane(160 - x, z, bf);
  for (int k = 1; k < 160; ++k) line[160 + k] = line[160 - k];
#endif
}

}  // namespace

// The bulk in any order, line by line, then the carried pixels (column 160
// and the horizon row) in walking order from the finished pixels before them.
void floor_frame(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter) {
  std::uint8_t* p = canvas.pixels().data();
  const std::int32_t z = std::abs(std::int32_t{zoom});
  int horizon_row = -1;
  for (int y = 0; y < kHeight; ++y) {
    const Int d = sub16(sub16(static_cast<Int>(y), horizon_offset), 100);
    std::uint8_t* line = p + kWidth * y;
    if (d == 0) {
      horizon_row = y;
      continue;
    }
    // The line as far above the horizon as this one is below it has d
    // negated (16-bit) and so the same values.
    const int twin = y - 2 * d;
    if (d > 0 && twin >= 0) {
      std::memcpy(line, p + kWidth * twin, kWidth);
      continue;
    }
    floor_line(line, z, std::abs(std::int32_t{d}));
  }

  // The value before pixel (x, y) in walking order. Only pixel (0, 0) can
  // stand for a value outside 0..255 (shaded from the floor value passed
  // in, when it is carried), and then the pixel after it, (0, 1), is not.
  auto previous = [&](int x, int y) -> Int {
    if (y > 0) return p[kWidth * (y - 1) + x];
    if (x > 0) return p[kWidth * (kHeight - 1) + x - 1];
    return floor_value;
  };
  for (int x = 0; x < kWidth; ++x) {
    if (x == 160) {
      for (int y = 0; y < kHeight; ++y) p[kWidth * y + x] = static_cast<std::uint8_t>(shade(previous(x, y)));
    } else if (horizon_row >= 0) {
      p[kWidth * horizon_row + x] = static_cast<std::uint8_t>(shade(previous(x, horizon_row)));
    }
  }
  floor_value = p[kScreenBytes - 1];
  meter.charge(Work::FloorPixel, kScreenBytes);
}

void horizon_step(Int& horizon_offset, Random& rng, Meter& meter) {
  Real r = rng.next();
  meter.charge(Work::RandomDraw, 1);
  horizon_offset = to_int(static_cast<Ext>(horizon_offset) + rfloor(static_cast<Ext>(r) * Ext{15.0}) - Ext{7.0});
}

}  // namespace talvemor
