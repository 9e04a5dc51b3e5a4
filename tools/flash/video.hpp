#pragma once
// Reading a video as sRGB frames with their times, through libavformat,
// libavcodec and libswscale.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvemor::flashtool {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct VideoFrame {
  const std::uint8_t* rgb;  // packed R, G, B
  std::ptrdiff_t stride;
  std::int64_t time_ns;     // from the first frame
  // Rows that may differ from the last frame's, when the reader knows.
  const std::vector<bool>* changed;
};

// FFmpeg's own messages off: a file that cannot be read gets one line.
void quiet_library_logs();

// Calls `start` with the size once, then `frame` for each picture in order
// (on one thread: the analysis is measured on one core). Throws ReadError.
void read_video(const std::string& path, const std::function<void(int, int)>& start,
                const std::function<void(const VideoFrame&)>& frame);

// The same, decoding only (the reference the benchmark measures against).
std::int64_t decode_only(const std::string& path);

}  // namespace talvemor::flashtool
