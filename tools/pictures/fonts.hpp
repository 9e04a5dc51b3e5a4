#pragma once
// Lettering through FreeType: a line of text as an anti-aliased coverage
// mask, with its baseline and ink box, so pictures can place it exactly.
#include <memory>
#include <string>
#include <string_view>

#include "tools/pictures/raster.hpp"

namespace talvemor::art {

// The font package the pictures are made with. The committed files in dat/
// come from these fonts rendered by FreeType 2.12.1 (Debian 12); other
// versions of either may move a few anti-aliased pixels.
inline constexpr const char* kFontPackage = "fonts-dejavu-core";
inline constexpr const char* kFontPackageVersion = "2.37-6";
inline constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu";
inline constexpr int kFreeTypeMajor = 2, kFreeTypeMinor = 12, kFreeTypePatch = 1;

struct Text {
  Plane mask;        // coverage, tight around the ink
  int baseline = 0;  // row of the baseline, in mask rows (may lie outside)
  int origin = 0;    // column of the pen start, in mask columns
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  std::string version() const;
  bool is_reference_version() const;

  void* handle() const { return lib_; }

 private:
  void* lib_ = nullptr;
};

class Font {
 public:
  // Throws std::runtime_error naming the file and the package to install.
  Font(const FontLibrary& lib, const std::string& path);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // One line at `pixels` pixels per em; `tracking` extra pixels after each
  // letter. UTF-8.
  Text render(int pixels, std::string_view utf8, int tracking = 0) const;
  // The largest size (at most `max_pixels`) whose ink fits w x h.
  int fit(std::string_view utf8, int w, int h, int max_pixels, int tracking = 0) const;

 private:
  void* face_ = nullptr;
};

}  // namespace talvemor::art
