/*
 * Decodes the best video stream of a file with FFmpeg and hands each picture to a callback as
 * packed RGB with a strictly rising time in nanoseconds. An Input holds the FFmpeg objects; open
 * fills it, and decode_all then pumps packets through the decoder. read_video adds colour
 * conversion, timing and, for planar RGB video, a record of which rows changed, while decode_only
 * merely counts pictures. Failures leave as ReadError, and the Input's destructor cleans up.
 */
#include "tools/flash/video.hpp"

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace talvemor::flashtool {

namespace {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Sole owner of its FFmpeg objects, so it is passed by reference: a copy would free them twice.
// The free calls accept null, which lets a half-opened Input be destroyed.
struct Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  ~Input() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

// Fills the caller's Input step by step, so whatever was made before a throw is still released by
// its destructor.
void open(Input& in, const std::string& path) {
  int err = avformat_open_input(&in.fmt, path.c_str(), nullptr, nullptr);
  if (err < 0) throw ReadError("cannot read: " + av_text(err));
  err = avformat_find_stream_info(in.fmt, nullptr);
  if (err < 0) throw ReadError("cannot read: " + av_text(err));
  const AVCodec* dec = nullptr;
  in.stream = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
  if (in.stream < 0 || !dec) throw ReadError("no video stream that can be decoded");
  in.codec = avcodec_alloc_context3(dec);
  if (!in.codec) throw ReadError("out of memory");
  avcodec_parameters_to_context(in.codec, in.fmt->streams[in.stream]->codecpar);
  in.codec->thread_count = 1;
  err = avcodec_open2(in.codec, dec, nullptr);
  if (err < 0) throw ReadError("cannot decode: " + av_text(err));
  in.packet = av_packet_alloc();
  in.frame = av_frame_alloc();
  if (!in.packet || !in.frame) throw ReadError("out of memory");
}

// Feeds every decoded picture to `each`; false from `each` is not used.
template <class Each>
void decode_all(Input& in, Each each) {
  // One packet may yield no picture or several, so this asks until the decoder wants more input
  // (EAGAIN) or has ended. The picture is released after each callback, which must not keep it.
  auto drain = [&]() {
    for (;;) {
      const int err = avcodec_receive_frame(in.codec, in.frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err < 0) throw ReadError("cannot decode: " + av_text(err));
      each(in.frame);
      av_frame_unref(in.frame);
    }
  };
  for (;;) {
    const int err = av_read_frame(in.fmt, in.packet);
    if (err == AVERROR_EOF) break;
    if (err < 0) throw ReadError("cannot read: " + av_text(err));
    if (in.packet->stream_index == in.stream) {
      const int sent = avcodec_send_packet(in.codec, in.packet);
      av_packet_unref(in.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) throw ReadError("cannot decode: " + av_text(sent));
      drain();
    } else {
      av_packet_unref(in.packet);
    }
  }
  // A null packet tells the decoder that the input has ended, so the last drain gets the pictures
  // it was still holding back for reordering.
  avcodec_send_packet(in.codec, nullptr);
  drain();
}

}  // namespace

void quiet_library_logs() { av_log_set_level(AV_LOG_QUIET); }

// Calls start once, before the first frame call. The pixel and row-change buffers are reused for
// the next picture, so a VideoFrame's pointers hold good only during its callback.
void read_video(const std::string& path, const std::function<void(int, int)>& start,
                const std::function<void(const VideoFrame&)>& frame) {
  Input in;
  open(in, path);
  const AVStream* st = in.fmt->streams[in.stream];
  const AVRational ns{1, 1'000'000'000};
  // The rate serves only pictures without a timestamp; 25 per second is the last resort.
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0) rate = {25, 1};

  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(nullptr, sws_freeContext);
  int width = 0, height = 0, format = -1, src_w = 0, src_h = 0;
  std::vector<std::uint8_t> rgb, planes;  // planes: the last GBR picture
  bool have_planes = false;
  std::vector<bool> changed;
  std::int64_t first = AV_NOPTS_VALUE, last_ns = -1, index = 0;

  decode_all(in, [&](AVFrame* f) {
    if (!sws) {
      width = f->width;
      height = f->height;
      if (width <= 0 || height <= 0) throw ReadError("a picture without a size");
      start(width, height);
      rgb.resize(static_cast<std::size_t>(width) * height * 3);
    }
    if (!sws || f->format != format || f->width != src_w || f->height != src_h) {
      // Pictures of another size are brought to the first one's.
      format = f->format;
      src_w = f->width;
      src_h = f->height;
      sws.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                               AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                               nullptr, nullptr));
      if (!sws) throw ReadError("cannot convert its pixel format to RGB");
      // Video that names no colour space is judged by height: 720 rows take BT.709, while 576 or
      // 480 take BT.601.
      const int cs = f->colorspace == AVCOL_SPC_UNSPECIFIED ? (height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601)
                                                            : static_cast<int>(f->colorspace);
      const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
      sws_setColorspaceDetails(sws.get(), sws_getCoefficients(cs), full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                               1 << 16, 1 << 16);
    }
    if (f->format == AV_PIX_FMT_GBRP && f->width == width && f->height == height) {
      // Lossless RGB video: only rows that changed are interleaved again (a
      // flat picture changes little from frame to frame).
      const std::size_t w = static_cast<std::size_t>(width);
      planes.resize(w * height * 3);
      changed.resize(static_cast<std::size_t>(height));
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* src[3];
        // Once one plane's row differs, the remaining planes are copied without comparing. A row
        // that matches in all three is skipped, which works because rgb still holds the previous
        // picture.
        bool same = have_planes;
        for (int c = 0; c < 3; ++c) {
          src[c] = f->data[c] + static_cast<std::ptrdiff_t>(f->linesize[c]) * y;
          std::uint8_t* kept = planes.data() + (static_cast<std::size_t>(c) * height + y) * w;
          if (same && std::memcmp(kept, src[c], w) == 0) continue;
          same = false;
          std::memcpy(kept, src[c], w);
        }
        changed[static_cast<std::size_t>(y)] = !same;
        if (same) continue;
        // FFmpeg stores GBRP planes in the order green, blue, red.
        const std::uint8_t* g = src[0];
        const std::uint8_t* b = src[1];
        const std::uint8_t* r = src[2];
        std::uint8_t* out = rgb.data() + w * 3 * y;
        for (std::size_t x = 0; x < w; ++x) {
          out[3 * x] = r[x];
          out[3 * x + 1] = g[x];
          out[3 * x + 2] = b[x];
        }
      }
      have_planes = true;
    } else {
      std::uint8_t* dst[1] = {rgb.data()};
      const int dst_stride[1] = {width * 3};
      sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
      // rgb no longer matches the kept planes, so the next planar picture must count every row as
      // changed.
      have_planes = false;
    }

    std::int64_t t;
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      if (first == AV_NOPTS_VALUE) first = pts;
      // Times count from the first timestamp: with a time base of 1/1000, 1040 after a first 1000
      // gives 40,000,000 ns. Without a timestamp, picture 3 at 25 per second gets 120,000,000 ns.
      t = av_rescale_q(pts - first, st->time_base, ns);
    } else {
      t = av_rescale_q(index, av_inv_q(rate), ns);
    }
    // Keeps times strictly rising; last_ns starts at -1 so that a first time of 0 stands.
    if (t <= last_ns) t = last_ns + 1;  // a repeated or missing time
    last_ns = t;
    ++index;
    frame(VideoFrame{rgb.data(), width * 3, t, have_planes ? &changed : nullptr});
  });
  // start has not been called in this case, so the caller has no size to work with.
  if (index == 0) throw ReadError("no pictures in the video");
}

// Takes the same open and decode path as read_video but skips conversion and timing; a video
// without pictures gives 0, not an error.
std::int64_t decode_only(const std::string& path) {
  Input in;
  open(in, path);
  std::int64_t n = 0;
  decode_all(in, [&](AVFrame*) { ++n; });
  return n;
}

}  // namespace talvemor::flashtool
