#pragma once
// Screen memory and the colour table as an 8-bit indexed PNG, both as they
// are: the pixel mask is left to whoever views the dump.
#include <cstdint>
#include <string>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor {

// An 8-bit PNG of `w` x `h` pixels, rows `w` pixels apart, in memory:
// indexed with `palette` (256 entries) when given, else RGB. `quick` trades
// size for speed (the fastest deflate after the Up filter, which suits an
// enlargement). False only when libpng fails (out of memory).
bool encode_png(const std::uint8_t* pixels, int w, int h, const Rgb8Table* palette, bool quick,
                std::vector<std::uint8_t>& out);

// Writes `path`; returns an empty string or what went wrong.
std::string write_screen_png(const std::string& path, const Adapter& a);

}  // namespace talvemor
