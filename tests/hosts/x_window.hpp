#pragma once
// Working the show's window from outside, as a window manager and a user
// do. Kept apart so that Xlib's macros stay out of the tests.
#include <string>

namespace talvemor::hosts_test {

// Waits up to 10 s for a top-level window whose title begins with `title` on `display`, then
// sends it the close request. False when no such window appeared.
bool close_window(const std::string& display, const std::string& title);

// Waits as close_window does, then types one key (an X key name such as
// "Escape" or "F11", with Alt held when `alt`) into it.
bool press_key(const std::string& display, const std::string& title, const std::string& key, bool alt = false,
               bool shift = false);

// Waits as close_window does, then clicks the left button at (x, y) of
// the window.
bool click_at(const std::string& display, const std::string& title, int x, int y);

// Waits up to 10 s for the window whose title begins with `title` to have
// `text` in the title a window manager shows (_NET_WM_NAME).
bool title_shows(const std::string& display, const std::string& title, const std::string& text);

}  // namespace talvemor::hosts_test
