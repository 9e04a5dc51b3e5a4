#pragma once
// The one PNG writer: 8-bit pixels in memory to PNG bytes in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor {

enum class PngPixels { Indexed, Rgb, Rgba };  // 1, 3 or 4 bytes a pixel

struct PngImage {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;              // bytes from one row to the next
  PngPixels kind = PngPixels::Indexed;
  const Rgb8Table* palette = nullptr;  // Indexed: 256 entries
};

// Appends the PNG to `out`. `quick` trades size for speed (the fastest
// deflate after the Up filter, which suits an enlargement). False, with
// libpng's reason in `why` when given, when it fails (out of memory).
bool encode_png(const PngImage& img, bool quick, std::vector<std::uint8_t>& out, std::string* why = nullptr);

// An 8-bit PNG of `w` x `h` pixels, rows packed: indexed with `palette`
// when given, else RGB.
inline bool encode_png(const std::uint8_t* pixels, int w, int h, const Rgb8Table* palette, bool quick,
                       std::vector<std::uint8_t>& out) {
  const std::size_t bpp = palette ? 1 : 3;
  return encode_png({pixels, w, h, static_cast<std::size_t>(w) * bpp, palette ? PngPixels::Indexed : PngPixels::Rgb,
                     palette},
                    quick, out);
}

}  // namespace talvemor
