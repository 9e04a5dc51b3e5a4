#pragma once
// The three commands of talvemor-pic, callable without the command line.
// Each throws Error on bad input and writes nothing in that case.
#include <optional>
#include <ostream>
#include <string>

#include "hosts/look.hpp"
#include "tools/pic/picfile.hpp"
#include "tools/pic/png_io.hpp"

namespace talvemor::pictool {

// The palettes a picture is seen through: the grey ramp (entry i = i \ 4),
// the TV palette once the TV has warmed up (entries 0..63 the blue ramp),
// and the TV palette as the wobbling starts.
enum class Ramp { Grey, Tv, TvStart };
std::optional<Ramp> ramp_from_name(const std::string& word);
Palette8 ramp_palette(Ramp r);

// Where a command puts the pixels: a role, or an explicit place.
struct Target {
  std::optional<Role> role;
  std::optional<Area> area;
  std::optional<std::size_t> offset;
};

struct EncodeRequest {
  std::string input;   // PNG, 320 pixels wide
  std::string output;  // picture file
  Target target;       // without role or area: the role the output is named for, else the canvas
  bool force = false;  // replace an existing regular file
};
void encode(const EncodeRequest& req, std::ostream& out);

struct DecodeRequest {
  std::string input;   // picture file
  std::string output;  // PNG
  Target target;       // without role or area: the role the input is named for, else its header
  std::optional<Ramp> ramp;  // default: tv for the TV picture, grey otherwise
  bool full = false;         // the whole 320 x 200 area, not just the rows the data fill
  int fill = 0;              // pixels the data do not reach
  bool force = false;        // replace an existing regular file
};
void decode(const DecodeRequest& req, std::ostream& out);

struct LookRequest {
  std::string input;   // an indexed 320 x 200 PNG: a dump or an F12 screenshot
  std::string output;  // PNG, RGB
  Look look = Look::Crt;
  int width = 1600, height = 1200;
  bool force = false;
};
// The picture as a viewer with that look shows it at that size (sharp:
// square pixels at 4:3).
void look(const LookRequest& req, std::ostream& out);

struct InfoRequest {
  std::string input;
  std::optional<Role> role;  // default: the role the file is named for
};
// Prints the header and the verdict; returns 0 when the file fits its role
// (or none is known), 1 when it does not.
int info(const InfoRequest& req, std::ostream& out);

}  // namespace talvemor::pictool
