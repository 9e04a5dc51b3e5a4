/*
 * Polls the X window tree until a window with the given title is viewable, then sends it a close
 * request as a client message. Each poll searches again from the root, so a window created or
 * mapped during the wait is still found. The display connection lasts for one call.
 */
#include "x_close.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace talvemor::hosts_test {

namespace {

// Depth first: a window is tried before its children, and the first exact title match ends the
// walk. Returns 0 when nothing in this subtree matches.
Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool ours = std::strcmp(name, title) == 0;
    XFree(name);
    if (ours) return w;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace

bool close_window(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window w = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Found and shown: a window not yet mapped is still being set up.
  auto shown = [&] {
    w = find_window(d, DefaultRootWindow(d), title.c_str());
    XWindowAttributes at{};
    return w && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable;
  };
  while (!shown() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace talvemor::hosts_test
