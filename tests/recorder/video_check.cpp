/*
 * Reads recorded videos back through FFmpeg so that tests can compare them with what was meant to
 * be recorded. Decoding opens the container, copies the stream facts, then walks the packets once,
 * noting their times and, on request, passing them through the decoder and the RGB converter.
 * Packet times and pictures are gathered in file and decoder order and sorted by timestamp at the
 * end. A second reader skips decoding and returns the raw packet bytes. Both keep their FFmpeg
 * objects in one owner, so a throw at any step still releases them.
 */
#include "tests/recorder/video_check.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "vga/adapter.hpp"

namespace talvemor::testing {

namespace {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Passes zero and positive values, so it also suits calls that return an index: stream 0 is a
// success, while a negative AVERROR code throws.
void check(int err, const std::string& what) {
  if (err < 0) throw std::runtime_error(what + ": " + av_text(err));
}

Fraction frac(AVRational r) { return {r.num, r.den}; }

int sws_space(AVColorSpace cs) {
  switch (cs) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    default: return SWS_CS_ITU601;
  }
}

// Members start null and FFmpeg's free functions accept null, so unwinding is fine after any
// partial setup.
struct Contexts {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  ~Contexts() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

RgbImage to_rgb(Contexts& c, const AVFrame* f) {
  auto src_fmt = static_cast<AVPixelFormat>(f->format);
  // Source and target sizes are equal, so pixels are converted but not scaled. The cached context
  // is rebuilt only when size or format changes between frames.
  c.sws = sws_getCachedContext(c.sws, f->width, f->height, src_fmt, f->width, f->height, AV_PIX_FMT_RGB24,
                               SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!c.sws) throw std::runtime_error("no converter to RGB");
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(src_fmt);
  // RGB and palette frames have no YUV matrix to choose, so they keep the converter's defaults.
  if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL)) {
    // Anything not tagged as full range, including an unspecified range, is taken as limited
    // range.
    int full = f->color_range == AVCOL_RANGE_JPEG;
    // The output is full range; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for contrast
    // and saturation leave the levels alone.
    sws_setColorspaceDetails(c.sws, sws_getCoefficients(sws_space(f->colorspace)), full,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  RgbImage out(static_cast<std::size_t>(f->width) * f->height * 3);
  std::uint8_t* dst[1] = {out.data()};
  // Rows are packed without padding: a 320 pixel row takes 960 bytes.
  int stride[1] = {f->width * 3};
  sws_scale(c.sws, f->data, f->linesize, 0, f->height, dst, stride);
  return out;
}

}  // namespace

DecodedVideo decode_video(const std::string& path, bool with_frames) {
  Contexts c;
  // The GIF reader treats delays under 2 hundredths as 10, as browsers
  // do; tests want the delays stored in the file.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "min_delay", "0", 0);
  int err = avformat_open_input(&c.fmt, path.c_str(), nullptr, &opts);
  // Freed before the check, since a throw there would leak whatever options the open left unused.
  av_dict_free(&opts);
  check(err, "cannot open " + path);
  check(avformat_find_stream_info(c.fmt, nullptr), "no stream info in " + path);
  int si = av_find_best_stream(c.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  check(si, "no video stream in " + path);
  AVStream* st = c.fmt->streams[si];

  DecodedVideo v;
  v.format = c.fmt->iformat->name;
  v.codec = avcodec_get_name(st->codecpar->codec_id);
  const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format));
  // The name is null for an unknown format, which std::string must not be given.
  v.pix_fmt = pf ? pf : "";
  v.width = st->codecpar->width;
  v.height = st->codecpar->height;
  v.time_base = frac(st->time_base);
  v.r_frame_rate = frac(st->r_frame_rate);
  v.avg_frame_rate = frac(st->avg_frame_rate);
  v.sample_aspect = frac(st->sample_aspect_ratio);

  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder for " + v.codec);
  c.dec = avcodec_alloc_context3(codec);
  c.pkt = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (!c.dec || !c.pkt || !c.frame) throw std::runtime_error("out of memory");
  check(avcodec_parameters_to_context(c.dec, st->codecpar), "decoder parameters");
  c.dec->pkt_timebase = st->time_base;
  check(avcodec_open2(c.dec, codec, nullptr), "cannot open the decoder");

  std::vector<std::pair<std::int64_t, std::int64_t>> times;
  std::vector<std::pair<std::int64_t, RgbImage>> frames;
  // Takes out every frame that is ready, until the decoder wants more input or is finished.
  // Emptying it after each packet keeps the next send from being refused with EAGAIN, which would
  // throw.
  auto receive = [&] {
    for (;;) {
      const int got = avcodec_receive_frame(c.dec, c.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got, "decoding " + path);
      // The pixels are copied out before the frame's buffers are released for reuse.
      frames.emplace_back(c.frame->best_effort_timestamp, to_rgb(c, c.frame));
      av_frame_unref(c.frame);
    }
  };
  for (;;) {
    const int status = av_read_frame(c.fmt, c.pkt);
    if (status == AVERROR_EOF) break;
    check(status, "reading " + path);
    if (c.pkt->stream_index == si) {
      times.emplace_back(c.pkt->pts, c.pkt->duration);
      if (with_frames) {
        check(avcodec_send_packet(c.dec, c.pkt), "decoding " + path);
        receive();
      }
    }
    av_packet_unref(c.pkt);
  }
  if (with_frames) {
    // A null packet starts draining, which brings out frames the decoder still holds back for
    // reordering or delay.
    check(avcodec_send_packet(c.dec, nullptr), "decoding " + path);
    receive();
  }
  // Packets are stored in decoding order, so timestamps 0, 3, 1, 2 become 0, 1, 2, 3, each keeping
  // its own duration.
  std::stable_sort(times.begin(), times.end());
  for (auto& [p, d] : times) {
    v.pts.push_back(p);
    v.durations.push_back(d);
  }
  // Compares timestamps only; frames with equal ones stay in the order the decoder gave them.
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [p, img] : frames) v.frames.push_back(std::move(img));
  return v;
}

int find_frame(const DecodedVideo& v, const RgbImage& image) {
  // A video decoded without frames has nothing to search and gives -1.
  for (std::size_t i = 0; i < v.frames.size(); ++i)
    if (v.frames[i] == image) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> read_packets(const std::string& path) {
  Contexts c;
  check(avformat_open_input(&c.fmt, path.c_str(), nullptr, nullptr), "cannot open " + path);
  check(avformat_find_stream_info(c.fmt, nullptr), "no stream info");
  const int si = av_find_best_stream(c.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  check(si, "no video stream");
  if (!(c.pkt = av_packet_alloc())) throw std::runtime_error("out of memory");
  std::vector<std::string> packets;
  while (av_read_frame(c.fmt, c.pkt) >= 0) {
    // The explicit size keeps zero bytes inside a packet, and packets of other streams are
    // skipped.
    if (c.pkt->stream_index == si)
      packets.emplace_back(reinterpret_cast<const char*>(c.pkt->data), static_cast<std::size_t>(c.pkt->size));
    av_packet_unref(c.pkt);
  }
  return packets;
}

}  // namespace talvemor::testing
