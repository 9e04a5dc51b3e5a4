#pragma once
// Colours as the tests expect them: set through the adapter's ports as the
// show sets them, and what a display shows, worked out here on its own
// (6-bit components widened to 8 bits by v * 255 / 63, rounded) so that
// the hosts are checked against more than their own arithmetic.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor::test {

// Colour register `index` set to the 6-bit components r, g, b.
void set_colour(Adapter& a, int index, int r, int g, int b);

// A 6-bit component widened to 8 bits.
std::uint8_t widened(int v);

// What the display shows for pixel value `v`: ANDed with the mask, then
// looked up in the 6-bit colour table (768 bytes), widened.
std::array<std::uint8_t, 3> shown_colour(const std::uint8_t* colour_table, std::uint8_t mask, std::uint8_t v);
// The same as one 0xRRGGBB value.
std::uint32_t shown_hex(const std::uint8_t* colour_table, std::uint8_t mask, std::uint8_t v);

// 320 x 200 (or larger) RGB, three bytes a pixel, row by row.
using RgbImage = std::vector<std::uint8_t>;

// What the display shows of the adapter's state; black in text mode.
RgbImage screen_rgb(const Adapter& a);
// Nearest-neighbour enlargement of a 320 x 200 RGB picture by whole factors.
RgbImage enlarge(const RgbImage& screen, int fx, int fy);
// Pixels that differ, for messages ("first at (x, y): got r,g,b want r,g,b").
std::string describe_difference(const RgbImage& got, const RgbImage& want, int width);

}  // namespace talvemor::test
