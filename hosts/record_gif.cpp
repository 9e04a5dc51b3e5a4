#include "hosts/record_gif.hpp"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "hosts/packed_colours.hpp"

namespace talvemor {

GifEncoder::GifEncoder(const EncoderSetup& setup, Muxer& out, unsigned lanes)
    : setup_(setup), out_(out), pkt_(new_packet()), lane_count_(lanes) {
  enc_ = open_codec(setup, 0);
  const RecordSettings& s = setup.s;
  f_ = scale_factors(s.width, s.height);
  // Each frame pixel is the nearest screen pixel.
  map_x_.resize(s.width);
  map_y_.resize(s.height);
  for (int x = 0; x < s.width; ++x) map_x_[x] = static_cast<int>(static_cast<std::int64_t>(x) * kWidth / s.width);
  for (int y = 0; y < s.height; ++y) map_y_[y] = static_cast<int>(static_cast<std::int64_t>(y) * kHeight / s.height);
  lane_frame(pool_);
}

GifEncoder::~GifEncoder() { stop(); }

std::int64_t GifEncoder::hundredths(std::int64_t frame_no) const {
  return av_rescale_rnd(frame_no, setup_.s.fps_den * 100, setup_.s.fps_num, AV_ROUND_NEAR_INF);
}

void GifEncoder::fill(const Adapter& a, Shot& shot) {
  auto& idx = shot.px;
  auto& pal = shot.pal;
  const auto& vram = a.vram();
  if (!a.in_graphics_mode()) {
    idx.fill(0);
    pal.fill(0xFF000000u);
    return;
  }
  // The palette is the colour table as it stands and the mask goes into the
  // indexes, so a blanked display keeps its palette and only the pixels change.
  pal = pack_colours(a.colours_rgb(), PixelLayout::Argb);
  // Pixels use the first entry of each colour only: the GIF encoder merges
  // entries of equal colour, and some of its versions lose the pixels of the
  // later ones while doing so.
  std::array<std::uint8_t, 256> first{};
  const std::uint8_t mask = a.pixel_mask();
  for (int i = 0; i < 256; ++i) {
    int j = 0;
    while (pal[j] != pal[i]) ++j;
    first[i] = static_cast<std::uint8_t>(j);
  }
  for (int i = 0; i < kScreenBytes; ++i) idx[i] = first[vram[i] & mask];
}

void GifEncoder::fill_frame(const Indexes& idx, const Palette& pal, AVFrame* out) const {
  if (f_.exact) {
    PlaneSet planes;
    planes.data[0] = out->data[0];
    planes.linesize[0] = out->linesize[0];
    enlarge_indexed(idx.data(), f_.x, f_.y, planes);
  } else {
    for (int y = 0; y < setup_.s.height; ++y) {
      const std::uint8_t* in = idx.data() + map_y_[y] * kWidth;
      std::uint8_t* row = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
      for (int x = 0; x < setup_.s.width; ++x) row[x] = in[map_x_[x]];
    }
  }
  std::memcpy(out->data[1], pal.data(), 256 * 4);
}

// A frame of `pool` the encoder no longer holds, or a new one.
AVFrame* GifEncoder::lane_frame(std::vector<FramePtr>& pool) const {
  for (FramePtr& fr : pool)
    if (av_frame_is_writable(fr.get())) return fr.get();
  FramePtr fr = sized_frame(setup_);
  if (!fr) throw RecordFault("out of memory for a frame");
  pool.push_back(std::move(fr));
  return pool.back().get();
}

void GifEncoder::take(Shot& shot) {
  if (shot.picture) {
    const std::int64_t t = hundredths(next_);
    if (pending_ && shot.px == pend_idx_ && shot.pal == pend_pal_) {
      // unchanged: the waiting frame just lasts longer
    } else {
      // A frame that would last less than half a hundredth is replaced.
      if (pending_ && t > pend_start_) flush_pending(t);
      if (!pending_) pend_start_ = t;
      pend_idx_ = shot.px;
      pend_pal_ = shot.pal;
      pending_ = true;
    }
    ++next_;
  }
  next_ += shot.repeats;
}

void GifEncoder::flush_pending(std::int64_t end) {
  if (!pending_) return;
  const std::int64_t duration = std::max<std::int64_t>(1, end - pend_start_);
  pend_last_ = pend_start_;
  pending_ = false;
  if (lane_count_ > 1 && sent_ > 0) {
    hand_on(pend_start_, duration);
  } else {
    encode_alone(duration);
    if (lane_count_ > 1) {
      first_idx_ = pend_idx_;
      first_pal_ = pend_pal_;
      start_lanes();
    }
  }
  ++sent_;
}

// The waiting frame through the encoder of this thread; GIF packets come
// out at once, one per frame, so their length is known here.
void GifEncoder::encode_alone(std::int64_t duration) {
  AVFrame* fr = lane_frame(pool_);
  fill_frame(pend_idx_, pend_pal_, fr);
  fr->pts = pend_start_;
  check(avcodec_send_frame(enc_.get(), fr), "encoding failed");
  for (;;) {
    asked_to_stop();
    const int err = avcodec_receive_packet(enc_.get(), pkt_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    check(err, "encoding failed");
    pkt_->duration = duration;
    out_.write(pkt_.get(), enc_->time_base);
  }
}

void GifEncoder::flush(const StopAsk& stop) {
  stop_ = &stop;
  const std::int64_t end = hundredths(next_);
  flush_pending(end);
  while (write_first_job(true)) {
  }
  // The muxer learns a frame's delay from the next one; the last is told.
  if (next_ > 0) out_.set_final_delay(end - pend_last_);
  check(avcodec_send_frame(enc_.get(), nullptr), "encoding failed");
}

void GifEncoder::asked_to_stop() const {
  if (stop_ && *stop_ && (*stop_)()) throw RecordFault("stopped while finishing");
}

// ---- the lanes ----

void GifEncoder::start_lanes() {
  jobs_.resize(2 * static_cast<std::size_t>(lane_count_) + 2);
  for (Job& j : jobs_) j.pkt = new_packet();
  lanes_.resize(lane_count_);
  for (Lane& lane : lanes_) lane.enc = open_codec(setup_, 1);
  for (Lane& lane : lanes_) {
    try {
      lane.thread = std::thread([this, &lane] { lane_work(lane); });
    } catch (const std::system_error& e) {
      throw RecordFault(std::string("cannot start an encoding thread: ") + e.what());
    }
  }
}

void GifEncoder::lane_work(Lane& lane) {
  // Whatever goes wrong on a lane comes back as the job's error, for the
  // encoding thread to raise: nothing may leave the thread, and keeping
  // the exception itself needs no memory of its own.
  auto attempt = [&](auto&& encode) noexcept -> std::exception_ptr {
    try {
      encode();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  };
  const std::exception_ptr broken = attempt([&] {
    PacketPtr primer = new_packet();
    lane_encode(lane, first_idx_, first_pal_, 0, primer.get());
  });
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mu_);
      job_waiting_.wait(lock, [&] { return lanes_stop_ || claim_job_ < tail_job_; });
      if (lanes_stop_) return;
      job = &jobs_[claim_job_++ % jobs_.size()];
    }
    std::exception_ptr error =
        broken ? broken : attempt([&] { lane_encode(lane, job->idx, job->pal, job->pts, job->pkt.get()); });
    {
      std::lock_guard lock(mu_);
      job->error = std::move(error);
      job->done = true;
    }
    job_done_.notify_all();
  }
}

void GifEncoder::lane_encode(Lane& lane, const Indexes& idx, const Palette& pal, std::int64_t pts, AVPacket* out) {
  AVFrame* fr = lane_frame(lane.pool);
  fill_frame(idx, pal, fr);
  fr->pts = pts;
  check(avcodec_send_frame(lane.enc.get(), fr), "encoding failed");
  check(avcodec_receive_packet(lane.enc.get(), out), "encoding failed");
}

// The waiting frame to the lanes; packets done in order are written.
void GifEncoder::hand_on(std::int64_t pts, std::int64_t duration) {
  while (tail_job_ - head_job_ == jobs_.size()) write_first_job(true);
  Job& job = jobs_[tail_job_ % jobs_.size()];  // no lane looks at it until counted in
  job.idx = pend_idx_;
  job.pal = pend_pal_;
  job.pts = pts;
  job.duration = duration;
  job.done = false;
  {
    std::lock_guard lock(mu_);
    ++tail_job_;
  }
  job_waiting_.notify_one();
  while (write_first_job(false)) {
  }
}

// Writes the oldest job's packet once it is done (waiting for it when told);
// false when there is none to write.
bool GifEncoder::write_first_job(bool wait) {
  Job* job = nullptr;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (head_job_ == tail_job_) return false;
      job = &jobs_[head_job_ % jobs_.size()];
      if (!job->done && wait) job_done_.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; });
      if (job->done) break;
      if (!wait) return false;
    }
    asked_to_stop();
  }
  if (job->error) std::rethrow_exception(job->error);
  asked_to_stop();
  job->pkt->duration = job->duration;
  out_.write(job->pkt.get(), enc_->time_base);
  {
    std::lock_guard lock(mu_);
    ++head_job_;
  }
  return true;
}

void GifEncoder::stop() noexcept {
  {
    std::lock_guard lock(mu_);
    lanes_stop_ = true;
  }
  job_waiting_.notify_all();
  for (Lane& lane : lanes_)
    if (lane.thread.joinable()) lane.thread.join();
  lanes_.clear();
  jobs_.clear();
}

}  // namespace talvemor
