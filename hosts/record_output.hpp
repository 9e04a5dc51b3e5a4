#pragma once
// The recording's file: the container (FFmpeg's muxer) around one video
// stream, written to the temporary file. Every way out ends it once.
#include <cstdint>
#include <string>

#include "hosts/av_common.hpp"
#include "hosts/record_formats.hpp"

namespace talvemor {

class Muxer {
 public:
  // The container for `format`, to be written at `url`. Throws RecordFault.
  Muxer(const RecordFormat& format, const std::string& url);
  ~Muxer();  // abandons the file unless finished
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Encoders must put their global headers in the stream's parameters.
  bool wants_global_header() const;
  // The stream, as the opened encoder makes it; then the file's header.
  void start(const AVCodecContext& enc);
  // One packet, its times in `from`; the packet is left blank.
  void write(AVPacket* p, AVRational from);
  // GIF: how long the last frame lasts, in hundredths (the muxer learns
  // each other frame's delay from the next one).
  void set_final_delay(std::int64_t hundredths);
  // The trailer, then the file is closed. Throws RecordFault; tried once.
  void finish();
  // Gives the file up: it is closed, its contents left to be deleted.
  void abandon() noexcept;

 private:
  enum class State { Made, Writing, Ended };
  const RecordFormat& format_;
  std::string url_;
  AVFormatContext* ctx_ = nullptr;
  AVStream* st_ = nullptr;
  State state_ = State::Made;
};

}  // namespace talvemor
