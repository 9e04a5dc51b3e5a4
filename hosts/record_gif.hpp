#pragma once
// GIF: frames wait until the next different one shows how long they last
// in hundredths; identical frames just lengthen the waiting one.
//
// The first frame is encoded on the encoding thread (its packet carries
// the header and the global palette); after it, lanes with an encoder each
// take the next frame waiting, and the packets are written in frame order.
// Each lane's encoder first encodes the first frame too, its packet
// dropped, so that it is where the one encoder would be after it: later
// frames depend on nothing else.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/record_encoder.hpp"

namespace talvemor {

class GifEncoder final : public FrameEncoder {
 public:
  GifEncoder(const EncoderSetup& setup, Muxer& out, unsigned lanes);
  ~GifEncoder() override;
  void fill(const Adapter& a, Shot& shot) override;
  void take(Shot& shot) override;
  void flush(const StopAsk& stop) override;
  void stop() noexcept override;
  const AVCodecContext& context() const override { return *enc_; }

 private:
  using Indexes = std::array<std::uint8_t, kScreenBytes>;
  using Palette = std::array<std::uint32_t, 256>;
  struct Job {
    Indexes idx{};
    Palette pal{};
    std::int64_t pts = 0, duration = 0;  // hundredths
    PacketPtr pkt;                       // the result
    std::exception_ptr error;            // or why there is none
    bool done = false;
  };
  struct Lane {
    CodecPtr enc;
    std::vector<FramePtr> pool;
    std::thread thread;
  };

  std::int64_t hundredths(std::int64_t frame_no) const;
  void fill_frame(const Indexes& idx, const Palette& pal, AVFrame* out) const;
  AVFrame* lane_frame(std::vector<FramePtr>& pool) const;
  void flush_pending(std::int64_t end);
  void encode_alone(std::int64_t duration);
  void start_lanes();
  void lane_work(Lane& lane);
  void lane_encode(Lane& lane, const Indexes& idx, const Palette& pal, std::int64_t pts, AVPacket* out);
  void hand_on(std::int64_t pts, std::int64_t duration);
  bool write_first_job(bool wait);
  void asked_to_stop() const;

  EncoderSetup setup_;
  Muxer& out_;
  CodecPtr enc_;
  ScaleFactors f_;
  std::vector<int> map_x_, map_y_;  // final column/row -> screen column/row
  std::vector<FramePtr> pool_;
  PacketPtr pkt_;

  std::int64_t next_ = 0;  // number of the next frame
  bool pending_ = false;
  Indexes pend_idx_{};
  Palette pend_pal_{};
  std::int64_t pend_start_ = 0;  // hundredths
  std::int64_t pend_last_ = 0;   // start of the last frame sent

  unsigned lane_count_ = 1;
  std::int64_t sent_ = 0;  // frames handed on (encoding thread)
  Indexes first_idx_{};
  Palette first_pal_{};
  std::vector<Lane> lanes_;
  std::vector<Job> jobs_;  // a ring: job n at jobs_[n % size]
  // Jobs from head_job_ to tail_job_ are handed on; lanes have taken those
  // before claim_job_. Guarded by mu_.
  std::uint64_t head_job_ = 0, tail_job_ = 0, claim_job_ = 0;
  bool lanes_stop_ = false;
  std::mutex mu_;
  std::condition_variable job_waiting_, job_done_;
  const StopAsk* stop_ = nullptr;  // while flushing
};

}  // namespace talvemor
