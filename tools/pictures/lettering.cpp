/*
 * Dresses text masks as shaded lettering on a plane of pixel values, and supplies the frame and
 * dither used to complete a picture. draw_lettering pads the text mask, derives glow, shadow and
 * outline masks from it, and paints them back to front with the face last. The face takes its
 * value from a height profile, such as those chrome and vertical return, plus emboss light. finish
 * dithers a copy, so the caller's plane keeps its fractional values.
 */
#include <algorithm>
#include <cmath>

#include "tools/pictures/pictures.hpp"

namespace talvemor::art {

Fonts::Fonts(const FontLibrary& lib, const std::string& dir)
    : sans_bold(lib, dir + "/DejaVuSans-Bold.ttf"),
      condensed_bold(lib, dir + "/DejaVuSansCondensed-Bold.ttf"),
      serif_bold(lib, dir + "/DejaVuSerif-Bold.ttf"),
      serif_italic(lib, dir + "/DejaVuSerif-Italic.ttf"),
      serif_bold_italic(lib, dir + "/DejaVuSerif-BoldItalic.ttf"),
      sans(lib, dir + "/DejaVuSans.ttf") {}

Profile chrome(double sky_top, double sky_bottom, double ground_top, double ground_bottom, double horizon) {
  return [=](double t) {
    // The ground starts exactly at the horizon, so the value jumps there from sky_bottom to
    // ground_top. The horizon must stay below 1, or t = 1 would divide by zero.
    if (t < horizon) return mix(sky_top, sky_bottom, t / horizon);
    return mix(ground_top, ground_bottom, (t - horizon) / (1.0 - horizon));
  };
}

Profile vertical(double top, double bottom) {
  return [=](double t) { return mix(top, bottom, t); };
}

void draw_lettering(Plane& dst, const Text& t, int left, int top, const Look& look) {
  if (t.mask.w == 0) return;
  // dilate and blur return planes no larger than their input, so the spread needs room beforehand.
  // Outline 2, shadow offset 4, softness 2 and glow 6 give 2 + 4 + 4 + 12 + 3 = 25.
  const int margin = static_cast<int>(std::ceil(look.outline)) + std::max(std::abs(look.shadow_dx), std::abs(look.shadow_dy)) +
                     2 * look.shadow_soft + 2 * look.glow_size + 3;
  const Plane face = pad(t.mask, margin);
  const int ox = left - margin, oy = top - margin;
  const Plane body = look.outline > 0.0 ? dilate(face, look.outline) : face;

  if (look.glow_opacity > 0.0) {
    Plane glow = blur(dilate(face, look.glow_size), look.glow_size, 3);
    paint(dst, glow, ox, oy, look.glow_value, look.glow_opacity);
  }
  if (look.shadow_opacity > 0.0) {
    Plane shadow = look.shadow_soft > 0 ? blur(body, look.shadow_soft, 2) : body;
    paint(dst, shadow, ox + look.shadow_dx, oy + look.shadow_dy, look.shadow_value, look.shadow_opacity);
  }
  if (look.outline > 0.0) paint(dst, body, ox, oy, look.outline_value);

  const Plane light = look.emboss != 0.0 ? emboss(face, look.emboss_soft) : Plane(face.w, face.h);
  // Keeps a mask one row high from dividing by zero.
  const double ink_h = std::max(1, t.mask.h - 1);
  paint(
      dst, face, ox, oy,
      [&](int x, int y) {
        // The height in the ink box, in 1024 steps.
        int step = std::clamp(static_cast<int>(std::floor((y - top) / ink_h * 1023.0 + 0.5)), 0, 1023);
        double v = look.face(step / 1023.0) + look.emboss * light.at(x - ox, y - oy);
        return clamp(v, 0.0, 255.0);
      },
      1.0);
}

void draw_frame(Plane& dst, const Shade& metal, int width, double light) {
  for (int y = 0; y < dst.h; ++y)
    for (int x = 0; x < dst.w; ++x) {
      const int top = y, left = x, right = dst.w - 1 - x, bottom = dst.h - 1 - y;
      const int d = std::min({top, left, right, bottom});
      if (d >= width) continue;
      double l;
      // The order of tests settles the corners: top takes both of its own, left the lower left,
      // bottom the lower right.
      if (d == top && top <= right) l = light;
      else if (d == left && left <= bottom) l = 0.6 * light;
      else if (d == bottom) l = -light;
      else l = -0.6 * light;
      dst.at(x, y) = clamp(metal(x, y) + l, 0.0, 255.0);
    }
}

std::vector<std::uint8_t> finish(const Plane& p, double amount, double floor) {
  Plane q = p;
  for (int y = 0; y < q.h; ++y)
    for (int x = 0; x < q.w; ++x) {
      double& v = q.at(x, y);
      // With floor 6, a value of 3 gets half the dither and 0 gets none.
      double fade = floor > 0.0 ? clamp(v / floor, 0.0, 1.0) : 1.0;
      v += bayer(x, y) * amount * fade;
    }
  return to_bytes(q);
}

}  // namespace talvemor::art
