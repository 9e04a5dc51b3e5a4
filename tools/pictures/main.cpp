// talvemor-make-pictures: draws the five picture files of the show into a
// folder. The output depends only on this program, FreeType and the
// fonts-dejavu-core package: no clock, no random seed, so the files in dat/
// can be made again byte for byte.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/docs.hpp"
#include "cli/usage.hpp"
#include "tools/pic/commands.hpp"
#include "tools/pic/files.hpp"
#include "tools/pic/picfile.hpp"
#include "tools/pictures/icon.hpp"
#include "tools/pictures/pictures.hpp"
#include "show/layout.hpp"

using namespace talvemor;

// Runs in one of two modes, icons or picture files, which share the font loading and the error
// handling. Returns 0 after writing, 1 when an exception stops the work, and whatever the parser
// hands back when that ends the run early.
int main(int argc, char** argv) {
  CLI::App cli{"talvemor-make-pictures: draws dat/presents.dat, credits.dat, urvo.dat, tv.dat and pic.dat.",
               "talvemor-make-pictures"};
  std::string out_dir, icon_dir, font_dir = art::kFontDir;
  CLI::Option* folder = cli.add_option("folder", out_dir, "where to write the five files (created if missing)");
  // Excluding the folder makes the two modes exclusive: giving both is a command line error.
  cli.add_option("--icons", icon_dir,
                 "instead of the pictures, draw the program's icon (the TV set of tv.dat) into "
                 "DIR/NxN/apps/talvemor.png for N = 16, 22, 24, 32, 48, 64, 128 and 256")
      ->type_name("DIR")
      ->excludes(folder);
  cli.add_option("--font-dir", font_dir, std::string("folder of the DejaVu fonts (") + art::kFontPackage + " " +
                                             art::kFontPackageVersion + ")")
      ->capture_default_str();
  clidocs::Manual manual;
  manual.section = 1;
  manual.source = "talvemor";
  manual.manual = "User Commands";
  manual.description = {
      {"", "The pictures depend only on this program, FreeType and the fonts of the Debian package " +
               std::string(art::kFontPackage) + ": no clock and no random seed, so the files of dat/ can be made "
               "again byte for byte. With another FreeType some anti-aliased pixels of the lettering may differ; "
               "the program then says so."}};
  manual.after_options = {
      {"Exit status", {{"0", "The files were written."}, {"1", "A font could not be read or a file not written."},
                       {"2", "A bad command line."}}},
      {"See also", {{"", "talvemor(6), talvemor-pic(1)"}}}};
  clidocs::DocsOption docs(cli, manual);

  // Neither option can be marked as required, since each rules out the other, so this extra check
  // demands that one of them is given. A value from parse ends the program with that exit code.
  if (auto code = docs.parse(argc, argv, [&] {
        if (out_dir.empty() && icon_dir.empty()) throw CLI::RequiredError("folder (or --icons DIR)");
      }))
    return *code;

  try {
    // Declared before the fonts so that it is destroyed after them; FreeType faces must not
    // outlive their library.
    art::FontLibrary lib;
    // A different version is no error: the warning goes to stderr and the drawing continues.
    if (!lib.is_reference_version())
      std::cerr << "talvemor-make-pictures: warning: FreeType " << lib.version() << " here; dat/ was made with "
                << art::kFreeTypeMajor << "." << art::kFreeTypeMinor << "." << art::kFreeTypePatch
                << ", so some lettering pixels may differ\n";
    art::Fonts fonts(lib, font_dir);

    if (!icon_dir.empty()) {
      // The set is drawn afresh in memory, so no tv.dat has to exist. One drawing and one palette
      // serve every size.
      std::vector<std::uint8_t> tv = art::make_tv(fonts);
      pictool::Palette8 palette = pictool::ramp_palette(pictool::Ramp::Tv);
      for (int size : art::kIconSizes) {
        // Size 16, for instance, goes to DIR/16x16/apps.
        std::string dir = icon_dir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        pictool::make_folders(dir);
        pictool::write_file_atomic(dir + "/talvemor.png",
                                   pictool::encode_rgba_png(size, size, art::make_icon(tv, palette, size)), true);
        std::cout << "wrote " << dir << "/talvemor.png\n";
      }
      return 0;
    }

    // One file to write: its name, the segment and offset for its header, and the picture data it
    // owns. The length is not kept here, as make_picture takes it from the data, which may have at
    // most 65,535 bytes; a full 320 x 200 screen has 64,000.
    struct Out {
      std::string_view name;
      std::uint16_t segment, offset;
      std::vector<std::uint8_t> data;
    };
    // Canvas pictures carry segment 0 and offset 0: the show gives them
    // their place. The sheet and the TV picture name the screen memory they
    // land in.
    Out files[] = {
        {layout::base_name(layout::kPresentsFile), 0, 0, art::make_presents(fonts)},
        {layout::base_name(layout::kSpriteSheetFile), kScreenSegment,
         static_cast<std::uint16_t>(layout::kSheetFirstRow * kWidth), art::make_sheet(fonts)},
        {layout::base_name(layout::kCreditsFile), 0, 0, art::make_credits(fonts)},
        {layout::base_name(layout::kTvFile), kScreenSegment, static_cast<std::uint16_t>(layout::kTvOffset),
         art::make_tv(fonts)},
        {layout::base_name(layout::kFinalFile), 0, 0, art::make_final(fonts)},
    };
    // By now the five pictures are drawn, so an exception while drawing leaves the folder
    // untouched. A failed write, though, stops the loop and leaves the files before it in place.
    pictool::make_folders(out_dir);
    for (Out& o : files) {
      std::string path = out_dir + "/" + std::string(o.name);
      // Moving the data empties o.data, which is fine because each entry is visited once; it is
      // also why the loop takes a non-const reference.
      pictool::write_file_atomic(path, pictool::serialize(pictool::make_picture(o.segment, o.offset, std::move(o.data))),
                                 true);
      std::cout << "wrote " << path << "\n";
    }
  } catch (const std::exception& e) {
    // Messages of pictool's Error come without the program name, so it is put in front here.
    std::cerr << "talvemor-make-pictures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
