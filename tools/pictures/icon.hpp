#pragma once
// The program's icon: the TV set of the TV picture, in the colours the
// show gives it once warmed up, on a transparent ground.
#include <cstdint>
#include <vector>

#include "tools/pic/png_io.hpp"

namespace talvemor::art {

// The sizes of the desktop's icon theme folders.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// `tv` is the TV picture's data (screen rows 50..199), `palette` the
// colours it is seen through. Returns size x size RGBA pixels: the set
// shown at the display's 4:3 shape, centred, its surroundings transparent.
std::vector<std::uint8_t> make_icon(const std::vector<std::uint8_t>& tv, const pictool::Palette8& palette, int size);

}  // namespace talvemor::art
