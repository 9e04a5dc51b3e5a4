#include "x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace talvemor::hosts_test {

namespace {

// Windows come and go while the tree is walked (SDL makes and drops some as
// the show starts and switches to full screen): a request about one that is
// already gone fails, and the search goes on instead of Xlib ending the test.
int pass_over_x_errors(Display*, XErrorEvent*) { return 0; }

Display* open_display(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (d) XSetErrorHandler(pass_over_x_errors);
  return d;
}

Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    // The title begins with the program's name; the stage and state follow.
    bool ours = std::strncmp(name, title, std::strlen(title)) == 0;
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

// The window titled `title` once it is shown (a window not yet mapped is
// still being set up), or 0 after 10 s.
Window shown_window(Display* d, const std::string& title) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    Window w = find_window(d, DefaultRootWindow(d), title.c_str());
    XWindowAttributes at{};
    if (w && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable) return w;
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool close_window(const std::string& display, const std::string& title) {
  Display* d = open_display(display);
  if (!d) return false;
  Window w = shown_window(d, title);
  if (w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0;
}

bool press_key(const std::string& display, const std::string& title, const std::string& key, bool alt, bool shift) {
  Display* d = open_display(display);
  if (!d) return false;
  Window w = shown_window(d, title);
  KeySym sym = XStringToKeysym(key.c_str());
  if (w && sym != NoSymbol) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    auto send = [&](int type, KeySym s, unsigned state) {
      XEvent ev{};
      ev.xkey.type = type;
      ev.xkey.display = d;
      ev.xkey.window = w;
      ev.xkey.root = DefaultRootWindow(d);
      ev.xkey.time = CurrentTime;
      ev.xkey.same_screen = True;
      ev.xkey.keycode = XKeysymToKeycode(d, s);
      ev.xkey.state = state;
      XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
    };
    // Alt and Shift go down and up as keys of their own, as typed.
    const KeySym mod = XStringToKeysym(alt ? "Alt_L" : "Shift_L");
    const unsigned state = alt ? Mod1Mask : shift ? ShiftMask : 0;
    if (state) send(KeyPress, mod, 0);
    send(KeyPress, sym, state);
    send(KeyRelease, sym, state);
    if (state) send(KeyRelease, mod, state);
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0 && sym != NoSymbol;
}

bool click_at(const std::string& display, const std::string& title, int x, int y) {
  Display* d = open_display(display);
  if (!d) return false;
  Window w = shown_window(d, title);
  if (w) {
    // The pointer moves there first: a button event is taken where the
    // pointer was last seen.
    XEvent move{};
    move.xmotion.type = MotionNotify;
    move.xmotion.display = d;
    move.xmotion.window = w;
    move.xmotion.root = DefaultRootWindow(d);
    move.xmotion.time = CurrentTime;
    move.xmotion.x = x;
    move.xmotion.y = y;
    move.xmotion.same_screen = True;
    XSendEvent(d, w, True, PointerMotionMask, &move);
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent ev{};
      ev.xbutton.type = type;
      ev.xbutton.display = d;
      ev.xbutton.window = w;
      ev.xbutton.root = DefaultRootWindow(d);
      ev.xbutton.time = CurrentTime;
      ev.xbutton.x = x;
      ev.xbutton.y = y;
      ev.xbutton.button = Button1;
      ev.xbutton.same_screen = True;
      XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace talvemor::hosts_test

namespace talvemor::hosts_test {

// The title as window managers show it: _NET_WM_NAME, in UTF-8, which
// they prefer to the older WM_NAME. "" when the window has none.
static std::string shown_title(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &left, &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  return out;
}

bool title_shows(const std::string& display, const std::string& title, const std::string& text) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    Window w = find_window(d, DefaultRootWindow(d), title.c_str());
    if (w) seen = shown_title(d, w).find(text) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(d);
  return seen;
}

}  // namespace talvemor::hosts_test
