#pragma once
// The eight stretches of the show after which the screen is worth keeping.
#include <cstdint>
#include <string_view>

namespace talvemor {

enum class Stage : std::uint8_t { Presents, Title, Credits, Tv, Floor, Swarm1, Swarm2, Final };
inline constexpr int kStageCount = 8;
std::string_view stage_name(Stage s);  // "01-presents", "02-title", ...

}  // namespace talvemor
