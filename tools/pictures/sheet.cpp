// The sprite sheet: four pieces of dark, shaded lettering on white (255),
// cut by the show at start-up and flashed in from white one after another:
// "THIS", "IS", "TALVEMOR", and a "VGA" badge beside the title.
//
// The placements overlap: sprite 2 covers sprite 1 but its last column,
// so sprite 1 keeps that column white; sprite 4 lands on the right end of
// sprite 3 (screen x 150..185, y 80..103), so sprite 4 is cut from a
// picture of the whole title with the badge, and the part it shares with
// sprite 3 is sprite 3's own pixels: only the badge appears.
#include <algorithm>

#include "tools/pictures/pictures.hpp"
#include "show/layout.hpp"

namespace talvemor::art {

namespace {

constexpr int W = 320, H = 200;
constexpr double kWhite = 255.0;

// Where sprite 4 sits on sprite 3, in sprite 3's columns and rows.
constexpr int kBadgeOverlapX = 100;  // screen x 150 - 50
constexpr int kSprite4W = 70, kSprite4H = 24;

Look dark_letters() {
  Look l;
  l.face = chrome(104.0, 34.0, 0.0, 84.0, 0.55);
  l.outline = 1.0;
  l.outline_value = 0.0;
  l.shadow_dx = 2;
  l.shadow_dy = 2;
  l.shadow_soft = 1;
  l.shadow_value = 150.0;
  l.shadow_opacity = 0.5;
  l.emboss = 36.0;
  l.emboss_soft = 1;
  return l;
}

void copy_into(Plane& sheet, const Plane& piece, int sx, int sy, int px, int py, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sheet.at(px + x, py + y) = piece.at(sx + x, sy + y);
}

// One word centred in a sprite of w x h, with its baseline `baseline` rows
// from the top; the last column and row stay white.
Plane word_sprite(const Font& font, int size, const char* word, int w, int h, int baseline) {
  Plane s(w, h, kWhite);
  Text t = font.render(size, word, 1);
  int left = (w - 1 - t.mask.w - 2) / 2;
  draw_lettering(s, t, left, baseline - t.baseline, dark_letters());
  for (int y = 0; y < h; ++y) s.at(w - 1, y) = kWhite;
  for (int x = 0; x < w; ++x) s.at(x, h - 1) = kWhite;
  return s;
}

}  // namespace

std::vector<std::uint8_t> make_sheet(const Fonts& f) {
  using layout::kSpriteCuts;
  Plane sheet(W, H, kWhite);
  auto rect_w = [](const SpriteCut& r) { return r.x2 - r.x1 + 1; };
  auto rect_h = [](const SpriteCut& r) { return r.y2 - r.y1 + 1; };

  // Sprites 1 and 2 show at the same place: same size, same baseline.
  const SpriteCut& r1 = kSpriteCuts[0];
  const SpriteCut& r2 = kSpriteCuts[1];
  int size12 = std::min(f.sans_bold.fit("THIS", rect_w(r1) - 7, rect_h(r1) - 5, 40, 1),
                        f.sans_bold.fit("IS", rect_w(r2) - 7, rect_h(r2) - 5, 40, 1));
  int cap = f.sans_bold.render(size12, "H").mask.h;
  int baseline12 = (rect_h(r1) - 3 - cap) / 2 + cap;
  Plane s1 = word_sprite(f.sans_bold, size12, "THIS", rect_w(r1), rect_h(r1), baseline12);
  Plane s2 = word_sprite(f.sans_bold, size12, "IS", rect_w(r2), rect_h(r2), baseline12);
  copy_into(sheet, s1, 0, 0, r1.x1, r1.y1, rect_w(r1), rect_h(r1));
  copy_into(sheet, s2, 0, 0, r2.x1, r2.y1, rect_w(r2), rect_h(r2));

  // The title, then the title with its badge.
  const SpriteCut& r3 = kSpriteCuts[2];
  const SpriteCut& r4 = kSpriteCuts[3];
  const int w3 = rect_w(r3), h3 = rect_h(r3);
  Plane title(kBadgeOverlapX + kSprite4W, h3, kWhite);
  int size3 = f.condensed_bold.fit("TALVEMOR", w3 - 6, h3 - 5, 60, 0);
  Text logo = f.condensed_bold.render(size3, "TALVEMOR", 0);
  Look big = dark_letters();
  big.outline = 1.2;
  big.emboss = 44.0;
  draw_lettering(title, logo, 2, (h3 - 3 - logo.mask.h) / 2, big);
  for (int y = 0; y < h3; ++y)
    for (int x = w3 - 1; x < title.w; ++x) title.at(x, y) = kWhite;
  copy_into(sheet, title, 0, 0, r3.x1, r3.y1, w3, h3);

  // The badge: a dark plate with light letters, right of the title's end.
  const int bx0 = w3 + 1, by0 = 1, bx1 = title.w - 6, by1 = kSprite4H - 6;
  Plane plate = rounded_box_mask(title.w, title.h, bx0, by0, bx1, by1, 4.0);
  Plane shadow = blur(plate, 1, 2);
  paint(title, shadow, 2, 2, 150.0, 0.6);
  Plane plate_light = emboss(plate, 1);
  paint(title, plate, 0, 0, [&](int x, int y) { return 26.0 + 40.0 * plate_light.at(x, y) + 10.0 * (by1 - y) / (by1 - by0); });
  Text vga = f.sans_bold.render(f.sans_bold.fit("VGA", bx1 - bx0 - 5, by1 - by0 - 5, 20, 0), "VGA", 0);
  Look badge_text;
  badge_text.face = vertical(255.0, 200.0);
  draw_lettering(title, vga, (bx0 + bx1 + 1 - vga.mask.w) / 2, (by0 + by1 + 1 - vga.mask.h) / 2, badge_text);
  copy_into(sheet, title, kBadgeOverlapX, 0, r4.x1, r4.y1, kSprite4W, kSprite4H);

  std::vector<std::uint8_t> all = to_bytes(sheet);
  return {all.begin() + layout::kSheetFirstRow * W, all.begin() + (layout::kSheetLastRow + 1) * W};
}

}  // namespace talvemor::art
