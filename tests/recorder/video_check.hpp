#pragma once
// Reading recorded videos back for tests: stream facts, packet times and the
// frames as RGB, plus the pictures a recording of the adapter should hold.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/adapter.hpp"

namespace talvemor::testing {

struct Fraction {
  std::int64_t num = 0, den = 1;
  bool operator==(const Fraction&) const = default;
};

// One RGB frame, 3 bytes a pixel, rows packed.
using RgbImage = std::vector<std::uint8_t>;

struct DecodedVideo {
  std::string format;   // the container as FFmpeg names it ("matroska,webm", "gif", ...)
  std::string codec;    // "h264", "ffv1", "vp9", "gif", ...
  std::string pix_fmt;  // the stream's pixel format ("yuv420p", "bgr0", "pal8", ...)
  int width = 0, height = 0;
  Fraction time_base;       // of the stream
  Fraction r_frame_rate;    // as the container reports it
  Fraction avg_frame_rate;
  Fraction sample_aspect;   // 0/1 when unset
  // The packets in presentation order: times and durations in time_base.
  std::vector<std::int64_t> pts, durations;
  // Decoded frames in presentation order, RGB; empty unless asked for.
  std::vector<RgbImage> frames;
};

// Opens and reads the whole file; throws std::runtime_error when it cannot.
// YUV frames are turned into RGB with the colour space the stream is tagged
// with, as a player does.
DecodedVideo decode_video(const std::string& path, bool with_frames = true);

// What the display shows, 320 x 200 RGB: each pixel through the mask and the
// colour table, 6-bit components widened to 8 bits; black in text mode.
RgbImage screen_rgb(const Adapter& a);
// Nearest-neighbour enlargement of a 320 x 200 RGB picture by whole factors.
RgbImage enlarge(const RgbImage& screen, int fx, int fy);
// The frame a recording at 320fx x 200fy holds for this adapter state.
inline RgbImage expected_frame(const Adapter& a, int fx, int fy) { return enlarge(screen_rgb(a), fx, fy); }

// Index of the first frame equal to `image`, or -1.
int find_frame(const DecodedVideo& v, const RgbImage& image);
// Pixels that differ, for messages ("first at (x, y): got r,g,b want r,g,b").
std::string describe_difference(const RgbImage& got, const RgbImage& want, int width);

}  // namespace talvemor::testing
