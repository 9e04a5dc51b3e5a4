#pragma once
// How the window enlarges 320 x 200, and the names the command line knows
// the modes by. Apart from the window so that the options can check a name
// without SDL.
#include <cstdint>
#include <string_view>

#include "runtime/name_table.hpp"

namespace talvemor {

enum class ScaleMode : std::uint8_t {
  Sharp,    // whole factors with nearest-neighbour, then one linear step
  Nearest,  // nearest-neighbour straight to the window's size
  Integer,  // whole factors only, centred
};

inline constexpr auto kScaleModes = name_table<ScaleMode>({
    {"sharp", ScaleMode::Sharp},
    {"nearest", ScaleMode::Nearest},
    {"integer", ScaleMode::Integer},
});
constexpr std::string_view scale_name(ScaleMode mode) { return kScaleModes.name(mode); }

}  // namespace talvemor
