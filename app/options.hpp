#pragma once
// The command line of talvemor.
#include <optional>
#include <string>

#include "show/scripted_clock.hpp"

namespace talvemor {

struct Options {
  std::optional<ScriptedClock::Counts> frames;  // --frames P,C,T,F,S1,S2,E
  std::string dump_dir;                          // --dump DIR
};

// Parses "P,C,T,F,S1,S2,E": seven counts, each at least 1. Returns nothing
// on any other text.
std::optional<ScriptedClock::Counts> parse_frames(const std::string& text);

}  // namespace talvemor
