#pragma once
// The five pictures of the show. Each function returns the data bytes of
// one picture file; main.cpp adds the headers.
#include <cstdint>
#include <vector>

#include "tools/pictures/fonts.hpp"

namespace talvemor::art {

struct Fonts {
  explicit Fonts(const FontLibrary& lib, const std::string& dir);
  Font sans_bold;       // DejaVuSans-Bold
  Font condensed_bold;  // DejaVuSansCondensed-Bold
  Font serif_bold;      // DejaVuSerif-Bold
  Font serif_italic;    // DejaVuSerif-Italic
  Font serif_bold_italic;  // DejaVuSerif-BoldItalic
  Font sans;            // DejaVuSans
};

std::vector<std::uint8_t> make_presents(const Fonts& f);  // 64,000 bytes, canvas
std::vector<std::uint8_t> make_credits(const Fonts& f);   // 64,000 bytes, canvas
std::vector<std::uint8_t> make_sheet(const Fonts& f);     // the sheet's rows of the screen (layout::kSheetFirstRow..kSheetLastRow)
std::vector<std::uint8_t> make_tv(const Fonts& f);        // 48,000 bytes, screen rows 50..199
std::vector<std::uint8_t> make_final(const Fonts& f);     // 64,000 bytes, canvas

// --- shared by the pictures -------------------------------------------

// How a piece of lettering is dressed: a face shaded by height, an
// outline, a drop shadow and a glow, and emboss light on the face.
// A value for each height in a piece of lettering, 0 at the top of its ink
// and 1 at the bottom.
using Profile = std::function<double(double t)>;

struct Look {
  Profile face;
  double outline = 0.0;  // width in pixels; 0 for none
  double outline_value = 0.0;
  int shadow_dx = 0, shadow_dy = 0, shadow_soft = 0;
  double shadow_value = 0.0, shadow_opacity = 0.0;
  int glow_size = 0;
  double glow_value = 0.0, glow_opacity = 0.0;
  double emboss = 0.0;  // pixel values added on lit edges (taken on the others)
  int emboss_soft = 1;
};

// Draws `t` with the top-left of its ink at (left, top).
void draw_lettering(Plane& dst, const Text& t, int left, int top, const Look& look);

// The classic chrome face: light sky fading down to a dark horizon line at
// `horizon` (0..1 of the height), then ground brightening to the bottom.
Profile chrome(double sky_top, double sky_bottom, double ground_top, double ground_bottom, double horizon = 0.5);
// A plain vertical gradient face.
Profile vertical(double top, double bottom);

// A raised frame `width` pixels wide around the whole plane, lit from the
// top left: `metal` plus `light` on the top side (less on the left), minus
// it on the bottom and right. Its outer pixel ring never melts, so it is
// what the blur of the cards ends up at.
void draw_frame(Plane& dst, const Shade& metal, int width, double light);

// Ordered dither of `amount` pixel values (4 is one grey step of the
// ramp), fading out below `floor` so pure black stays pure black.
std::vector<std::uint8_t> finish(const Plane& p, double amount, double floor = 0.0);

}  // namespace talvemor::art
