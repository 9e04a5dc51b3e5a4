#include "hosts/record_output.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace talvemor {

Muxer::Muxer(const RecordFormat& format, const std::string& url) : format_(format), url_(url) {
  check(avformat_alloc_output_context2(&ctx_, nullptr, format.muxer, url.c_str()), "no muxer");
}

Muxer::~Muxer() {
  abandon();
  avformat_free_context(ctx_);
}

bool Muxer::wants_global_header() const { return (ctx_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

void Muxer::start(const AVCodecContext& enc) {
  st_ = avformat_new_stream(ctx_, nullptr);
  if (!st_) throw RecordFault("out of memory");
  check(avcodec_parameters_from_context(st_->codecpar, &enc), "encoder parameters");
  st_->time_base = enc.time_base;
  st_->avg_frame_rate = st_->r_frame_rate = enc.framerate;
  st_->sample_aspect_ratio = enc.sample_aspect_ratio;

  check(avio_open(&ctx_->pb, url_.c_str(), AVIO_FLAG_WRITE), "cannot open the temporary file");
  AVDictionary* opts = nullptr;
  if (format_.pixels == RecordPixels::Yuv420 && std::strcmp(format_.muxer, "webm") != 0)
    av_dict_set(&opts, "movflags", "+faststart", 0);
  if (format_.pixels == RecordPixels::Palette) av_dict_set(&opts, "loop", "0", 0);
  const int err = avformat_write_header(ctx_, &opts);
  av_dict_free(&opts);
  check(err, "cannot write the header");
  state_ = State::Writing;
}

void Muxer::write(AVPacket* p, AVRational from) {
  av_packet_rescale_ts(p, from, st_->time_base);
  p->stream_index = st_->index;
  check(av_interleaved_write_frame(ctx_, p), "cannot write");
}

void Muxer::set_final_delay(std::int64_t hundredths) {
  check(av_opt_set_int(ctx_->priv_data, "final_delay", std::clamp<std::int64_t>(hundredths, 1, 65535), 0),
        "final delay");
}

void Muxer::finish() {
  if (state_ != State::Writing) throw RecordFault("the recording was abandoned");
  // Whatever the trailer does, it is not tried again: FFmpeg frees the
  // muxer's state on the way out of it, failed or not.
  state_ = State::Ended;
  check(av_write_trailer(ctx_), "cannot write the end of the file");
  check(avio_closep(&ctx_->pb), "cannot write");
}

void Muxer::abandon() noexcept {
  // The GIF muxer holds the last packet back for the next one's time and
  // frees it only at the end: end the file that is about to go.
  if (state_ == State::Writing && format_.pixels == RecordPixels::Palette) av_write_trailer(ctx_);
  state_ = State::Ended;
  if (ctx_ && ctx_->pb) avio_closep(&ctx_->pb);
}

}  // namespace talvemor
