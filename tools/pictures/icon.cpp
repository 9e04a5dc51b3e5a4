#include "tools/pictures/icon.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace talvemor::art {

namespace {

constexpr int kWidth = 320;
// 320 x 200 fills a 4:3 screen, so a pixel shows 1.2 times as tall as wide.
constexpr double kPixelHeight = 1.2;

// The black around the set: value 0 reached from the edge. Zeros inside
// the set stay part of it.
std::vector<bool> ground_of(const std::vector<std::uint8_t>& px, int w, int h) {
  std::vector<bool> ground(px.size(), false);
  std::vector<int> todo;
  auto push = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
    if (ground[i] || px[i] != 0) return;
    ground[i] = true;
    todo.push_back(static_cast<int>(i));
  };
  for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
  for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
  while (!todo.empty()) {
    int i = todo.back();
    todo.pop_back();
    int x = i % w, y = i / w;
    push(x + 1, y), push(x - 1, y), push(x, y + 1), push(x, y - 1);
  }
  return ground;
}

// Length of the overlap of [a0, a1) and [b0, b1).
double overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

std::vector<std::uint8_t> make_icon(const std::vector<std::uint8_t>& tv, const pictool::Palette8& palette, int size) {
  if (tv.empty() || tv.size() % kWidth != 0 || size < 1) throw std::invalid_argument("make_icon: bad picture or size");
  const int w = kWidth, h = static_cast<int>(tv.size() / kWidth);
  std::vector<bool> ground = ground_of(tv, w, h);

  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!ground[static_cast<std::size_t>(y * w + x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) throw std::invalid_argument("make_icon: the picture is all ground");

  // Fit the set, at its shown shape, inside a margin of one sixteenth.
  const double bw = x1 - x0 + 1, bh = (y1 - y0 + 1) * kPixelHeight;
  const double room = size - 2.0 * std::floor(size / 16.0);
  const double scale = room / std::max(bw, bh);  // icon pixels per source column
  const double left = (size - bw * scale) / 2.0, top = (size - bh * scale) / 2.0;

  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  for (int dy = 0; dy < size; ++dy) {
    // The icon pixel's footprint in source columns and rows.
    double sy0 = y0 + (dy - top) / (scale * kPixelHeight), sy1 = y0 + (dy + 1 - top) / (scale * kPixelHeight);
    for (int dx = 0; dx < size; ++dx) {
      double sx0 = x0 + (dx - left) / scale, sx1 = x0 + (dx + 1 - left) / scale;
      double cover = 0, r = 0, g = 0, b = 0;
      for (int y = std::max(y0, static_cast<int>(std::floor(sy0))); y <= std::min(y1, static_cast<int>(sy1)); ++y) {
        double wy = overlap(sy0, sy1, y, y + 1);
        if (wy <= 0) continue;
        for (int x = std::max(x0, static_cast<int>(std::floor(sx0))); x <= std::min(x1, static_cast<int>(sx1)); ++x) {
          std::size_t i = static_cast<std::size_t>(y * w + x);
          if (ground[i]) continue;
          double wt = wy * overlap(sx0, sx1, x, x + 1);
          const auto& c = palette[tv[i]];
          cover += wt, r += wt * c.r, g += wt * c.g, b += wt * c.b;
        }
      }
      if (cover <= 0) continue;
      double area = (sx1 - sx0) * (sy1 - sy0);
      std::uint8_t* p = &out[(static_cast<std::size_t>(dy) * static_cast<std::size_t>(size) + static_cast<std::size_t>(dx)) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(r / cover));
      p[1] = static_cast<std::uint8_t>(std::lround(g / cover));
      p[2] = static_cast<std::uint8_t>(std::lround(b / cover));
      p[3] = static_cast<std::uint8_t>(std::lround(std::min(1.0, cover / area) * 255.0));
    }
  }
  return out;
}

}  // namespace talvemor::art
