#include "hosts/crt_look.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define TALVEMOR_CRT_X86 1
#include <immintrin.h>
#else
#define TALVEMOR_CRT_X86 0
#endif

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "hosts/whole_factors.hpp"
#include "runtime/cpu_features.hpp"

namespace talvemor {

namespace {

// The beam's profile: a Gaussian across the line, its width (in beam
// pitches) a blend of these two by the light it carries.
constexpr double kSigmaDark = 0.30;
constexpr double kSigmaBright = 0.50;
// The grille's dimmed channels (green on even columns, red and blue on odd).
constexpr double kMaskDim = 0.70;

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

const std::array<std::uint16_t, 256>& linear_table() {
  static const std::array<std::uint16_t, 256> t = [] {
    std::array<std::uint16_t, 256> a{};
    for (int i = 0; i < 256; ++i) a[i] = static_cast<std::uint16_t>(std::lround(srgb_to_linear(i / 255.0) * 65535));
    return a;
  }();
  return t;
}

const std::vector<std::uint8_t>& encode_table() {
  static const std::vector<std::uint8_t> t = [] {
    std::vector<std::uint8_t> a(65536);
    for (int i = 0; i < 65536; ++i)
      a[i] = static_cast<std::uint8_t>(std::lround(std::clamp(linear_to_srgb(i / 65535.0), 0.0, 1.0) * 255));
    return a;
  }();
  return t;
}

// The row kernels' lanes are even or 65535 (twice a product, saturated),
// so half the encoding table serves them: 32 KB, which stays in the first
// level of cache where the whole table would not. Entry i is lane 2 i; the
// last stands for 65534 and 65535 alike (both full light).
const std::array<std::uint8_t, 32768>& encode_half_table() {
  static const std::array<std::uint8_t, 32768> t = [] {
    std::array<std::uint8_t, 32768> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = encode_table()[2 * i];
    a.back() = encode_table()[65535];
    return a;
  }();
  return t;
}

unsigned cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Workers that each take the next task of a batch until none is left; the
// caller works too and returns when all are done.
class Pool {
 public:
  explicit Pool(unsigned n) {
    for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  void run(int tasks, const std::function<void(int)>& fn) {
    if (workers_.empty() || tasks <= 1) {
      for (int i = 0; i < tasks; ++i) fn(i);
      return;
    }
    {
      std::lock_guard lock(mu_);
      fn_ = &fn;
      tasks_ = tasks;
      next_ = 0;
      done_ = 0;
      ++batch_;
    }
    wake_.notify_all();
    take();
    std::unique_lock lock(mu_);
    finished_.wait(lock, [&] { return done_ == tasks_; });
    fn_ = nullptr;
  }

 private:
  // Tasks are few and long (bands of lines): each is handed out under the
  // lock, and the batch cannot end while one is out.
  void take() {
    std::unique_lock lock(mu_);
    while (fn_ && next_ < tasks_) {
      const int i = next_++;
      const std::function<void(int)>* fn = fn_;
      lock.unlock();
      (*fn)(i);
      lock.lock();
      if (++done_ == tasks_) finished_.notify_all();
    }
  }
  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return quit_ || batch_ != seen; });
        if (quit_) return;
        seen = batch_;
      }
      take();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)>* fn_ = nullptr;
  int tasks_ = 0, done_ = 0, next_ = 0;
  std::uint64_t batch_ = 0;
  bool quit_ = false;
};

inline std::uint16_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w1) {
  return static_cast<std::uint16_t>((a * (65536 - w1) + b * w1 + 32768) >> 16);
}

// The output's columns as their taps lay them over a source line, left to
// right: runs of columns within one source pixel, whose lanes are the
// source's as they are (blend(a, b, 0) is a), and single columns between
// two, which blend them.
struct Columns {
  struct Item {
    std::uint16_t x, n;
    bool blend;
  };
  std::vector<Item> items;
  std::vector<CrtTap> taps;
  std::vector<std::uint16_t> entry;  // each column's pixel of its item's two
  std::vector<std::uint16_t> runs, blends;  // the items of each kind
};

Columns columns(int n) {
  Columns c;
  c.taps = crt_taps(n, kWidth);
  for (std::size_t x = 0; x < c.taps.size(); ++x) {
    const CrtTap& t = c.taps[x];
    const bool blend = t.w1 != 0 && t.i0 != t.i1;
    if (!blend && !c.items.empty() && !c.items.back().blend && c.taps[c.items.back().x].i0 == t.i0)
      ++c.items.back().n;
    else
      c.items.push_back({static_cast<std::uint16_t>(x), 1, blend});
    c.entry.push_back(static_cast<std::uint16_t>((c.items.size() - 1) * 2 + (x & 1)));
  }
  for (std::size_t i = 0; i < c.items.size(); ++i)
    (c.items[i].blend ? c.blends : c.runs).push_back(static_cast<std::uint16_t>(i));
  return c;
}

// The lanes of an item's columns: the source pixel's, or the blend.
inline std::uint64_t item_lanes(const std::uint16_t* line, const Columns& cols, const Columns::Item& it) {
  const CrtTap& t = cols.taps[it.x];
  std::uint64_t v;
  if (!it.blend) {
    std::memcpy(&v, line + t.i0 * 4, sizeof v);
    return v;
  }
  std::uint16_t out[4] = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) out[c] = blend(line[t.i0 * 4 + c], line[t.i1 * 4 + c], t.w1);
  std::memcpy(&v, out, sizeof v);
  return v;
}

// One source line (320 pixels x 4 lanes) across an output row.
void widen(const std::uint16_t* line, const Columns& cols, std::uint16_t* out) {
  for (const Columns::Item& it : cols.items) {
    const std::uint64_t v = item_lanes(line, cols, it);
    for (int j = 0; j < it.n; ++j) std::memcpy(out + (it.x + j) * 4, &v, sizeof v);
  }
}

// The same, each item once for an even column and once for an odd one:
// every column of an item has the same lanes, and the mask alternates, so
// a beam row has at most these two pixels an item (`expand` lays them out).
// Runs first, then blends: in two loops without a branch on the kind.
void compact(const std::uint16_t* line, const Columns& cols, std::uint16_t* out) {
  for (const std::uint16_t i : cols.runs) {
    std::uint64_t v;
    std::memcpy(&v, line + cols.taps[cols.items[i].x].i0 * 4, sizeof v);
    std::memcpy(out + i * 8, &v, sizeof v);
    std::memcpy(out + i * 8 + 4, &v, sizeof v);
  }
  for (const std::uint16_t i : cols.blends) {
    const std::uint64_t v = item_lanes(line, cols, cols.items[i]);
    std::memcpy(out + i * 8, &v, sizeof v);
    std::memcpy(out + i * 8 + 4, &v, sizeof v);
  }
}

// By a table of each column's pixel: items come in no steady order, and a
// loop over each item's columns lost more to mispredicted branches than
// it saved.
void expand(const std::uint32_t* px, const Columns& cols, std::uint32_t* row) {
  const std::uint16_t* e = cols.entry.data();
  for (std::size_t x = 0; x < cols.entry.size(); ++x) row[x] = px[e[x]];
}

inline std::uint32_t pack(const std::uint16_t* v, const std::uint8_t* enc) {
  return 0xFF000000u | std::uint32_t{enc[v[2]]} << 16 | std::uint32_t{enc[v[1]]} << 8 | enc[v[0]];
}
// The same for a kernel's lanes, through the half table.
inline std::uint32_t pack_lanes(const std::uint16_t* v, const std::uint8_t* half) {
  return 0xFF000000u | std::uint32_t{half[v[2] >> 1]} << 16 | std::uint32_t{half[v[1] >> 1]} << 8 | half[v[0] >> 1];
}

// ---- the row: beam, glow, mask and gain, 4 lanes a pixel ----

// The lanes of one pixel, as every kernel computes them:
//   w = c0 + c1 v / 65536 (never above 65535: c0 + c1 is at most that)
//   light = v w / 65536 + glow, saturated
//   out = 2 (light m / 65536), saturated
inline std::uint16_t lane(std::uint32_t v, std::uint32_t g, std::uint32_t c0, std::uint32_t c1, std::uint32_t m) {
  const std::uint32_t w = c0 + ((c1 * v) >> 16);
  const std::uint32_t light = std::min<std::uint32_t>(((v * w) >> 16) + g, 65535);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(((light * m) >> 16) * 2, 65535));
}

constexpr int kChunk = 64;  // pixels drawn through the lanes buffer at a time

void row_plain(const std::uint16_t* base, const std::uint16_t* glow, int n, int x0, std::uint16_t c0,
               std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint16_t* lanes) {
  for (int x = 0; x < n; ++x) {
    const std::uint16_t* m = mask.data() + ((x0 + x) & 1) * 4;
    for (int c = 0; c < 4; ++c) lanes[x * 4 + c] = lane(base[x * 4 + c], glow[x * 4 + c], c0, c1, m[c]);
  }
}

#if TALVEMOR_CRT_X86
void row_sse2(const std::uint16_t* base, const std::uint16_t* glow, int n, int x0, std::uint16_t c0,
              std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint16_t* lanes) {
  // Two pixels a register: the mask's pair starts at an even column.
  std::array<std::uint16_t, 8> m2 = mask;
  if (x0 & 1) std::rotate(m2.begin(), m2.begin() + 4, m2.end());
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m2.data()));
  const __m128i vc0 = _mm_set1_epi16(static_cast<short>(c0)), vc1 = _mm_set1_epi16(static_cast<short>(c1));
  int x = 0;
  for (; x + 2 <= n; x += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + x * 4));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(glow + x * 4));
    const __m128i w = _mm_add_epi16(vc0, _mm_mulhi_epu16(vc1, v));
    const __m128i light = _mm_adds_epu16(_mm_mulhi_epu16(v, w), g);
    const __m128i lit = _mm_mulhi_epu16(light, m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + x * 4), _mm_adds_epu16(lit, lit));
  }
  if (x < n) row_plain(base + x * 4, glow + x * 4, n - x, x0 + x, c0, c1, mask, lanes + x * 4);
}

#define TALVEMOR_AVX2 __attribute__((target("avx2")))
TALVEMOR_AVX2 void row_avx2(const std::uint16_t* base, const std::uint16_t* glow, int n, int x0, std::uint16_t c0,
                            std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint16_t* lanes) {
  std::array<std::uint16_t, 16> m4{};
  for (int i = 0; i < 16; ++i) m4[i] = mask[static_cast<std::size_t>(((i / 4 + x0) & 1) * 4 + i % 4)];
  const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m4.data()));
  const __m256i vc0 = _mm256_set1_epi16(static_cast<short>(c0)), vc1 = _mm256_set1_epi16(static_cast<short>(c1));
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + x * 4));
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(glow + x * 4));
    const __m256i w = _mm256_add_epi16(vc0, _mm256_mulhi_epu16(vc1, v));
    const __m256i light = _mm256_adds_epu16(_mm256_mulhi_epu16(v, w), g);
    const __m256i lit = _mm256_mulhi_epu16(light, m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + x * 4), _mm256_adds_epu16(lit, lit));
  }
  if (x < n) row_plain(base + x * 4, glow + x * 4, n - x, x0 + x, c0, c1, mask, lanes + x * 4);
}
#undef TALVEMOR_AVX2
#endif

void draw_row(CrtKernel k, const std::uint16_t* base, const std::uint16_t* glow, int w, int x0, std::uint16_t c0,
              std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint32_t* out) {
  const std::uint8_t* half = encode_half_table().data();
  alignas(32) std::uint16_t lanes[kChunk * 4];
  for (int x = 0; x < w; x += kChunk) {
    const int n = std::min(kChunk, w - x);
    const std::uint16_t* b = base + x * 4;
    const std::uint16_t* g = glow + x * 4;
    switch (k) {
#if TALVEMOR_CRT_X86
      case CrtKernel::Avx2:
        row_avx2(b, g, n, x0 + x, c0, c1, mask, lanes);
        break;
      case CrtKernel::Sse2:
        row_sse2(b, g, n, x0 + x, c0, c1, mask, lanes);
        break;
#endif
      default:
        row_plain(b, g, n, x0 + x, c0, c1, mask, lanes);
        break;
    }
    for (int i = 0; i < n; ++i) out[x + i] = pack_lanes(lanes + i * 4, half);
  }
}

constexpr int kBlur[5] = {1, 4, 6, 4, 1};  // the glow's blur, each way (sum 16)

}  // namespace

std::vector<CrtTap> crt_taps(int n, int src, bool nearest) {
  std::vector<CrtTap> t(static_cast<std::size_t>(std::max(n, 0)));
  const double half = 0.5 * src / n;
  for (int x = 0; x < n; ++x) {
    const double s = (x + 0.5) * src / n;
    const int i = std::clamp(static_cast<int>(std::floor(s)), 0, src - 1);
    CrtTap& p = t[static_cast<std::size_t>(x)];
    p.i0 = p.i1 = static_cast<std::uint16_t>(i);
    if (nearest) continue;
    const double right = s + half - (i + 1), left = i - (s - half);
    if (right > 0 && i + 1 < src) {
      p.i1 = static_cast<std::uint16_t>(i + 1);
      p.w1 = static_cast<std::uint16_t>(std::min(65535L, std::lround(right / (2 * half) * 65536)));
    } else if (left > 0 && i > 0) {
      p.i0 = static_cast<std::uint16_t>(i - 1);
      p.w1 = static_cast<std::uint16_t>(std::min(65535L, std::lround((1 - left / (2 * half)) * 65536)));
    }
  }
  return t;
}

const std::uint8_t* crt_encode_table() { return encode_table().data(); }
std::uint16_t crt_linear(std::uint8_t v) { return linear_table()[v]; }
std::uint8_t crt_encode(std::uint16_t linear) { return encode_table()[linear]; }

namespace {

// Square pixels, as large as fits at 4:3, centred; never empty.
CrtLayout sharp_layout(int out_w, int out_h) {
  const Fit43 fit = fit_4_3(out_w, out_h);
  CrtLayout l;
  l.w = std::max(fit.w, 1);
  l.h = std::max(fit.h, 1);
  l.x = (out_w - l.w) / 2;
  l.y = (out_h - l.h) / 2;
  return l;
}

}  // namespace

CrtLayout crt_layout(int out_w, int out_h) {
  out_w = std::max(out_w, 1);
  out_h = std::max(out_h, 1);
  CrtLayout l;
  // Whole rows a line, as many as the height allows and the width keeps at
  // 4:3 (the picture 200 k tall is 800 k / 3 wide).
  const int k = std::min({out_h / kHeight, static_cast<int>(static_cast<std::int64_t>(out_w) * 3 / 800),
                          kCrtMaxRowsPerLine});
  if (k >= kCrtMinRowsPerLine) {
    l.rows_per_line = k;
    l.h = kHeight * k;
    l.w = (800 * k + 1) / 3;
  } else {
    l = sharp_layout(out_w, out_h);
  }
  l.x = (out_w - l.w) / 2;
  l.y = (out_h - l.h) / 2;
  return l;
}

CrtSetup crt_setup(int out_w, int out_h) {
  CrtSetup s;
  s.layout = crt_layout(out_w, out_h);
  const int k = s.layout.rows_per_line;
  if (!s.layout.beams()) {
    // Sharp: no beam, mask or gain.
    s.mask = {32768, 32768, 32768, 0, 32768, 32768, 32768, 0};
    return s;
  }
  // Two beam lines a line of screen memory, half a line apart, the first
  // on a row's centre; each row's distance from the nearest, in pitches.
  const double pitch = k / 2.0;
  const double a = std::floor(k / 4.0) + 0.5, b = a + pitch;
  double mean_w = 0;
  for (int r = 0; r < k; ++r) {
    const double y = r + 0.5;
    double d = 1e9;
    for (double c : {a, b, a + k, b - k}) d = std::min(d, std::abs(y - c));
    d /= pitch;
    const double g0 = std::exp(-0.5 * (d / kSigmaDark) * (d / kSigmaDark));
    const double g1 = std::exp(-0.5 * (d / kSigmaBright) * (d / kSigmaBright));
    const int q0 = static_cast<int>(std::lround(g0 * 65535)), q1 = static_cast<int>(std::lround(g1 * 65535));
    s.c0.push_back(static_cast<std::uint16_t>(q0));
    s.c1.push_back(static_cast<std::uint16_t>(std::max(q1 - q0, 0)));
    mean_w += (q0 + (q1 - q0) * 0.5) / 65535.0 / k;
  }
  // Mid grey keeps its light: the beam's mean weight, the glow and the
  // mask's mean transmission given back by the gain.
  const double mask_mean = (1 + kMaskDim) / 2;
  s.gain = std::clamp(1 / ((mean_w + kCrtGlow / 65536.0) * mask_mean), 1.0, 1.99);
  auto q = [&](double f) { return static_cast<std::uint16_t>(std::min(65535L, std::lround(s.gain * f * 32768))); };
  const std::uint16_t hi = q(1), lo = q(kMaskDim);
  // Even columns magenta (blue and red full, green dimmed), odd green.
  s.mask = {hi, lo, hi, 0, lo, hi, lo, 0};
  return s;
}

namespace {

// The source's lines y0 .. y1 in linear light, from the palette in linear
// light; `linear` holds line y0 first.
void linear_lines(const std::uint8_t* vram, const std::array<std::array<std::uint16_t, 4>, 256>& pal, int y0, int y1,
                  std::uint16_t* linear) {
  for (int i = y0 * kWidth; i < y1 * kWidth; ++i) std::memcpy(linear + (i - y0 * kWidth) * 4, pal[vram[i]].data(), 8);
}

// Those lines blurred across (the glow's first step), edges repeated. The
// fourth lane is 0 in and out, so every lane goes through the same sums.
void across_lines(const std::uint16_t* linear, int lines, std::uint32_t* across) {
  constexpr int n = kWidth * 4;
  for (int y = 0; y < lines; ++y) {
    const std::uint16_t* l = linear + y * n;
    std::uint32_t* a = across + y * n;
    for (int i = 8; i < n - 8; ++i)
      a[i] = std::uint32_t{l[i - 8]} + 4u * l[i - 4] + 6u * l[i] + 4u * l[i + 4] + l[i + 8];
    for (int x : {0, 1, kWidth - 2, kWidth - 1})
      for (int c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (int j = -2; j <= 2; ++j) sum += kBlur[j + 2] * std::uint32_t{l[std::clamp(x + j, 0, kWidth - 1) * 4 + c]};
        a[x * 4 + c] = sum;
      }
  }
}

// The glow of lines y0 .. y1 (`glow` holds line y0 first): the across sums
// blurred down, edges repeated; `across` holds lines a0 .. a1, which cover
// y0 - 2 .. y1 + 2 within the picture.
void glow_lines(const std::uint32_t* across, int a0, int y0, int y1, std::uint16_t* glow) {
  constexpr int n = kWidth * 4;
  for (int y = y0; y < y1; ++y) {
    const std::uint32_t* r[5];
    for (int j = 0; j < 5; ++j) r[j] = across + (std::clamp(y + j - 2, 0, kHeight - 1) - a0) * n;
    std::uint16_t* g = glow + (y - y0) * n;
    for (int i = 0; i < n; ++i) {
      // (sum kCrtGlow + 2^23) >> 24 in 32 bits: sum (below 2^24) split at
      // bit 11 keeps each product in range, and the floors compose.
      const std::uint32_t sum = r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i];
      const std::uint32_t low = ((sum & 2047) * kCrtGlow + (1u << 23)) >> 11;
      g[i] = static_cast<std::uint16_t>(((sum >> 11) * kCrtGlow + low) >> 13);
    }
  }
}

std::array<std::array<std::uint16_t, 4>, 256> linear_palette(const Rgb8Table& shown) {
  std::array<std::array<std::uint16_t, 4>, 256> pal{};
  for (int i = 0; i < 256; ++i)
    pal[i] = {crt_linear(shown[i].b), crt_linear(shown[i].g), crt_linear(shown[i].r), 0};
  return pal;
}

}  // namespace

void crt_source(const std::uint8_t* vram, const Rgb8Table& shown, std::uint16_t* linear, std::uint16_t* glow) {
  std::vector<std::uint32_t> across(static_cast<std::size_t>(kScreenBytes) * 4);
  linear_lines(vram, linear_palette(shown), 0, kHeight, linear);
  across_lines(linear, kHeight, across.data());
  glow_lines(across.data(), 0, 0, kHeight, glow);
}

bool crt_kernel_available(CrtKernel k) {
  switch (k) {
    case CrtKernel::Plain:
      return true;
    case CrtKernel::Sse2:
      return TALVEMOR_CRT_X86 != 0;
    case CrtKernel::Avx2:
      return TALVEMOR_CRT_X86 != 0 && cpu_has_avx2();
  }
  return false;
}

CrtKernel crt_best_kernel() {
  if (crt_kernel_available(CrtKernel::Avx2)) return CrtKernel::Avx2;
  if (crt_kernel_available(CrtKernel::Sse2)) return CrtKernel::Sse2;
  return CrtKernel::Plain;
}

void crt_row(CrtKernel k, const std::uint16_t* base, const std::uint16_t* glow, int w, int x0, std::uint16_t c0,
             std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint32_t* out) {
  draw_row(crt_kernel_available(k) ? k : CrtKernel::Plain, base, glow, w, x0, c0, c1, mask, out);
}

std::string crt_fallback_note(int out_w, int out_h) {
  return "the crt look needs at least " + std::to_string(kHeight * kCrtMinRowsPerLine) + " rows (and " +
         std::to_string(800 * kCrtMinRowsPerLine / 3) + " columns) for its beam lines; at " + std::to_string(out_w) +
         "x" + std::to_string(out_h) + " the picture is drawn sharp";
}

// What one task of a frame works in: its lines of the source in linear
// light (with the two around them the glow needs), their across sums, its
// glow, the two rows of the line it draws (compact for beams, widened for
// sharp) and a beam row's pixels before they are laid out.
struct Scratch {
  std::vector<std::uint16_t> linear, glow, a, b;
  std::vector<std::uint32_t> across, px;
};

struct CrtRenderer::Impl {
  explicit Impl(unsigned n) : pool(n) {}
  Pool pool;
  int out_w = -1, out_h = -1;
  CrtSetup setup;
  Columns cols;
  std::vector<CrtTap> rows;
  // Row phases of a line whose beam weights an earlier phase has too: the
  // same pixels, copied from that row (first[r] == r: drawn).
  std::vector<int> first;
  std::vector<Scratch> scratch;

  bool made_sharp = false;
  void resize(int w, int h, bool square) {
    if (w == out_w && h == out_h && square == made_sharp) return;
    out_w = w;
    out_h = h;
    made_sharp = square;
    setup = crt_setup(w, h);
    if (square) setup.layout = sharp_layout(w, h);
    cols = columns(setup.layout.w);
    rows = crt_taps(setup.layout.h, kHeight);
    first.assign(static_cast<std::size_t>(setup.layout.rows_per_line), 0);
    for (std::size_t r = 0; r < first.size(); ++r) {
      first[r] = static_cast<int>(r);
      for (std::size_t q = 0; q < r; ++q)
        if (setup.c0[q] == setup.c0[r] && setup.c1[q] == setup.c1[r]) {
          first[r] = static_cast<int>(q);
          break;
        }
    }
  }
};

CrtRenderer::CrtRenderer(unsigned threads, CrtKernel kernel)
    : impl_(std::make_unique<Impl>(threads == 0 ? cores() : threads)),
      kernel_(crt_kernel_available(kernel) ? kernel : CrtKernel::Plain) {}
CrtRenderer::~CrtRenderer() = default;

unsigned CrtRenderer::threads() const { return impl_->pool.size(); }

CrtLayout CrtRenderer::render(const std::uint8_t* vram, const Rgb8Table& shown, int out_w, int out_h,
                              std::uint32_t* out, std::ptrdiff_t stride) {
  Impl& m = *impl_;
  m.resize(out_w, out_h, sharp);
  const CrtSetup& s = m.setup;
  const CrtLayout& l = s.layout;
  if (!l.beams() && !told_ && !sharp) {
    told_ = true;
    if (on_fallback) on_fallback(crt_fallback_note(out_w, out_h));
  }
  const auto pal = linear_palette(shown);
  // Bands of whole lines of screen memory (beams) or of rows (sharp), a
  // few for each thread so an uneven one does not hold up the rest. Each
  // band makes the source light it needs itself: one batch a frame, and
  // the glow's two lines either side are made twice, cheaply.
  const int units = l.beams() ? kHeight : l.h;
  const int tasks = std::min<int>(units, static_cast<int>(m.pool.size()) * 3);
  m.scratch.resize(static_cast<std::size_t>(tasks));
  const std::size_t row_lanes = static_cast<std::size_t>(l.w) * 4;
  constexpr std::size_t line_lanes = static_cast<std::size_t>(kWidth) * 4;
  const CrtKernel kernel = kernel_;
  auto black = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::fill_n(out + y * stride, out_w, 0xFF000000u);
  };
  auto borders = [&](std::uint32_t* row) {
    std::fill_n(row, l.x, 0xFF000000u);
    std::fill(row + l.x + l.w, row + out_w, 0xFF000000u);
  };
  m.pool.run(tasks, [&](int t) {
    const int u0 = units * t / tasks, u1 = units * (t + 1) / tasks;
    if (t == 0) black(0, l.y);
    if (t == tasks - 1) black(l.y + l.h, out_h);
    Scratch& sc = m.scratch[static_cast<std::size_t>(t)];
    sc.a.resize(std::max(row_lanes, m.cols.items.size() * 8));
    sc.b.resize(sc.a.size());
    std::uint16_t* a = sc.a.data();
    std::uint16_t* b = sc.b.data();
    if (l.beams()) {
      const int y0 = std::max(u0 - 2, 0), y1 = std::min(u1 + 2, kHeight);
      sc.linear.resize(static_cast<std::size_t>(y1 - y0) * line_lanes);
      sc.across.resize(sc.linear.size());
      sc.glow.resize(static_cast<std::size_t>(u1 - u0) * line_lanes);
      linear_lines(vram, pal, y0, y1, sc.linear.data());
      across_lines(sc.linear.data(), y1 - y0, sc.across.data());
      glow_lines(sc.across.data(), y0, u0, u1, sc.glow.data());
      const int k = l.rows_per_line;
      const int entries = static_cast<int>(m.cols.items.size()) * 2;
      sc.px.resize(static_cast<std::size_t>(entries));
      for (int line = u0; line < u1; ++line) {
        compact(sc.linear.data() + static_cast<std::size_t>(line - y0) * line_lanes, m.cols, a);
        compact(sc.glow.data() + static_cast<std::size_t>(line - u0) * line_lanes, m.cols, b);
        std::uint32_t* top = out + (l.y + line * k) * stride;
        for (int r = 0; r < k; ++r) {
          std::uint32_t* row = top + r * stride;
          if (const int q = m.first[static_cast<std::size_t>(r)]; q != r) {
            std::memcpy(row, top + q * stride, static_cast<std::size_t>(out_w) * sizeof *row);
            continue;
          }
          borders(row);
          draw_row(kernel, a, b, entries, 0, s.c0[static_cast<std::size_t>(r)], s.c1[static_cast<std::size_t>(r)],
                   s.mask, sc.px.data());
          expand(sc.px.data(), m.cols, row + l.x);
        }
      }
      return;
    }
    // Sharp: the lines under these rows (the taps only grow down the rows).
    const int y0 = m.rows[static_cast<std::size_t>(u0)].i0, y1 = m.rows[static_cast<std::size_t>(u1 - 1)].i1 + 1;
    sc.linear.resize(static_cast<std::size_t>(y1 - y0) * line_lanes);
    linear_lines(vram, pal, y0, y1, sc.linear.data());
    const std::uint8_t* enc = encode_table().data();
    for (int y = u0; y < u1; ++y) {
      const CrtTap& tap = m.rows[static_cast<std::size_t>(y)];
      widen(sc.linear.data() + static_cast<std::size_t>(tap.i0 - y0) * line_lanes, m.cols, a);
      widen(sc.linear.data() + static_cast<std::size_t>(tap.i1 - y0) * line_lanes, m.cols, b);
      std::uint32_t* row = out + (l.y + y) * stride;
      borders(row);
      for (int x = 0; x < l.w; ++x) {
        std::uint16_t v[4];
        for (int c = 0; c < 3; ++c) v[c] = blend(a[x * 4 + c], b[x * 4 + c], tap.w1);
        row[l.x + x] = pack(v, enc);
      }
    }
  });
  return l;
}

}  // namespace talvemor
