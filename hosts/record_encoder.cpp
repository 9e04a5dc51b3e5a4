#include "hosts/record_encoder.hpp"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace talvemor {

namespace {

AVPixelFormat pixel_format(RecordPixels p) {
  switch (p) {
    case RecordPixels::Yuv420: return AV_PIX_FMT_YUV420P;
    case RecordPixels::Rgb: return AV_PIX_FMT_BGR0;
    case RecordPixels::Palette: return AV_PIX_FMT_PAL8;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

// The CPU set counts (taskset, a container's cpuset): the machine's cores
// may be many more than this process gets.
unsigned usable_cores() {
#ifndef _WIN32
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

ScaleFactors scale_factors(int width, int height) {
  ScaleFactors f;
  f.x = std::max(1, width / kWidth);
  f.y = std::max(1, height / kHeight);
  f.exact = f.x * kWidth == width && f.y * kHeight == height;
  return f;
}

EncoderSettings encoder_settings(std::string_view encoder, RecordQuality quality, unsigned cores, int width,
                                 int height) {
  const int q = static_cast<int>(quality);
  if (encoder == "libx264") {
    // Chosen by measurement on the whole show (bench/record_bench.cpp, six
    // cores): flat blocks and hard edges keep their quality at the fastest
    // preset. ultrafast with CABAC at a constant quantizer 20: 52 dB against
    // the exact frames over the whole show (differences stop showing from
    // about 45), 16 MB, in 5-6 s where superfast at CRF 18 took 17-19 s
    // (56 dB, 28 MB, 250 MB of memory).
    // A constant quantizer needs no look-ahead analysis of its own (CRF
    // rates every frame at half size first: a third of the time, in the
    // encoder's calling thread), CABAC costs little and saves 30%.
    // Frame threads wait on the rows of the frame before: more of them
    // than cores still add speed (12 on six cores: 6.7 s where 6 take
    // 7.4 s), each about 10 MB at 1600 x 1200; no lookahead thread (it
    // would hold frames of its own). medium holds about 21 MB a frame
    // thread and 6 MB a frame looked ahead: four threads and ten frames
    // keep it to 270 MB (six and its 40 frames took 485 MB).
    if (quality == RecordQuality::Best)
      return {{"g", "250"},
              {"crf", "18"},
              {"preset", "medium"},
              {"threads", std::to_string(std::clamp(cores, 1u, 4u))},
              {"x264-params", "sync-lookahead=0:rc-lookahead=10"}};
    return {{"g", "250"},
            {"qp", quality == RecordQuality::Fast ? "24" : "20"},
            {"preset", "ultrafast"},
            {"threads", std::to_string(std::clamp(cores + cores / 2, 1u, 12u))},
            {"x264-params", "sync-lookahead=0:cabac=1"}};
  }
  if (encoder == "libvpx-vp9" || encoder == "libvpx") {
    // Constant quality; row-multithreading and tile columns let it use the
    // cores.
    // The realtime speeds are five times those of "good" on this content,
    // and without frames held back for alternate references they keep to
    // the memory a recording may take (25 such frames: about 140 MB).
    static constexpr const char* kDeadline[] = {"realtime", "realtime", "good"};
    static constexpr const char* kSpeed[] = {"8", "7", "4"};
    EncoderSettings vp9 = {{"g", "250"},
                           {"b", "0"},
                           {"crf", "30"},
                           {"deadline", kDeadline[q]},
                           {"cpu-used", kSpeed[q]},
                           {"row-mt", "1"},
                           {"tile-columns", "2"},
                           {"frame-parallel", "1"},
                           {"threads", std::to_string(std::clamp(cores, 1u, 8u))}};
    // best looks ten frames ahead: its default 25 took 344 MB, ten 288 MB.
    vp9.emplace_back("lag-in-frames", quality == RecordQuality::Best ? "10" : "0");
    return vp9;
  }
  if (encoder == "ffv1") {
    // FFV1 runs its slices in parallel: about one a core, as a whole-show
    // recording is otherwise bound by one core. Every frame stands alone,
    // so a cut file still plays.
    return {{"g", "1"},
            {"level", "3"},
            {"slicecrc", "1"},
            {"slices", std::to_string(ffv1_slices(cores, width, height))}};
  }
  // GIF: no transparency tricks: a frame whose colours changed but whose
  // pixels did not must still be drawn whole.
  return {{"gifflags", "0"}};
}

CodecPtr open_codec(const EncoderSetup& setup, int threads) {
  const RecordSettings& s = setup.s;
  CodecPtr c(avcodec_alloc_context3(&setup.codec));
  if (!c) throw RecordFault("out of memory");
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = pixel_format(setup.format.pixels);
  c->framerate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
  // GIF keeps hundredths; a constant-rate stream counts frame periods; a
  // variable-rate one counts in a unit that holds each frame's time exactly.
  if (setup.format.pixels == RecordPixels::Palette)
    c->time_base = AVRational{1, 100};
  else if (setup.variable_rate)
    c->time_base = AVRational{1, static_cast<int>(s.fps_num * variable_rate_scale(s))};
  else
    c->time_base = AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
  // Whatever the frame size, the picture is seen at 4:3.
  av_reduce(&c->sample_aspect_ratio.num, &c->sample_aspect_ratio.den, 4LL * s.height, 3LL * s.width, INT_MAX);
  c->thread_count = threads;
  if (setup.global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (setup.format.pixels == RecordPixels::Yuv420) {
    // RGB screens made for sRGB monitors: tag the stream as HD video (BT.709,
    // limited range) and convert with those same coefficients.
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
  }
  AVDictionary* opts = nullptr;
  for (const auto& [name, value] : encoder_settings(setup.codec.name, s.quality, usable_cores(), s.width, s.height))
    av_dict_set(&opts, name.c_str(), value.c_str(), 0);
  const int err = avcodec_open2(c.get(), &setup.codec, &opts);
  av_dict_free(&opts);
  check(err, "cannot open the encoder");
  return c;
}

std::int64_t variable_rate_scale(const RecordSettings& s) {
  // At least a thousandth of a second; the display's refresh (125875/1796)
  // already counts in 1/125875 s.
  return s.fps_num >= 1000 ? 1 : (1000 + s.fps_num - 1) / s.fps_num;
}

FramePtr sized_frame(const EncoderSetup& setup) {
  FramePtr fr(av_frame_alloc());
  if (!fr) return nullptr;
  fr->format = pixel_format(setup.format.pixels);
  fr->width = setup.s.width;
  fr->height = setup.s.height;
  if (av_frame_get_buffer(fr.get(), 0) < 0) return nullptr;
  return fr;
}

// ---- H.264, VP9, FFV1 ----

namespace {

// The scaler from enlarged bgr0 to the frame. `threads` above one converts
// bands of rows at once (through sws_scale_frame), to the same bytes.
ScalerPtr new_scaler(int src_w, int src_h, int w, int h, AVPixelFormat to, unsigned threads) {
  ScalerPtr sws(sws_alloc_context());
  if (!sws) throw RecordFault("out of memory");
  SwsContext* c = sws.get();
  av_opt_set_int(c, "srcw", src_w, 0);
  av_opt_set_int(c, "srch", src_h, 0);
  av_opt_set_int(c, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(c, "dstw", w, 0);
  av_opt_set_int(c, "dsth", h, 0);
  av_opt_set_int(c, "dst_format", to, 0);
  av_opt_set_int(c, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
  av_opt_set_int(c, "threads", threads, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) throw RecordFault("no scaler for this size");
  if (to == AV_PIX_FMT_YUV420P) {
    sws_setColorspaceDetails(c, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
  }
  return sws;
}

}  // namespace

// How screen memory becomes the frame: enlarged by whole factors and,
// unless that is already the frame in its pixel format, scaled from there.
VideoEncoder::VideoEncoder(const EncoderSetup& setup, Muxer& out)
    : setup_(setup), out_(out), pkt_(new_packet()), last_(new_frame()), last_pkt_(new_packet()) {
  enc_ = open_codec(setup, 0);
  if (setup.variable_rate) tick_ = setup.s.fps_den * variable_rate_scale(setup.s);
  reuse_packets_ = setup.codec.id == AV_CODEC_ID_FFV1 && enc_->gop_size == 1;
  const RecordSettings& s = setup.s;
  f_ = scale_factors(s.width, s.height);
  big_w_ = f_.x * kWidth;
  big_h_ = f_.y * kHeight;
  free_frame();
  if (s.look != Look::Sharp) {
    // The look is drawn at the frame's size; only a YUV frame needs the
    // scaler, for its colours, which takes longer than the look. Drawing
    // threads take whole pictures: threads by bands of one picture waited
    // on each band, and any of them put off by the encoder's threads held
    // up the picture, and with it the encoder.
    const unsigned n = std::clamp(usable_cores() / 2, 1u, 4u);
    for (unsigned i = 0; i < n; ++i) {
      auto p = std::make_unique<Painter>();
      p->crt = std::make_unique<CrtRenderer>(1);
      if (setup.format.pixels == RecordPixels::Yuv420) {
        p->look = new_frame();
        p->look->format = AV_PIX_FMT_BGR0;
        p->look->width = s.width;
        p->look->height = s.height;
        if (av_frame_get_buffer(p->look.get(), 0) < 0) throw RecordFault("out of memory for a frame");
        p->sws = new_scaler(s.width, s.height, s.width, s.height, AV_PIX_FMT_YUV420P, 1);
      }
      painters_.push_back(std::move(p));
    }
    try {
      for (auto& p : painters_) painter_threads_.emplace_back([this, q = p.get()] { painter_loop(*q); });
    } catch (...) {
      stop();
      throw;
    }
    return;
  }
  if (f_.exact) return;
  big_.resize(static_cast<std::size_t>(big_w_) * big_h_);
  sws_ = new_scaler(big_w_, big_h_, s.width, s.height, pixel_format(setup.format.pixels), 1);
}

// A frame the encoder no longer holds, or a new one while it holds them all.
AVFrame* VideoEncoder::free_frame() {
  for (FramePtr& fr : pool_)
    if (av_frame_is_writable(fr.get())) return fr.get();
  FramePtr fr = sized_frame(setup_);
  if (!fr) throw RecordFault("out of memory for a frame");
  pool_.push_back(std::move(fr));
  return pool_.back().get();
}

VideoEncoder::~VideoEncoder() { stop(); }

void VideoEncoder::stop() noexcept {
  {
    std::lock_guard lock(jobs_mu_);
    painters_quit_ = true;
  }
  jobs_cv_.notify_all();
  for (std::thread& t : painter_threads_)
    if (t.joinable()) t.join();
  painter_threads_.clear();
  jobs_.clear();  // pictures never drawn: their futures say so if asked
}

void VideoEncoder::fill(const Adapter& a, Shot& shot) {
  std::memcpy(shot.px.data(), a.vram().data(), kScreenBytes);
  shot.shown = a.shown_rgb();
  AVFrame* out = free_frame();
  check(av_frame_ref(shot.frame.get(), out), "frame buffer");
  if (!painters_.empty()) {
    // The shot and the frame stay the drawing thread's until the encoding
    // thread has waited for it: the ring does not reuse a slot before.
    Job job{&shot, out, {}};
    shot.ready = job.done.get_future();
    {
      std::lock_guard lock(jobs_mu_);
      jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
    return;
  }
  convert(shot, out);
}

void VideoEncoder::painter_loop(Painter& p) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mu_);
      jobs_cv_.wait(lock, [&] { return painters_quit_ || !jobs_.empty(); });
      if (painters_quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      paint(p, *job.shot, job.out);
      job.done.set_value();
    } catch (...) {
      job.done.set_exception(std::current_exception());
    }
  }
}

// The look at the frame's size: straight into an RGB frame, or through
// the scaler into a YUV one.
void VideoEncoder::paint(Painter& p, const Shot& shot, AVFrame* out) {
  const int w = setup_.s.width, h = setup_.s.height;
  if (!p.sws) {
    p.crt->render(shot.px.data(), shot.shown, w, h, reinterpret_cast<std::uint32_t*>(out->data[0]),
                  out->linesize[0] / 4);
    return;
  }
  p.crt->render(shot.px.data(), shot.shown, w, h, reinterpret_cast<std::uint32_t*>(p.look->data[0]),
                p.look->linesize[0] / 4);
  check(sws_scale_frame(p.sws.get(), out, p.look.get()), "cannot convert the look's colours");
}

// Screen memory through the mask and the colour table into the frame: at
// exact sizes straight into the encoder's planes; otherwise enlarged by
// whole factors into `big_`, which the scaler takes to the frame's size.
void VideoEncoder::convert(const Shot& shot, AVFrame* out) {
  if (!colours_known_ || shot.shown != colours_of_) {
    colours_ = frame_colours(shot.shown);
    colours_of_ = shot.shown;
    colours_known_ = true;
  }
  PlaneSet planes;
  for (int k = 0; k < 3; ++k) {
    planes.data[k] = out->data[k];
    planes.linesize[k] = out->linesize[k];
  }
  if (!sws_) {
    if (setup_.format.pixels == RecordPixels::Yuv420)
      enlarge_yuv420p(shot.px.data(), colours_, f_.x, f_.y, planes);
    else
      enlarge_bgr0(shot.px.data(), colours_, f_.x, f_.y, planes);
    return;
  }
  PlaneSet to_big;
  to_big.data[0] = reinterpret_cast<std::uint8_t*>(big_.data());
  to_big.linesize[0] = static_cast<std::ptrdiff_t>(big_w_) * 4;
  enlarge_bgr0(shot.px.data(), colours_, f_.x, f_.y, to_big);
  const std::uint8_t* src_planes[1] = {to_big.data[0]};
  const int src_strides[1] = {static_cast<int>(to_big.linesize[0])};
  sws_scale(sws_.get(), src_planes, src_strides, 0, big_h_, out->data, out->linesize);
}

void VideoEncoder::take(Shot& shot) {
  if (shot.picture && shot.ready.valid()) shot.ready.get();
  if (shot.picture) {
    const std::int64_t pts = next_++ * tick_;
    shot.frame->pts = last_picture_pts_ = pts;
    send(shot.frame.get());
    av_frame_unref(last_.get());
    av_frame_move_ref(last_.get(), shot.frame.get());
    trailing_ = 0;
  }
  if (setup_.variable_rate) {
    // A repeat is no frame of its own: the picture before lasts longer.
    next_ += shot.repeats;
    trailing_ += shot.repeats;
    return;
  }
  // The last frame again, later; the encoder takes a reference of its own.
  for (std::int64_t i = 0; i < shot.repeats && last_->buf[0]; ++i) {
    if (reuse_packets_ && last_pkt_->data && last_pkt_->pts == last_picture_pts_) {
      write_again(next_++);
      continue;
    }
    last_->pts = next_++;
    send(last_.get());
  }
}

void VideoEncoder::flush(const StopAsk& stop) {
  stop_ = &stop;
  if (setup_.variable_rate && trailing_ > 0 && last_->buf[0]) {
    // The file lasts as long as the show: the last picture once more at the
    // last refresh, which then lasts one period to the end.
    last_->pts = (next_ - 1) * tick_;
    send(last_.get());
  }
  flushing_ = true;
  send(nullptr);
}

void VideoEncoder::asked_to_stop() const {
  if (stop_ && *stop_ && (*stop_)()) throw RecordFault("stopped while finishing");
}

void VideoEncoder::send(AVFrame* fr) {
  check(avcodec_send_frame(enc_.get(), fr), "encoding failed");
  if (fr && setup_.variable_rate) {
    sent_.push_back(fr->pts);
    // Packets come out within the encoder's delay, far fewer frames than these.
    if (sent_.size() > 512) sent_.pop_front();
  }
  drain();
}

// Variable rate: a picture lasts until the next one sent; the last until the
// end, or one period while more may come.
std::int64_t VideoEncoder::lasts(std::int64_t pts) const {
  auto later = std::upper_bound(sent_.begin(), sent_.end(), pts);
  if (later != sent_.end()) return *later - pts;
  return flushing_ ? std::max(next_ * tick_ - pts, tick_) : tick_;
}

// Writes every packet the encoder has ready.
void VideoEncoder::drain() {
  for (;;) {
    asked_to_stop();
    const int err = avcodec_receive_packet(enc_.get(), pkt_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    check(err, "encoding failed");
    if (setup_.variable_rate)
      pkt_->duration = lasts(pkt_->pts);
    else if (pkt_->duration == 0)
      pkt_->duration = 1;  // one frame period
    if (reuse_packets_ && pkt_->pts == last_picture_pts_) {
      av_packet_unref(last_pkt_.get());
      check(av_packet_ref(last_pkt_.get(), pkt_.get()), "packet");
    }
    out_.write(pkt_.get(), enc_->time_base);
  }
}

// The last picture's packet again as frame `pts`.
void VideoEncoder::write_again(std::int64_t pts) {
  asked_to_stop();
  check(av_packet_ref(pkt_.get(), last_pkt_.get()), "packet");
  pkt_->pts = pkt_->dts = pts;
  pkt_->duration = 1;
  out_.write(pkt_.get(), enc_->time_base);
}

}  // namespace talvemor
