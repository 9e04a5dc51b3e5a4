// talvemor-flash: does a video flash more than the safety rules allow?
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/choices.hpp"
#include "cli/docs.hpp"
#include "cli/usage.hpp"
#include "hosts/flash/analyser.hpp"
#include "tools/flash/field.hpp"
#include "tools/flash/video.hpp"

using namespace talvemor;

namespace {

// The thresholds, default field and exit codes in this text are plain literals, so a change to the
// real ones must be repeated here.
clidocs::Manual manual() {
  clidocs::Manual m;
  m.section = 1;
  m.source = "talvemor";
  m.manual = "User Commands";
  m.description = {
      {"", "Each video is decoded to sRGB and each pixel's changes are followed from frame to frame. A general "
           "transition is a change of relative luminance by 0.1 or more where the darker picture is below 0.8; "
           "a red transition is a change of (R - G - B) x 320 by more than 20 to or from a saturated red "
           "(R / (R + G + B) of 0.8 or more, linear components). Changes the same way in a row are one "
           "transition, and two opposite ones make a flash."},
      {"", "A video fails where more than three flashes (seven transitions) fall inside one second over more "
           "than a quarter of some 10-degree field of view (wcag, the field taken as --field pixels of the "
           "frame; 341x256 is the usual reading for a 1024 x 768 screen), or of the whole screen (broadcast)."},
      {"", "Each video gets one line: 'VIDEO: pass', or 'VIDEO: fail (...)' with each stretch over the limit: "
           "its kind, the most transitions in a second, the largest share of the field flashing and the times."},
  };
  // Status 2 ends the run at the first video that cannot be read, while 1 is settled only after
  // the last one, so fail lines may precede a 2.
  m.after_options = {
      {"Exit status", {{"0", "Every video passes."},
                       {"1", "At least one video fails."},
                       {"2", "A bad command line, or a video or the --json file that cannot be read or written."}}},
      {"See also", {{"", "talvemor(6)"}}},
  };
  return m;
}

}  // namespace

// Checks the whole command line first, then decodes the videos in the order given, printing each
// verdict and gathering the JSON text as it goes; the JSON file is written once, at the end.
int main(int argc, char** argv) {
  CLI::App cli{"talvemor-flash: check videos for flashes that could set off seizures in people with "
               "photosensitive epilepsy.",
               "talvemor-flash"};
  flash::Options opt;
  std::string field_text, json_path;
  std::vector<std::string> videos;
  clidocs::add_choice(cli, "--standard", opt.standard, flash::kStandards,
                      "wcag (a 10-degree field, the default) or broadcast (the whole screen)");
  CLI::Option* field = cli.add_option("--field", field_text, "the 10-degree field in pixels, WIDTHxHEIGHT (default 341x256)")
                           ->check(CLI::Validator(
                               [](std::string& v) {
                                 return flashtool::parse_field(v) ? std::string()
                                                                  : "wants WIDTHxHEIGHT, each from 1 to 16384, not '" + v + "'";
                               },
                               "WxH"));
  cli.add_option("--json", json_path, "write each video's per-second figures to FILE")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& v) {
            // Tested before any decoding, so a mistyped folder is reported at once. A bare name
            // such as out.json has an empty parent path and skips the folder test; for
            // logs/out.json, logs must already be a directory.
            const std::filesystem::path parent = std::filesystem::path(v).parent_path();
            if (v.empty()) return std::string("wants a file name");
            if (!parent.empty() && !std::filesystem::is_directory(parent))
              return "the folder of '" + v + "' does not exist";
            return std::string();
          },
          ""));
  cli.add_option("VIDEO", videos, "videos to check (anything FFmpeg reads)")->required()->check(CLI::ExistingFile);
  clidocs::DocsOption docs(cli, manual());

  // The extra check compares two options, which the validator of a single option cannot do. A code
  // that comes back ends the program before any video is opened.
  if (auto code = docs.parse(argc, argv, [&] {
        if (*field && opt.standard == flash::Standard::Broadcast)
          throw CLI::ValidationError("--field", "applies to --standard wcag only");
      }))
    return *code;

  flashtool::quiet_library_logs();
  if (!field_text.empty()) {
    // The option's validator has already accepted this text through the same function, so f holds
    // a value here.
    const auto f = flashtool::parse_field(field_text);
    opt.field_width = f->first;
    opt.field_height = f->second;
  }

  bool any_fail = false;
  std::string json = "[";
  for (const std::string& path : videos) {
    // The analyser needs the picture size, known only once the first picture is decoded, so the
    // start callback builds it. read_video calls start before the first frame and throws when
    // there are no pictures, so the analyser exists when finish runs.
    std::optional<flash::Analyser> an;
    flash::Report report;
    try {
      flashtool::read_video(
          path, [&](int w, int h) { an.emplace(w, h, opt); },
          [&](const flashtool::VideoFrame& f) { an->add(f.rgb, f.stride, f.time_ns, f.changed); });
      report = an->finish();
    } catch (const flashtool::ReadError& e) {
      std::cerr << "talvemor-flash: " << path << ": " << e.what() << "\n";
      // Leaves before the JSON is written: one unreadable video means no JSON output from this
      // run.
      return 2;
    }
    if (report.pass()) {
      std::cout << path << ": pass\n";
    } else {
      any_fail = true;
      std::cout << path << ": fail (" << flash::describe(report, opt) << ")\n";
    }
    std::cout.flush();
    // A length of 1 means only the opening bracket is there, so the first report gets no comma
    // before it.
    if (json.size() > 1) json += ",\n ";
    json += flash::to_json(path, report, opt);
  }
  json += "]\n";
  if (!json_path.empty()) {
    std::ofstream out(json_path, std::ios::binary | std::ios::trunc);
    out << json;
    // Closing writes out the last buffered bytes, so a full disk shows in the test below instead
    // of passing unseen in the destructor.
    out.close();
    if (!out) {
      std::cerr << "talvemor-flash: cannot write " << json_path << "\n";
      std::remove(json_path.c_str());
      return 2;
    }
  }
  return any_fail ? 1 : 0;
}
