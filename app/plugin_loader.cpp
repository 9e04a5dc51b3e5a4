#include "app/plugin_loader.hpp"

#ifdef TALVEMOR_HOST_PLUGINS
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

// The installed plugins' folder relative to the installed executable's.
#ifndef TALVEMOR_PLUGINS_FROM_BIN
#error "TALVEMOR_PLUGINS_FROM_BIN must name lib/talvemor/plugins relative to bin/"
#endif
#endif

namespace talvemor {

#ifdef TALVEMOR_HOST_PLUGINS

namespace {

namespace fs = std::filesystem;

// Where a plugin is looked for, in order: beside the program (the build
// tree) and the installed folder relative to its bin/, so a moved prefix
// keeps working.
std::vector<fs::path> plugin_folders() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return {exe.parent_path(), (exe.parent_path() / TALVEMOR_PLUGINS_FROM_BIN).lexically_normal()};
}

// The table `factory` returns in plugin `file`, or null with `why` set.
// The library stays loaded for the rest of the process: its viewers live
// until the end of main, and SDL's video until the process ends.
template <class Table>
const Table* load(const char* what, const char* file, const char* factory, std::string& why) {
  std::vector<fs::path> folders = plugin_folders();
  fs::path found;
  for (const fs::path& dir : folders) {
    std::error_code ec;
    if (fs::exists(dir / file, ec)) {
      found = dir / file;
      break;
    }
  }
  if (found.empty()) {
    why = std::string("the ") + what + " plugin " + file + " is missing";
    if (!folders.empty()) {
      why += " (looked for in ";
      for (std::size_t i = 0; i < folders.size(); ++i) why += (i ? " and " : "") + folders[i].string();
      why += ")";
    }
    return nullptr;
  }
  const std::string shown = found.string();
  void* lib = ::dlopen(shown.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* raw = ::dlerror();
    std::string e = raw ? raw : "";
    // dlerror() tends to start with the file's name, said already.
    if (e.rfind(shown + ": ", 0) == 0) e.erase(0, shown.size() + 2);
    why = std::string("the ") + what + " plugin " + shown + " does not load: " + (e.empty() ? "unknown error" : e);
    return nullptr;
  }
  using Factory = const Table* (*)();
  auto make = reinterpret_cast<Factory>(::dlsym(lib, factory));
  const Table* table = make ? make() : nullptr;
  if (!table || table->interface != kHostPluginInterface) {
    why = std::string("the ") + what + " plugin " + shown + " belongs to another build of talvemor";
    ::dlclose(lib);
    return nullptr;
  }
  return table;
}

// What looking for a plugin found: its table, or why there is none.
template <class Table>
struct Loaded {
  const Table* table = nullptr;
  std::string why;
};

// Each plugin is looked for once a run; later asks get the same answer.
template <typename Table>
const Table* load_once(const char* kind, const char* file, const char* factory, std::string& why) {
  static const Loaded<Table> once = [&] {
    Loaded<Table> l;
    l.table = load<Table>(kind, file, factory, l.why);
    return l;
  }();
  why = once.why;
  return once.table;
}

}  // namespace

#ifdef TALVEMOR_HAVE_WINDOW
const WindowPlugin* load_window_plugin(std::string& why) {
  return load_once<WindowPlugin>("window", TALVEMOR_WINDOW_PLUGIN, "talvemor_window_plugin", why);
}
#endif

#ifdef TALVEMOR_HAVE_RECORDER
const RecorderPlugin* load_recorder_plugin(std::string& why) {
  return load_once<RecorderPlugin>("recorder", TALVEMOR_RECORDER_PLUGIN, "talvemor_recorder_plugin", why);
}
#endif

#else  // the factories linked in

#ifdef TALVEMOR_HAVE_WINDOW
const WindowPlugin* load_window_plugin(std::string& /*why*/) { return talvemor_window_plugin(); }
#endif
#ifdef TALVEMOR_HAVE_RECORDER
const RecorderPlugin* load_recorder_plugin(std::string& /*why*/) { return talvemor_recorder_plugin(); }
#endif

#endif

}  // namespace talvemor
