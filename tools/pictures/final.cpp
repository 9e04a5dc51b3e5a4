// The closing picture: the sun coming up over the sea between two hills,
// "THE END" above it. The divisor-3.9 blur brightens every pass by about
// 4/3.9 and spreads what it brightens, so the sun, its path on the water and
// the lettering bloom first and the whole picture floods with light until
// it glows white; the picture starts darkish so that the glow has room.
#include <cmath>

#include "tools/pictures/pictures.hpp"

namespace talvemor::art {

namespace {

constexpr int W = 320, H = 200;
constexpr double kHorizon = 122.0;
constexpr double kSunX = 160.0, kSunY = 124.0, kSunR = 27.0;

double hills(double x) {
  // Two ridges that leave the middle open for the sun.
  double side = smoothstep(38.0, 120.0, std::fabs(x - 160.0));
  double ridge = 12.0 + 7.0 * dsin(x * 0.043 + 1.3) + 4.0 * dsin(x * 0.11 + 0.4) + 2.0 * dsin(x * 0.29);
  return kHorizon - ridge * side;
}

double sky(int x, int y) {
  double px = x + 0.5, py = y + 0.5;
  double t = py / kHorizon;
  double v = mix(10.0, 70.0, t * t);
  double dx = px - kSunX, dy = py - kSunY;
  double d = std::sqrt(dx * dx + dy * dy);
  v += 96.0 / (1.0 + (d / 28.0) * (d / 28.0));
  // Faint rays.
  double a = datan2(dy, dx);
  double ray = 0.5 + 0.5 * dcos(a * 14.0);
  ray = ray * ray * ray * ray;
  v += 18.0 * ray / (1.0 + d / 70.0) * smoothstep(kSunR, kSunR + 18.0, d);
  return v;
}

double sea(int x, int y) {
  double px = x + 0.5, py = y + 0.5;
  double depth = py - kHorizon;
  double v = mix(56.0, 18.0, clamp(depth / (H - kHorizon), 0.0, 1.0));
  // Swell: long faint bands.
  v += 4.0 * dsin(depth * depth * 0.045 + dsin(px * 0.02) * 2.0);
  // The sun's path: broken bright streaks that widen towards the viewer.
  double width = 10.0 + depth * 0.9;
  double across = (px - kSunX) / width;
  double path = clamp(1.0 - across * across, 0.0, 1.0);
  double ripple = 0.5 + 0.5 * dsin(depth * 1.9 + 5.0 * noise(px, py, 9.0, 3));
  double streak = smoothstep(0.35, 0.8, ripple) * path * path;
  v += 140.0 * streak / (1.0 + depth / 30.0);
  return v;
}

}  // namespace

std::vector<std::uint8_t> make_final(const Fonts& f) {
  Plane p(W, H);
  fill(p, [](int x, int y) { return y + 0.5 < kHorizon ? sky(x, y) : sea(x, y); });

  // The sun, half risen, a touch darker towards its top: drawn over the sky only.
  Plane sun = disc_mask(W, H, kSunX, kSunY, kSunR);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double a = sun.at(x, y) * clamp(kHorizon - (y + 0.5) + 0.5, 0.0, 1.0);
      if (a > 0.0) p.at(x, y) = mix(p.at(x, y), 246.0 - 6.0 * (kSunY - (y + 0.5)) / kSunR, a);
    }
  // A bright line where the sun touches the water.
  for (int x = static_cast<int>(kSunX - kSunR) - 6; x <= static_cast<int>(kSunX + kSunR) + 6; ++x) {
    double a = clamp(1.0 - std::fabs(x + 0.5 - kSunX) / (kSunR + 6.0), 0.0, 1.0);
    p.at(x, static_cast<int>(kHorizon)) = mix(p.at(x, static_cast<int>(kHorizon)), 236.0, a);
  }

  // The hills, dark against the light, with a lit rim.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double top = hills(x + 0.5);
      double py = y + 0.5;
      if (py > kHorizon + 1.0) continue;
      double a = clamp(py - top + 0.5, 0.0, 1.0);
      if (a <= 0.0) continue;
      double rim = clamp(1.0 - (py - top) / 2.5, 0.0, 1.0) * (1.0 - smoothstep(60.0, 150.0, std::fabs(x - 160.0)));
      p.at(x, y) = mix(p.at(x, y), 6.0 + 60.0 * rim, a);
    }

  // THE END.
  int size = f.serif_bold.fit("THE END", 236, 40, 80, 3);
  Text end = f.serif_bold.render(size, "THE END", 3);
  Look chrome_look;
  chrome_look.face = chrome(246.0, 150.0, 52.0, 206.0, 0.55);
  chrome_look.outline = 1.6;
  chrome_look.outline_value = 0.0;
  chrome_look.shadow_dx = 3;
  chrome_look.shadow_dy = 3;
  chrome_look.shadow_soft = 2;
  chrome_look.shadow_value = 0.0;
  chrome_look.shadow_opacity = 0.7;
  chrome_look.glow_size = 5;
  chrome_look.glow_value = 150.0;
  chrome_look.glow_opacity = 0.35;
  chrome_look.emboss = 30.0;
  draw_lettering(p, end, (W - end.mask.w) / 2, 20, chrome_look);

  Text thanks = f.serif_italic.render(13, "thanks for watching");
  Look thanks_look;
  thanks_look.face = vertical(214.0, 176.0);
  thanks_look.shadow_dx = 1;
  thanks_look.shadow_dy = 1;
  thanks_look.shadow_value = 0.0;
  thanks_look.shadow_opacity = 0.9;
  draw_lettering(p, thanks, (W - thanks.mask.w) / 2, 20 + end.mask.h + 10, thanks_look);

  // A thin dark frame.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int d = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
      if (d == 0) p.at(x, y) = 10.0;
      else if (d == 1) p.at(x, y) = 40.0;
      else if (d == 2) p.at(x, y) = mix(p.at(x, y), 0.0, 0.6);
    }
  return finish(p, 4.0, 6.0);
}

}  // namespace talvemor::art
