#pragma once
// Screen memory into a recording's frame by an exact enlargement of whole
// factors (fx x fy blocks, the frame 320 fx x 200 fy): the colours are worked
// out once per palette entry, at the screen's size, and each block is then
// written straight into the encoder's planes. No general scaler is needed.
//
//   bgr0      one packed plane: the entry's colour, bytes b, g, r, 0
//   yuv420p   BT.709 in limited range (the stream's tags); Y per pixel; U and V
//             as the general scaler subsamples them (across, the average of
//             two frame pixels; down, four frame rows weighed 1, 3, 3, 1),
//             summed exactly from the screen pixels under them and rounded
//             once, within 1 of what the scaler makes of the enlarged picture
//   indexed   the index itself (GIF: the palette goes beside it)
#include <array>
#include <cstddef>
#include <cstdint>

#include "vga/adapter.hpp"

namespace talvemor {

struct PlaneSet {
  std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t linesize[3] = {0, 0, 0};
};

// The colours of one palette, in the forms the enlargements take.
struct FrameColours {
  std::array<std::uint32_t, 256> bgr0{};  // memory order b, g, r, 0
  std::array<std::uint8_t, 256> y{};
  // Chroma before rounding, in 1/64 steps: four of them summed still fit
  // 16 bits, and their average rounds once.
  std::array<std::uint16_t, 256> u64{}, v64{};
};
FrameColours frame_colours(const Rgb8Table& shown);

// The BT.709 limited-range value of one colour, rounded (Y) or in 1/64
// steps (U, V): what frame_colours puts in its tables.
std::uint8_t luma709(Rgb8 c);
std::uint16_t cb709_64(Rgb8 c);
std::uint16_t cr709_64(Rgb8 c);

// Each writes the whole frame of 320 fx x 200 fy pixels (yuv420p: fx and fy
// such that both sides are even).
void enlarge_bgr0(const std::uint8_t* screen, const FrameColours& c, int fx, int fy, const PlaneSet& out);
void enlarge_yuv420p(const std::uint8_t* screen, const FrameColours& c, int fx, int fy, const PlaneSet& out);
void enlarge_indexed(const std::uint8_t* screen, int fx, int fy, const PlaneSet& out);

// A frame that is no enlargement of the screen (the monitor's look drawn at
// the frame's size), w x h pixels of bytes b, g, r, x, rows `stride` pixels
// apart, into yuv420p sampled as enlarge_yuv420p samples: of an enlargement
// it makes the same bytes. w and h even.
void bgr0_to_yuv420p(const std::uint32_t* pixels, int w, int h, std::ptrdiff_t stride, const PlaneSet& out);

}  // namespace talvemor
