#pragma once
// The recording formats, one row per file extension: what the command line
// accepts and what the recorder makes of it. Free of FFmpeg so that the
// options can check a name in a build without the recorder.
#include <array>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>

#include "runtime/name_table.hpp"

namespace talvemor {

// The pixels handed to the encoder.
enum class RecordPixels {
  Yuv420,   // 4:2:0 YUV: the frame's width and height must be even
  Rgb,      // 8-bit RGB, lossless
  Palette,  // the adapter's own 256 colours
};

struct RecordFormat {
  std::string_view ext;                 // ".mp4", lower case
  const char* muxer;                    // FFmpeg's name of the container
  std::string_view what;                // the codec, for messages
  std::array<const char*, 2> encoders;  // FFmpeg's encoders, tried in order
  RecordPixels pixels;
};

inline constexpr RecordFormat kRecordFormats[] = {
    {".mp4", "mp4", "H.264", {"libx264", nullptr}, RecordPixels::Yuv420},
    {".mov", "mov", "H.264", {"libx264", nullptr}, RecordPixels::Yuv420},
    {".mkv", "matroska", "FFV1", {"ffv1", nullptr}, RecordPixels::Rgb},
    {".avi", "avi", "FFV1", {"ffv1", nullptr}, RecordPixels::Rgb},
    {".webm", "webm", "VP9 or VP8", {"libvpx-vp9", "libvpx"}, RecordPixels::Yuv420},
    {".gif", "gif", "GIF", {"gif", nullptr}, RecordPixels::Palette},
};

// How the lossy encoders (H.264, VP9) trade speed for quality; the lossless
// ones and GIF are the same whichever is asked for.
enum class RecordQuality { Fast, Default, Best };
inline constexpr auto kRecordQualities = name_table<RecordQuality>({
    {"fast", RecordQuality::Fast},
    {"default", RecordQuality::Default},
    {"best", RecordQuality::Best},
});

// GIF delays are whole hundredths, and browsers stretch those under 2: a GIF
// is recorded at 50 frames a second unless another rate is asked for.
inline constexpr std::int64_t kGifFps = 50;

// The largest width or height of a recorded frame: every format takes
// 8192 x 8192 (FFmpeg takes no frame of 16384 x 16384 at all).
inline constexpr int kMaxFrameSide = 8192;

// The format a recording's file name asks for by its extension (in any
// case), or nullptr when the name has no known extension or nothing before
// it (".mkv" alone is a hidden file's name, not a video's).
constexpr const RecordFormat* record_format_for(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string_view ext = name.substr(dot);
  for (const RecordFormat& f : kRecordFormats) {
    if (f.ext.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = same && c == f.ext[i];
    }
    if (same) return &f;
  }
  return nullptr;
}

// FFV1's slice count for a frame: about one a core among the counts it
// takes (4, 6, 9, 12, 16, 24), more when a slice would hold more pixels than
// it codes in one (4,971,026: 8 << 24 over 27 for 8-bit RGB), fewer when the
// frame is too narrow or low to cut so; 1 for frames of one row or within
// 352 x 288, 0 when nothing fits (one column taller than 288).
constexpr int ffv1_slices(unsigned cores, int width, int height) {
  struct Grid {
    int slices, columns, rows;
  };
  constexpr Grid kGrids[] = {{4, 2, 2}, {6, 3, 2}, {9, 3, 3}, {12, 4, 3}, {16, 4, 4}, {24, 6, 4}};
  constexpr long long kMaxSlicePixels = (8ll << 24) / 27;
  auto fits = [&](const Grid& g) {
    return g.columns <= width && g.rows <= height &&
           static_cast<long long>((width + g.columns - 1) / g.columns) * ((height + g.rows - 1) / g.rows) <=
               kMaxSlicePixels;
  };
  int chosen = 0;
  for (const Grid& g : kGrids) {
    if (!fits(g)) continue;
    // The first that fits at or beyond one a core, else the last below.
    chosen = g.slices;
    if (static_cast<unsigned>(g.slices) >= cores) break;
  }
  if (chosen == 0 && (height == 1 || (width <= 352 && height <= 288))) chosen = 1;
  return chosen;
}

// Why `format` cannot take frames of width x height, or "" when it can.
inline std::string record_size_problem(const RecordFormat& format, int width, int height) {
  std::string name = std::string(format.ext) + " (" + std::string(format.what);
  if (format.pixels == RecordPixels::Yuv420 && (width % 2 || height % 2))
    return name + " in 4:2:0 colour) needs an even width and height";
  if (std::string_view(format.encoders[0]) == "ffv1" && ffv1_slices(1, width, height) == 0)
    return name + ") takes a frame one pixel wide only up to 288 high";
  return "";
}

// ".mp4, .mov, .mkv, .avi, .webm or .gif", for messages and help.
inline std::string record_extensions(std::string_view last_joint = " or ") {
  std::string out;
  constexpr std::size_t n = std::size(kRecordFormats);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += i + 1 == n ? std::string(last_joint) : std::string(", ");
    out += kRecordFormats[i].ext;
  }
  return out;
}

}  // namespace talvemor
