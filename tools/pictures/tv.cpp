// The television: a set standing in a dark room, a newsreader on its
// screen. Made for what the TV scene does to the picture:
//
// - rows 49..150 are wobbled and smoothed 65 times. That is a blur of
//   several pixels, smeared further sideways by the wobble; and since each
//   smoothing rounds down and works in place, a value one lower above or to
//   the left is carried on down the whole column: with the black rows above
//   the picture, the band sinks by about one level a pass, some 65 in all,
//   less near row 151, which is never touched and holds the rows above it.
//   So the band holds only large shapes, drawn about 65 levels brighter
//   than they should end up;
// - values 64..255 keep the first TV palette (a saturated blue ramp) from
//   the start; values 0..63 are near black during the passes and become the
//   blue-grey ramp after them. The set and its picture stay in the upper
//   half even after sinking, so they look the same before and after. Where
//   the set's outline sinks into the black room it passes into the lower
//   half and lights up as a soft rim once the passes are over, and so do the
//   power light and the name on the plate, drawn in the lower half: the set
//   comes on;
// - rows 151..199 stay sharp: the controls live there.
#include <algorithm>
#include <cmath>

#include "tools/pictures/pictures.hpp"

namespace talvemor::art {

namespace {

constexpr int W = 320, H = 200;
constexpr int kFirstRow = 50;
constexpr int kBandBottom = 150;
constexpr double kSink = 65.0;  // what the band loses, about

// The cabinet and the screen in it.
constexpr double kCx0 = 20, kCy0 = 54, kCx1 = 299, kCy1 = 191, kCr = 12;
constexpr double kSx0 = 42, kSy0 = 63, kSx1 = 277, kSy1 = 145, kSr = 16;
constexpr double kCabinet = 78.0;  // as it should look

double ellipse(double px, double py, double cx, double cy, double rx, double ry) {
  double dx = (px - cx) / rx, dy = (py - cy) / ry;
  // Distance in pixels, near enough for an anti-aliased edge.
  return (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
}

// The newsreader in the studio, in the values the picture should end with.
double studio(int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  // The backdrop: light, brightest behind the head.
  double dx = (px - 196.0) / 90.0, dy = (py - 86.0) / 60.0;
  double v = 150.0 + 40.0 / (1.0 + dx * dx + dy * dy);
  // The channel's emblem on the left: a dark disc with a bright ring.
  double e = ellipse(px, py, 100.0, 92.0, 26.0, 26.0);
  v = mix(v, 96.0, edge_cover(e));
  v = mix(v, 190.0, edge_cover(std::fabs(e + 11.0) - 4.5));
  // The desk along the bottom, and the caption bar on it.
  if (py > 132.0) v = 118.0;
  v = mix(v, 190.0, edge_cover(rounded_box_distance(px, py, 108.0, 129.0, 56.0, 7.0, 3.0)));
  // The reader: head, neck, shoulders, all one dark shape.
  double head = ellipse(px, py, 200.0, 90.0, 16.0, 20.0);
  double neck = rounded_box_distance(px, py, 200.0, 112.0, 8.0, 8.0, 2.0);
  double body = rounded_box_distance(px, py, 200.0, 138.0, 44.0, 20.0, 16.0);
  double d = std::min({head, neck, body});
  v = mix(v, 84.0, edge_cover(d));
  return v;
}

double cabinet_depth(int x, int y) {
  double cx = (kCx0 + kCx1 + 1) / 2.0, cy = (kCy0 + kCy1 + 1) / 2.0;
  return -rounded_box_distance(x + 0.5, y + 0.5, cx, cy, (kCx1 - kCx0 + 1) / 2.0, (kCy1 - kCy0 + 1) / 2.0, kCr);
}

// Drawn brighter in the band by what the passes will take.
double banded(int y, double v) { return y <= kBandBottom ? std::min(255.0, v + kSink) : v; }

}  // namespace

std::vector<std::uint8_t> make_tv(const Fonts& f) {
  Plane p(W, H);
  // The room: black, a table top the set stands on.
  fill(p, [](int, int y) { return y > 192 ? 80.0 - 8.0 * (y - 193) : 0.0; });
  for (int x = 0; x < W; ++x) p.at(x, 192) = 120.0;

  // The cabinet, with a faint rim of light outside it below the band, as
  // the passes make one above.
  for (int y = kBandBottom + 1; y < 192; ++y)
    for (int x = 0; x < W; ++x) {
      double d = cabinet_depth(x, y);
      if (d < 0.0 && d > -4.0) p.at(x, y) = 36.0 * (1.0 + d / 4.0);
    }
  Plane cab = rounded_box_mask(W, H, kCx0, kCy0, kCx1, kCy1, kCr);
  Plane cab_light = emboss(cab, 2);
  paint(p, cab, 0, 0, [&](int x, int y) {
    return banded(y, kCabinet + 40.0 * cab_light.at(x, y) - 12.0 * smoothstep(176.0, 191.0, y));
  });
  for (int fx : {44, 260}) {
    Plane foot = rounded_box_mask(W, H, fx, 190, fx + 16, 192, 1.5);
    paint(p, foot, 0, 0, 70.0);
  }

  // The screen.
  Plane screen = rounded_box_mask(W, H, kSx0, kSy0, kSx1, kSy1, kSr);
  paint(p, screen, 0, 0, [](int x, int y) { return banded(y, studio(x, y)); });

  // The control strip: a grille, a name plate, buttons, two knobs and the
  // power light.
  for (int y = 155; y <= 183; ++y)
    for (int x = 38; x <= 122; ++x) {
      int k = (y - 155) % 4;
      if (k == 0) p.at(x, y) = 66.0;
      else if (k == 1) p.at(x, y) = 72.0;
      else if (k == 2) p.at(x, y) = 150.0;
    }
  Plane plate = rounded_box_mask(W, H, 136, 156, 204, 169, 3.0);
  Plane plate_light = emboss(plate, 1);
  // A dark plate sunk into the cabinet, its lower edges catching the light;
  // at 64 or more, in the half of the palette that does not change.
  paint(p, plate, 0, 0, [&](int x, int y) {
    double l = plate_light.at(x, y);
    return l < 0.0 ? 68.0 - 44.0 * l : 68.0 - 4.0 * l;
  });
  Text name = f.sans_bold.render(f.sans_bold.fit("TALVEMOR", 60, 10, 14, 1), "TALVEMOR", 1);
  // Lettering in the lower half, hard-edged: an anti-aliased edge would mix
  // into the plate's half and show as a dark fringe.
  int nx = (136 + 205 - name.mask.w) / 2, ny = (156 + 170 - name.mask.h) / 2;
  for (int y = 0; y < name.mask.h; ++y)
    for (int x = 0; x < name.mask.w; ++x)
      if (name.mask.at(x, y) >= 0.5) p.at(nx + x, ny + y) = 58.0 - 12.0 * y / name.mask.h;
  for (int k = 0; k < 4; ++k) {
    int bx = 136 + k * 18;
    Plane button = rounded_box_mask(W, H, bx, 175, bx + 14, 183, 2.0);
    Plane bl = emboss(button, 1);
    paint(p, button, 0, 0, [&](int x, int y) { return 150.0 + 60.0 * bl.at(x, y); });
  }
  for (double kx : {238.0, 268.0}) {
    const double ky = 170.0, kr = 11.0;
    Plane shade = disc_mask(W, H, kx + 1.0, ky + 1.5, kr + 1.0);
    paint(p, shade, 0, 0, 66.0);
    Plane knob = disc_mask(W, H, kx, ky, kr);
    paint(p, knob, 0, 0, [&](int x, int y) {
      double dx = (x + 0.5 - kx) / kr, dy = (y + 0.5 - ky) / kr;
      double dome = clamp(1.0 - ((dx + 0.45) * (dx + 0.45) + (dy + 0.45) * (dy + 0.45)) / 1.6, 0.0, 1.0);
      return 100.0 + 150.0 * dome;
    });
    for (int i = 3; i < 9; ++i) p.at(static_cast<int>(kx), static_cast<int>(ky) - i) = 70.0;
  }
  // The power light, dark until the set comes on.
  for (int y = 162; y <= 165; ++y)
    for (int x = 213; x <= 217; ++x) p.at(x, y) = (y == 162 || y == 165 || x == 213 || x == 217) ? 66.0 : 63.0;

  std::vector<std::uint8_t> all = to_bytes(p);
  return {all.begin() + kFirstRow * W, all.end()};
}

}  // namespace talvemor::art
