#include "hosts/frame_convert.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvemor {

namespace {

constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;

double luma_of(Rgb8 c) { return kKr * c.r + kKg * c.g + kKb * c.b; }

// Rows of the frame that repeat the one above (same screen row) are copies.
void copy_row(const PlaneSet& out, int plane, int from, int to, std::size_t bytes) {
  std::memcpy(out.data[plane] + to * out.linesize[plane], out.data[plane] + from * out.linesize[plane], bytes);
}

// One screen row, each value repeated fx times.
template <class T, class Value>
void widen(const std::uint8_t* src, int fx, T* out, Value&& value) {
  if constexpr (sizeof(T) == 1) {
    // Bytes go eight at a time: each store runs into the next pixels'
    // places, which their own stores then write. Only stores that stay
    // inside the row are made that way.
    int x = 0;
    if (fx <= 8) {
      for (; fx * x + 8 <= fx * kWidth; ++x) {
        const std::uint64_t v = 0x0101010101010101ull * static_cast<std::uint8_t>(value(src[x]));
        std::memcpy(out + fx * x, &v, 8);
      }
    }
    for (; x < kWidth; ++x) std::memset(out + fx * x, static_cast<std::uint8_t>(value(src[x])), static_cast<std::size_t>(fx));
  } else {
    for (int x = 0; x < kWidth; ++x) {
      const T v = value(src[x]);
      for (int k = 0; k < fx; ++k) *out++ = v;
    }
  }
}

// Rows 0..200 fy - 1 of one plane from widened screen rows.
template <class T, class Value>
void enlarge_plane(const std::uint8_t* screen, int fx, int fy, const PlaneSet& out, int plane, Value&& value) {
  const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(kWidth) * fx;
  for (int y = 0; y < kHeight; ++y) {
    const int first = y * fy;
    widen<T>(screen + kWidth * y, fx, reinterpret_cast<T*>(out.data[plane] + first * out.linesize[plane]), value);
    for (int k = 1; k < fy; ++k) copy_row(out, plane, first, first + k, bytes);
  }
}

// Chroma rows from pair sums p (each at most 2 x 240 x 64 < 2^15), rounded
// once: (8 p + 512) >> 10, or (w0 p0 + w1 p1 + 512) >> 10 with w0 + w1 = 8.
// The second in 16 bits, as floor(floor(X / 8) + 64) / 128) is
// floor((X + 512) / 1024) for the sum X, and floor(X / 8) is the pair of the
// larger weight plus floor(w d / 8), d the other pair less that one and w
// its weight (at most 4): the high half of d times w 2^13. Both stay within
// 16 bits, so the loops go eight or more lanes at a time.
void one_row(const std::uint16_t* p, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((p[i] + 64) >> 7);
}

void two_rows(const std::uint16_t* p0, const std::uint16_t* p1, std::uint32_t w0, std::uint8_t* out, std::size_t n) {
  if (w0 > 4) std::swap(p0, p1), w0 = 8 - w0;
  if (w0 == 4) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto d = static_cast<std::int16_t>(p0[i] - p1[i]);
      out[i] = static_cast<std::uint8_t>((p1[i] + (d >> 1) + 64) >> 7);
    }
    return;
  }
  const auto m = static_cast<std::int16_t>(w0 << 13);
  for (std::size_t i = 0; i < n; ++i) {
    const auto d = static_cast<std::int16_t>(p0[i] - p1[i]);
    const auto t = static_cast<std::int16_t>((std::int32_t{d} * m) >> 16);
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(p1[i] + t + 64) >> 7);
  }
}

}  // namespace

std::uint8_t luma709(Rgb8 c) { return static_cast<std::uint8_t>(std::floor(16.0 + 219.0 * luma_of(c) / 255.0 + 0.5)); }

std::uint16_t cb709_64(Rgb8 c) {
  const double cb = 128.0 + 224.0 * (c.b - luma_of(c)) / (2.0 * (1.0 - kKb)) / 255.0;
  return static_cast<std::uint16_t>(std::floor(cb * 64.0 + 0.5));
}

std::uint16_t cr709_64(Rgb8 c) {
  const double cr = 128.0 + 224.0 * (c.r - luma_of(c)) / (2.0 * (1.0 - kKr)) / 255.0;
  return static_cast<std::uint16_t>(std::floor(cr * 64.0 + 0.5));
}

FrameColours frame_colours(const Rgb8Table& shown) {
  FrameColours c;
  for (int i = 0; i < 256; ++i) {
    const Rgb8 s = shown[i];
    const std::uint8_t px[4] = {s.b, s.g, s.r, 0};
    std::memcpy(&c.bgr0[i], px, 4);
    c.y[i] = luma709(s);
    c.u64[i] = cb709_64(s);
    c.v64[i] = cr709_64(s);
  }
  return c;
}

void enlarge_bgr0(const std::uint8_t* screen, const FrameColours& c, int fx, int fy, const PlaneSet& out) {
  enlarge_plane<std::uint32_t>(screen, fx, fy, out, 0, [&](std::uint8_t i) { return c.bgr0[i]; });
}

void enlarge_indexed(const std::uint8_t* screen, int fx, int fy, const PlaneSet& out) {
  enlarge_plane<std::uint8_t>(screen, fx, fy, out, 0, [](std::uint8_t i) { return i; });
}

void enlarge_yuv420p(const std::uint8_t* screen, const FrameColours& c, int fx, int fy, const PlaneSet& out) {
  enlarge_plane<std::uint8_t>(screen, fx, fy, out, 0, [&](std::uint8_t i) { return c.y[i]; });
  // Chroma sample (i, j) as the scaler makes it: across, the average of
  // frame pixels 2i and 2i + 1; down, frame rows 2j - 1 .. 2j + 2 weighed
  // 1, 3, 3, 1 (eighths), the rows past the edges taken as the edge rows.
  // Each frame pixel is its screen pixel, so the across pair of a sample is
  // the same for every frame row of one screen row: that pair sum is made
  // once per screen row, and the four rows down fall on at most four
  // screen rows (two at every factor above 1), whose weights add up.
  // Consecutive samples over the same screen rows repeat the row before.
  const int cw = kWidth * fx / 2, ch = kHeight * fy / 2, h = kHeight * fy;
  const auto n = static_cast<std::size_t>(cw);
  std::vector<std::uint16_t> col0(n), col1(n);
  for (int i = 0; i < cw; ++i) {
    col0[i] = static_cast<std::uint16_t>(2 * i / fx);
    col1[i] = static_cast<std::uint16_t>((2 * i + 1) / fx);
  }
  // Pair sums of four screen rows at most, each kept while rows use it.
  struct PairRow {
    int row = -1;
    std::vector<std::uint16_t> u, v;
  };
  std::array<PairRow, 4> cache;
  for (PairRow& r : cache) r.u.resize(n), r.v.resize(n);
  std::vector<std::uint32_t> pair(n);
  auto pairs_of = [&](int row) -> const PairRow& {
    PairRow& r = cache[static_cast<std::size_t>(row) % cache.size()];
    if (r.row == row) return r;
    r.row = row;
    // U and V side by side in 32 bits: a pair sum of either stays below
    // 2^16, so one addition makes both.
    std::array<std::uint32_t, kWidth> uv{};
    const std::uint8_t* line = screen + kWidth * row;
    for (int x = 0; x < kWidth; ++x) uv[x] = c.u64[line[x]] | std::uint32_t{c.v64[line[x]]} << 16;
    for (std::size_t i = 0; i < n; ++i) pair[i] = uv[col0[i]] + uv[col1[i]];
    for (std::size_t i = 0; i < n; ++i) {
      r.u[i] = static_cast<std::uint16_t>(pair[i]);
      r.v[i] = static_cast<std::uint16_t>(pair[i] >> 16);
    }
    return r;
  };
  static constexpr std::uint32_t kWeight[4] = {1, 3, 3, 1};
  std::array<int, 4> last{-1, -1, -1, -1};
  for (int j = 0; j < ch; ++j) {
    std::array<int, 4> rows{};
    for (int k = 0; k < 4; ++k) rows[k] = std::clamp(2 * j - 1 + k, 0, h - 1) / fy;
    if (rows == last) {
      copy_row(out, 1, j - 1, j, n);
      copy_row(out, 2, j - 1, j, n);
      continue;
    }
    last = rows;
    // The rows go down, so equal ones are neighbours.
    std::array<int, 4> at{};
    std::array<std::uint32_t, 4> weight{};
    int terms = 0;
    for (int k = 0; k < 4; ++k) {
      if (terms == 0 || at[terms - 1] != rows[k]) at[terms++] = rows[k];
      weight[terms - 1] += kWeight[k];
    }
    std::array<const PairRow*, 4> src{};
    for (int t = 0; t < terms; ++t) src[t] = &pairs_of(at[t]);
    std::uint8_t* u = out.data[1] + j * out.linesize[1];
    std::uint8_t* v = out.data[2] + j * out.linesize[2];
    // Eight eighths of two samples in 1/64 steps: 1024 to the unit.
    if (terms == 1) {
      one_row(src[0]->u.data(), u, n);
      one_row(src[0]->v.data(), v, n);
    } else if (terms == 2) {
      two_rows(src[0]->u.data(), src[1]->u.data(), weight[0], u, n);
      two_rows(src[0]->v.data(), src[1]->v.data(), weight[0], v, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t su = 0, sv = 0;
        for (int t = 0; t < terms; ++t) {
          su += weight[t] * src[t]->u[i];
          sv += weight[t] * src[t]->v[i];
        }
        u[i] = static_cast<std::uint8_t>((su + 512) >> 10);
        v[i] = static_cast<std::uint8_t>((sv + 512) >> 10);
      }
    }
  }
}

void bgr0_to_yuv420p(const std::uint32_t* pixels, int w, int h, std::ptrdiff_t stride, const PlaneSet& out) {
  const int cw = w / 2;
  // Pair sums across of U and V side by side in 32 bits, for the four frame
  // rows a chroma row is filtered from: a ring, row y in slot y mod 4, made
  // just before it is first needed. Neighbouring pixels mostly share their
  // colour, so it is worked out again only when it changes.
  std::vector<std::uint32_t> ring(static_cast<std::size_t>(cw) * 4);
  auto pairs_of = [&](int y) { return ring.data() + static_cast<std::size_t>(y % 4) * cw; };
  std::uint32_t last = 0xFFFFFFFFu;
  std::uint8_t y_last = 0;
  std::uint32_t uv_last = 0;
  auto make_row = [&](int y) {
    const std::uint32_t* row = pixels + y * stride;
    std::uint8_t* luma = out.data[0] + y * out.linesize[0];
    std::uint32_t* pair = pairs_of(y);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t bgr = row[x] & 0x00FFFFFFu;
      if (bgr != last) {
        last = bgr;
        std::uint8_t b[4];
        std::memcpy(b, &row[x], 4);
        const Rgb8 c{b[2], b[1], b[0]};
        y_last = luma709(c);
        uv_last = cb709_64(c) | std::uint32_t{cr709_64(c)} << 16;
      }
      luma[x] = y_last;
      if (x % 2 == 0)
        pair[x / 2] = uv_last;
      else
        pair[x / 2] += uv_last;
    }
  };
  static constexpr std::uint32_t kWeight[4] = {1, 3, 3, 1};
  int made = 0;
  for (int j = 0; j < h / 2; ++j) {
    while (made <= std::min(2 * j + 2, h - 1)) make_row(made++);
    const std::uint32_t* src[4];
    for (int k = 0; k < 4; ++k) src[k] = pairs_of(std::clamp(2 * j - 1 + k, 0, h - 1));
    std::uint8_t* u = out.data[1] + j * out.linesize[1];
    std::uint8_t* v = out.data[2] + j * out.linesize[2];
    for (int i = 0; i < cw; ++i) {
      std::uint32_t su = 0, sv = 0;
      for (int k = 0; k < 4; ++k) {
        su += kWeight[k] * (src[k][i] & 0xFFFFu);
        sv += kWeight[k] * (src[k][i] >> 16);
      }
      u[i] = static_cast<std::uint8_t>((su + 512) >> 10);
      v[i] = static_cast<std::uint8_t>((sv + 512) >> 10);
    }
  }
  while (made < h) make_row(made++);
}

}  // namespace talvemor
