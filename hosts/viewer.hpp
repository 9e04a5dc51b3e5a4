#pragma once
// A viewer shows or keeps what the adapter displays: the window, the
// terminal and the recorder. It is handed refreshes taken at moments of
// show time and never touches the show's state or its clock.
#include <cstdint>
#include <string>

#include "hosts/pacing.hpp"
#include "hosts/timeline.hpp"
#include "hosts/transport.hpp"
#include "vga/adapter.hpp"
#include "show/stage.hpp"

namespace talvemor {

class Viewer {
 public:
  virtual ~Viewer() = default;
  // Show time between two refreshes this viewer wants, in nanoseconds.
  virtual std::uint64_t refresh_period_ns() const = 0;
  // One refresh: what the display shows at show time `show_ns` (screen
  // memory through the pixel mask and the colour table).
  virtual void refresh(const Adapter& a, std::uint64_t show_ns) = 0;
  // Handles pending input events; false when the user asked to end the show
  // (Esc, the window closed).
  virtual bool poll() { return true; }
  // The watcher's requests from the keys (live viewers; null for others).
  virtual Transport* transport() { return nullptr; }
  // While the show is paused, between polls: keep the picture up (after a
  // resize, an expose, a message that ran out). `a` is what it shows.
  virtual void hold(const Adapter& /*a*/) {}
  // Writes a screenshot of what the display shows, `a`, and tells its name.
  virtual void screenshot(const Adapter& /*a*/) {}
  // How the viewer's presents met its display, for viewers that know.
  virtual const PacingFigures* pacing() const { return nullptr; }
  // The show moved on to another stage (for titles and progress lines).
  virtual void stage(Stage) {}
  // The show's timeline, once it is known (to draw it, for instance).
  virtual void timeline(const ShowTimeline& /*t*/) {}
  // A short message for the watcher from the driver: why a key did
  // nothing (a seek while recording, a speed on the host).
  virtual void notice(const std::string& /*text*/) {}
  // A run-time error report was written to standard output.
  virtual void report(const std::string& /*line*/) {}
  // The run is over: finish output, give back the terminal or the window.
  // `completed` is false after an interruption or a failure.
  virtual void close(bool /*completed*/) {}
};

}  // namespace talvemor
