#pragma once
// How the window enlarges 320 x 200, and the names the command line knows
// the modes by. Apart from the window so that the options can check a name
// without SDL.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace talvemor {

enum class ScaleMode : std::uint8_t {
  Sharp,    // whole factors with nearest-neighbour, then one linear step
  Nearest,  // nearest-neighbour straight to the window's size
  Integer,  // whole factors only, centred
};

inline constexpr std::array<std::pair<std::string_view, ScaleMode>, 3> kScaleModes = {{
    {"sharp", ScaleMode::Sharp},
    {"nearest", ScaleMode::Nearest},
    {"integer", ScaleMode::Integer},
}};

constexpr std::optional<ScaleMode> scale_from_name(std::string_view name) {
  for (const auto& [n, mode] : kScaleModes)
    if (n == name) return mode;
  return std::nullopt;
}

constexpr std::string_view scale_name(ScaleMode mode) {
  for (const auto& [n, m] : kScaleModes)
    if (m == mode) return n;
  return "?";
}

}  // namespace talvemor
