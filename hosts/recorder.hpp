#pragma once
// Recording of what the display shows into a video file (FFmpeg).
//
// The container and codec follow the file's extension (hosts/record_formats.hpp):
//   .mp4, .mov  H.264 (libx264), yuv420p, so that every player plays it
//   .mkv, .avi  FFV1 in RGB (bgr0): lossless, no YUV step
//   .webm       VP9 (libvpx-vp9), yuv420p; VP8 when VP9 is missing
//   .gif        GIF with the adapter's own palette (at most 256 colours, so
//               the colours are exact); each frame's delay is the nearest
//               in hundredths, with the total length kept, and repeated
//               pictures make one longer frame. Browsers show delays under
//               2 hundredths as 10, so the app records GIFs at 50 fps
//               (each delay 2) unless told another rate
// Frames are numbered at a fixed rate given as an exact fraction (by default
// the mode's refresh, kRefreshNum / kRefreshDen). H.264 and VP9 get only the
// pictures that changed, each at its frame's exact time in a time base of
// 1/fps_num s (or finer, at least 1/1000 s), the last one lasting to the
// show's end (variable frame rate); with constant_rate, and for FFV1,
// every frame period is a frame, in a time base of fps_den/fps_num.
// Containers with a coarser clock (Matroska keeps milliseconds, GIF
// hundredths) round each frame's time on their own.
//
// The show's side only copies the screen (and, but for GIF, converts it into
// a frame from a pool); an encoding thread takes the pictures from a bounded
// queue, so the show waits only when the encoder falls that far behind.
// A picture equal to the one before is a repeat: it is not converted again,
// and FFV1, whose frames each stand alone, writes the same packet again.
// GIF frames, each coded alone after the first (which sets the global
// palette), are encoded several at once and written in their order.
//
// Output goes to a temporary file beside the target (".NAME.part-XXXXXX.EXT")
// that finish() renames to the target, so an interrupted or failed recording
// leaves nothing half-written.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/look.hpp"
#include "hosts/record_formats.hpp"
#include "hosts/record_progress.hpp"
#include "hosts/viewer.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

struct RecordSettings {
  std::string path;              // target file; its extension picks the format
  int width = 1600;              // frame size; 1600 x 1200 is an exact 5 x 6
  int height = 1200;             // enlargement of 320 x 200
  std::int64_t fps_num = kRefreshNum;  // frames per second as fps_num / fps_den
  std::int64_t fps_den = kRefreshDen;
  RecordQuality quality = RecordQuality::Default;  // H.264 and VP9: speed or size
  // H.264 and VP9 encode only the pictures that changed, each at its exact
  // time (variable frame rate), unless told to make a frame every period.
  bool constant_rate = false;
  bool force = false;            // overwrite an existing target
  std::uint64_t expected_show_ns = 0;  // length of the show, for the progress
                                       // line's time left; 0 = unknown
  bool progress = true;          // progress line on standard error when it is
                                 // a terminal; turn off when another host
                                 // draws in that terminal
  unsigned gif_encoders = 0;     // GIF frames encoded at once, each by an
                                 // encoder of its own; 0 = one a core
  Look look = Look::Sharp;       // crt: each frame drawn by CrtRenderer
                                 // (not GIF, whose colours are the palette)
};

// Anything that keeps a recording from being made or finished, as one line
// fit to print after "talvemor: ".
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How each pixel of the video frame is found from the 320 x 200 screen:
// enlarged by whole factors (the largest that fit, at least 1) with
// nearest-neighbour, then, when width x height is not that exact multiple,
// one linear step to the final size. GIF frames keep the palette's exact
// colours, so their last step is nearest-neighbour too.
struct ScaleFactors {
  int x = 1, y = 1;
  bool exact = true;  // width x height is exactly 320x by 200y
};
ScaleFactors scale_factors(int width, int height);

// The cores this process may run on, which sizes the encoders' threads.
unsigned usable_cores();

// The encoder's settings for a recording, as FFmpeg's option names and
// values: what the recorder opens the encoder with, and what the `ffmpeg`
// command line is given to compare with it (bench/record_bench.cpp).
using EncoderSettings = std::vector<std::pair<std::string, std::string>>;
EncoderSettings encoder_settings(std::string_view encoder, RecordQuality quality, unsigned cores, int width,
                                 int height);

// One recording. Every call that fails throws RecordError; after a failure
// only abort() (or the destructor) is of use.
class Recorder {
 public:
  // Checks the target and the format, opens the encoder and the temporary
  // file. Throws RecordError when the target exists and `force` is not set,
  // the extension names no known format, the encoder is missing or the
  // settings do not fit it (yuv420p wants an even width and height).
  explicit Recorder(const RecordSettings& s);
  // Aborts unless finished.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends the next frame: what the display shows now (screen memory through
  // the pixel mask and the colour table; black in text mode).
  void frame(const Adapter& a);
  // Appends `count` more frames equal to the last one (refreshes the host
  // could not take in time); nothing before the first frame.
  void repeat(std::int64_t count);
  // Flushes the encoder, writes the trailer and renames the temporary file
  // to the target. With no frame there is nothing to keep: the temporary
  // file is deleted and RecordError thrown. `stop`, when given,
  // is asked between packets; once it says true the recording is abandoned
  // as by abort() and RecordError is thrown.
  void finish(std::function<bool()> stop = {});
  // Closes and deletes the temporary file; safe to call at any time, twice,
  // or after finish() (then it does nothing).
  void abort() noexcept;

  std::int64_t frames() const;      // frames appended so far
  bool finished() const;
  const std::string& temp_path() const;  // where the output goes until finish()
  const RecordSettings& settings() const;
  std::string codec_name() const;   // "libx264", "ffv1", ...

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The recording host: each refresh becomes the next frame, at the video's
// frame rate in show time.
//
// close(true) finishes the video and keeps it; close(false) aborts and
// deletes it. After a run-time error the video ends with the report, so the
// app calls close(true) then too; close(false) is for interruptions (a signal
// other than the first Ctrl+C). close(true) throws
// RecordError when the file cannot be completed (and then deletes it).
class RecorderViewer : public Viewer {
 public:
  explicit RecorderViewer(const RecordSettings& s);  // throws RecordError
  ~RecorderViewer() override;

  // One frame period rounded to nanoseconds: only for scheduling, the frames'
  // times are their numbers in the exact time base.
  std::uint64_t refresh_period_ns() const override;
  // Normally one call per period. A refresh later than the next frame's time
  // first repeats the last frame for the refreshes missed, so that the
  // video's time stays the show's time; the first refresh is frame 0.
  void refresh(const Adapter& a, std::uint64_t show_ns) override;
  void stage(Stage s) override;
  void close(bool completed) override;
  // Ends a recording the user stopped early: finishes and keeps what was
  // recorded, unless `stop` says true while it is being finished (then the
  // file is deleted and RecordError thrown).
  void keep(std::function<bool()> stop);
  // Seconds of show time the recording holds.
  double seconds() const;

  Recorder& recorder() { return rec_; }

 private:
  Recorder rec_;
  ProgressLine progress_;
  bool started_ = false;
  std::uint64_t first_ns_ = 0, last_ns_ = 0;
  std::string phase_;
};

}  // namespace talvemor
