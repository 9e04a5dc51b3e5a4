#pragma once
// The eight stretches of the show after which the screen is worth keeping.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvemor {

enum class Stage : std::uint8_t { Presents, Title, Credits, Tv, Floor, Swarm1, Swarm2, Final };
inline constexpr int kStageCount = 8;

namespace stage_detail {
struct Names {
  std::string_view name, title;
};
inline constexpr Names kNames[kStageCount] = {
    {"01-presents", "presents"}, {"02-title", "title"},     {"03-credits", "credits"}, {"04-tv", "tv"},
    {"05-floor", "floor"},       {"06-swarm1", "swarm1"},   {"07-swarm2", "swarm2"},   {"08-final", "final"},
};
}  // namespace stage_detail

// The name of a stage's dump, numbered in show order: "01-presents", ...
constexpr std::string_view stage_name(Stage s) {
  auto i = static_cast<std::size_t>(s);
  return i < kStageCount ? stage_detail::kNames[i].name : "?";
}

// What a stage is called where it is told as it runs: "presents", ...
constexpr std::string_view stage_title(Stage s) {
  auto i = static_cast<std::size_t>(s);
  return i < kStageCount ? stage_detail::kNames[i].title : "?";
}

}  // namespace talvemor
