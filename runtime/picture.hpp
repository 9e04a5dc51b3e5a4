#pragma once
// Picture files: a 7-byte header (marker FDh, stored segment, stored offset,
// length, little-endian) and the data bytes, copied unchanged into a memory
// area: screen memory or the canvas pixels.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/files.hpp"
#include "runtime/meter.hpp"

namespace talvemor {

inline constexpr std::uint16_t kScreenSegment = 0xA000;

struct PictureHeader {
  std::uint8_t marker = 0xFD;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
};

inline constexpr std::size_t kPictureHeaderBytes = 7;
using PictureHeaderBytes = std::array<std::uint8_t, kPictureHeaderBytes>;

// The header as the file holds it, and back. Any marker is taken as it is.
constexpr PictureHeader parse_picture_header(const PictureHeaderBytes& b) {
  auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); };
  return {b[0], word(1), word(3), word(5)};
}
constexpr PictureHeaderBytes picture_header_bytes(const PictureHeader& h) {
  auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
  auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {h.marker, lo(h.segment), hi(h.segment), lo(h.offset), hi(h.offset), lo(h.length), hi(h.length)};
}

// A memory area a picture can land in, and a byte offset into it.
struct Place {
  std::span<std::uint8_t> area;  // the whole target area
  std::size_t offset = 0;
};

// Load `name`. With a place the data go there; without one they go to the
// stored offset of screen memory (`screen`), and the stored segment must be
// A000h. Data that would run past the end of the target area are refused
// with "Bad file mode" before anything is written. A file shorter than its
// header or its data leaves what was read in the target and stops with
// "Bad file mode".
void load_picture(FileServices& files, std::string_view name, std::optional<Place> place,
                  std::span<std::uint8_t> screen, Meter& meter);

}  // namespace talvemor
