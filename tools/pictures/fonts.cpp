/*
 * Renders a line of UTF-8 text with FreeType into a coverage mask cropped to its ink. Font::render
 * lays the glyphs out along a pen, collecting their bitmaps and common bounding box, then adds
 * them into a mask of that size; Font::fit repeats this at falling sizes. A Font must be destroyed
 * before the FontLibrary it was opened with, since closing the library also frees its faces.
 */
#include "tools/pictures/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

namespace talvemor::art {

namespace {

FT_Library lib_of(const FontLibrary& l) { return static_cast<FT_Library>(l.handle()); }

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length. C3h 97h is two bytes: 3 shifted up by six,
    // plus 17h, gives D7h, the multiplication sign.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

struct Glyph {
  int x = 0, y = 0;  // top-left relative to the pen start on the baseline
  int w = 0, h = 0;
  std::vector<std::uint8_t> cover;
};

}  // namespace

FontLibrary::FontLibrary() {
  FT_Library l = nullptr;
  if (FT_Init_FreeType(&l) != 0) throw std::runtime_error("cannot start FreeType");
  lib_ = l;
}

FontLibrary::~FontLibrary() { FT_Done_FreeType(static_cast<FT_Library>(lib_)); }

std::string FontLibrary::version() const {
  FT_Int a = 0, b = 0, c = 0;
  FT_Library_Version(static_cast<FT_Library>(lib_), &a, &b, &c);
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

bool FontLibrary::is_reference_version() const {
  FT_Int a = 0, b = 0, c = 0;
  FT_Library_Version(static_cast<FT_Library>(lib_), &a, &b, &c);
  return a == kFreeTypeMajor && b == kFreeTypeMinor && c == kFreeTypePatch;
}

Font::Font(const FontLibrary& lib, const std::string& path) {
  FT_Face f = nullptr;
  if (FT_New_Face(lib_of(lib), path.c_str(), 0, &f) != 0)
    throw std::runtime_error("cannot open the font " + path + " (from the Debian package " + kFontPackage + " " +
                             kFontPackageVersion + ")");
  face_ = f;
}

Font::~Font() { FT_Done_Face(static_cast<FT_Face>(face_)); }

Text Font::render(int pixels, std::string_view utf8, int tracking) const {
  FT_Face face = static_cast<FT_Face>(face_);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0)
    throw std::runtime_error("cannot set the font size");

  std::vector<Glyph> glyphs;
  long pen = 0;  // 26.6 fixed point
  FT_UInt previous = 0;
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  for (char32_t cp : decode_utf8(utf8)) {
    FT_UInt gi = FT_Get_Char_Index(face, cp);
    // Index 0 means the font lacks the character, so neither the first letter nor a missing
    // neighbour is kerned.
    if (previous && gi && FT_HAS_KERNING(face)) {
      FT_Vector k{};
      FT_Get_Kerning(face, previous, gi, FT_KERNING_DEFAULT, &k);
      pen += k.x;
    }
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      throw std::runtime_error("cannot render a glyph");
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph g;
    // A pen of 650 is 10 whole pixels; the fraction stays in pen, so rounding does not add up.
    g.x = static_cast<int>(pen >> 6) + slot->bitmap_left;
    // FreeType measures bitmap_top upwards, while mask rows run down.
    g.y = -slot->bitmap_top;
    g.w = static_cast<int>(bm.width);
    g.h = static_cast<int>(bm.rows);
    g.cover.resize(static_cast<std::size_t>(g.w) * static_cast<std::size_t>(g.h));
    // Copied out because the next FT_Load_Glyph reuses the slot.
    for (int r = 0; r < g.h; ++r)
      for (int c = 0; c < g.w; ++c)
        g.cover[static_cast<std::size_t>(r * g.w + c)] = bm.buffer[r * bm.pitch + c];
    // A space has no ink: it leaves the box alone but still moves the pen.
    if (g.w > 0 && g.h > 0) {
      x0 = std::min(x0, g.x);
      y0 = std::min(y0, g.y);
      x1 = std::max(x1, g.x + g.w);
      y1 = std::max(y1, g.y + g.h);
    }
    pen += slot->advance.x + tracking * 64;
    previous = gi;
    glyphs.push_back(std::move(g));
  }
  Text t;
  if (x0 == INT_MAX) return t;
  t.mask = Plane(x1 - x0, y1 - y0);
  t.origin = -x0;
  // Ink that starts 12 rows above the baseline has y0 = -12, which puts the baseline at row 12.
  t.baseline = -y0;
  for (const Glyph& g : glyphs)
    for (int r = 0; r < g.h; ++r)
      for (int c = 0; c < g.w; ++c) {
        double& p = t.mask.at(g.x - x0 + c, g.y - y0 + r);
        // Glyph boxes can overlap, so coverage adds up but stops at full: 0.7 and 0.5 give 1.0.
        p = std::min(1.0, p + g.cover[static_cast<std::size_t>(r * g.w + c)] / 255.0);
      }
  return t;
}

int Font::fit(std::string_view utf8, int w, int h, int max_pixels, int tracking) const {
  // Counts down, so the first size that fits is the largest.
  for (int px = max_pixels; px > 4; --px) {
    Text t = render(px, utf8, tracking);
    if (t.mask.w <= w && t.mask.h <= h) return px;
  }
  return 4;
}

}  // namespace talvemor::art
