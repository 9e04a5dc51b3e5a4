#pragma once
// What the recorder's parts share of FFmpeg: owning handles, the one way
// an FFmpeg error becomes a message, and FFmpeg's log kept off the screen.
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace talvemor {

// Why a part of a recording failed, as a phrase; the recorder puts the
// file's name in front once (RecordError).
class RecordFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AvFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
  void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
  void operator()(AVDictionary* d) const noexcept { av_dict_free(&d); }
};
using FramePtr = std::unique_ptr<AVFrame, AvFree>;
using PacketPtr = std::unique_ptr<AVPacket, AvFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, AvFree>;
using ScalerPtr = std::unique_ptr<SwsContext, AvFree>;

FramePtr new_frame();    // throw RecordFault when out of memory
PacketPtr new_packet();

// Throws RecordFault "STEP: FFmpeg's reason (its last logged error)" when
// `err` is an error.
void check(int err, const char* step);

// FFmpeg's own log lines would break into the progress line and the
// terminal host's picture: from the first call on they are kept, the last
// error only, for check()'s message.
void quiet_ffmpeg();

}  // namespace talvemor
