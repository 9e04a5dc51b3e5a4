#pragma once
// The recording formats, one row per file extension: what the command line
// accepts and what the recorder makes of it. Free of FFmpeg so that the
// options can check a name in a build without the recorder.
#include <array>
#include <string>
#include <string_view>

namespace talvemor {

// The pixels handed to the encoder.
enum class RecordPixels {
  Yuv420,   // 4:2:0 YUV: the frame's width and height must be even
  Rgb,      // 8-bit RGB, lossless
  Palette,  // the adapter's own 256 colours
};

struct RecordFormat {
  std::string_view ext;                  // ".mp4", lower case
  const char* muxer;                     // FFmpeg's name of the container
  std::string_view what;                 // the codec, for messages
  std::array<const char*, 2> encoders;   // FFmpeg's encoders, tried in order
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

// The largest width or height of a recorded frame.
inline constexpr int kMaxFrameSide = 16384;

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
