#pragma once
// Screen memory and the colour table as an 8-bit indexed PNG, both as they
// are: the pixel mask is left to whoever views the dump.
#include <string>

#include "hosts/png_write.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

// Writes `path`; returns an empty string or what went wrong.
std::string write_screen_png(const std::string& path, const Adapter& a);

}  // namespace talvemor
