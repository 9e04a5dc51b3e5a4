#pragma once
// The command line of talvemor.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "hosts/look.hpp"
#include "hosts/record_formats.hpp"
#include "hosts/scale_mode.hpp"
#include "hosts/terminal_graphics.hpp"
#include "hosts/timeline.hpp"
#include "vga/adapter.hpp"
#include "pc/machine.hpp"
#include "show/scripted_clock.hpp"
#include "show/stage.hpp"

namespace CLI {
class App;
}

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
  std::int64_t num = kRefreshNum, den = kRefreshDen;  // the mode's refresh
  bool operator==(const Fps&) const = default;
};

struct Options {
  std::optional<ScriptedClock::Counts> frames;  // --frames P,C,T,F,S1,S2,E
  std::string dump_dir;                         // --dump DIR
  std::optional<std::string> data_dir;          // --data DIR
  MachineKind machine = MachineKind::I486;      // --machine
  HostChoice host = HostChoice::Auto;
  ScaleMode scale = ScaleMode::Sharp;  // --scale
  Look look = Look::Sharp;             // --look
  bool fullscreen = false;             // --fullscreen
  GraphicsChoice terminal_graphics = GraphicsChoice::Auto;  // --terminal-graphics
  std::optional<Size> window_size;     // --window-size WxH
  std::string record;                  // --record FILE
  std::optional<Fps> fps;              // --fps; else the display's refresh, 50 for a GIF
  RecordQuality quality = RecordQuality::Default;  // --quality
  Size size{1600, 1200};               // --size WxH (recording)
  bool force = false;                  // --force
  std::string shots_dir;               // --shots DIR
  std::optional<Moment> start_at;      // --start-at MOMENT
  std::string start_at_text;           // as given
  double speed = 1.0;                  // --speed X
  bool stats = false;                  // --stats [FILE.json]
  std::string stats_file;
  bool flash_report = false;           // --flash-report
  bool reduce_flashing = false;        // --reduce-flashing
  bool no_flash_warning = false;       // --no-flash-warning
  std::string flash_json;              // --json FILE (with --flash-report)
};

// Parses "P,C,T,F,S1,S2,E": seven counts, each at least 1. Returns nothing
// on any other text.
std::optional<ScriptedClock::Counts> parse_frames(const std::string& text);
// The largest width or height of --size and --window-size: what the
// recorder takes, and far more than any screen.
inline constexpr int kMaxSide = kMaxFrameSide;
// "WxH" with both at least 1 and at most kMaxSide.
std::optional<Size> parse_size(const std::string& text);
// "70", "29.97" or "125875/1796": a positive rate of at most 1000 frames a
// second, kept as an exact fraction.
std::optional<Fps> parse_fps(const std::string& text);
// "0.5", "2", "1.25": a speed from kMinSpeed to kMaxSpeed.
std::optional<double> parse_speed(const std::string& text);
// True when the recording's name ends in an extension the recorder knows,
// with a name before it.
bool known_record_format(const std::string& path);

// The whole command line as CLI11 knows it: every option with its help, its
// checks and the options it needs or excludes, storing into `opt`. Parsing
// with it leaves `opt` complete; a value that breaks a check throws the
// CLI::ParseError whose message names the option and what it takes.
std::unique_ptr<CLI::App> make_cli(Options& opt);

struct ParseOutcome {
  std::optional<Options> options;  // empty: exit with `exit_code` now
  int exit_code = 0;
};

// Reads the whole command line. --help and --version print to `out` (exit
// 0); a bad command line prints one line saying what is wrong and where to
// find help to `err` (exit code 2).
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace talvemor
