// talvemor-pic: make, look at and check the show's picture files.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "cli/choices.hpp"
#include "cli/docs.hpp"
#include "cli/usage.hpp"
#include "tools/pic/commands.hpp"

using namespace talvemor::pictool;

namespace {

// Holds the place options as the parser fills them in, before to_target makes a Target of them. An
// empty role means the option was not given; the two optionals keep a missing value apart from an
// offset of 0.
struct TargetText {
  std::string role;
  std::optional<Area> place;
  std::optional<std::size_t> offset;
};

// The parser keeps references to the fields of t and writes to them while parsing, so t has to
// stay alive and in place until then.
void add_target(CLI::App* cmd, TargetText& t) {
  CLI::Option* role = cmd->add_option("--role", t.role, kRoles.joined() + ": place and checks of that file")
                          ->check(CLI::IsMember(kRoles.names(), CLI::ignore_case));
  // Excluding the role means resolve_place does not get both an area and a role from one command
  // line.
  talvemor::clidocs::add_choice(*cmd, "--place", t.place, kAreas, "canvas (pixel (0, 0)) or screen (memory at --offset)")
      ->excludes(role);
  // The area has 64000 bytes, so 63999 is the last offset that still names one.
  cmd->add_option("--offset", t.offset, "byte offset into screen memory, 0..63999")
      ->check(CLI::Range(0, 63999));
}

// Meant to run after parsing, when the fields have their final values. An unset role stays unset,
// which lets the command fall back on the file name.
Target to_target(const TargetText& t) {
  Target out;
  if (!t.role.empty()) out.role = role_from_name(t.role);
  out.area = t.place;
  out.offset = t.offset;
  return out;
}

// Supplies the text for the documentation options. The exit statuses listed here describe the
// values main returns, so a change to either has to be made in both.
talvemor::clidocs::Manual manual() {
  using talvemor::clidocs::Entry;
  talvemor::clidocs::Manual m;
  m.section = 1;
  m.source = "talvemor";
  m.manual = "User Commands";
  m.description = {
      {"", "A picture file is a 7-byte header (the marker FDh, a segment, an offset and a length, "
           "16 bits each) followed by the data bytes, one palette index for each pixel. Each of the "
           "five pictures of the show has a role: presents, credits and pic fill the canvas, tv lands "
           "in screen memory at row 50 and urvo, the title sprite sheet, at the place stored in it."},
  };
  m.after_options = {
      {"Exit status", {{"0", "Done; for info, the file fits its role."},
                       {"1", "The input could not be read or written, or (info) the file does not fit its role."},
                       {"2", "A bad command line."}}},
      {"See also", {{"", "talvemor(6), talvemor-make-pictures(1)"}}},
  };
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"talvemor-pic: turn PNGs into the show's picture files and back, and check them.", "talvemor-pic"};
  // Exactly one command has to be given, which is why the last branch of the dispatch below can
  // take info for granted.
  cli.require_subcommand(1);

  // The options of each command write straight into its request, whose initial values are
  // therefore the defaults. Roles, ramps and sizes arrive as text and are converted after parsing.
  EncodeRequest enc;
  TargetText enc_t;
  CLI::App* c_enc = cli.add_subcommand("encode", "A greyscale or indexed 320-wide PNG into a picture file");
  c_enc->add_option("input", enc.input, "PNG; its grey levels or indexes are the pixel values")->required();
  c_enc->add_option("output", enc.output, "picture file to write")->required();
  add_target(c_enc, enc_t);
  c_enc->add_flag("--force", enc.force, "replace OUT.dat if it is an existing file");

  DecodeRequest dec;
  TargetText dec_t;
  std::string ramp_text;
  CLI::App* c_dec = cli.add_subcommand("decode", "A picture file into an indexed PNG to look at");
  c_dec->add_option("input", dec.input, "picture file")->required();
  c_dec->add_option("output", dec.output, "PNG to write")->required();
  add_target(c_dec, dec_t);
  // The text stays empty when the option is absent, and then dec.ramp stays unset and decode picks
  // the palette by role.
  c_dec->add_option("--ramp", ramp_text, "palette of the PNG: grey, tv (warmed up) or tv-start")
      ->check(CLI::IsMember({"grey", "gray", "tv", "tv-start"}));
  c_dec->add_flag("--force", dec.force, "replace OUT.png if it is an existing file");
  c_dec->add_flag("--full", dec.full, "the whole 320 x 200 area, not only the rows the data fill");
  // decode checks the same range again, because it can also be called without the command line.
  c_dec->add_option("--fill", dec.fill, "value of pixels the data do not reach (default 0)")->check(CLI::Range(0, 255));

  LookRequest lk;
  // Kept as one text because the option carries two numbers; the default passes through the same
  // parsing and range check as a typed size.
  std::string look_size = "1600x1200";
  CLI::App* c_look = cli.add_subcommand("look", "An indexed 320 x 200 PNG as a viewer with a look shows it");
  c_look->add_option("input", lk.input, "indexed PNG: a dump (--dump) or a screenshot (F12)")->required();
  c_look->add_option("output", lk.output, "PNG to write, RGB")->required();
  talvemor::clidocs::add_choice(*c_look, "--look", lk.look, talvemor::kLooks, "crt (the default) or sharp");
  c_look->add_option("--size", look_size, "WIDTHxHEIGHT of the picture (default 1600x1200)");
  c_look->add_flag("--force", lk.force, "replace OUT.png if it is an existing file");

  InfoRequest inf;
  std::string info_role;
  CLI::App* c_info = cli.add_subcommand("info", "Print the header and whether the file fits its role");
  c_info->add_option("input", inf.input, "picture file")->required();
  c_info->add_option("--role", info_role, "the role to check against; default: from the file name")
      ->check(CLI::IsMember(kRoles.names(), CLI::ignore_case));

  talvemor::clidocs::DocsOption docs(cli, manual());

  // A returned code means there is no command left to run, so main ends with it.
  if (auto code = docs.parse(argc, argv)) return *code;

  try {
    if (c_enc->parsed()) {
      enc.target = to_target(enc_t);
      encode(enc, std::cout);
    } else if (c_dec->parsed()) {
      dec.target = to_target(dec_t);
      if (!ramp_text.empty()) dec.ramp = ramp_from_name(ramp_text);
      decode(dec, std::cout);
    } else if (c_look->parsed()) {
      // Splits at the first x: "800x600" gives 800 and 600. Without an x both numbers stay 0, and
      // atoi gives 0 for text that does not start with a number, so the range check below refuses
      // either case.
      const auto x = look_size.find('x');
      int w = 0, h = 0;
      if (x != std::string::npos) {
        w = std::atoi(look_size.substr(0, x).c_str());
        h = std::atoi(look_size.substr(x + 1).c_str());
      }
      // The upper bound limits the buffers that look allocates: 8192 x 8192 at four bytes a pixel
      // is already 256 MiB.
      if (w < 1 || h < 1 || w > 8192 || h > 8192) {
        std::cerr << "talvemor-pic: --size wants WIDTHxHEIGHT, each from 1 to 8192, not '" << look_size << "'\n";
        // This is a mistake in the command line, not in a file, hence 2 and not the 1 used for
        // Error.
        return 2;
      }
      lk.width = w;
      lk.height = h;
      look(lk, std::cout);
    } else {
      if (!info_role.empty()) inf.role = role_from_name(info_role);
      // The verdict becomes the exit status, so a script can test a file without reading the text.
      return info(inf, std::cout);
    }
  } catch (const Error& e) {
    // Errors go to the error stream, apart from the normal report on standard output.
    std::cerr << "talvemor-pic: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
