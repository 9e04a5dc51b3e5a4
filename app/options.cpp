#include "app/options.hpp"

#include <charconv>

namespace talvemor {

std::optional<ScriptedClock::Counts> parse_frames(const std::string& text) {
  ScriptedClock::Counts counts{};
  std::size_t pos = 0;
  for (int i = 0; i < kPhaseCount; ++i) {
    std::size_t end = text.find(',', pos);
    if (i == kPhaseCount - 1) {
      if (end != std::string::npos) return std::nullopt;
      end = text.size();
    } else if (end == std::string::npos) {
      return std::nullopt;
    }
    const char* b = text.data() + pos;
    const char* e = text.data() + end;
    std::uint32_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (b == e || r.ec != std::errc() || r.ptr != e || v < 1) return std::nullopt;
    counts[i] = v;
    pos = end + 1;
  }
  return counts;
}

}  // namespace talvemor
