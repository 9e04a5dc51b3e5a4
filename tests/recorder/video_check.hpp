#pragma once
// Reading recorded videos back for tests: stream facts, packet times and the
// frames as RGB, plus the pictures a recording of the adapter should hold.
#include <cstdint>
#include <string>
#include <vector>

#include "vga/adapter.hpp"
#include "tests/support/colours.hpp"

namespace talvemor::testing {

struct Fraction {
  std::int64_t num = 0, den = 1;
  bool operator==(const Fraction&) const = default;
};

// One RGB frame, 3 bytes a pixel, rows packed.
using test::RgbImage;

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

// The bytes of each packet of the file's video stream, in file order;
// throws std::runtime_error when it cannot be read.
std::vector<std::string> read_packets(const std::string& path);

// The frame a recording at 320fx x 200fy holds for this adapter state.
inline RgbImage expected_frame(const Adapter& a, int fx, int fy) { return test::enlarge(test::screen_rgb(a), fx, fy); }

// Index of the first frame equal to `image`, or -1.
int find_frame(const DecodedVideo& v, const RgbImage& image);

}  // namespace talvemor::testing
