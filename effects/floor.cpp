#include "effects/floor.hpp"

#include <algorithm>
#include <array>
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

// The vector paths walk a line outwards from column 160 in chunks of W
// pixels (W = 16 or 32): chunk j holds k = W j .. W j + W - 1, written
// reversed into the left half (x = 160 - k) and as it is into the right
// (x = 160 + k), straight from the registers, and the same into the twin
// line if there is one. Lane k = 0 lands on column 160, which the frame
// rewrites; pixel 0 (k = 160) is worked out on its own. Every line takes the
// same steps, so that nothing waits on a line's own figures to know what to
// do next, and lines overlap in the processor.
//
// A lane keeps k z + b \ 2 = q b + r, and a chunk moves it on by
// W z = dq b + dr. Outwards q only grows, so it may be held down: from 339
// on a pixel is 255 whatever q is, so a q known to be kCap or more may be
// kept at anything from kCap up. The start's zq and the chunk's dq are held
// at kCap, which keeps q below 31 kCap + 31 + 10 (kCap + 1) < 2^15.
//
// Lines of one value are filled: all 0 where 320 z <= b (160 z / b is at
// most a half, which rounds to 0), all 255 where 2 z > 677 b (z / b is above
// 338.5). Lines with b <= 255 whose q stays within 255 up to k = 159
// (159 z + b \ 2 < 256 b) keep q and r in bytes, W pixels a vector
// operation; the others in 16-bit lanes, W pixels in two vectors.
constexpr std::int32_t kCap = 512;

// min(65535, 65536 \ b) for the lane starts below.
constexpr auto kReciprocals = [] {
  std::array<std::uint16_t, 4096> m{};
  m[1] = 65535;
  for (std::size_t b = 2; b < m.size(); ++b) m[b] = static_cast<std::uint16_t>(65536 / b);
  return m;
}();

// n = c b + e for 0 <= n < 65536 and m = min(65535, 65536 \ b): as
// m > 65536 / b - 1, n m / 2^16 > n / b - 1, so its floor is c or c - 1,
// which the remainder settles.
inline void divide_by(std::int32_t n, std::int32_t b, std::uint32_t m, std::int32_t& c, std::int32_t& e) {
  c = static_cast<std::int32_t>((static_cast<std::uint32_t>(n) * m) >> 16);
  e = n - c * b;
  // Without a branch: which way it goes is as good as random.
  const auto over = static_cast<std::int32_t>(e >= b);
  c += over;
  e -= b & -over;
}

// What a line's lanes need: z = zq b + zr, W z = dq b + dr (dq not held
// down), and m for a line near enough that W b < 2^16 (else 0).
struct LanePlan {
  std::int32_t z = 0, b = 0, h = 0, zq = 0, zr = 0, dq = 0, dr = 0;
  std::uint32_t m = 0;
};

template <int W>
LanePlan lane_plan(std::int32_t z, std::int32_t b) {
  LanePlan p;
  p.z = z;
  p.b = b;
  p.h = b / 2;
  if (b < 65536 / W) {
    p.m = kReciprocals[static_cast<std::size_t>(b)];
    divide_by(z, b, p.m, p.zq, p.zr);  // z <= 32768
    std::int32_t c = 0;
    divide_by(W * p.zr, b, p.m, c, p.dr);  // W zr < W b < 2^16
    p.dq = W * p.zq + c;
  } else {
    p.zq = z / b;
    p.zr = z % b;
    p.dq = W * z / b;
    p.dr = W * z % b;
  }
  return p;
}

// Pixel 0 (k = 160), from k = 0 by n = 160 / W chunks:
// 160 z + b \ 2 = n dq b + (n dr + b \ 2), the last below (n + 1) b.
inline std::uint8_t corner_pixel(const LanePlan& p, int n) {
  const std::int32_t rest = n * p.dr + p.h;
  std::int32_t c = 0, e = 0;
  if (p.m) {
    divide_by(rest, p.b, p.m, c, e);  // (n + 1) b <= 11 x 2^16 / W < 2^16
  } else {
    c = rest / p.b;
    e = rest % p.b;
  }
  return value_of(n * p.dq + c, e, (p.b & 1) == 0);
}

// The lane forms: one template over the lane width W, in the compiler's
// generic vectors at the target's own width (SSE2 on x86, WebAssembly's
// vectors through the compiler's mapping of SSE2; AVX2 on x86 behind the
// CPU check). K supplies the few operations generic vectors lack.
#if TALVEMOR_HAVE_SSE2

// The vectors stay inside this file, so that passing them by value in
// registers the target may lack changes no interface.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class K>
struct Lanes {
  static constexpr int W = K::kPixels;
  static constexpr int kChunks = 160 / W;
  static constexpr int kBits = W == 16 ? 4 : 5;
  using V = typename K::V;    // W / 2 lanes of 16 bits
  using U = typename K::U;
  using B8 = typename K::B8;  // W lanes of 8 bits
  using B = typename K::B;

  static V set16(std::int32_t v) { return K::set16(static_cast<std::int16_t>(v)); }
  static B8 set8(std::int32_t v) { return (B8)K::all(v); }

  // Chunk j and its mirror image.
  template <bool Twin>
  static void put(std::uint8_t* line, std::uint8_t* twin, int j, B v) {
    const B w = K::reversed(v);
    K::store(line + 161 - W - W * j, w);
    K::store(line + 160 + W * j, v);
    if constexpr (Twin) {
      K::store(twin + 161 - W - W * j, w);
      K::store(twin + 160 + W * j, v);
    }
  }

  template <bool Twin>
  static void fill(std::uint8_t* line, std::uint8_t* twin, int v) {
    // Spelt out: as a loop the compiler makes it a string instruction, whose
    // start costs more than the line.
    const B all = K::all(v);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (K::store(line + W * I, all), ...);
      if constexpr (Twin) (K::store(twin + W * I, all), ...);
    }(std::make_index_sequence<kWidth / W>{});
  }

  // (q, r) of the lanes at k = o on a line with W b < 2^16: from
  // o z + b \ 2 = o zq b + t with t = o zr + b \ 2 < W b < 2^16, whose
  // quotient c by b comes from one high multiply as in divide_by; q is
  // o zq + c, zq passed in (held down, or 0 with zr = z where o z + b \ 2
  // itself is below 2^16).
  static void near_start(V o, const LanePlan& p, std::int32_t zq, std::int32_t zr, V& q, V& r) {
    const V b = set16(p.b);
    const U t = (U)(set16(p.h) + o * set16(zr));
    U c = K::mulhi(t, (U)set16(static_cast<std::int32_t>(p.m)));
    V e = (V)(t - c * (U)b);
    const V over = (V)(e > b - 1);  // e < 2 b < 2^13
    c -= (U)over;
    e -= over & b;
    q = o * set16(zq) + (V)c;
    r = e;
  }

  // q - q \ 4 = (q + (q + 1) \ 2 + 1) \ 2, two rounded averages: with
  // q = 4 a + s both are 3 a + s for s = 0..3.
  static B8 shade(B8 q) { return K::average(q, K::average(q, B8{})); }

  // Bytes: q <= 255 and r < b <= 255. A chunk's move carries where
  // r + dr >= b. Only an even b has halves (r = 0) to take to the even q.
  template <bool Twin, bool Even>
  static void narrow(std::uint8_t* line, std::uint8_t* twin, const LanePlan& p) {
    const V o = K::offsets();  // lane i of a is pixel offset[i]; b is 8 on
    V qa, ra, qb, rb;
    // q <= 255 and z < 1.61 b, so o z + b \ 2 < 31 x 1.61 x 255 + 127.
    near_start(o, p, 0, p.z, qa, ra);
    near_start(o + 8, p, 0, p.z, qb, rb);
    B8 q = (B8)K::pack(qa, qb), r = (B8)K::pack(ra, rb);
    const B8 dq = set8(p.dq), dr = set8(p.dr), b = set8(p.b), bound = b - dr;
    for (int j = 0; j < kChunks; ++j) {
      B8 even_q = q;
      if constexpr (Even) even_q &= ~((B8)(r == 0) & 1);
      put<Twin>(line, twin, j, (B)shade(even_q));
      const B8 carry = (B8)(r >= bound);
      r = r + dr - (carry & b);
      q = q + dq - carry;
    }
  }

  // 16 bits: q and rho = b - 1 - r, which a carry takes below 0 (rho stays
  // within -32767..32767 for b up to 32768).
  static void advance(V& q, V& rho, V dq, V dr, V b) {
    rho -= dr;
    const V borrow = rho >> 15;
    rho += borrow & b;
    q += dq - borrow;
  }

  // The pixel values before the cap, which the pack makes; r = 0 is where
  // rho = b - 1.
  template <bool Even>
  static V value(V q, V rho, V half_at) {
    V even_q = q;
    if constexpr (Even) even_q &= ~((V)(rho == half_at) & 1);
    return even_q - (even_q >> 2);
  }

  // Chunks from `chunks` on are all 255.
  template <bool Twin, bool Even>
  static void wide(std::uint8_t* line, std::uint8_t* twin, const LanePlan& p, int chunks) {
    const V o = K::offsets();
    const V b = set16(p.b);
    V qa, ra, qb, rb;
    if (p.m) {
      const std::int32_t zq = std::min(p.zq, kCap);
      near_start(o, p, zq, p.zr, qa, ra);
      near_start(o + 8, p, zq, p.zr, qb, rb);
      ra = (b - 1) - ra;
      rb = (b - 1) - rb;
    } else {
      // Far lines (b >= 2^16 / W, so zq <= 16): each lane moved by 2^j z
      // where bit j of its offset is set, from (q, r) of 2^j z by doubling;
      // b is a moved by 8 z.
      std::int32_t sq[kBits], sr[kBits];
      sq[0] = p.zq;
      sr[0] = p.zr;
      for (int j = 1; j < kBits; ++j) {
        const std::int32_t twice = 2 * sr[j - 1], over = twice - p.b;
        const bool carry = over >= 0;
        sr[j] = carry ? over : twice;
        sq[j] = 2 * sq[j - 1] + static_cast<std::int32_t>(carry);
      }
      qa = set16(0);
      ra = set16(p.b - 1 - p.h);
      for (int j = 0; j < kBits; ++j) {
        if (j == 3) continue;
        const V bit = (V)((o & static_cast<std::int16_t>(1 << j)) != 0);
        advance(qa, ra, set16(sq[j]) & bit, set16(sr[j]) & bit, b);
      }
      qb = qa;
      rb = ra;
      advance(qb, rb, set16(sq[3]), set16(sr[3]), b);
    }
    const V dq = set16(std::min(p.dq, kCap)), dr = set16(p.dr), half_at = b - 1;
    int j = 0;
    for (; j < chunks; ++j) {
      put<Twin>(line, twin, j, K::pack(value<Even>(qa, ra, half_at), value<Even>(qb, rb, half_at)));
      advance(qa, ra, dq, dr, b);
      advance(qb, rb, dq, dr, b);
    }
    for (; j < kChunks; ++j) put<Twin>(line, twin, j, K::all(255));
  }

  template <bool Twin>
  static void line(std::uint8_t* line, std::uint8_t* twin, std::int32_t z, std::int32_t b, double half_z) {
    if (320 * z <= b) return fill<Twin>(line, twin, 0);
    if (2 * z > 677 * b) return fill<Twin>(line, twin, 255);
    const LanePlan p = lane_plan<W>(z, b);
    const bool even = (b & 1) == 0, bytes = b <= 255 && 159 * z + p.h < 256 * b;
    if (bytes && even)
      narrow<Twin, true>(line, twin, p);
    else if (bytes)
      narrow<Twin, false>(line, twin, p);
    else {
      // From k = 677 b \ (2 z) + 1 on, k z / b is above 338.5: chunks
      // wholly past it are 255. Lines with their counts in common run
      // together down the screen, so the loops' ends are foreseen.
      const int past = quotient(677 * b, 2 * z, half_z) + 1;
      const int chunks = std::min(kChunks, (past + W - 1) / W);
      if (even)
        wide<Twin, true>(line, twin, p, chunks);
      else
        wide<Twin, false>(line, twin, p, chunks);
    }
    line[0] = corner_pixel(p, kChunks);
    if constexpr (Twin) twin[0] = line[0];
  }
};

// 16 pixels a step in 128-bit vectors.
struct Sse2Ops {
  static constexpr int kPixels = 16;
  typedef std::int16_t V __attribute__((vector_size(16)));
  typedef std::uint16_t U __attribute__((vector_size(16)));
  typedef std::uint8_t B8 __attribute__((vector_size(16)));
  using B = __m128i;
  static V offsets() { return V{0, 1, 2, 3, 4, 5, 6, 7}; }
  static V set16(std::int16_t v) { return (V)_mm_set1_epi16(v); }
  static B pack(V a, V b) { return _mm_packus_epi16((__m128i)a, (__m128i)b); }
  static U mulhi(U a, U b) { return (U)_mm_mulhi_epu16((__m128i)a, (__m128i)b); }
  static B all(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static B8 average(B8 a, B8 b) { return (B8)_mm_avg_epu8((__m128i)a, (__m128i)b); }
#if defined(__wasm_simd128__)
  // One shuffle in WebAssembly.
  static B reversed(B v) {
    const B8 u = (B8)v;
    return (B)__builtin_shufflevector(u, u, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }
#else
  static B reversed(B v) {
    v = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
#endif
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
  typedef std::uint8_t B8 __attribute__((vector_size(32)));
  static V offsets() { return V{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}; }
#if defined(__clang__)
  // Clang refuses 256-bit values passed from a function built for AVX2 to
  // one that is not, as the template's are: its helpers are the compiler's
  // generic vector operations, which become AVX2 once inlined.
  using B = B8;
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
  typedef std::uint16_t U16 __attribute__((vector_size(64)));
  static B8 average(B8 a, B8 b) {
    return __builtin_convertvector((__builtin_convertvector(a, U16) + __builtin_convertvector(b, U16) + 1) >> 1, B8);
  }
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
  TALVEMOR_AVX2 static B8 average(B8 a, B8 b) { return (B8)_mm256_avg_epu8((__m256i)a, (__m256i)b); }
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
  // Three quarters rounded up leaves 0..3 as they are and reaches them from
  // 255 in 18 steps; the rest of the column then needs no chain of steps.
  auto column = [p] {
    std::uint8_t v = p[kWidth * (kHeight - 1) + 159];
    int y = 0;
    for (; y < kHeight && v > 3; ++y) {
      v = shade_byte(v);
      p[kWidth * y + 160] = v;
    }
    for (; y < kHeight; ++y) p[kWidth * y + 160] = v;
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

#if TALVEMOR_HAVE_AVX2
// The frame's loop built for AVX2 as well, with every line's work inline.
TALVEMOR_AVX2 __attribute__((flatten)) int lines_avx2(std::uint8_t* p, Int horizon_offset, std::int32_t z) {
  return lines_by<Avx2>(p, horizon_offset, z);
}
#endif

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
      static constexpr PathForms avx2 = {cpu_has_avx2, line_by<Avx2>, lines_avx2};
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
