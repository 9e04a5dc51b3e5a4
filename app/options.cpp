#include "app/options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>
#include <ostream>

#include "runtime/numeric.hpp"

namespace talvemor {

namespace {

constexpr const char* kUsage =
    "usage: talvemor [--machine 486|pentium|host] [--window | --terminal | --headless]\n"
    "                [--scale sharp|nearest|integer] [--fullscreen] [--window-size WxH]\n"
    "                [--record FILE [--fps RATE] [--size WxH] [--force]]\n"
    "                [--frames P,C,T,F,S1,S2,E] [--dump DIR]\n";

bool parse_uint(const char* b, const char* e, std::uint64_t& v) {
  auto r = std::from_chars(b, e, v);
  return b != e && r.ec == std::errc() && r.ptr == e;
}

struct UsageError {
  std::string what;
};

}  // namespace

std::optional<ScriptedClock::Counts> parse_frames(const std::string& text) {
  ScriptedClock::Counts counts{};
  std::size_t pos = 0;
  for (int i = 0; i < kPhaseCount; ++i) {
    std::size_t end = text.find(',', pos);
    if (i == kPhaseCount - 1) {
      if (end != std::string::npos) return std::nullopt;
      end = text.size();
    } else if (end == std::string::npos) {
      return std::nullopt;
    }
    std::uint64_t v = 0;
    if (!parse_uint(text.data() + pos, text.data() + end, v) || v < 1 || v > UINT32_MAX) return std::nullopt;
    counts[i] = static_cast<std::uint32_t>(v);
    pos = end + 1;
  }
  return counts;
}

std::optional<Size> parse_size(const std::string& text) {
  std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  std::uint64_t w = 0, h = 0;
  if (!parse_uint(text.data(), text.data() + x, w) || !parse_uint(text.data() + x + 1, text.data() + text.size(), h))
    return std::nullopt;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return std::nullopt;
  return Size{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<Fps> parse_fps(const std::string& text) {
  std::uint64_t num = 0, den = 1;
  const char* b = text.data();
  const char* e = b + text.size();
  if (auto slash = text.find('/'); slash != std::string::npos) {
    if (!parse_uint(b, b + slash, num) || !parse_uint(b + slash + 1, e, den)) return std::nullopt;
  } else if (auto dot = text.find('.'); dot != std::string::npos) {
    // A decimal rate is exact as digits over a power of ten.
    std::uint64_t whole = 0, frac = 0;
    std::size_t digits = text.size() - dot - 1;
    if (digits > 6 || (dot > 0 && !parse_uint(b, b + dot, whole)) || (digits > 0 && !parse_uint(b + dot + 1, e, frac)))
      return std::nullopt;
    if (dot == 0 && digits == 0) return std::nullopt;
    for (std::size_t i = 0; i < digits; ++i) den *= 10;
    num = whole * den + frac;
  } else if (!parse_uint(b, e, num)) {
    return std::nullopt;
  }
  if (num == 0 || den == 0 || den > 1'000'000'000 || num > 1000 * den) return std::nullopt;
  std::uint64_t g = std::gcd(num, den);
  return Fps{static_cast<std::int64_t>(num / g), static_cast<std::int64_t>(den / g)};
}

bool known_record_format(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
    return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* k : {"mp4", "mov", "mkv", "avi", "webm", "gif"})
    if (ext == k) return true;
  return false;
}

ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App cli{"talvemor: the VGA graphics show, exact to the bit, at the pace of the PC it was made for.",
               "talvemor"};
  const std::string version = std::string("talvemor 0.1.0\nextended format: ") + kExtendedFormat;
  cli.set_version_flag("--version", version);
  std::string frames_text, dump_dir, machine = "486", scale = "sharp", window_size, record, fps, size;
  bool window = false, terminal = false, headless = false, fullscreen = false, force = false;

  cli.add_option("--machine", machine,
                 "The PC the show runs on: 486 (an emulated 66 MHz 486 of the time), pentium (the same, about "
                 "four times faster) or host (this machine at full speed, on its own clock) (default: 486)")
      ->type_name("NAME");
  cli.add_flag("--window", window, "Play in a window (default: the window when a display opens, else the terminal "
                                   "when standard output is one, else nothing shown)");
  cli.add_flag("--terminal", terminal, "Play in this terminal, in 24-bit colour (default: off)");
  cli.add_flag("--headless", headless, "Show nothing (default: off)");
  cli.add_option("--scale", scale,
                 "How the window enlarges the picture: sharp (whole factors, then one smooth step), nearest or "
                 "integer (whole factors only) (default: sharp)")
      ->type_name("MODE");
  cli.add_flag("--fullscreen", fullscreen, "Start the window in full screen; F11 or Alt+Enter toggle it (default: off)");
  cli.add_option("--window-size", window_size,
                 "The window's size (default: the largest of 1600x1200, 1280x960, 960x720, 640x480 that fits the "
                 "desktop)")
      ->type_name("WxH");
  cli.add_option("--record", record,
                 "Record a video of what the display shows; the format follows the extension: .mp4, .mov (H.264), "
                 ".mkv, .avi (lossless FFV1), .webm (VP9), .gif (default: no recording; alone it plays headless)")
      ->type_name("FILE");
  cli.add_option("--fps", fps, "Frames per second of the recording, e.g. 30, 29.97 or 125875/1796 (default: the "
                               "display's refresh, 125875/1796 = 70.086)")
      ->type_name("RATE");
  cli.add_option("--size", size, "Frame size of the recording (default: 1600x1200, an exact 5 x 6 enlargement)")
      ->type_name("WxH");
  cli.add_flag("--force", force, "Overwrite an existing recording (default: off)");
  cli.add_option("--frames", frames_text,
                 "Scripted clock: frames for the seven timed phases in show order, "
                 "P,C,T,F,S1,S2,E (presents, credits, TV flicker iterations, floor, "
                 "first swarm, second swarm, final), each at least 1 (default: off, the machine's clock decides)")
      ->type_name("P,C,T,F,S1,S2,E");
  cli.add_option("--dump", dump_dir,
                 "Write DIR/NN-name.png (screen and colour table) after each phase; alone it plays headless (default: no dumps)")
      ->type_name("DIR");

  ParseOutcome result;
  try {
    try {
      cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      out << cli.help();
      return result;
    } catch (const CLI::CallForVersion&) {
      out << version << "\n";
      return result;
    } catch (const CLI::ParseError& e) {
      throw UsageError{e.what()};
    }

    Options opt;
    if (cli.count("--frames")) {
      opt.frames = parse_frames(frames_text);
      if (!opt.frames) throw UsageError{"--frames wants seven counts of at least 1, as P,C,T,F,S1,S2,E"};
    }
    opt.dump_dir = dump_dir;
    if (auto m = machine_from_name(machine)) {
      opt.machine = *m;
    } else {
      throw UsageError{"--machine wants 486, pentium or host, not '" + machine + "'"};
    }
    if (window + terminal + headless > 1) throw UsageError{"choose one of --window, --terminal and --headless"};
    opt.host = window     ? HostChoice::Window
               : terminal ? HostChoice::Terminal
               : headless ? HostChoice::Headless
                          : HostChoice::Auto;
    if (scale != "sharp" && scale != "nearest" && scale != "integer")
      throw UsageError{"--scale wants sharp, nearest or integer, not '" + scale + "'"};
    opt.scale = scale;
    opt.fullscreen = fullscreen;
    if (cli.count("--window-size")) {
      opt.window_size = parse_size(window_size);
      if (!opt.window_size) throw UsageError{"--window-size wants WIDTHxHEIGHT, as 1280x960"};
    }
    bool window_options = cli.count("--scale") || fullscreen || cli.count("--window-size");
    if (window_options && (terminal || headless))
      throw UsageError{"--scale, --fullscreen and --window-size apply to the window"};

    if (cli.count("--record")) {
      if (record.empty()) throw UsageError{"--record wants a file name"};
      if (!known_record_format(record))
        throw UsageError{"--record: cannot tell the format of '" + record +
                         "'; use a name ending in .mp4, .mov, .mkv, .avi, .webm or .gif"};
      opt.record = record;
    }
    if (cli.count("--fps")) {
      auto f = parse_fps(fps);
      if (!f) throw UsageError{"--fps wants a rate above 0 and up to 1000, as 30, 29.97 or 125875/1796"};
      opt.fps = *f;
    }
    if (cli.count("--size")) {
      auto s = parse_size(size);
      if (!s) throw UsageError{"--size wants WIDTHxHEIGHT, as 1600x1200"};
      opt.size = *s;
    }
    opt.force = force;
    if (opt.record.empty() && (cli.count("--fps") || cli.count("--size") || force))
      throw UsageError{"--fps, --size and --force apply to a recording (--record FILE)"};
    result.options = std::move(opt);
  } catch (const UsageError& u) {
    err << "talvemor: " << u.what << "\n" << kUsage << "Run 'talvemor --help' for more.\n";
    result.exit_code = 2;
  }
  return result;
}

}  // namespace talvemor
