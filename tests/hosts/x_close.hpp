#pragma once
// Closing a window as a window manager asks it to (WM_DELETE_WINDOW). Kept
// apart so that Xlib's macros stay out of the tests.
#include <string>

namespace talvemor::hosts_test {

// Waits up to 10 s for a top-level window titled `title` on `display`, then
// sends it the close request. False when no such window appeared.
bool close_window(const std::string& display, const std::string& title);

}  // namespace talvemor::hosts_test
