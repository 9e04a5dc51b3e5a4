#pragma once
// Screen memory and the colour table as an 8-bit indexed PNG.
#include <string>

#include "pc/adapter.hpp"

namespace talvemor {

// A 6-bit component as 8 bits: (v x 255 + 31) / 63.
constexpr std::uint8_t to8(std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

// Writes `path`; returns an empty string or what went wrong.
std::string write_screen_png(const std::string& path, const Adapter& a);

}  // namespace talvemor
