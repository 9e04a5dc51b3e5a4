/*
 * Splits a size typed as text at its first x and turns both halves into whole numbers, giving
 * nothing when either half is malformed.
 */
#pragma once
// "WIDTHxHEIGHT" as a field size, each side 1..16384.
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace talvemor::flashtool {

inline std::optional<std::pair<int, int>> parse_field(std::string_view s) {
  const auto x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto side = [](std::string_view t) -> std::optional<int> {
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The digits must fill the whole side: "3x4x5" splits into "3" and "4x5", and the second stops
    // at its x and is refused.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || v < 1 || v > 16384) return std::nullopt;
    return v;
  };
  const auto w = side(s.substr(0, x)), h = side(s.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

}  // namespace talvemor::flashtool
