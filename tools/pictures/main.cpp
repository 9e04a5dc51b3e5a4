// talvemor-make-pictures: draws the five picture files of the show into a
// folder. The output depends only on this program, FreeType and the
// fonts-dejavu-core package: no clock, no random seed, so the files in dat/
// can be made again byte for byte.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/pic/files.hpp"
#include "tools/pic/picfile.hpp"
#include "tools/pictures/pictures.hpp"
#include "show/layout.hpp"

using namespace talvemor;

int main(int argc, char** argv) {
  CLI::App cli{"talvemor-make-pictures: draws dat/presents.dat, credits.dat, urvo.dat, tv.dat and pic.dat.",
               "talvemor-make-pictures"};
  std::string out_dir, font_dir = art::kFontDir;
  cli.add_option("folder", out_dir, "where to write the five files (created if missing)")->required();
  cli.add_option("--font-dir", font_dir, std::string("folder of the DejaVu fonts (") + art::kFontPackage + " " +
                                             art::kFontPackageVersion + ")")
      ->capture_default_str();
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "talvemor-make-pictures: " << e.what() << "\nusage: talvemor-make-pictures FOLDER [--font-dir DIR]\n";
    return 2;
  }

  try {
    art::FontLibrary lib;
    if (!lib.is_reference_version())
      std::cerr << "talvemor-make-pictures: warning: FreeType " << lib.version() << " here; dat/ was made with "
                << art::kFreeTypeMajor << "." << art::kFreeTypeMinor << "." << art::kFreeTypePatch
                << ", so some lettering pixels may differ\n";
    art::Fonts fonts(lib, font_dir);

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
    pictool::make_folders(out_dir);
    for (Out& o : files) {
      std::string path = out_dir + "/" + std::string(o.name);
      pictool::write_file_atomic(path, pictool::serialize(pictool::make_picture(o.segment, o.offset, std::move(o.data))),
                                 true);
      std::cout << "wrote " << path << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "talvemor-make-pictures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
