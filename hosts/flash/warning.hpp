#pragma once
// The notice before the show plays where it is seen, and the small
// settings file that remembers it is not wanted again.
#include <filesystem>
#include <string_view>

namespace talvemor::flash {

inline constexpr std::string_view kFlashWarning =
    "This show contains flashing that may affect people with photosensitive epilepsy. "
    "--reduce-flashing damps it, and g turns that on and off while watching.";

// $XDG_CONFIG_HOME/talvemor/settings, else ~/.config/talvemor/settings
// (empty when neither is known).
std::filesystem::path settings_file();

// False when the settings file holds the line "flash-warning = off".
bool flash_warning_wanted();

// Writes that line into the settings file (keeping its other lines);
// false when it cannot be written.
bool remember_no_flash_warning();

// On a terminal, before the show takes it: the notice on `out`, then up
// to `wait_ms` for a key on `in` (n: never again, remembered). The
// terminal's modes are as before afterwards.
void warn_on_terminal(int in, int out, int wait_ms);

}  // namespace talvemor::flash
