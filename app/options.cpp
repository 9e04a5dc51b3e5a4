/*
 * Turns the command line into an Options value, or into an exit code when there is nothing to
 * play. parse_command_line makes one Options object, and make_cli ties each option to a field of
 * it by reference, so that object must outlive the app. A single value is checked as text first
 * and parsed again by the option's callback; check_together judges combinations once everything is
 * read. Help texts quote their defaults from the same object, so it has to hold the defaults while
 * the app is built.
 */
#include "app/options.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <numeric>
#include <ostream>
#include <sstream>
#include <vector>

#include "app/manual.hpp"
#include "app/version.hpp"
#include "cli/choices.hpp"
#include "cli/usage.hpp"
#include "hosts/transport.hpp"
#include "runtime/numeric.hpp"
#include "show/layout.hpp"

namespace talvemor {

namespace {

// Reads the whole range [b, e) as decimal digits. An empty range, a sign, a space or a number too
// big for 64 bits is refused, and so is a leftover: "12x" stops at the x, so r.ptr is not e. After
// a refusal v may already have been written, so callers drop it.
bool parse_uint(const char* b, const char* e, std::uint64_t& v) {
  auto r = std::from_chars(b, e, v);
  return b != e && r.ec == std::errc() && r.ptr == e;
}

}  // namespace

// Takes one count for each phase, separated by commas. Each field but the last must end in a comma
// and the last must not, so a list that is too short fails in the middle and one that is too long
// fails at the end.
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
    // An empty field, as in "1,,3", already fails in parse_uint. The upper bound keeps the cast to
    // 32 bits below from cutting the value.
    if (!parse_uint(text.data() + pos, text.data() + end, v) || v < 1 || v > UINT32_MAX) return std::nullopt;
    counts[i] = static_cast<std::uint32_t>(v);
    // Steps over the comma. After the last field this lies past the end of the text, but the loop
    // is over by then.
    pos = end + 1;
  }
  return counts;
}

// Splits at the first x of either case. In "640x480x2" the second part is "480x2", which
// parse_uint refuses, and "x480" fails on its empty width.
std::optional<Size> parse_size(const std::string& text) {
  std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  std::uint64_t w = 0, h = 0;
  if (!parse_uint(text.data(), text.data() + x, w) || !parse_uint(text.data() + x + 1, text.data() + text.size(), h))
    return std::nullopt;
  // Tested on the 64-bit values, before the casts to int could change them.
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return std::nullopt;
  return Size{static_cast<int>(w), static_cast<int>(h)};
}

// Accepts a fraction (30000/1001), a decimal (29.97) or a whole number, and returns it as an exact
// fraction in lowest terms, with no floating point on the way.
std::optional<Fps> parse_fps(const std::string& text) {
  std::uint64_t num = 0, den = 1;
  const char* b = text.data();
  const char* e = b + text.size();
  if (auto slash = text.find('/'); slash != std::string::npos) {
    if (!parse_uint(b, b + slash, num) || !parse_uint(b + slash + 1, e, den)) return std::nullopt;
  } else if (auto dot = text.find('.'); dot != std::string::npos) {
    // A decimal rate is exact as digits over a power of ten.
    std::uint64_t whole = 0, frac = 0;
    // Digits after the point. "29.97" has 2, so den becomes 100 and num 29 * 100 + 97 = 2997.
    // Zeros count: "29.05" gives 5 over the same 100, hence 2905/100.
    std::size_t digits = text.size() - dot - 1;
    // Either side of the point may be empty: "30." is 30/1 and ".5" is 5/10. At most six digits
    // after the point keep den at 1,000,000 or less.
    if (digits > 6 || (dot > 0 && !parse_uint(b, b + dot, whole)) || (digits > 0 && !parse_uint(b + dot + 1, e, frac)))
      return std::nullopt;
    // A point alone has no digits on either side.
    if (dot == 0 && digits == 0) return std::nullopt;
    for (std::size_t i = 0; i < digits; ++i) den *= 10;
    num = whole * den + frac;
  } else if (!parse_uint(b, e, num)) {
    return std::nullopt;
  }
  // The order matters: den is bounded first, so 1000 * den is at most 10^12 and fits 64 bits. The
  // last test limits the rate to 1000 frames a second, and it leaves num small enough for the
  // signed fields of Fps.
  if (num == 0 || den == 0 || den > 1'000'000'000 || num > 1000 * den) return std::nullopt;
  // Both numbers are above zero here, so the divisor is too. "25.00" arrives as 2500/100 and
  // leaves as 25/1.
  std::uint64_t g = std::gcd(num, den);
  return Fps{static_cast<std::int64_t>(num / g), static_cast<std::int64_t>(den / g)};
}

// Reads a plain decimal number and accepts it when it lies from kMinSpeed to kMaxSpeed, both
// included. std::from_chars ignores the locale, so the point is the decimal sign everywhere.
std::optional<double> parse_speed(const std::string& text) {
  // Digits and one point only: no exponents, signs or names of infinity.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // "1.2.3" passes the character test above, but from_chars stops at the second point and leaves
  // r.ptr short of the end; a lone "." sets r.ec.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  if (v < kMinSpeed || v > kMaxSpeed) return std::nullopt;
  return v;
}

bool known_record_format(const std::string& path) { return record_format_for(path) != nullptr; }

namespace {

// ---- Help: wrapped at 80 columns, what an option needs or excludes said
// after its description. ----

constexpr std::size_t kHelpWidth = 80;
// The column where descriptions start. Help sets it as the formatter's column width and wraps
// descriptions to the remaining 80 - 28 = 52 columns, so both uses must share this number.
constexpr std::size_t kNameColumn = 28;

// Fills lines greedily. A newline in the text starts a new paragraph and an empty paragraph stays
// as a blank line, while runs of spaces shrink to one. The result gets no line end of its own
// after the last paragraph, which is why make_description and make_footer add theirs.
std::string wrap(const std::string& text, std::size_t width) {
  std::string out;
  std::istringstream paragraphs(text);
  bool first_paragraph = true;
  for (std::string para; std::getline(paragraphs, para);) {
    if (!first_paragraph) out += '\n';
    first_paragraph = false;
    std::istringstream words(para);
    std::size_t col = 0;
    for (std::string w; words >> w;) {
      // The 1 is the space that would join the word. At width 10, "alpha beta" comes to 5 + 1 + 4
      // = 10 and stays on one line. A word longer than the width is not split: it gets its own
      // line and runs over.
      if (col > 0 && col + 1 + w.size() > width) {
        out += '\n';
        col = 0;
      } else if (col > 0) {
        out += ' ';
        ++col;
      }
      out += w;
      col += w.size();
    }
  }
  return out;
}

// Joins the names with commas. The set is ordered by address, which can differ between runs, so
// the loop walks the app's own list and uses the set only for lookup.
std::string names_of(const CLI::App& app, const std::set<CLI::Option*>& options) {
  // In the order of the help, not of the pointers.
  std::string out;
  // The cast is there because the set's keys are pointers to non-const; the option itself is not
  // changed through it.
  for (const CLI::Option* o : app.get_options())
    if (options.count(const_cast<CLI::Option*>(o))) out += (out.empty() ? "" : ", ") + o->get_name();
  return out;
}

// Replaces the parts of CLI11's formatter that lay out an option's value, its description and the
// text around the list. What an option needs or excludes is moved from beside its name, where the
// stock formatter prints it, into the description.
class Help final : public CLI::Formatter {
 public:
  explicit Help(const CLI::App& app) : app_(app) { column_width(kNameColumn); }

  // The value's name only: a check's description after it (the names a
  // value may be) is for the manual page and the completions.
  std::string make_option_opts(const CLI::Option* o) const override {
    // A type size of 0 means a flag, which takes no value to name.
    if (o->get_type_size() == 0) return "";
    const std::string type = o->get_type_name();
    // For --start-at the type is MOMENT, a colon and the list of scenes; only MOMENT is kept.
    // Without a colon, find gives npos and the whole name stays.
    return " " + type.substr(0, type.find(':'));
  }
  std::string make_option_desc(const CLI::Option* o) const override {
    std::string text = o->get_description();
    // The manual page joins these lines into one paragraph, so each needs
    // its own sentence there.
    auto end_sentence = [&text] {
      if (!text.empty() && text.back() != '.') text += '.';
    };
    // The description of --fps ends in a bracket, so it first gets a full stop, and then "Needs
    // --record." follows on a line of its own.
    if (!o->get_needs().empty()) {
      end_sentence();
      text += "\nNeeds " + names_of(app_, o->get_needs()) + ".";
    }
    // CLI11 records an exclusion on both options, so this line appears in the help of each,
    // whichever of them declared it.
    if (!o->get_excludes().empty()) {
      end_sentence();
      text += "\nNot with " + names_of(app_, o->get_excludes()) + ".";
    }
    return wrap(text, kHelpWidth - kNameColumn);
  }
  std::string make_description(const CLI::App* app) const override {
    return wrap(app->get_description(), kHelpWidth) + "\n\n";
  }
  std::string make_footer(const CLI::App* app) const override { return wrap(app->get_footer(), kHelpWidth) + "\n"; }

 private:
  // The app this formatter is set on. make_cli keeps the app on the heap, so handing over its
  // unique_ptr does not move it and the reference stays good.
  const CLI::App& app_;
};

// ---- Checks of single values ----

// A check that `parse` reads the value; `wants` says what the option takes.
template <class Parse>
CLI::Validator read_by(Parse parse, std::string wants) {
  // A CLI11 check returns an empty string to accept and a message to refuse. The parsed value is
  // thrown away here; since checks run before the option's callback, callbacks such as that of
  // --fps may dereference the second parse without a test of their own.
  return CLI::Validator(
      [parse, wants](std::string& v) { return parse(v) ? std::string() : wants + ", not '" + v + "'"; }, "");
}

// Shared by --window-size and --size, which both read their value with parse_size.
std::string size_wants() { return "wants WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide); }

// Refuses a name whose extension matches no recording format while the command line is read,
// before anything is opened. check_together relies on this when it looks the format up again.
CLI::Validator recording_name() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        if (v.empty()) return "wants a file name";
        if (!record_format_for(v))
          return "cannot tell the format of '" + v + "'; use a name ending in " + record_extensions();
        return "";
      },
      "");
}

// Only looks and creates nothing: prepare() in app/main.cpp makes the folder, with its parents,
// later on.
CLI::Validator dump_folder() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        if (v.empty()) return "wants a folder name";
        struct stat st {};
        // stat follows links, so a link to a folder is accepted.
        if (::stat(v.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : "'" + v + "' exists and is not a folder";
        // ENOTDIR means that a part of the path before its end is a file. Other errors pass, among
        // them a path that does not exist yet; if the folder then cannot be made, prepare()
        // reports it.
        if (errno == ENOTDIR) return "a part of '" + v + "' is a file, not a folder";
        return "";  // made when the show starts
      },
      "");
}

// ".mp4, .mov (H.264), .mkv, .avi (FFV1, lossless), ...": the extensions of
// each codec together.
std::string formats_by_codec() {
  std::string out;
  constexpr std::size_t n = std::size(kRecordFormats);
  for (std::size_t i = 0; i < n; ++i) {
    const RecordFormat& f = kRecordFormats[i];
    out += std::string(out.empty() ? "" : ", ") + std::string(f.ext);
    // The codec is named after the last of its neighbours: .mp4 sees that .mov has the same one
    // and leaves the label to it. This needs the formats of one codec to stand side by side in
    // kRecordFormats, or the label is repeated. The bound on i comes first, so the entry after the
    // last is not read.
    if (i + 1 < n && kRecordFormats[i + 1].what == f.what) continue;
    out += " (" + std::string(f.what) + (f.pixels == RecordPixels::Rgb ? ", lossless" : "") + ")";
  }
  return out;
}

// ---- The options, by what they are about ----

struct HostFlags {
  // The host flags, kept so that the functions adding later options can exclude them. The app owns
  // the options; these pointers only borrow them.
  CLI::Option *window, *terminal, *headless;
};

// The default in the help is read from opt now, not when the help is printed. The other options
// that quote a field of opt work the same way.
void add_machine_option(CLI::App& cli, Options& opt) {
  clidocs::add_choice(
      cli, "--machine", opt.machine, kMachines,
         "The PC the show runs on: 486 (an emulated 66 MHz 486 of the time), pentium (the same, about four times "
         "faster) or host (this machine at full speed, on its own clock) (default: " +
             std::string(machine_name(opt.machine)) + ")")
      ->type_name("NAME");
}

HostFlags add_host_options(CLI::App& cli, Options& opt) {
  // Makes the callback for one host. h is copied into it because the parameter is gone once this
  // lambda returns; opt is held by reference so that the caller's object is set. With no host flag
  // given, opt.host keeps its default.
  auto host = [&opt](HostChoice h) { return [&opt, h](std::int64_t) { opt.host = h; }; };
  HostFlags f{};
  f.window = cli.add_flag_function("--window", host(HostChoice::Window),
                                   "Play in a window (default: the window when a display opens, else the terminal "
                                   "when standard output is one, else nothing shown)");
  f.terminal = cli.add_flag_function("--terminal", host(HostChoice::Terminal),
                                     "Play in this terminal, in sixel or kitty images where it shows them, else in 24-bit colour half "
                                     "blocks (default: off)");
  f.headless = cli.add_flag_function("--headless", host(HostChoice::Headless), "Show nothing (default: off)");
  // Exclusion works both ways, so these two lines cover all three pairs of hosts.
  f.window->excludes(f.terminal)->excludes(f.headless);
  f.terminal->excludes(f.headless);
  return f;
}

void add_window_options(CLI::App& cli, Options& opt, const HostFlags& hosts) {
  CLI::Option* scale =
      clidocs::add_choice(
          cli, "--scale", opt.scale, kScaleModes,
             "How the window enlarges the picture: sharp (whole factors, then one smooth step), nearest or integer "
             "(whole factors only) (default: " +
                 std::string(scale_name(opt.scale)) + ")")
          ->type_name("MODE");
  CLI::Option* fullscreen = cli.add_flag("--fullscreen", opt.fullscreen,
                                         "Start the window in full screen; F11 or Alt+Enter toggle it (default: off)");
  CLI::Option* size =
      cli.add_option_function<std::string>(
             "--window-size", [&opt](const std::string& v) { opt.window_size = parse_size(v); },
             "The window's size (default: the largest of 1600x1200, 1280x960, 960x720, 640x480 that fits the "
             "desktop)")
          ->type_name("WxH")
          ->check(read_by(parse_size, size_wants()));
  // Refused with the other hosts, but --window is not demanded: choose_host may pick the window by
  // itself, and then these settings apply to it.
  for (CLI::Option* o : {scale, fullscreen, size}) o->excludes(hosts.terminal)->excludes(hosts.headless);
}

// Takes no HostFlags, as the look also applies to recordings and to terminals that show images.
// The one pairing that is refused, with a GIF, depends on --record and is left to check_together.
void add_look_option(CLI::App& cli, Options& opt) {
  clidocs::add_choice(cli, "--look", opt.look, kLooks,
                      "How the window, recordings and sixel or kitty terminals draw the picture: sharp (square "
                      "pixels) or crt (a VGA monitor of the time: 400 beam lines, aperture grille and glow; sharp "
                      "below 600 rows); c cycles them while watching. Dumps and F12 screenshots stay the exact "
                      "picture (default: " +
                          std::string(look_name(opt.look)) + ")")
      ->type_name("LOOK");
}

void add_watching_options(CLI::App& cli, Options& opt, const HostFlags& hosts) {
  // Unlike the folder of --dump, this one must already exist when the command line is read. The
  // check's own description is emptied so that it adds nothing to the type name DIR.
  cli.add_option("--shots", opt.shots_dir,
                 "The folder screenshots go to: F12 in the window, s in the terminal, each as talvemor-NNNN.png with "
                 "the next free number (default: the current folder)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory.description(""))
      ->excludes(hosts.headless);
}

// Allowed without --terminal, because the terminal may also be chosen when no host is named.
void add_terminal_options(CLI::App& cli, Options& opt, const HostFlags& hosts) {
  clidocs::add_choice(
      cli, "--terminal-graphics", opt.terminal_graphics, kGraphicsChoices,
         "How the terminal shows the picture: sixel or kitty (images at full resolution, enlarged by whole factors "
         "at 4:3), blocks (two pixels a character cell, in 24-bit colour) or auto (the terminal is asked, "
         "briefly, which images it shows; half blocks inside tmux or screen, where sixel and kitty pass through "
         "only when named) (default: auto)")
      ->type_name("MODE")
      ->excludes(hosts.window)
      ->excludes(hosts.headless);
}

void add_recording_options(CLI::App& cli, Options& opt) {
  // The list of formats in the help comes from kRecordFormats, so a new entry there shows up here
  // without a change.
  CLI::Option* record = cli.add_option("--record", opt.record,
                                       "Record a video of what the display shows; the format follows the extension: " +
                                           formats_by_codec() + " (default: no recording; alone it plays headless)")
                            ->type_name("FILE")
                            ->check(recording_name());
  const std::string refresh = std::to_string(kRefreshNum) + "/" + std::to_string(kRefreshDen);
  char hz[16];
  std::snprintf(hz, sizeof hz, "%.3f", static_cast<double>(kRefreshNum) / static_cast<double>(kRefreshDen));
  // opt.fps stays empty unless a rate is asked for, and open_recorder in app/main.cpp depends on
  // that: a rate given makes the recording constant-rate, while without one a GIF gets kGifFps and
  // other formats the default Fps.
  CLI::Option* fps = cli.add_option_function<std::string>(
                            "--fps", [&opt](const std::string& v) { opt.fps = *parse_fps(v); },
                            "Frames per second of the recording, e.g. 30, 29.97 or " + refresh +
                                " (default: the display's refresh, " + refresh + " = " + hz + "; " +
                                std::to_string(kGifFps) + " for .gif, as browsers slow shorter frames)")
                         ->type_name("RATE")
                         ->check(read_by(parse_fps, "wants a rate above 0 and up to 1000, as 30, 29.97 or " + refresh));
  // The size in the help follows opt.size, but the words about an exact enlargement are fixed text
  // and have to be changed along with the default.
  CLI::Option* size = cli.add_option_function<std::string>(
                             "--size", [&opt](const std::string& v) { opt.size = *parse_size(v); },
                             "Frame size of the recording (default: " + std::to_string(opt.size.width) + "x" +
                                 std::to_string(opt.size.height) + ", an exact 5 x 6 enlargement)")
                          ->type_name("WxH")
                          ->check(read_by(parse_size, size_wants()));
  CLI::Option* quality =
      clidocs::add_choice(
          cli, "--quality", opt.quality, kRecordQualities,
          "How .mp4, .mov and .webm trade speed for quality: " + kRecordQualities.joined() + " (default: " +
              std::string(kRecordQualities.name(opt.quality)) +
              ", several times faster than the show and visually lossless; lossless formats and .gif are the same "
              "with any)")
          ->type_name("QUALITY");
  // The needs sentence is written by hand because either of two options will do, which needs()
  // cannot express. check_together enforces it.
  cli.add_flag("--force", opt.force,
               "Overwrite an existing recording or --stats file (default: off).\nNeeds --record or --stats FILE.");
  // Without --record these three would have nothing to act on, so each is refused alone.
  for (CLI::Option* o : {fps, size, quality}) o->needs(record);
}

void add_scripted_options(CLI::App& cli, Options& opt) {
  cli.add_option_function<std::string>(
         "--frames", [&opt](const std::string& v) { opt.frames = parse_frames(v); },
         "Scripted clock: frames for the seven timed phases in show order, P,C,T,F,S1,S2,E (presents, credits, TV "
         "flicker iterations, floor, first swarm, second swarm, final), each at least 1 (default: off, the "
         "machine's clock decides)")
      ->type_name("P,C,T,F,S1,S2,E")
      ->check(read_by(parse_frames, "wants seven counts of at least 1, as P,C,T,F,S1,S2,E"));
  cli.add_option("--dump", opt.dump_dir,
                 "Write DIR/NN-name.png (screen and colour table) after each phase; alone it plays headless "
                 "(default: no dumps)")
      ->type_name("DIR")
      ->check(dump_folder());
}

// A moment: a scene by name (the completions offer the names), a time, or
// both; another word is answered with the nearest scene names.
CLI::Validator moment_check() {
  // The scene names in braces serve twice: in the message below, and as the check's description,
  // which CLI11 appends to the type name and Help::make_option_opts cuts off again.
  const std::string set = "{" + kStages.joined(",", ",") + "}";
  return CLI::Validator(
      [set](std::string& v) -> std::string {
        if (parse_moment(v)) return "";
        // Only the part before a plus can be a scene name: "tvv+2.5" is compared as "tvv". Without
        // a plus the whole text is taken.
        const std::string word = v.substr(0, v.find('+'));
        const std::string hint = clidocs::did_you_mean(word, kStages.names());
        return v + " not in " + set + ", nor a time as 31.5, 1:02.25 or tv+2.5" + (hint.empty() ? "" : "; " + hint);
      },
      set);
}

void add_start_options(CLI::App& cli, Options& opt) {
  cli.add_option_function<std::string>(
         "--start-at",
         [&opt](const std::string& v) {
           opt.start_at = parse_moment(v);
           // The text as typed is kept because plan_run quotes it when the moment turns out to lie
           // past the show's end, which is known only after planning.
           opt.start_at_text = v;
         },
         "Start at a moment: a scene (" + kStages.joined(", ") +
             ") from its first picture, a show time in seconds or minutes and seconds (31.5, 1:02.25), or a time "
             "into a scene (tv+2.5). Everything before it runs at once, unseen and unrecorded, exactly as in a "
             "whole run; the show plays, records and dumps from there (default: from the start; not with "
             "--machine host)")
      ->type_name("MOMENT")
      ->check(moment_check());
  // Built once for both the help and the refusal, from the same limits parse_speed tests.
  char range[64];
  std::snprintf(range, sizeof range, "from %g to %g", kMinSpeed, kMaxSpeed);
  cli.add_option_function<std::string>(
         "--speed",
         [&opt](const std::string& v) { opt.speed = *parse_speed(v); },
         "How fast the window or the terminal plays the show, " + std::string(range) +
             " times its pace; - and + step through 0.5, 1, 2 and 4 while watching. Only when it is seen: "
             "recordings and dumps are the same at any speed (default: 1; not with --machine host)")
      ->type_name("X")
      ->check(read_by(parse_speed, "wants a speed " + std::string(range)));
}

void add_stats_option(CLI::App& cli, Options& opt) {
  cli.add_option_function<std::vector<std::string>>(
         "--stats",
         [&opt](const std::vector<std::string>& v) {
           // One option sets two fields: the figures are switched on with or without a file, and
           // the name is stored only if one was given.
           opt.stats = true;
           if (!v.empty()) opt.stats_file = v.front();
         },
         "At the end, one line a timed phase that played (from --start-at's scene on) on standard error: the frames (TV flicker iterations) it ran, its "
         "seconds of show time, frames a second, and with --machine host its wall time; the window adds how its "
         "refreshes met the display's. With FILE.json the same written there as JSON (default: off)")
      ->expected(0, 1)
      ->type_name("[FILE.json]")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // ".json" alone is too short, while "a.json" with its 6 characters passes. The length
            // is tested first, since size() - 5 would wrap round on a shorter text. The ending
            // must be in lower case. As the value is optional, this also refuses a stray word
            // after --stats instead of taking it for a file name.
            if (v.size() <= 5 || v.compare(v.size() - 5, 5, ".json") != 0) return "wants a file name ending in .json, not '" + v + "'";
            return "";
          },
          ""));
}

void add_flash_options(CLI::App& cli, Options& opt, const HostFlags& hosts) {
  CLI::Option* report =
      cli.add_flag("--flash-report", opt.flash_report,
                   "Play the show unseen and print each stretch where it flashes more than the safety rules allow "
                   "(WCAG 2.2, 2.3.1), with its scene and times: what the display shows, at the geometry of a 4:3 "
                   "picture filling a 1024 x 768 screen (a 10-degree field is 107 x 67 of the show's pixels) "
                   "(default: off)");
  // choose_host returns a host named by flag before it looks at flash_report, so the two hosts
  // that show something are ruled out here. --headless agrees with the report and stays allowed.
  report->excludes(hosts.window)->excludes(hosts.terminal);
  cli.add_flag("--reduce-flashing", opt.reduce_flashing,
               "Damp the show's flashing where it is over the limit (the TV scene's flicker): in the window, the "
               "terminal and a recording, the colours shown there ease towards the show's instead of jumping; g "
               "toggles it while watching. Dumps and screenshots stay the show's own (default: off)")
      ->excludes(report);
  // Not tied to --window or --terminal, since either may be chosen without being named; only
  // --headless, where no notice is shown, is refused.
  cli.add_flag("--no-flash-warning", opt.no_flash_warning,
               "Start the window or the terminal without the notice about the show's flashing (n at the notice, or "
               "the line 'flash-warning = off' in $XDG_CONFIG_HOME/talvemor/settings, by default "
               "~/.config/talvemor/settings, leaves it out for good) (default: the notice, once before the show)")
      ->excludes(hosts.headless);
  cli.add_option("--json", opt.flash_json, "With --flash-report, its per-second figures written to FILE as JSON")
      ->type_name("FILE")
      ->needs(report)
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("wants a file name") : ""; }, ""));
}

void add_data_option(CLI::App& cli, Options& opt) {
  // main() passes this on as the first of its data sources, ahead of TALVEMOR_DATA and the
  // installed pictures.
  cli.add_option_function<std::string>(
         "--data", [&opt](const std::string& v) { opt.data_dir = v; },
         "The folder that stands for the current one: the pictures load from DIR/dat, letter case ignored "
         "(default: TALVEMOR_DATA, else the current folder when it holds dat, else the installed pictures)")
      ->type_name("DIR")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("wants a folder name") : ""; }, ""));
}

// Checks that join options, once all are read.
void check_together(const Options& opt) {
  // The host's frame counts come from its own clock: no run of it before a
  // scene is the run that would have led there.
  if (opt.start_at && opt.machine == MachineKind::Host)
    throw CLI::ValidationError("--start-at", "cannot be used with --machine host, whose frames follow its own clock");
  // An exact comparison is enough: "1" parses to exactly 1.0, so asking for the default speed is
  // accepted even with --machine host.
  if (opt.speed != 1.0 && opt.machine == MachineKind::Host)
    throw CLI::ValidationError("--speed", "does not apply to --machine host, which keeps its own clock");
  // --stats without a file writes nothing that could be overwritten, so the file name is tested
  // and not opt.stats.
  if (opt.force && opt.record.empty() && opt.stats_file.empty())
    throw CLI::ValidationError("--force", "needs --record or --stats FILE, the files it lets be overwritten");
  // main() plays the show twice for this option: once unseen to find the stretches over the limit,
  // then with those stretches damped. The second run must therefore repeat the first.
  if (opt.reduce_flashing && opt.machine == MachineKind::Host)
    throw CLI::ValidationError("--reduce-flashing", "needs an emulated machine, whose flashes are known before it plays");
  // main() returns after the report, before it opens a recorder, so a recording asked for here
  // would never be made.
  if (opt.flash_report && (!opt.record.empty() || !opt.dump_dir.empty()))
    throw CLI::ValidationError("--flash-report", "plays the show unseen: not with --record or --dump");
  const RecordFormat* format = record_format_for(opt.record);
  // A name given to --record has already passed recording_name, so no format here means no
  // recording, and the remaining checks concern recordings only.
  if (!format) return;
  // Checked here rather than on --size itself, because the limits depend on the format and
  // --record may come later on the command line. The default size goes through the same test.
  if (std::string problem = record_size_problem(*format, opt.size.width, opt.size.height); !problem.empty())
    throw CLI::ValidationError(
        "--size", problem + ", not " + std::to_string(opt.size.width) + "x" + std::to_string(opt.size.height));
  // A GIF's colours are the adapter's own palette: the look has thousands.
  if (opt.look != Look::Sharp && format->pixels == RecordPixels::Palette)
    throw CLI::ValidationError("--look", std::string(look_name(opt.look)) + " cannot be recorded to a GIF, whose "
                                         "colours are the palette's; record it to .mp4, .mkv or .webm");
}

// After the options: the keys, where the pictures come from, the exit codes.
std::string footer() {
  std::string pictures;
  for (std::size_t i = 0; i < layout::kPictureFiles.size(); ++i) {
    // Puts " and " before the last name and a comma before the others after the first: "a, b and
    // c".
    if (i > 0) pictures += i + 1 == layout::kPictureFiles.size() ? " and " : ", ";
    pictures += layout::base_name(layout::kPictureFiles[i]);
  }
  // The codes for signals are 128 plus the signal's number, as play() computes them: 128 + 1 for
  // SIGHUP, 128 + 2 for SIGINT and 128 + 15 for SIGTERM. A change to the exit codes in
  // app/main.cpp has to be repeated in this text.
  return "Keys: in the window, " + std::string(kWindowKeys) + ", and closing it ends the show too; in the terminal, " +
         std::string(kTerminalKeys) +
         ". A pause, a step, a seek, a speed or fast-forward changes when the show is seen, never what it shows (a seek "
         "while recording is refused): a recording made "
         "while watching equals one made headless.\n"
         "\n"
         "Pictures: the show reads " +
         pictures +
         " from dat/ in the folder --data names, else in TALVEMOR_DATA, else in the current folder when it has "
         "one, else from the installed ones; talvemor-pic makes pictures of your own.\n"
         "\n"
         "Exit codes: 0 after the show's end, 1 after a run-time error report or when a host or recording cannot "
         "start, 2 for a bad command line, 129 after SIGHUP, 130 after Ctrl+C (a recording keeps what it holds so "
         "far), 143 after SIGTERM.";
}

}  // namespace

// Builds the app with its options bound to opt, which must stay alive and in place until parsing
// is done.
std::unique_ptr<CLI::App> make_cli(Options& opt) {
  auto cli = std::make_unique<CLI::App>(
      "talvemor: the VGA graphics show, exact to the bit, at the pace of the PC it was made for.", "talvemor");
  cli->formatter(std::make_shared<Help>(*cli));
  cli->set_version_flag("--version", "talvemor " + std::string(kVersion) + "\nextended format: " + kExtendedFormat);
  cli->footer(footer());

  // The order of these calls is the order of the options in the help and of the names in its
  // "Needs" and "Not with" lines. The host flags must be added before the options that exclude
  // them.
  add_machine_option(*cli, opt);
  HostFlags hosts = add_host_options(*cli, opt);
  add_window_options(*cli, opt, hosts);
  add_watching_options(*cli, opt, hosts);
  add_look_option(*cli, opt);
  add_terminal_options(*cli, opt, hosts);
  add_recording_options(*cli, opt);
  add_scripted_options(*cli, opt);
  add_start_options(*cli, opt);
  add_stats_option(*cli, opt);
  add_flash_options(*cli, opt, hosts);
  add_data_option(*cli, opt);
  // CLI11 runs this after the option callbacks and its own checks of needs and exclusions, so opt
  // is complete. A ValidationError thrown from it is a ParseError and is reported like other bad
  // usage.
  cli->callback([&opt] { check_together(opt); });
  return cli;
}

// Only a full parse fills the options of the outcome. In the other cases main() finds them empty
// and returns the exit code at once.
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options opt;
  std::unique_ptr<CLI::App> cli = make_cli(opt);
  // Made before parse(), so that the option it adds to the app is known when the arguments are
  // read.
  clidocs::DocsOption docs(*cli, talvemor_manual());
  try {
    // The handlers below go from the special to the general: CallForHelp and CallForVersion derive
    // from Success, and Success from ParseError. In another order the general handler would catch
    // them first.
    cli->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << cli->help();
    return {};
  } catch (const CLI::CallForVersion& v) {
    // The exception carries the version text that make_cli gave to set_version_flag.
    out << v.what() << "\n";
    return {};
  } catch (const CLI::Success&) {
    // --generate-docs, at build time.
    return {std::nullopt, docs.write(err)};
  } catch (const CLI::ParseError& e) {
    // The message goes to err, and the code that usage_error returns becomes the exit code of the
    // program.
    return {std::nullopt, clidocs::usage_error(*cli, e, err)};
  }
  // opt is moved out while the app still refers to it, which is fine only because no callback runs
  // after parse() has returned.
  return {std::move(opt), 0};
}

}  // namespace talvemor
