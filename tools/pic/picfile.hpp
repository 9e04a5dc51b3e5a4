#pragma once
// Picture files as a tool sees them: the header, the data bytes, where the
// show puts them, and whether a file fits the role it is named for.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/name_table.hpp"
#include "runtime/picture.hpp"
#include "show/layout.hpp"

namespace talvemor::pictool {

// Bad input: the message is one line, without the program name.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kHeaderBytes = kPictureHeaderBytes;
inline constexpr std::size_t kAreaBytes = kScreenBytes;  // screen memory, or the canvas pixels
inline constexpr std::size_t kRowBytes = kWidth;

// "(x, y)" of the pixel at a byte offset of screen memory or the canvas.
std::string pixel_of(std::size_t byte);

struct PictureFile {
  PictureHeader header;
  std::vector<std::uint8_t> data;  // what the file holds of the data (at most header.length)
  std::size_t file_size = 0;

  bool complete() const { return data.size() == header.length; }
  std::size_t trailing() const { return file_size - kHeaderBytes - data.size(); }
};

// Throws Error when the bytes are too short for the header. Data cut short
// are kept as they are; complete() tells. `file_size`, when the bytes are
// only the start of the file, is the size of the whole.
PictureFile parse_picture(std::span<const std::uint8_t> bytes, std::string_view name,
                          std::optional<std::uint64_t> file_size = std::nullopt);
std::vector<std::uint8_t> serialize(const PictureFile& p);
// Marker FDh, the given segment and offset, the length of the data (at
// most 65,535 bytes).
PictureFile make_picture(std::uint16_t segment, std::uint16_t offset, std::vector<std::uint8_t> data);

enum class Area { Canvas, Screen };
inline constexpr auto kAreas = talvemor::name_table<Area>({{"canvas", Area::Canvas}, {"screen", Area::Screen}});

struct Place {
  Area area = Area::Canvas;
  std::size_t offset = 0;  // byte offset into the area
};

enum class Role { Presents, Credits, Pic, Tv, Urvo };

// Each role by the name of the show's file it is: "presents", ..., "urvo".
inline constexpr auto kRoles = talvemor::name_table<Role>({
    {layout::stem(layout::kPresentsFile), Role::Presents},
    {layout::stem(layout::kCreditsFile), Role::Credits},
    {layout::stem(layout::kFinalFile), Role::Pic},
    {layout::stem(layout::kTvFile), Role::Tv},
    {layout::stem(layout::kSpriteSheetFile), Role::Urvo},
});
constexpr std::string_view role_name(Role r) { return kRoles.name(r); }
constexpr std::optional<Role> role_from_name(std::string_view word) { return kRoles.find_any_case(word); }
// The role a file is named for: its base name without ".dat", any case.
std::optional<Role> role_for_path(std::string_view path);

// Where the show loads a file of this role (urvo: the stored offset).
Place place_for(Role r, const PictureHeader& h);
// Without a role: screen memory at the stored offset when the stored
// segment is A000h, the canvas otherwise.
Place place_from_header(const PictureHeader& h);

struct Check {
  bool fits = true;
  std::vector<std::string> problems;  // why it does not fit
  std::vector<std::string> notes;     // harmless remarks
};
Check check_role(const PictureFile& p, Role r);

// True when bytes first..last of an area are all inside [offset, offset + length).
bool covers(std::size_t offset, std::size_t length, std::size_t first, std::size_t last);

}  // namespace talvemor::pictool
