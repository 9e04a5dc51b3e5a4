/*
 * Implements the drawing kit on planes of doubles: arithmetic helpers, trigonometry, noise and
 * dither, shape masks, blending and mask filters. Shapes become masks by turning a signed distance
 * at each pixel centre into coverage, and paint blends a shade through such a mask into a picture.
 * blur, dilate and emboss build new planes, so their results can be layered without changing the
 * source. Values stay fractional until to_bytes rounds them.
 */
#include "tools/pictures/raster.hpp"

#include <algorithm>
#include <cmath>

namespace talvemor::art {

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double mix(double a, double b, double t) { return a + (b - a) * t; }

// The edges must differ, since their distance is the divisor. Between 0 and 1, x = 0.25 gives
// 0.0625 x 2.5 = 0.15625.
double smoothstep(double e0, double e1, double x) {
  double t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

double dsin(double x) {
  // Reduce to -pi..pi, then to -pi/2..pi/2, then a Taylor series that is
  // exact to double precision on that range.
  double k = std::floor(x / (2.0 * kPi) + 0.5);
  x -= k * (2.0 * kPi);
  // Folds the outer quarters inward using sin(pi - x) = sin(x), so 3pi/4 becomes pi/4; the next
  // line mirrors this for negative angles.
  if (x > kPi / 2.0) x = kPi - x;
  if (x < -kPi / 2.0) x = -kPi - x;
  double x2 = x * x, term = x, sum = x;
  for (int n = 1; n <= 10; ++n) {
    // Each term comes from the one before, so no factorials are needed: dividing by 6, then by 20,
    // gives 3! and 5!.
    term *= -x2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double dcos(double x) { return dsin(x + kPi / 2.0); }

double datan2(double y, double x) {
  if (x == 0.0 && y == 0.0) return 0.0;
  auto atan_unit = [](double t) {  // |t| <= 1
    // Two half-angle steps bring t below tan(pi/16), where the series is short.
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    double t2 = t * t, term = t, sum = t;
    for (int n = 1; n <= 12; ++n) {
      term *= -t2;
      sum += term / static_cast<double>(2 * n + 1);
    }
    // Each of the two steps halved the angle, so the series yields a quarter of it.
    return 4.0 * sum;
  };
  double ax = std::fabs(x), ay = std::fabs(y);
  // Dividing the smaller size by the larger keeps the ratio within 1 and the divisor nonzero, as
  // both being zero was handled above. For y = 1, x = -1 this gives pi/4, which the next line
  // turns into 3pi/4.
  double a = ay <= ax ? atan_unit(ay / ax) : kPi / 2.0 - atan_unit(ax / ay);
  if (x < 0.0) a = kPi - a;
  return y < 0.0 ? -a : a;
}

namespace {

// Unsigned arithmetic makes the overflow wrap in a defined way, for negative coordinates too.
std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^
                    seed * 0xCB1AB31Fu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Keeps the top 24 bits, which a double holds exactly; the result stays below 1.
double unit(std::uint32_t h) { return static_cast<double>(h >> 8) / 16777216.0; }

}  // namespace

double noise(double x, double y, double cell, std::uint32_t seed) {
  double fx = x / cell, fy = y / cell;
  // floor rather than truncation keeps cells even across zero: x = -3 with cell 8 lands in cell -1
  // at 0.625.
  double ix = std::floor(fx), iy = std::floor(fy);
  double tx = fx - ix, ty = fy - iy;
  tx = tx * tx * (3.0 - 2.0 * tx);
  ty = ty * ty * (3.0 - 2.0 * ty);
  auto X = static_cast<std::int32_t>(ix), Y = static_cast<std::int32_t>(iy);
  double a = unit(hash3(X, Y, seed)), b = unit(hash3(X + 1, Y, seed));
  double c = unit(hash3(X, Y + 1, seed)), d = unit(hash3(X + 1, Y + 1, seed));
  return mix(mix(a, b, tx), mix(c, d, tx), ty);
}

double bayer(int x, int y) {
  static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // The half step centres the offsets on zero, from -0.46875 to 0.46875.
  return (m[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
}

double rounded_box_distance(double px, double py, double cx, double cy, double hx, double hy, double r) {
  // Measures from an inner box shrunk by r. With half-sizes 10 and r = 4, a point 9 and 10 from
  // the centre gives (3, 4), so 5 - 4 = 1 outside.
  double qx = std::fabs(px - cx) - (hx - r);
  double qy = std::fabs(py - cy) - (hy - r);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

Plane rounded_box_mask(int w, int h, double x0, double y0, double x1, double y1, double r) {
  // Corners name the outer edges of the pixels x0..x1, y0..y1.
  Plane m(w, h);
  // The + 1 counts the last pixel whole: x0 = 1, x1 = 4 gives centre 3 and half-width 2.
  double cx = (x0 + x1 + 1.0) / 2.0, cy = (y0 + y1 + 1.0) / 2.0;
  double hx = (x1 - x0 + 1.0) / 2.0, hy = (y1 - y0 + 1.0) / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at(x, y) = edge_cover(rounded_box_distance(x + 0.5, y + 0.5, cx, cy, hx, hy, r));
  return m;
}

Plane disc_mask(int w, int h, double cx, double cy, double r) {
  Plane m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      m.at(x, y) = edge_cover(std::sqrt(dx * dx + dy * dy) - r);
    }
  return m;
}

void paint(Plane& dst, const Plane& mask, int ox, int oy, const Shade& shade, double opacity) {
  for (int y = 0; y < mask.h; ++y) {
    int dy = y + oy;
    if (dy < 0 || dy >= dst.h) continue;
    for (int x = 0; x < mask.w; ++x) {
      int dx = x + ox;
      if (dx < 0 || dx >= dst.w) continue;
      double a = mask.at(x, y) * opacity;
      // Uncovered pixels never reach shade, so it is asked only where the mask has weight.
      if (a <= 0.0) continue;
      double& p = dst.at(dx, dy);
      p = p * (1.0 - a) + shade(dx, dy) * a;
    }
  }
}

void paint(Plane& dst, const Plane& mask, int ox, int oy, double value, double opacity) {
  paint(dst, mask, ox, oy, [value](int, int) { return value; }, opacity);
}

void fill(Plane& dst, const Shade& shade) {
  for (int y = 0; y < dst.h; ++y)
    for (int x = 0; x < dst.w; ++x) dst.at(x, y) = shade(x, y);
}

Plane pad(const Plane& m, int n) {
  Plane out(m.w + 2 * n, m.h + 2 * n);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) out.at(x + n, y + n) = m.at(x, y);
  return out;
}

Plane blur(const Plane& m, int r, int passes) {
  Plane a = m;
  Plane b(m.w, m.h);
  const double k = 1.0 / (2 * r + 1);
  for (int p = 0; p < passes; ++p) {
    // Rows go from a into b, then columns from b back into a, so no sum reads a value already
    // blurred in the same direction. Each pass spreads the mask by r pixels.
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) {
        double s = 0.0;
        for (int d = -r; d <= r; ++d) s += a.get(x + d, y);
        b.at(x, y) = s * k;
      }
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) {
        double s = 0.0;
        for (int d = -r; d <= r; ++d) s += b.get(x, y + d);
        a.at(x, y) = s * k;
      }
  }
  return a;
}

Plane dilate(const Plane& m, double r) {
  Plane out(m.w, m.h);
  int n = static_cast<int>(std::ceil(r));
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      double best = 0.0;
      for (int dy = -n; dy <= n; ++dy)
        for (int dx = -n; dx <= n; ++dx) {
          double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
          if (d > r + 0.5) continue;
          // Offsets on the rim count partly, which keeps the outline smooth.
          double w = clamp(r + 0.5 - d, 0.0, 1.0);
          best = std::max(best, m.get(x + dx, y + dy) * w);
        }
      out.at(x, y) = best;
    }
  return out;
}

Plane emboss(const Plane& m, int softness) {
  Plane b = blur(m, softness, 2);
  Plane out(m.w, m.h);
  // Scales up the slope that blurring flattened. At softness 1, a straight full edge has a
  // difference of 5/9, which becomes 0.83.
  const double k = (2.0 * softness + 1.0) / 2.0;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      double g = (b.get(x + 1, y) - b.get(x - 1, y)) + (b.get(x, y + 1) - b.get(x, y - 1));
      out.at(x, y) = clamp(g * k, -1.0, 1.0);
    }
  return out;
}

// Clamping comes before the cast because converting an out-of-range double to a byte is undefined.
// Halves round up, so 1.5 becomes 2.
std::vector<std::uint8_t> to_bytes(const Plane& p) {
  std::vector<std::uint8_t> out(p.v.size());
  for (std::size_t i = 0; i < p.v.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::floor(clamp(p.v[i], 0.0, 255.0) + 0.5));
  return out;
}

}  // namespace talvemor::art
