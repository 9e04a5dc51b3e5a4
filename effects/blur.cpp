#include "effects/blur.hpp"

// The vector paths: SSE2 where the build has it (x86, and WebAssembly
// through the compiler's mapping), AVX2 where the processor has it.
// Elsewhere, and for any divisor without a closed form, every pass takes
// the column walk.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "effects/blur_detail.hpp"

namespace talvemor {

using namespace blur_detail;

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

#if TALVEMOR_HAVE_SSE2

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

template <Form F>
inline void step16(const Diagonal& d, int y, __m128i r) {
  Sse2::store(d.row + y, Sse2::round<F>(Sse2::load(d.prev + y - 1), Sse2::load(d.prev + y), Sse2::load(d.next + y),
                                        Sse2::load(d.next + y + 1), r));
}

// A diagonal's last step may overlap the one before it: the pixels of one
// anti-diagonal do not read each other, so computing one twice is harmless.
template <Form F>
void pass_sse2(std::uint8_t* sk, const std::uint8_t* table, const Rounding& rule) {
  const __m128i r = Sse2::constant(rule);
  for (int t = kFirstDiagonal; t <= kLastDiagonal; ++t) {
    const Diagonal d = diagonal(sk, t);
    if (d.hi - d.lo + 1 < 16) {
      for (int y = d.lo; y <= d.hi; ++y) step1(d, y, table);
      continue;
    }
    int y = d.lo;
    for (; y + 15 <= d.hi; y += 16) step16<F>(d, y, r);
    if (y <= d.hi) step16<F>(d, d.hi - 15, r);
  }
}

#endif

#if TALVEMOR_HAVE_AVX2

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
TALVEMOR_AVX2 void pass_avx2(std::uint8_t* sk, const std::uint8_t*, const Rounding& rule) {
  const __m256i rounded = Avx2::constant(rule);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i lanes = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  // The interior lanes lo..hi of the diagonal, in every byte.
  __m256i lo_v = one, hi_v = _mm256_setzero_si256();
  __m256i prev[kBlocks];
  for (int j = 0; j < kBlocks; ++j) prev[j] = Avx2::load(skewed_row(sk, kFirstDiagonal - 1) + 1 + 32 * j);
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
        prev[j] = Avx2::load(row + y0);
        continue;
      }
      const __m256i left = prev[j];
      // Block 0's first lane takes lane 0, the border row, from the bytes
      // before it, which no pass writes.
      const __m256i before = j > 0 ? prev[j - 1] : Avx2::load(above + 1 - 32);
      const __m256i up = _mm256_alignr_epi8(left, _mm256_permute2x128_si256(before, left, 0x21), 15);
      __m256i out = Avx2::round<F>(up, left, Avx2::load(next + y0), Avx2::load(next + y0 + 1), rounded);
      if (y0 < lo || y0 + 31 > hi) {
        const __m256i y = _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(32 * j)));
        const __m256i inside = _mm256_cmpeq_epi8(y, _mm256_min_epu8(_mm256_max_epu8(y, lo_v), hi_v));
        out = _mm256_blendv_epi8(Avx2::load(row + y0), out, inside);
      }
      Avx2::store(row + y0, out);
      prev[j] = out;
    }
  }
}

#endif

#if TALVEMOR_HAVE_AVX512

// On the dealt layout (display/dealt.hpp) an anti-diagonal is four 64-lane
// quarters, quarter j holding the pixels at y = 4 k + j in lane k. The
// pixel above one in quarter j is the same lane of quarter j - 1, and for
// quarter 0 the lane before in quarter 3: the pass walks the anti-diagonals
// with each quarter's newest values in registers, and only one byte permute
// a diagonal lies on the chain from one to the next. The pixels below are
// the next quarter's lanes, and for quarter 3 quarter 0's from lane 1.
// Every lane is computed; those off the diagonal's interior keep what they
// held, which the diagonal before loaded as its right neighbours: the last
// step merges them in at no cost.
namespace dealt_pass {

constexpr int kRows = dealt::kRows;
constexpr int kStride = dealt::kStride;

// Lanes k of quarter j whose y = 4 k + j lies in lo..hi.
constexpr std::uint64_t interior(int lo, int hi, int j) {
  const int from = (lo - j + 3) >> 2, upto = ((hi - j) >> 2) + 1;
  return (std::uint64_t{1} << upto) - (std::uint64_t{1} << from);
}

struct Interiors {
  std::uint64_t lanes[kLastDiagonal + 1][4];
};

constexpr Interiors interiors() {
  Interiors m{};
  for (int t = kFirstDiagonal; t <= kLastDiagonal; ++t)
    for (int j = 0; j < 4; ++j) m.lanes[t][j] = interior(std::max(1, t - 318), std::min(198, t - 1), j);
  return m;
}

inline constexpr Interiors kInteriors = interiors();

inline std::uint8_t* row(std::uint8_t* rows, int t) {
  return rows + std::size_t{kStride} * static_cast<unsigned>(t % kRows);
}

// A diagonal's four quarters of registers.
struct Quarters {
  __m512i q0, q1, q2, q3;
};

// Diagonal t from p, its predecessor's new values, and o, its own pixels
// as they were; loads the next diagonal's pixels as they are into r and
// leaves diagonal t's new values in o. The callers rotate the three, so
// that no register is copied on the chain from diagonal to diagonal.
template <Form F>
TALVEMOR_AVX512 inline __attribute__((always_inline)) void step(std::uint8_t* rows, int t, const Quarters& p,
                                                                Quarters& o, Quarters& r, __m512i before,
                                                                __m512i rounded) {
  std::uint8_t* out = row(rows, t);
  const std::uint8_t* next = row(rows, t + 1);
  const std::uint64_t* keep = kInteriors.lanes[t];
  r.q0 = Avx512::load(next), r.q1 = Avx512::load(next + 64), r.q2 = Avx512::load(next + 128);
  r.q3 = Avx512::load(next + 192);
  const __m512i d3 = Avx512::load(next + 1);
  // Last quarter first: quarter 0 waits longest, on the permute of the
  // last quarter before it, and the processor favours older steps.
  o.q3 = Avx512::round<F>(p.q2, p.q3, r.q3, d3, rounded, o.q3, keep[3]);
  o.q2 = Avx512::round<F>(p.q1, p.q2, r.q2, r.q3, rounded, o.q2, keep[2]);
  o.q1 = Avx512::round<F>(p.q0, p.q1, r.q1, r.q2, rounded, o.q1, keep[1]);
  // The one-table permute leaves p.q3 where it is (the two-table one would
  // write over it, and its copy would lie on the chain).
  const __m512i up0 = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, before, p.q3);
  o.q0 = Avx512::round<F>(up0, p.q0, r.q0, r.q1, rounded, o.q0, keep[0]);
  _mm512_store_si512(out, o.q0);
  _mm512_store_si512(out + 64, o.q1);
  _mm512_store_si512(out + 128, o.q2);
  _mm512_store_si512(out + 192, o.q3);
}

// With `lines`, the pass also brings the pixels as they were before it into
// lines, a band's quarter of rows every few diagonals, each band before the
// pass reaches its first row, so that the conversion can go on beside the
// pass's chain of diagonals (how little of it that hides is in
// docs/arithmetic.md).
template <Form F, bool Present>
TALVEMOR_AVX512 void pass(std::uint8_t* rows, std::uint8_t* lines, const Rounding& rule) {
  constexpr int kEvery = dealt::kBandRows / 4;
  if constexpr (Present) dealt::to_lines_band(rows, lines, 0);
  const __m512i rounded = Avx512::constant(rule);
  // Lane k takes lane k - 1 (lane 0, the border row, is never computed).
  alignas(64) std::uint8_t idx_bytes[64];
  idx_bytes[0] = 0;
  for (int i = 1; i < 64; ++i) idx_bytes[i] = static_cast<std::uint8_t>(i - 1);
  const __m512i before = _mm512_load_si512(idx_bytes);
  const std::uint8_t* first = row(rows, kFirstDiagonal - 1);
  const std::uint8_t* second = row(rows, kFirstDiagonal);
  Quarters a{Avx512::load(first), Avx512::load(first + 64), Avx512::load(first + 128), Avx512::load(first + 192)};
  Quarters b{Avx512::load(second), Avx512::load(second + 64), Avx512::load(second + 128),
             Avx512::load(second + 192)};
  Quarters c{};
  // Band b's four quarters go at diagonals 32 b - 30, -22, -14 and -6.
  auto present_at = [&](int t) TALVEMOR_AVX512 {
    if constexpr (Present) {
      if ((t - kFirstDiagonal) % kEvery == 0) {
        const int unit = (t - kFirstDiagonal) / kEvery;
        if (unit < 4 * (dealt::kBands - 1))
          dealt::to_lines_band_quarter_avx512(rows, lines, unit / 4 + 1, unit % 4);
      }
    }
  };
  // 515 diagonals: 171 rounds of three, then two.
  int t = kFirstDiagonal;
  for (; t + 2 <= kLastDiagonal; t += 3) {
    present_at(t);
    step<F>(rows, t, a, b, c, before, rounded);
    present_at(t + 1);
    step<F>(rows, t + 1, b, c, a, before, rounded);
    present_at(t + 2);
    step<F>(rows, t + 2, c, a, b, before, rounded);
  }
  present_at(t);
  step<F>(rows, t, a, b, c, before, rounded);
  present_at(t + 1);
  step<F>(rows, t + 1, b, c, a, before, rounded);
}

template <Form F>
TALVEMOR_AVX512 void pass_only(std::uint8_t* rows, const std::uint8_t*, const Rounding& rule) {
  pass<F, false>(rows, nullptr, rule);
}

}  // namespace dealt_pass

#endif

// What a vector path does, by form (Quarter, Reciprocal): the pass on the
// skewed canvas in its layout, and the rounding of neighbours alone for the
// tests.
struct PathForms {
  bool (*available)();
  DiagonalOrder order;
  void (*pass[2])(std::uint8_t* sk, const std::uint8_t* table, const Rounding& rule);
  void (*round[2])(const std::uint8_t* const (&n)[4], std::uint8_t* out, std::size_t count, const Rounding& rule);
};

// Null where this build has no such path.
const PathForms* forms_of(BlurPath path) {
#if TALVEMOR_HAVE_SSE2
  static constexpr PathForms sse2{[] { return true; },
                                  DiagonalOrder::Runs,
                                  {pass_sse2<Form::Quarter>, pass_sse2<Form::Reciprocal>},
                                  {round_neighbours<Sse2, Form::Quarter>, round_neighbours<Sse2, Form::Reciprocal>}};
  if (path == BlurPath::Sse2) return &sse2;
#endif
#if TALVEMOR_HAVE_AVX2
  static constexpr PathForms avx2{cpu_has_avx2,
                                  DiagonalOrder::Runs,
                                  {pass_avx2<Form::Quarter>, pass_avx2<Form::Reciprocal>},
                                  {round_neighbours<Avx2, Form::Quarter>, round_neighbours<Avx2, Form::Reciprocal>}};
  if (path == BlurPath::Avx2) return &avx2;
#endif
#if TALVEMOR_HAVE_AVX512
  static constexpr PathForms avx512{
      cpu_has_avx512,
      DiagonalOrder::Dealt,
      {dealt_pass::pass_only<Form::Quarter>, dealt_pass::pass_only<Form::Reciprocal>},
      {round_neighbours<Avx512, Form::Quarter>, round_neighbours<Avx512, Form::Reciprocal>}};
  if (path == BlurPath::Avx512) return &avx512;
#endif
  (void)path;
  return nullptr;
}

// The path's forms for the divisor, or null where it has none (it goes the
// Columns way).
const PathForms* vector_forms(BlurPath path, const Rounding& rule) {
  const PathForms* f = forms_of(path);
  return f && f->available() && rule.form != Form::None ? f : nullptr;
}

int form_index(const Rounding& rule) { return rule.form == Form::Quarter ? 0 : 1; }

// The last pixel a pass writes, (318, 198), which ends the last
// anti-diagonal, in the layout the pass worked in.
Int last_pixel(const std::uint8_t* sk, DiagonalOrder order) {
  return sk[order == DiagonalOrder::Runs ? diagonals::index(318, 198) : dealt::index(318, 198)];
}

}  // namespace

bool blur_path_available(BlurPath path) {
  if (path == BlurPath::Columns) return true;
  const PathForms* f = forms_of(path);
  return f && f->available();
}

BlurPath blur_path_for(Real divisor) {
  if (rounding_for(divisor).form == Form::None) return BlurPath::Columns;
  for (BlurPath p : {BlurPath::Avx512, BlurPath::Avx2, BlurPath::Sse2})
    if (blur_path_available(p)) return p;
  return BlurPath::Columns;
}

void blur_pass_on(BlurPath path, Canvas& canvas, Real divisor, Int& blur_result) {
  const Rounding rule = rounding_for(divisor);
  const std::uint8_t* table = table_for(divisor).value.data();
  const PathForms* f = vector_forms(path, rule);
  if (!f) {
    pass_columns(canvas.pixels().data(), table, blur_result);
    return;
  }
  // The canvas stays in this layout from pass to pass.
  std::uint8_t* sk = canvas.diagonals(f->order);
  f->pass[form_index(rule)](sk, table, rule);
  blur_result = last_pixel(sk, f->order);
}

void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
  blur_pass_on(blur_path_for(divisor), canvas, divisor, blur_result);
  meter.charge(Work::BlurPixel, 318 * 198);
}

void present_and_blur_pass(Screen& screen, Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
#if TALVEMOR_HAVE_AVX512
  const Rounding rule = rounding_for(divisor);
  if (blur_path_for(divisor) == BlurPath::Avx512 && rule.form != Form::None) {
    std::uint8_t* rows = canvas.diagonals(DiagonalOrder::Dealt);
    if (rule.form == Form::Quarter)
      dealt_pass::pass<Form::Quarter, true>(rows, screen.mem().data(), rule);
    else
      dealt_pass::pass<Form::Reciprocal, true>(rows, screen.mem().data(), rule);
    screen.charge(Work::Present, 1);
    blur_result = last_pixel(rows, DiagonalOrder::Dealt);
    meter.charge(Work::BlurPixel, 318 * 198);
    return;
  }
#endif
  present(screen, canvas);
  blur_pass(canvas, divisor, blur_result, meter);
}

bool blur_round_neighbours(BlurPath path, Real divisor, std::span<const std::uint8_t> up,
                           std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                           std::span<const std::uint8_t> down, std::span<std::uint8_t> out) {
  const std::size_t n = std::min({up.size(), left.size(), right.size(), down.size(), out.size()});
  if (path == BlurPath::Columns) {
    const auto& t = table_for(divisor).value;
    for (std::size_t i = 0; i < n; ++i) out[i] = t[up[i] + left[i] + right[i] + down[i]];
    return true;
  }
  const Rounding rule = rounding_for(divisor);
  const PathForms* f = vector_forms(path, rule);
  if (!f) return false;
  const std::uint8_t* const in[4] = {up.data(), left.data(), right.data(), down.data()};
  f->round[form_index(rule)](in, out.data(), n, rule);
  return true;
}

// Each sum split into neighbours: pairs of at most 510, each pair two bytes.
bool blur_round_sums(BlurPath path, Real divisor, std::span<const std::uint16_t> sums, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(sums.size(), out.size());
  std::array<std::vector<std::uint8_t>, 4> nb;
  for (auto& v : nb) v.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int s = std::min<int>(sums[i], 1020), p = std::min(s, 510), q = s - p;
    nb[0][i] = static_cast<std::uint8_t>(p / 2);
    nb[1][i] = static_cast<std::uint8_t>(p - p / 2);
    nb[2][i] = static_cast<std::uint8_t>(q / 2);
    nb[3][i] = static_cast<std::uint8_t>(q - q / 2);
  }
  return blur_round_neighbours(path, divisor, nb[0], nb[1], nb[2], nb[3], out.first(n));
}

}  // namespace talvemor
