#pragma once
// The window host's and the recorder's tables (hosts/host_plugins.hpp):
// from their plugins, loaded on the first call, when the program is built
// in that form, else the factories linked in. Null when a plugin is
// missing or does not load; `why` then says so in one line ("the recorder
// plugin talvemor-recorder.so is missing (looked for in ...)").
#include <string>

#include "hosts/host_plugins.hpp"

namespace talvemor {

const WindowPlugin* load_window_plugin(std::string& why);
const RecorderPlugin* load_recorder_plugin(std::string& why);

}  // namespace talvemor
