#pragma once
// PNG in and out for picture files: one byte per pixel, the pixel value
// itself (a grey level or a palette index), never a colour.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor::pictool {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row by row
  std::optional<Rgb8Table> palette;  // an indexed PNG's (missing entries black)
};

using Palette8 = Rgb8Table;

// A greyscale PNG gives its grey levels (1, 2 and 4-bit levels scaled to
// 0..255, 16-bit cut to the high byte); an indexed PNG gives its indexes.
// Anything else, or bytes that are not a PNG, throw Error naming `name`.
Image decode_png(std::span<const std::uint8_t> bytes, const std::string& name);

// An 8-bit indexed PNG with the given palette.
std::vector<std::uint8_t> encode_indexed_png(const Image& img, const Palette8& palette);

// An 8-bit RGBA PNG (straight alpha), rows top down; for the icons.
std::vector<std::uint8_t> encode_rgba_png(int width, int height, std::span<const std::uint8_t> rgba);

}  // namespace talvemor::pictool
