// The monitor's look drawn on the CPU: where it lies, its beam lines, the
// light it keeps, the fallback to sharp, and its kernels and threads giving
// the same bytes.
#include "hosts/crt_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvemor {
namespace {

struct Frame {
  std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(kScreenBytes, 0);
  Rgb8Table shown{};
};

Frame flat(std::uint8_t v) {
  Frame f;
  f.shown[0] = {v, v, v};
  return f;
}

// Pictures of the kinds the show has: flat fields, fine detail, dots.
std::vector<std::pair<std::string, Frame>> pictures() {
  std::vector<std::pair<std::string, Frame>> out;
  for (int v : {24, 96, 160, 255}) out.emplace_back("flat " + std::to_string(v), flat(static_cast<std::uint8_t>(v)));
  std::mt19937 rng(7);
  Frame noise;
  for (auto& c : noise.shown) c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
  for (auto& p : noise.vram) p = static_cast<std::uint8_t>(rng());
  out.emplace_back("noise", noise);
  Frame lines = flat(0);
  lines.shown[1] = {255, 255, 255};
  for (int y = 0; y < kHeight; y += 2)
    for (int x = 0; x < kWidth; ++x) lines.vram[y * kWidth + x] = 1;
  out.emplace_back("lines", lines);
  Frame dots = flat(0);
  dots.shown[1] = {255, 255, 255};
  dots.shown[0] = {0, 100, 255};
  for (int i = 0; i < 400; ++i) dots.vram[rng() % kScreenBytes] = 1;
  out.emplace_back("dots", dots);
  Frame ramp;
  for (int i = 0; i < 256; ++i) ramp.shown[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(255 - i)};
  for (int i = 0; i < kScreenBytes; ++i) ramp.vram[i] = static_cast<std::uint8_t>(i % kWidth * 256 / kWidth);
  out.emplace_back("ramp", ramp);
  return out;
}

double linear(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::vector<std::uint32_t> draw(const Frame& f, int w, int h, unsigned threads = 0,
                                CrtKernel k = crt_best_kernel()) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0x12345678u);
  CrtRenderer r(threads, k);
  r.render(f.vram.data(), f.shown, w, h, out.data(), w);
  return out;
}

// Mean light (linear, all three channels) of the picture's rectangle.
double mean_light(const std::vector<std::uint32_t>& px, int stride, const CrtLayout& l) {
  double sum = 0;
  for (int y = l.y; y < l.y + l.h; ++y)
    for (int x = l.x; x < l.x + l.w; ++x) {
      const std::uint32_t p = px[static_cast<std::size_t>(y) * stride + x];
      sum += linear(p >> 16 & 255) + linear(p >> 8 & 255) + linear(p & 255);
    }
  return sum / (3.0 * l.w * l.h);
}

double sharp_light(const Frame& f) {
  double sum = 0;
  for (std::uint8_t p : f.vram) sum += linear(f.shown[p].r) + linear(f.shown[p].g) + linear(f.shown[p].b);
  return sum / (3.0 * kScreenBytes);
}

TEST(CrtLayout, WholeRowsALineAt43CentredInTheOutput) {
  struct Case {
    int w, h;
    int rows_per_line;  // 0: too small, sharp
  };
  const Case cases[] = {
      {1600, 1200, 6}, {1920, 1440, 7}, {1920, 1080, 5}, {800, 600, 3}, {799, 600, 0}, {800, 599, 0},
      {640, 480, 0},   {3840, 2160, 10}, {1280, 1024, 4}, {1000, 3000, 3}, {5000, 700, 3}, {1, 1, 0},
      {8192, 8192, 30},
  };
  for (const Case& c : cases) {
    const CrtLayout l = crt_layout(c.w, c.h);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(l.rows_per_line >= kCrtMinRowsPerLine ? l.rows_per_line : 0, c.rows_per_line);
    if (l.beams()) {
      EXPECT_EQ(l.h, 200 * l.rows_per_line);
    }
  }
  // 4:3 within a pixel, inside the output and centred, at every size.
  for (int h = 1; h <= 2400; h += 7)
    for (int w : {h, h * 4 / 3, h * 4 / 3 + 1, h * 2, std::max(1, h / 2), 1920}) {
      const CrtLayout l = crt_layout(w, h);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      ASSERT_GE(l.w, 1);
      ASSERT_GE(l.h, 1);
      EXPECT_LE(std::abs(3.0 * l.w - 4.0 * l.h), 4.0) << l.w << "x" << l.h;
      EXPECT_GE(l.x, 0);
      EXPECT_GE(l.y, 0);
      EXPECT_LE(l.x + l.w, w);
      EXPECT_LE(l.y + l.h, h);
      EXPECT_LE(std::abs((w - l.w) - 2 * l.x), 1);
      EXPECT_LE(std::abs((h - l.h) - 2 * l.y), 1);
      // Beam lines whenever 3 whole rows a line fit, and then as many as fit.
      const int fit = std::min(h / 200, w * 3 / 800);
      EXPECT_EQ(l.beams(), fit >= 3);
      if (l.beams()) {
        EXPECT_EQ(l.rows_per_line, std::min(fit, kCrtMaxRowsPerLine));
      }
    }
}

// Down one column of a flat field: the light peaks once a beam line.
TEST(CrtLook, FourHundredBeamLinesAt1600x1200OneEveryThreeRows) {
  for (int v : {40, 128, 255}) {
    const Frame f = flat(static_cast<std::uint8_t>(v));
    const auto px = draw(f, 1600, 1200);
    std::vector<int> peaks;
    for (int y = 0; y < 1200; ++y) {
      auto at = [&](int yy) { return yy < 0 || yy >= 1200 ? -1 : static_cast<int>(px[yy * 1600 + 801] >> 8 & 255); };
      if (at(y) > at(y - 1) && at(y) > at(y + 1)) peaks.push_back(y);
    }
    SCOPED_TRACE("level " + std::to_string(v));
    if (v == 255) {
      // Full white fills the gaps (the beam widens, the gain gives light
      // back): no line may be darker than the light it is kept to.
      for (int y = 0; y < 1200; ++y) EXPECT_GE(px[y * 1600 + 801] >> 8 & 255, 200u) << "row " << y;
      continue;
    }
    ASSERT_EQ(peaks.size(), 400u);
    for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_EQ(peaks[i], static_cast<int>(3 * i + 1));
  }
}

TEST(CrtLook, KeepsAtLeast85PercentOfTheSharpPicturesLight) {
  for (auto [w, h] : {std::pair{1600, 1200}, {1920, 1440}, {800, 600}, {1920, 1080}, {3840, 2160}, {1024, 768}}) {
    const CrtLayout l = crt_layout(w, h);
    for (const auto& [name, f] : pictures()) {
      const double want = sharp_light(f);
      const double got = mean_light(draw(f, w, h), w, l);
      SCOPED_TRACE(name + " at " + std::to_string(w) + "x" + std::to_string(h));
      EXPECT_GE(got, 0.85 * want);
      // And not washed out either.
      EXPECT_LE(got, 1.25 * want + 0.002);
    }
  }
}

TEST(CrtLook, BlackAroundThePicture) {
  for (auto [w, h] : {std::pair{1920, 1080}, {1000, 1500}, {700, 500}}) {
    const Frame f = flat(255);
    const auto px = draw(f, w, h);
    const CrtLayout l = crt_layout(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h;
        const std::uint32_t p = px[static_cast<std::size_t>(y) * w + x];
        if (!inside) ASSERT_EQ(p, 0xFF000000u) << x << "," << y << " at " << w << "x" << h;
        else ASSERT_NE(p, 0xFF000000u) << x << "," << y << " at " << w << "x" << h;
      }
  }
}

// Below 3 rows a line: sharp pixels in their exact colours, and the viewer
// told why once.
TEST(CrtLook, BelowThreeRowsALineItIsSharpAndSaysSoOnce) {
  Frame f = flat(0);
  f.shown[1] = {200, 30, 90};
  for (int y = 50; y < 150; ++y)
    for (int x = 80; x < 240; ++x) f.vram[y * kWidth + x] = 1;
  for (auto [w, h, beams] : {std::tuple{799, 600, false}, {640, 480, false}, {800, 600, true}}) {
    CrtRenderer r(2);
    std::vector<std::string> notes;
    r.on_fallback = [&](const std::string& s) { notes.push_back(s); };
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(r.render(f.vram.data(), f.shown, w, h, px.data(), w).beams(), beams);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    if (beams) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("sharp"), std::string::npos) << notes[0];
    // Middles of the block and of the black around it are exact.
    const CrtLayout l = crt_layout(w, h);
    EXPECT_EQ(px[static_cast<std::size_t>(l.y + l.h / 2) * w + l.x + l.w / 2], 0xFFC81E5Au);
    EXPECT_EQ(px[static_cast<std::size_t>(l.y + l.h / 8) * w + l.x + l.w / 8], 0xFF000000u);
  }
}

TEST(CrtKernels, EveryKernelDrawsTheSameRows) {
  std::mt19937 rng(11);
  const int w = 203;
  std::vector<std::uint16_t> base(w * 4), glow(w * 4);
  for (int trial = 0; trial < 200; ++trial) {
    for (int i = 0; i < w * 4; ++i) {
      // Edges too: black, full light, glow enough to saturate.
      base[i] = trial % 5 == 0 ? static_cast<std::uint16_t>((rng() & 1) * 65535) : static_cast<std::uint16_t>(rng());
      glow[i] = static_cast<std::uint16_t>(rng() % (trial % 3 == 0 ? 65536 : 8000));
    }
    const std::uint16_t c0 = static_cast<std::uint16_t>(rng() % 65536);
    const std::uint16_t c1 = static_cast<std::uint16_t>(rng() % (65536 - c0));
    std::array<std::uint16_t, 8> mask{};
    for (auto& m : mask) m = static_cast<std::uint16_t>(rng());
    const int n = 1 + static_cast<int>(rng() % w), x0 = static_cast<int>(rng() % 3);
    std::vector<std::uint32_t> want(n), got(n);
    crt_row(CrtKernel::Plain, base.data(), glow.data(), n, x0, c0, c1, mask, want.data());
    for (CrtKernel k : {CrtKernel::Sse2, CrtKernel::Avx2}) {
      if (!crt_kernel_available(k)) continue;
      crt_row(k, base.data(), glow.data(), n, x0, c0, c1, mask, got.data());
      ASSERT_EQ(got, want) << "kernel " << static_cast<int>(k) << ", trial " << trial << ", " << n << " pixels from " << x0;
    }
  }
}

TEST(CrtKernels, WholePicturesAlikeByAnyKernelAndThreads) {
  const auto pics = pictures();
  for (auto [w, h] : {std::pair{1600, 1200}, {1003, 777}, {700, 500}}) {
    for (const auto& [name, f] : pics) {
      const auto want = draw(f, w, h, 1, CrtKernel::Plain);
      for (auto [threads, k] : {std::pair{1u, CrtKernel::Sse2}, {5u, CrtKernel::Avx2}, {3u, CrtKernel::Plain}}) {
        if (!crt_kernel_available(k)) continue;
        EXPECT_TRUE(draw(f, w, h, threads, k) == want)
            << name << " at " << w << "x" << h << ", " << threads << " threads, kernel " << static_cast<int>(k);
      }
    }
  }
}

// The picture as the shared pieces make it, row by row: the source light
// and glow of the whole frame, each row's two source lines widened across
// by the taps, and the row kernel (beams) or the blend of the two (sharp).
// The renderer draws it in bands, each making its own light, and copies
// rows whose beam weights an earlier row of the line has.
std::vector<std::uint32_t> composed(const Frame& f, int w, int h) {
  std::vector<std::uint16_t> linear(kScreenBytes * 4), glow(kScreenBytes * 4);
  crt_source(f.vram.data(), f.shown, linear.data(), glow.data());
  const CrtSetup s = crt_setup(w, h);
  const CrtLayout& l = s.layout;
  const auto cols = crt_taps(l.w, kWidth), rows = crt_taps(l.h, kHeight);
  auto widen = [&](const std::vector<std::uint16_t>& src, int line) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(l.w) * 4);
    for (int x = 0; x < l.w; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t a = src[(line * kWidth + cols[x].i0) * 4 + c], b = src[(line * kWidth + cols[x].i1) * 4 + c];
        out[x * 4 + c] = static_cast<std::uint16_t>((a * (65536 - cols[x].w1) + b * cols[x].w1 + 32768) >> 16);
      }
    return out;
  };
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0xFF000000u);
  for (int y = 0; y < l.h; ++y) {
    std::uint32_t* row = px.data() + static_cast<std::size_t>(l.y + y) * w + l.x;
    if (l.beams()) {
      const int line = y / l.rows_per_line, r = y % l.rows_per_line;
      crt_row(CrtKernel::Plain, widen(linear, line).data(), widen(glow, line).data(), l.w, 0, s.c0[r], s.c1[r],
              s.mask, row);
      continue;
    }
    const auto a = widen(linear, rows[y].i0), b = widen(linear, rows[y].i1);
    for (int x = 0; x < l.w; ++x) {
      std::uint32_t p = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v =
            (a[x * 4 + c] * (65536u - rows[y].w1) + std::uint32_t{b[x * 4 + c]} * rows[y].w1 + 32768) >> 16;
        p |= std::uint32_t{crt_encode(static_cast<std::uint16_t>(v))} << (8 * c);
      }
      row[x] = p;
    }
  }
  return px;
}

TEST(CrtLook, TheRenderersBandsAndCopiedRowsAreThePictureRowByRow) {
  const auto pics = pictures();
  for (auto [w, h] : {std::pair{1600, 1200}, {1920, 1440}, {1003, 777}, {700, 500}}) {
    for (const auto& [name, f] : pics) {
      if (name != "noise" && name != "dots") continue;
      const auto want = composed(f, w, h);
      for (unsigned threads : {1u, 7u})
        EXPECT_TRUE(draw(f, w, h, threads) == want) << name << " at " << w << "x" << h << ", " << threads << " threads";
    }
  }
}

// The kernels' lanes are even or full, which the half encoding table they
// use relies on: full light and the even value below it encode alike.
TEST(CrtLook, FullLightAndTheEvenLaneBelowEncodeAlike) { EXPECT_EQ(crt_encode(65534), crt_encode(65535)); }

// Rows apart by more than the width (a frame's stride) leave the rest alone.
TEST(CrtLook, DrawsOnlyItsRowsOfAWiderBuffer) {
  const Frame f = flat(128);
  const int w = 900, h = 640, stride = 1000;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(stride) * h, 0xDEADBEEFu);
  CrtRenderer r(2);
  r.render(f.vram.data(), f.shown, w, h, px.data(), stride);
  for (int y = 0; y < h; ++y) {
    for (int x = w; x < stride; ++x) ASSERT_EQ(px[static_cast<std::size_t>(y) * stride + x], 0xDEADBEEFu);
    ASSERT_EQ(px[static_cast<std::size_t>(y) * stride], 0xFF000000u);
  }
}

TEST(CrtLook, ColoursAndLevelsAreThoseOfTheSourceOnAverage) {
  // A flat colour keeps its hue: each channel's mean light near its own.
  Frame f = flat(0);
  f.shown[0] = {220, 120, 40};
  const auto px = draw(f, 1600, 1200);
  double sum[3] = {};
  for (std::uint32_t p : px) {
    sum[0] += linear(p >> 16 & 255);
    sum[1] += linear(p >> 8 & 255);
    sum[2] += linear(p & 255);
  }
  const double want[3] = {linear(220), linear(120), linear(40)};
  const double n = static_cast<double>(px.size());
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(sum[c] / n, 0.85 * want[c]) << "channel " << c;
    EXPECT_LE(sum[c] / n, 1.2 * want[c]) << "channel " << c;
  }
}

}  // namespace
}  // namespace talvemor
