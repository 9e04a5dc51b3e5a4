#pragma once
// Where the show's pictures come from and where they go: the file names,
// the places in screen memory, the title sprites' rectangles and the TV
// passes. The sequence plays from these, and the picture tools and tests
// make and check pictures by them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "effects/title_sprites.hpp"
#include "vga/adapter.hpp"

namespace talvemor::layout {

// The picture files, by the names the show opens them with.
inline constexpr std::string_view kSpriteSheetFile = "dat\\urvo.dat";
inline constexpr std::string_view kPresentsFile = "dat\\presents.dat";
inline constexpr std::string_view kCreditsFile = "dat\\credits.dat";
inline constexpr std::string_view kTvFile = "dat\\tv.dat";
inline constexpr std::string_view kFinalFile = "dat\\pic.dat";
inline constexpr std::array<std::string_view, 5> kPictureFiles = {kPresentsFile, kCreditsFile, kSpriteSheetFile,
                                                                   kTvFile, kFinalFile};

// A file name without its folder ("urvo.dat"), and without ".dat" ("urvo").
constexpr std::string_view base_name(std::string_view dos_path) {
  return dos_path.substr(dos_path.rfind('\\') + 1);
}
constexpr std::string_view stem(std::string_view dos_path) {
  std::string_view b = base_name(dos_path);
  return b.substr(0, b.rfind('.'));
}

// The TV picture goes to screen memory from the first pixel of row 50 on,
// whatever its header says; rows 50 to 199 take at most 48,000 bytes.
inline constexpr std::size_t kTvOffset = 50 * kWidth;
inline constexpr std::size_t kTvMaxBytes = kScreenBytes - kTvOffset;

// Before it flickers the TV picture is wobbled and smoothed this many times
// between these corners (included).
inline constexpr int kTvPasses = 65;
struct Band {
  Int left, top, right, bottom;
};
inline constexpr Band kTvBand{0, 49, 319, 150};
// The passes' line buffer, in 16-bit elements.
inline constexpr std::size_t kTvLineBufferElements = 8212;

// The title sprites: their rectangles on the sheet (which the sheet's own
// header places in screen memory), their buffers and where they appear.
inline constexpr SpriteCuts kSpriteCuts{{
    {10, 4, 65, 25, 1156, 130, 80},
    {85, 4, 139, 28, 1297, 130, 80},
    {12, 35, 147, 69, 4591, 50, 80},
    {17, 84, 86, 107, 1588, 150, 80},
}};

// The rows of the sheet the cuts take from: a sheet needs no more.
inline constexpr int kSheetFirstRow =
    std::min_element(kSpriteCuts.begin(), kSpriteCuts.end(), [](auto& a, auto& b) { return a.y1 < b.y1; })->y1;
inline constexpr int kSheetLastRow =
    std::max_element(kSpriteCuts.begin(), kSpriteCuts.end(), [](auto& a, auto& b) { return a.y2 < b.y2; })->y2;

}  // namespace talvemor::layout
