// The window host's factory (hosts/host_plugins.hpp).
#include "hosts/host_plugins.hpp"
#include "hosts/window.hpp"

namespace {

using namespace talvemor;

// Only a WindowError becomes null with its text in `error`; other exceptions pass through. No
// pointer is kept here, so the caller owns the viewer.
Viewer* open_window(const WindowSettings& settings, std::string& error) {
  try {
    return new WindowViewer(settings);
  } catch (const WindowError& e) {
    error = e.what();
    return nullptr;
  }
}

constexpr WindowPlugin kWindowPlugin{kHostPluginInterface, &WindowViewer::display_available, &open_window};

}  // namespace

// The table is static, so callers must not delete it.
extern "C" const WindowPlugin* talvemor_window_plugin() { return &kWindowPlugin; }
