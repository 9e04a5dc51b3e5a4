#pragma once
// The recorder's encoders. The show's side hands each picture over as a
// Shot; the encoding thread passes it to the encoder, which writes its
// packets into the Muxer. One family of encoders a class: FFmpeg's video
// encoders here (H.264, VP9, FFV1), the GIF lanes in record_gif.hpp.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "hosts/av_common.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/frame_convert.hpp"
#include "hosts/record_output.hpp"
#include "hosts/recorder.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

// One picture of the screen and the repeats of it that follow.
struct Shot {
  std::array<std::uint8_t, kScreenBytes> px{};  // screen memory, or GIF indexes
  Rgb8Table shown{};                            // colours as shown (not GIF)
  std::array<std::uint32_t, 256> pal{};         // GIF palette
  std::int64_t repeats = 0;                     // copies of it that follow
  bool picture = true;                          // false: only repeats of the last
  // Not GIF: the frame itself, converted on the show's side while the
  // encoder works on the ones before (a reference into the pool).
  FramePtr frame;
  // With a look, the frame is drawn by one of the encoder's drawing
  // threads: ready once it is (a failure comes out of get()).
  std::future<void> ready;
};

// What every encoder of a recording is made from.
struct EncoderSetup {
  const RecordSettings& s;
  const RecordFormat& format;
  const AVCodec& codec;
  bool global_header = false;  // the container keeps the codec's headers
  // Only changed pictures are encoded, each at its own time, in a time base
  // of 1/(fps_num x variable_rate_scale) s; else every frame period a frame.
  bool variable_rate = false;
};

// How many units of a variable-rate time base make 1/fps_num s: enough for
// the unit to be a thousandth of a second or finer.
std::int64_t variable_rate_scale(const RecordSettings& s);

// A context for `setup`'s codec with the settings every stream shares
// (size, rate, time base, the 4:3 aspect, colour tags) and the codec's own
// options, opened. `threads` 0 lets the codec choose. Throws RecordFault.
CodecPtr open_codec(const EncoderSetup& setup, int threads);

// A frame of the recording's size and pixel format, or nullptr when out of memory.
FramePtr sized_frame(const EncoderSetup& setup);

// Asked between packets while a recording is finished; true gives it up.
using StopAsk = std::function<bool()>;

class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // On the show's side: the shot's contents for what the display shows.
  virtual void fill(const Adapter& a, Shot& shot) = 0;
  // On the encoding thread: the shot's picture, then its repeats.
  virtual void take(Shot& shot) = 0;
  // After the encoding thread ended: the frames still held, into the file.
  virtual void flush(const StopAsk& stop) = 0;
  // Ends the encoder's own threads, if any; safe at any time.
  virtual void stop() noexcept {}
  virtual const AVCodecContext& context() const = 0;
  // Pictures that may wait converted for the encoder at once.
  virtual std::size_t queue_depth() const { return 2; }
};

// H.264, VP9 and FFV1: the picture is converted on the show's side into a
// frame from a pool, and encoded on the encoding thread.
class VideoEncoder final : public FrameEncoder {
 public:
  VideoEncoder(const EncoderSetup& setup, Muxer& out);
  ~VideoEncoder() override;
  void fill(const Adapter& a, Shot& shot) override;
  void take(Shot& shot) override;
  void flush(const StopAsk& stop) override;
  void stop() noexcept override;
  const AVCodecContext& context() const override { return *enc_; }
  std::size_t queue_depth() const override { return painters_.empty() ? 2 : painters_.size() + 1; }

 private:
  // A drawing thread of the look: each draws whole pictures, one at a
  // time, on one core (its own renderer and scaler), so several pictures
  // are drawn at once and none waits on the slowest band of another.
  struct Painter {
    std::unique_ptr<CrtRenderer> crt;
    ScalerPtr sws;
    FramePtr look;  // bgr0, for the scaler to a YUV frame
  };
  struct Job {
    const Shot* shot;
    AVFrame* out;
    std::promise<void> done;
  };
  void paint(Painter& p, const Shot& shot, AVFrame* out);
  void painter_loop(Painter& p);
  AVFrame* free_frame();
  void convert(const Shot& shot, AVFrame* out);
  void send(AVFrame* fr);
  void drain();
  void write_again(std::int64_t pts);
  std::int64_t lasts(std::int64_t pts) const;
  void asked_to_stop() const;

  EncoderSetup setup_;
  Muxer& out_;
  CodecPtr enc_;
  ScaleFactors f_;
  int big_w_ = 0, big_h_ = 0;       // size after the whole-factor enlargement
  std::vector<std::uint32_t> big_;  // enlarged picture when it is not the frame itself
  ScalerPtr sws_;
  std::vector<std::unique_ptr<Painter>> painters_;  // the monitor's look, when asked for
  std::vector<std::thread> painter_threads_;
  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  bool painters_quit_ = false;
  // Frames for the encoder, reused: one the encoder still holds (as its
  // reference or in its queue) is passed over for one it has let go, so no
  // frame is ever copied to be written.
  std::vector<FramePtr> pool_;
  FrameColours colours_;  // of the palette seen last
  Rgb8Table colours_of_{};
  bool colours_known_ = false;

  // Encoding thread.
  PacketPtr pkt_;
  FramePtr last_;  // a reference to the frame sent last, for repeats
  std::int64_t next_ = 0;  // number of the next frame
  // FFV1 with every frame a keyframe codes each frame alone: a repeat is the
  // packet of its picture again, at its own time.
  bool reuse_packets_ = false;
  PacketPtr last_pkt_;                  // in the encoder's time base
  std::int64_t last_picture_pts_ = -1;  // of the picture sent last
  const StopAsk* stop_ = nullptr;       // while flushing
  // Variable rate: the time-base units of a frame period, the pictures'
  // times sent lately, the repeats since the last picture.
  std::int64_t tick_ = 1;
  std::deque<std::int64_t> sent_;
  std::int64_t trailing_ = 0;
  bool flushing_ = false;
};

}  // namespace talvemor
