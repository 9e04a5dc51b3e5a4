#include "effects/floor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/cpu_features.hpp"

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
// value is that of q = k z / b rounded (z = |zoom|), three quarters of it
// rounded up, capped. A line is symmetric about column 160, so only its
// left half (k = 160 - x) is worked out.
//
// Along the half, k z + b \ 2 falls by z from pixel to pixel; kept as
// q b + r with 0 <= r < b, q is k z / b rounded halves up, and a half is
// exactly where r = 0 for an even b, which then goes to the even q. So the
// line needs no division per pixel, only subtractions of z = zq b + zr.
//
// From q = 339 on (2 k z > 677 b) a pixel is 255, and 0 while q = 0
// (2 k z <= b): the three runs of a half are 255s, worked-out pixels, 0s.
// Worked out, q stays within 0..338 and the values in 16 bits: r < b <=
// 32768, zq <= 338 (z / b <= 338.5), so lanes run ahead by up to 31 pixels
// (past the half, into pixels rewritten later) stay in -32768..32767.
struct HalfLine {
  std::int32_t z = 0, b = 0;
  int first = 0;  // pixels 0 .. first - 1 are 255
  int last = 0;   // pixels last .. 159 are 0; first <= last
  // For pixel first: k z + b \ 2 = q b + r.
  std::int32_t q = 0, r = 0;
  std::int32_t zq = 0, zr = 0;  // z = zq b + zr
  double over_b = 0;            // 1.0 / b
  bool even() const { return (b & 1) == 0; }
};

// n / d for 0 <= n < 2^25 and 1 <= d <= 65536, from r = 1.0 / d: in double
// precision n r is within n / d 2^-52 < 2^-27 of n / d, while a quotient that
// is not whole lies at least 1 / d >= 2^-16 from the next whole number. So
// the truncation is the quotient, or one less where n / d is whole and the
// product fell short of it.
inline std::int32_t quotient(std::int32_t n, std::int32_t d, double r) {
  auto q = static_cast<std::int32_t>(static_cast<double>(n) * r);
  if (std::int64_t{q + 1} * d <= n) ++q;
  return q;
}

// 1.0 / (2 z), for the runs of 255s and 0s.
inline double half_over(std::int32_t z) { return z == 0 ? 0.0 : 0.5 / z; }

// z >= 0, b >= 1; half_z is 1.0 / (2 z).
inline HalfLine plan_half(std::int32_t z, std::int32_t b, double half_z) {
  HalfLine h;
  h.z = z;
  h.b = b;
  if (z == 0) return h;  // every pixel 0
  h.first = std::max(0, 160 - quotient(677 * b, 2 * z, half_z));
  h.last = std::max(h.first, 160 - quotient(b, 2 * z, half_z));
  if (h.first == 160 || h.last == 0) return h;  // all 255 or all 0: nothing to work out
  h.over_b = 1.0 / b;
  h.zq = quotient(z, b, h.over_b);
  h.zr = z - h.zq * b;
  return h;
}

// (q, r) for pixel x.
inline void start_at(HalfLine& h, int x) {
  const std::int32_t n = (160 - x) * h.z + h.b / 2;
  h.q = quotient(n, h.b, h.over_b);
  h.r = n - h.q * h.b;
}

// The pixel value from q and r.
inline std::uint8_t value_of(std::int32_t q, std::int32_t r, bool even) {
  const std::int32_t v = q - ((even && r == 0) ? (q & 1) : 0);
  return static_cast<std::uint8_t>(std::min<std::int32_t>(255, v - v / 4));
}

// Pixel 0 (k = 160); (q, r) are those of pixel 1 if at_one.
inline std::uint8_t pixel_zero(HalfLine h, bool at_one) {
  if (h.first > 0) return 255;
  if (h.last == 0) return 0;
  if (!at_one) start_at(h, 1);
  std::int32_t q = h.q + h.zq, r = h.r + h.zr;
  if (r >= h.b) {
    r -= h.b;
    ++q;
  }
  return value_of(q, r, h.even());
}

// (q, r) for s times z, from (zq, zr), s = 1, 2, 4, 8, 16, 32.
struct Steps {
  std::int32_t q[6], r[6];
};

inline Steps steps_of(const HalfLine& h) {
  Steps s{};
  s.q[0] = h.zq;
  s.r[0] = h.zr;
  // Selects rather than branches: whether a doubled remainder reaches b is
  // as good as random from line to line.
  for (int j = 1; j < 6; ++j) {
    const std::int32_t twice = 2 * s.r[j - 1], over = twice - h.b;
    const bool carry = over >= 0;
    s.r[j] = carry ? over : twice;
    s.q[j] = 2 * s.q[j - 1] + static_cast<std::int32_t>(carry);
  }
  return s;
}

inline std::uint8_t shade_byte(std::uint8_t v) { return static_cast<std::uint8_t>(v - v / 4); }

void half_portable(std::uint8_t* line, HalfLine h) {
  std::memset(line, 255, static_cast<std::size_t>(h.first));
  if (h.first < h.last) start_at(h, h.first);
  std::int32_t q = h.q, r = h.r;
  const bool even = h.even();
  for (int x = h.first; x < h.last; ++x) {
    line[x] = value_of(q, r, even);
    r -= h.zr;
    q -= h.zq;
    if (r < 0) {
      r += h.b;
      --q;
    }
  }
  std::memset(line + h.last, 0, static_cast<std::size_t>(160 - h.last));
}

void mirror_portable(std::uint8_t* line) {
  for (int k = 1; k < 160; ++k) line[160 + k] = line[160 - k];
}

// The vector paths write a line in chunks of pixels 1 + W m .. W + W m of
// the left half (W = 16 or 32, the last chunk taking in column 160) and
// each chunk's mirror image on the right, straight from the registers, and
// the same into the twin line if there is one. Chunks before m0 are all
// 255, chunks from m1 on all 0; the ones between are worked out. Lanes of a
// worked-out chunk before pixel first are 255 by the same arithmetic: they
// lie at most W - 1 pixels before it, so q stays below 339 + 31 x 338.5.
struct Chunks {
  int m0, m1;
};

template <int W>
Chunks chunks_of(const HalfLine& h) {
  constexpr int count = 160 / W;
  if (h.first == 160) return {count, count};  // z / b above 338.5: all 255
  return {std::max(h.first - 1, 0) / W, (h.last + W - 2) / W};
}

// The lane forms: one template over the lane width W, in the compiler's
// generic vectors of 16-bit lanes at the target's own width (SSE2 on x86,
// WebAssembly's vectors through the compiler's mapping of SSE2; AVX2 on x86
// behind the CPU check). Each step works out W pixels in two vectors a and
// b; K supplies the few operations generic vectors lack.
#if TALVEMOR_HAVE_SSE2

// The vectors stay inside this file, so that passing them by value in
// registers the target may lack changes no interface.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class K>
struct Lanes {
  static constexpr int W = K::kPixels;
  using V = typename K::V;  // W / 2 lanes of 16 bits
  using U = typename K::U;
  static constexpr int kBits = W == 16 ? 4 : 5;

  static V set16(std::int32_t v) { return K::set16(static_cast<std::int16_t>(v)); }

  // (q, r) of the lanes moved z dq' = dq b + dr further down the line.
  static void down(V& q, V& r, V dq, V dr, V b) {
    r -= dr;
    q -= dq;
    const V borrow = r >> 15;
    r += borrow & b;
    q += borrow;
  }
  // The pixel values from (q, r) before the cap; e is 1 for an even b,
  // else 0.
  static V value(V q, V r, V e) {
    const V half = (V)(r == 0) & q & e;
    const V v = q - half;
    return v - (V)((U)v >> 2);
  }

  // The lanes' offsets o stay below W, so on a line with (W - 1)(b - 1) <
  // 2^16 every o zr (zr < b) is a 16-bit unsigned number, and its quotient
  // by b comes from one high multiply by m = 2^16 \ b: b m lies in
  // (2^16 - b, 2^16], so o zr m / 2^16 lies within 1 below o zr / b and its
  // floor is the quotient c or c - 1, which one comparison of the remainder
  // e with b settles. With o z = (o zq + c) b + e, one borrowing step then
  // gives the same (q, r) as o moves of z would.
  static constexpr std::int32_t kNearB = 1 + 65535 / (W - 1);

  static void near_lanes(V& q, V& r, V o, const HalfLine& h, V b) {
    const U zr = (U)set16(h.zr), m = (U)set16(std::min(65535, quotient(65536, h.b, h.over_b)));
    const U t = (U)o * zr;
    U c = K::mulhi(t, m);
    V e = (V)(t - c * (U)b);
    const V over = (V)(e > b - 1);
    c -= (U)over;
    e -= over & b;
    r -= e;
    q -= o * set16(h.zq) + (V)c;
    const V borrow = r >> 15;
    r += borrow & b;
    q += borrow;
  }

  // Chunk m and its mirror image.
  template <bool Twin>
  static void put(std::uint8_t* line, std::uint8_t* twin, int m, typename K::B v) {
    const typename K::B w = K::reversed(v);
    K::store(line + 1 + W * m, v);
    K::store(line + kWidth - W - W * m, w);
    if constexpr (Twin) {
      K::store(twin + 1 + W * m, v);
      K::store(twin + kWidth - W - W * m, w);
    }
  }

  // Chunks m .. m1 - 1; only an even b has halves to take to the even q.
  template <bool Twin, bool Even>
  static void run(std::uint8_t* line, std::uint8_t* twin, int m, int m1, V qa, V ra, V qb, V rb, V dq, V dr, V b) {
    const V e = set16(Even ? 1 : 0);
    for (; m < m1; ++m) {
      put<Twin>(line, twin, m, K::pack(value(qa, ra, e), value(qb, rb, e)));
      down(qa, ra, dq, dr, b);
      down(qb, rb, dq, dr, b);
    }
  }

  template <bool Twin>
  static void line(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b0, double half_z) {
    HalfLine h = plan_half(z, b0, half_z);
    const Chunks c = chunks_of<W>(h);
    int m = 0;
    for (; m < c.m0; ++m) put<Twin>(line, twin, m, K::all(255));
    if (m < c.m1) {
      start_at(h, 1 + W * m);
      const V b = set16(h.b);
      // Lane i of a is pixel K::offset[i] of the chunk, that many z further
      // down; b is 8 pixels on.
      const V offset = K::offsets();
      V qa = set16(h.q), ra = set16(h.r), qb = qa, rb = ra;
      V dq, dr;
      if (h.b <= kNearB) {
        near_lanes(qa, ra, offset, h, b);
        near_lanes(qb, rb, offset + 8, h, b);
        const std::int32_t n = W * h.z, q = quotient(n, h.b, h.over_b);
        dq = set16(q);
        dr = set16(n - q * h.b);
      } else {
        // Moved by 2^j z where bit j of the offset is set.
        const Steps s = steps_of(h);
        for (int j = 0; j < kBits; ++j) {
          if (j == 3) continue;
          const V bit = (V)((offset & static_cast<std::int16_t>(1 << j)) != 0);
          down(qa, ra, set16(s.q[j]) & bit, set16(s.r[j]) & bit, b);
        }
        qb = qa;
        rb = ra;
        down(qb, rb, set16(s.q[3]), set16(s.r[3]), b);
        dq = set16(s.q[kBits]);
        dr = set16(s.r[kBits]);
      }
      if (h.even())
        run<Twin, true>(line, twin, m, c.m1, qa, ra, qb, rb, dq, dr, b);
      else
        run<Twin, false>(line, twin, m, c.m1, qa, ra, qb, rb, dq, dr, b);
      m = c.m1;
    }
    for (; m < 160 / W; ++m) put<Twin>(line, twin, m, K::all(0));
    line[0] = pixel_zero(h, c.m0 == 0 && c.m1 > 0);
    if constexpr (Twin) twin[0] = line[0];
  }
};

// 16 pixels a step in 128-bit vectors.
struct Sse2Ops {
  static constexpr int kPixels = 16;
  typedef std::int16_t V __attribute__((vector_size(16)));
  typedef std::uint16_t U __attribute__((vector_size(16)));
  using B = __m128i;
  static V offsets() { return V{0, 1, 2, 3, 4, 5, 6, 7}; }
  static V set16(std::int16_t v) { return (V)_mm_set1_epi16(v); }
  static B pack(V a, V b) { return _mm_packus_epi16((__m128i)a, (__m128i)b); }
  static U mulhi(U a, U b) { return (U)_mm_mulhi_epu16((__m128i)a, (__m128i)b); }
  static B all(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static B reversed(B v) {
    v = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
  static void store(std::uint8_t* at, B v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
};

struct Sse2 {
  template <bool Twin>
  static void line(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b, double half_z) {
    Lanes<Sse2Ops>::line<Twin>(line, twin, z, b, half_z);
  }
};

#endif

#if TALVEMOR_HAVE_AVX2

// 32 pixels a step in 256-bit vectors. The pack works within 128-bit
// halves, so a pair of vectors packs into the chunk's 32 pixels in order
// when a holds pixels 0..7 and 16..23, b 8..15 and 24..31.
struct Avx2Ops {
  static constexpr int kPixels = 32;
  typedef std::int16_t V __attribute__((vector_size(32)));
  typedef std::uint16_t U __attribute__((vector_size(32)));
  static V offsets() { return V{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}; }
#if defined(__clang__)
  // Clang refuses 256-bit values passed from a function built for AVX2 to
  // one that is not, as the template's are: its helpers are the compiler's
  // generic vector operations, which become AVX2 once inlined.
  typedef std::uint8_t B __attribute__((vector_size(32)));
  typedef std::uint8_t H __attribute__((vector_size(16)));
  static V set16(std::int16_t v) { return V{} + v; }
  static B pack(V a, V b) {
    a = (a | (V)(a > 255)) & ~(V)(a < 0);
    b = (b | (V)(b > 255)) & ~(V)(b < 0);
    const H x = __builtin_convertvector(a, H), y = __builtin_convertvector(b, H);
    return __builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12,
                                   13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  }
  static B all(int v) { return B{} + static_cast<std::uint8_t>(v); }
  typedef std::uint32_t U32 __attribute__((vector_size(64)));
  static U mulhi(U a, U b) {
    return __builtin_convertvector((__builtin_convertvector(a, U32) * __builtin_convertvector(b, U32)) >> 16, U);
  }
  static B reversed(B v) {
    return __builtin_shufflevector(v, v, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                   12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }
  static void store(std::uint8_t* at, B v) { std::memcpy(at, &v, sizeof v); }
#else
  using B = __m256i;
  TALVEMOR_AVX2 static V set16(std::int16_t v) { return (V)_mm256_set1_epi16(v); }
  TALVEMOR_AVX2 static B pack(V a, V b) { return _mm256_packus_epi16((__m256i)a, (__m256i)b); }
  TALVEMOR_AVX2 static U mulhi(U a, U b) { return (U)_mm256_mulhi_epu16((__m256i)a, (__m256i)b); }
  TALVEMOR_AVX2 static B all(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  TALVEMOR_AVX2 static B reversed(B v) {
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                            7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
  }
  TALVEMOR_AVX2 static void store(std::uint8_t* at, B v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
#endif
};

// The whole line built for AVX2: the template inlined into it.
struct Avx2 {
  template <bool Twin>
  TALVEMOR_AVX2 __attribute__((flatten)) static void line(std::uint8_t* line, std::uint8_t* twin, std::int32_t z,
                                                         std::int32_t b, double half_z) {
    Lanes<Avx2Ops>::line<Twin>(line, twin, z, b, half_z);
  }
};

#endif

struct Portable {
  template <bool Twin>
  static void line(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b, double half_z) {
    half_portable(line, plan_half(z, b, half_z));
    mirror_portable(line);
    if constexpr (Twin) std::memcpy(twin, line, kWidth);
  }
};

// One line off the horizon row (d != 0), all but column 160, into line and
// its twin (if not null).
template <class K>
void line_by(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b, double half_z) {
  if (twin)
    K::template line<true>(line, twin, z, b, half_z);
  else
    K::template line<false>(line, twin, z, b, half_z);
}

// Every line but the horizon row; returns the horizon row, or -1.
template <class K>
int lines_by(std::uint8_t* p, Int horizon_offset, std::int32_t z) {
  const double half_z = half_over(z);
  int horizon_row = -1;
  for (int y = 0; y < kHeight; ++y) {
    const Int d = sub16(sub16(static_cast<Int>(y), horizon_offset), 100);
    if (d == 0) {
      horizon_row = y;
      continue;
    }
    // The line as far below the horizon as this one is above it has d
    // negated (16-bit) and so the same values: written with this one.
    const int twin = y - 2 * d;
    if (d > 0 && twin >= 0) continue;
    std::uint8_t* second = d < 0 && twin < kHeight ? p + kWidth * twin : nullptr;
    line_by<K>(p + kWidth * y, second, z, std::abs(std::int32_t{d}), half_z);
  }
  return horizon_row;
}

// The carried pixels (column 160 and the horizon row) in walking order from
// the finished pixels before them.
void carried(std::uint8_t* p, int horizon_row, Int& floor_value) {
  // Column 160 follows pixel (159, 199) and then itself down the column.
  auto column = [p] {
    std::uint8_t v = p[kWidth * (kHeight - 1) + 159];
    for (int y = 0; y < kHeight; ++y) {
      v = shade_byte(v);
      p[kWidth * y + 160] = v;
    }
  };
  if (horizon_row > 0) {
    // Each pixel follows the one above it; pixel (159, 199) may be one of
    // them, so the column comes after (and rewrites pixel 160 of the row).
    std::uint8_t* row = p + kWidth * horizon_row;
    const std::uint8_t* above = row - kWidth;
    for (int x = 0; x < kWidth; ++x) row[x] = shade_byte(above[x]);
    column();
  } else if (horizon_row == 0) {
    // Each pixel follows the last of the column before; pixel (161, 0)
    // follows (160, 199), so the column comes first.
    column();
    const std::uint8_t* bottom = p + kWidth * (kHeight - 1);
    p[0] = static_cast<std::uint8_t>(shade(floor_value));
    for (int x = 1; x < kWidth; ++x)
      if (x != 160) p[x] = shade_byte(bottom[x - 1]);
  } else {
    column();
  }
  floor_value = p[kScreenBytes - 1];
}

}  // namespace

namespace {

// What each path does: one line, and every line of a frame but the horizon
// row. Null where this build has no such path.
struct PathForms {
  bool (*available)();
  void (*line)(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b, double half_z);
  int (*lines)(std::uint8_t* p, Int horizon_offset, std::int32_t z);
};

template <class K>
constexpr PathForms forms_by(bool (*available)()) {
  return {available, line_by<K>, lines_by<K>};
}

const PathForms* forms_of(FloorPath path) {
  static constexpr PathForms portable = forms_by<Portable>([] { return true; });
  switch (path) {
    case FloorPath::Portable:
      return &portable;
    case FloorPath::Sse2: {
#if TALVEMOR_HAVE_SSE2
      static constexpr PathForms sse2 = forms_by<Sse2>([] { return true; });
      return &sse2;
#else
      return nullptr;
#endif
    }
    case FloorPath::Avx2: {
#if TALVEMOR_HAVE_AVX2
      static constexpr PathForms avx2 = forms_by<Avx2>(cpu_has_avx2);
      return &avx2;
#else
      return nullptr;
#endif
    }
  }
  return nullptr;
}

}  // namespace

bool floor_path_available(FloorPath path) {
  const PathForms* f = forms_of(path);
  return f && f->available();
}

FloorPath floor_path_default() {
  for (FloorPath p : {FloorPath::Avx2, FloorPath::Sse2})
    if (floor_path_available(p)) return p;
  return FloorPath::Portable;
}

void floor_line_on(FloorPath path, std::span<std::uint8_t, kWidth> line, Int zoom, Int d) {
  const std::int32_t z = std::abs(std::int32_t{zoom}), b = std::abs(std::int32_t{d});
  forms_of(path)->line(line.data(), nullptr, z, b, half_over(z));
}

void floor_frame_on(FloorPath path, Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter) {
  std::uint8_t* p = canvas.pixels().data();
  const int horizon_row = forms_of(path)->lines(p, horizon_offset, std::abs(std::int32_t{zoom}));
  carried(p, horizon_row, floor_value);
  meter.charge(Work::FloorPixel, kScreenBytes);
}

void floor_frame(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter) {
  static const FloorPath path = floor_path_default();
  floor_frame_on(path, canvas, horizon_offset, zoom, floor_value, meter);
}

void horizon_step(Int& horizon_offset, Random& rng, Meter& meter) {
  Real r = rng.next();
  meter.charge(Work::RandomDraw, 1);
  horizon_offset = to_int(static_cast<Ext>(horizon_offset) + rfloor(static_cast<Ext>(r) * Ext{15.0}) - Ext{7.0});
}

}  // namespace talvemor
