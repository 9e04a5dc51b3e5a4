// The credits card: a chrome heading, a sunken panel with the credits as
// dotted lines, and a raised frame lit from the top left. The light falls
// off to black towards the bottom right, frame included, so the blur's last
// pixel (318, 198) stays dark however long the card melts: the floor that
// follows starts from that value as its zoom and should start near 0.
#include <cmath>

#include "tools/pictures/pictures.hpp"

namespace talvemor::art {

namespace {

constexpr int W = 320, H = 200;

// Light along the diagonal: full at the top left, none from three quarters
// of the way to the bottom right on.
double light_at(int x, int y) {
  double t = (x / (W - 1.0) + y / (H - 1.0)) / 2.0;
  double l = clamp(1.0 - t / 0.75, 0.0, 1.0);
  return l * l * (3.0 - 2.0 * l);
}

double frame_metal(int x, int y) { return 190.0 * light_at(x, y); }

double background(int x, int y) {
  double l = light_at(x, y);
  return 4.0 + 80.0 * l * l - 4.0 * smoothstep(0.6, 0.9, (x / (W - 1.0) + y / (H - 1.0)) / 2.0);
}

struct Line {
  const char* role;
  const char* who;
};

constexpr Line kLines[] = {
    {"code & effects", "urvo"},
    {"pictures", "urvo"},
    {"lettering", "DejaVu fonts"},
    {"screen mode", "320 \xC3\x97 200 \xC3\x97 256"},
};

}  // namespace

std::vector<std::uint8_t> make_credits(const Fonts& f) {
  Plane p(W, H);
  fill(p, background);

  // Heading.
  const char* heading = "CREDITS";
  int hs = f.condensed_bold.fit(heading, 200, 30, 60, 3);
  Text head = f.condensed_bold.render(hs, heading, 3);
  int hx = (W - head.mask.w) / 2, hy = 17;
  Look chrome_look;
  chrome_look.face = chrome(250.0, 150.0, 44.0, 206.0, 0.54);
  chrome_look.outline = 1.5;
  chrome_look.outline_value = 0.0;
  chrome_look.shadow_dx = 3;
  chrome_look.shadow_dy = 3;
  chrome_look.shadow_soft = 1;
  chrome_look.shadow_value = 0.0;
  chrome_look.shadow_opacity = 0.85;
  chrome_look.glow_size = 5;
  chrome_look.glow_value = 120.0;
  chrome_look.glow_opacity = 0.45;
  chrome_look.emboss = 30.0;
  draw_lettering(p, head, hx, hy, chrome_look);

  // The sunken panel.
  const int px0 = 22, py0 = 60, px1 = 297, py1 = 166;
  Plane panel = rounded_box_mask(W, H, px0, py0, px1, py1, 7.0);
  Plane rim = emboss(panel, 1);
  // Sunken: the edges that face the light are in shadow, the others catch it.
  paint(p, panel, 0, 0, [&](int x, int y) { return 6.0 + 12.0 * light_at(x, y) - 36.0 * rim.at(x, y); });

  // The credit lines: role in italics on the left, name on the right, dots between.
  const int left = px0 + 16, right = px1 - 16;
  int baseline = py0 + 24;
  for (const Line& line : kLines) {
    Text role = f.serif_italic.render(15, line.role);
    Text who = f.sans_bold.render(15, line.who);
    int rx = left, ry = baseline - role.baseline;
    int wx = right - who.mask.w, wy = baseline - who.baseline;
    Look role_look;
    role_look.face = vertical(190.0, 150.0);
    role_look.shadow_dx = 1;
    role_look.shadow_dy = 1;
    role_look.shadow_value = 0.0;
    role_look.shadow_opacity = 0.9;
    draw_lettering(p, role, rx, ry, role_look);
    Look who_look;
    who_look.face = vertical(255.0, 214.0);
    who_look.shadow_dx = 1;
    who_look.shadow_dy = 1;
    who_look.shadow_value = 0.0;
    who_look.shadow_opacity = 0.9;
    draw_lettering(p, who, wx, wy, who_look);
    for (int x = rx + role.mask.w + 6; x < wx - 5; x += 4) {
      Plane dot = disc_mask(4, 4, 2.0, 2.0, 0.9);
      paint(p, dot, x - 2, baseline - 3, 96.0);
    }
    baseline += 24;
  }

  // Footer.
  Text foot = f.serif_italic.render(11, "greetings to all who still count cycles");
  Look foot_look;
  foot_look.face = vertical(150.0, 120.0);
  foot_look.shadow_dx = 1;
  foot_look.shadow_dy = 1;
  foot_look.shadow_value = 0.0;
  foot_look.shadow_opacity = 0.8;
  draw_lettering(p, foot, (W - foot.mask.w) / 2 - 12, 176, foot_look);

  draw_frame(p, frame_metal, 5, 30.0);
  for (int y = 5; y < H - 5; ++y)
    for (int x = 5; x < W - 5; ++x) {
      int d = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
      if (d == 5) p.at(x, y) = 0.0;
    }
  return finish(p, 4.0, 8.0);
}

}  // namespace talvemor::art
