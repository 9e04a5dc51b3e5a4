#pragma once
// The eight stretches of the show after which the screen is worth keeping.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/name_table.hpp"

namespace talvemor {

enum class Stage : std::uint8_t { Presents, Title, Credits, Tv, Floor, Swarm1, Swarm2, Final };

// What each stage is called where it is told or asked for: the status
// lines, --start-at. In show order.
inline constexpr auto kStages = name_table<Stage>({
    {"presents", Stage::Presents},
    {"title", Stage::Title},
    {"credits", Stage::Credits},
    {"tv", Stage::Tv},
    {"floor", Stage::Floor},
    {"swarm1", Stage::Swarm1},
    {"swarm2", Stage::Swarm2},
    {"final", Stage::Final},
});
inline constexpr int kStageCount = static_cast<int>(kStages.size());

// What a stage is called where it is told as it runs: "presents", ...
constexpr std::string_view stage_title(Stage s) { return kStages.name(s); }

// The name of a stage's dump, numbered in show order: "01-presents", ...
inline std::string stage_name(Stage s) {
  std::size_t n = kStages.index(s) + 1;
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '-'} +
         std::string(stage_title(s));
}

}  // namespace talvemor
