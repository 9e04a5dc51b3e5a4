#pragma once
// The window host and the recorder as the program obtains them: each behind
// one C-linkage factory that returns its table. On Linux the two are built
// as plugins, shared libraries loaded only when a window or a recording is
// asked for, so that a headless run, a dump or --version never loads SDL or
// FFmpeg and their many libraries; elsewhere the factories are linked in.
//
// A plugin is built with the program it belongs to and shares its types;
// the table's first member is the interface's number, so a plugin of an
// older or newer build is refused instead of called.
#include <cstdint>
#include <functional>
#include <string>

#include "hosts/viewer.hpp"

namespace talvemor {

struct WindowSettings;
struct RecordSettings;

inline constexpr int kHostPluginInterface = 1;

// What the program asks of a recording beyond a viewer's part: a run the
// user stopped early keeps what was recorded (RecorderViewer's keep,
// seconds and frame count).
class KeptRecording {
 public:
  virtual ~KeptRecording() = default;
  virtual void keep(std::function<bool()> stop) = 0;
  virtual double seconds() const = 0;
  virtual std::int64_t frames() = 0;
};

struct WindowPlugin {
  int interface;
  // WindowViewer::display_available.
  bool (*display_available)();
  // A new window (the caller owns it), or null with `error` set to what
  // kept it from opening (a WindowError's line).
  Viewer* (*open)(const WindowSettings& settings, std::string& error);
};

struct RecorderPlugin {
  int interface;
  // A new recording viewer (the caller owns it; `kept` is the same object),
  // or null with `error` set to what kept it from starting (a RecordError's
  // line).
  Viewer* (*open)(const RecordSettings& settings, KeptRecording*& kept, std::string& error);
};

}  // namespace talvemor

// The factories, by these names in the plugins.
extern "C" const talvemor::WindowPlugin* talvemor_window_plugin();
extern "C" const talvemor::RecorderPlugin* talvemor_recorder_plugin();
