#pragma once
// The command line of talvemor.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "pc/machine.hpp"
#include "show/scripted_clock.hpp"

namespace talvemor {

enum class HostChoice : std::uint8_t {
  Auto,      // window if a display opens, else terminal, else headless
  Window,    // --window
  Terminal,  // --terminal
  Headless,  // --headless
};

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Frames per second as an exact fraction.
struct Fps {
  std::int64_t num = 125875, den = 1796;  // the mode's refresh, 70.086 Hz
  bool operator==(const Fps&) const = default;
};

struct Options {
  std::optional<ScriptedClock::Counts> frames;  // --frames P,C,T,F,S1,S2,E
  std::string dump_dir;                          // --dump DIR
  MachineKind machine = MachineKind::I486;       // --machine
  HostChoice host = HostChoice::Auto;
  std::string scale = "sharp";                   // --scale sharp|nearest|integer
  bool fullscreen = false;                       // --fullscreen
  std::optional<Size> window_size;               // --window-size WxH
  std::string record;                            // --record FILE
  Fps fps;                                       // --fps
  Size size{1600, 1200};                         // --size WxH (recording)
  bool force = false;                            // --force
};

// Parses "P,C,T,F,S1,S2,E": seven counts, each at least 1. Returns nothing
// on any other text.
std::optional<ScriptedClock::Counts> parse_frames(const std::string& text);
// "WxH" with both at least 1 and at most 16384.
std::optional<Size> parse_size(const std::string& text);
// "70", "29.97" or "125875/1796": a positive rate of at most 1000 frames a
// second, kept as an exact fraction.
std::optional<Fps> parse_fps(const std::string& text);
// True when the recording's name ends in an extension the recorder knows.
bool known_record_format(const std::string& path);

struct ParseOutcome {
  std::optional<Options> options;  // empty: exit with `exit_code` now
  int exit_code = 0;
};

// Reads the whole command line. --help and --version print to `out` (exit
// 0); a bad command line prints what is wrong and the usage to `err` (exit
// code 2).
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace talvemor
