// The presents card: the group's chrome logo under a spotlight, a
// perspective grid running to the horizon, a raised frame. Seen through the
// grey ramp and melted by the divisor-4.0 blur: the logo softens into a
// glow, and the frame's outer ring, which the blur never changes, keeps the
// edges lit, bright overhead and dim at the foot. (The melt slows to a halt
// once neighbours differ by less than the rounding can move, so what the
// card melts into is mostly a soft copy of itself.)
#include <cmath>

#include "tools/pictures/pictures.hpp"

namespace talvemor::art {

namespace {

constexpr int W = 320, H = 200;

// The frame's metal: bright where the spotlight hits the top edge, dim at
// the corners, a faint reflection along the bottom.
double frame_metal(int x, int y) {
  double sx = dsin(kPi * x / (W - 1.0));
  double top = 70.0 + 150.0 * sx * sx;
  double bottom = 26.0 + 50.0 * sx * sx;
  double t = y / (H - 1.0);
  return mix(top, bottom, smoothstep(0.0, 1.0, t));
}

double background(int x, int y) {
  double dx = (x - 160.0) / 150.0, dy = (y - 66.0) / 78.0;
  double d2 = dx * dx + dy * dy;
  double spot = 1.0 / ((1.0 + 2.5 * d2) * (1.0 + 2.5 * d2));
  return 8.0 + 12.0 * y / (H - 1.0) + 96.0 * spot;
}

// A floor grid seen from above the horizon, lines fading into the distance.
double grid(int x, int y) {
  const double horizon = 146.0;
  double depth = y + 0.5 - horizon;
  if (depth <= 0.0) return 0.0;
  double z = 80.0 / depth;          // distance, in grid cells
  double u = (x + 0.5 - 160.0) / depth * 2.2;  // across, in grid cells
  double du = 2.2 / depth, dz = 80.0 / (depth * depth);
  // Anti-aliased lines 0.06 cells wide; lines thinner than a pixel fade.
  auto line = [](double v, double footprint) {
    double dist = std::fabs(v - std::floor(v + 0.5)) / footprint;  // in pixels
    double width = 0.06 / footprint;
    if (width >= 1.0) return clamp(width / 2.0 + 0.5 - dist, 0.0, 1.0);
    return clamp(1.0 - dist, 0.0, 1.0) * width;
  };
  double c = std::max(line(u, du) * clamp((0.5 - du) / 0.3, 0.0, 1.0), line(z, dz) * clamp((0.6 - dz) / 0.4, 0.0, 1.0));
  double fade = smoothstep(2.0, 44.0, depth);
  return c * fade;
}

// A four-pointed glint.
double glint(int x, int y, double cx, double cy, double size) {
  double dx = std::fabs(x + 0.5 - cx), dy = std::fabs(y + 0.5 - cy);
  double core = 1.0 / (1.0 + (dx * dx + dy * dy) / 2.0);
  double arm_x = clamp(1.0 - dx / size, 0.0, 1.0) / (1.0 + dy * dy * 1.5);
  double arm_y = clamp(1.0 - dy / (size * 0.7), 0.0, 1.0) / (1.0 + dx * dx * 1.5);
  return clamp(core + arm_x * arm_x + arm_y * arm_y, 0.0, 1.0);
}

}  // namespace

std::vector<std::uint8_t> make_presents(const Fonts& f) {
  Plane p(W, H);
  fill(p, background);

  // The floor grid, fading towards the horizon.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double g = grid(x, y);
      if (g > 0.0) p.at(x, y) = mix(p.at(x, y), 50.0 + 100.0 * smoothstep(146.0, 196.0, y), g);
    }

  // The logo.
  const char* name = "URVO";
  int size = f.sans_bold.fit(name, 236, 64, 120, 2);
  Text logo = f.sans_bold.render(size, name, 2);
  int lx = (W - logo.mask.w) / 2, ly = 24;
  Look chrome_look;
  chrome_look.face = chrome(252.0, 150.0, 40.0, 214.0, 0.52);
  chrome_look.outline = 2.0;
  chrome_look.outline_value = 0.0;
  chrome_look.shadow_dx = 4;
  chrome_look.shadow_dy = 4;
  chrome_look.shadow_soft = 2;
  chrome_look.shadow_value = 0.0;
  chrome_look.shadow_opacity = 0.85;
  chrome_look.glow_size = 6;
  chrome_look.glow_value = 150.0;
  chrome_look.glow_opacity = 0.55;
  chrome_look.emboss = 34.0;
  chrome_look.emboss_soft = 1;
  draw_lettering(p, logo, lx, ly, chrome_look);

  // "presents", in a light italic under the logo.
  Text word = f.serif_bold_italic.render(24, "presents", 1);
  int wx = (W - word.mask.w) / 2, wy = ly + logo.mask.h + 16;
  Look word_look;
  word_look.face = vertical(236.0, 168.0);
  word_look.outline = 1.5;
  word_look.outline_value = 4.0;
  word_look.shadow_dx = 2;
  word_look.shadow_dy = 3;
  word_look.shadow_soft = 1;
  word_look.shadow_value = 0.0;
  word_look.shadow_opacity = 0.8;
  word_look.emboss = 20.0;
  draw_lettering(p, word, wx, wy, word_look);

  // A glint on the first letter's shoulder.
  double gx = lx + logo.mask.w * 0.06, gy = ly + 3.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double g = glint(x, y, gx, gy, 16.0);
      if (g > 0.0) p.at(x, y) = mix(p.at(x, y), 255.0, g);
    }

  // The frame: raised metal, a dark groove inside it.
  draw_frame(p, frame_metal, 6, 34.0);
  for (int y = 6; y < H - 6; ++y)
    for (int x = 6; x < W - 6; ++x) {
      int d = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
      if (d == 6) p.at(x, y) = 2.0;
      if (d == 7) p.at(x, y) = mix(p.at(x, y), 0.0, 0.5);
    }
  return finish(p, 4.0, 6.0);
}

}  // namespace talvemor::art
