#pragma once
// How a viewer draws the picture it is shown: square sharp pixels, or as a
// VGA monitor of the time showed it (hosts/crt_look.hpp). Apart from the
// renderers so that the options can check a name without them.
#include <cstdint>
#include <string_view>

#include "runtime/name_table.hpp"

namespace talvemor {

enum class Look : std::uint8_t {
  Sharp,  // square pixels, as --scale says
  Crt,    // double-scanned beam lines, mask and glow
};

inline constexpr auto kLooks = name_table<Look>({
    {"sharp", Look::Sharp},
    {"crt", Look::Crt},
});
constexpr std::string_view look_name(Look look) { return kLooks.name(look); }

// The next look, for a key that cycles them.
constexpr Look next_look(Look look) { return look == Look::Sharp ? Look::Crt : Look::Sharp; }

}  // namespace talvemor
