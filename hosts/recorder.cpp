// The recorder's frame queue and threads: the show's side copies the
// screen into a slot of a bounded ring (and, but for GIF, converts it into
// a frame), the encoding thread hands each slot to the encoder. The
// encoders (record_encoder.hpp, record_gif.hpp), the file (record_output.hpp,
// temp_file.hpp) and the progress line (record_progress.hpp) are parts of
// their own.
#include "hosts/recorder.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "hosts/av_common.hpp"
#include "hosts/record_encoder.hpp"
#include "hosts/record_gif.hpp"
#include "hosts/record_output.hpp"
#include "hosts/temp_file.hpp"

namespace talvemor {

namespace {

// GIF encoders at once by default: each holds about 10 MB at 1600 x 1200.
constexpr unsigned kMaxGifLanes = 16;

RecordError cannot_record(const std::string& path, const std::string& what) {
  return RecordError("cannot record to " + quoted(path) + ": " + what);
}

}  // namespace

struct Recorder::Impl {
  RecordSettings s;
  const RecordFormat* format = nullptr;
  const AVCodec* codec = nullptr;
  std::unique_ptr<TempFile> temp;
  std::string temp_path;
  std::unique_ptr<Muxer> out;
  std::unique_ptr<FrameEncoder> enc;
  enum class State { Open, Finished, Abandoned };
  State state = State::Open;

  // The show hands pictures of the screen (64 KB each) to the encoding
  // thread through a bounded queue: it waits only when the queue is full.
  static constexpr std::size_t kQueue = 6;
  // Converted frames are larger (7.7 MB in bgr0 at 1600 x 1200): fewer of
  // them wait.
  std::size_t depth() const {
    return format->pixels == RecordPixels::Palette ? kQueue : std::min(kQueue, enc->queue_depth());
  }
  std::array<Shot, kQueue> ring;
  std::size_t head = 0, queued = 0;  // guarded by mu
  bool closing = false;              // no more shots: the thread ends when the queue is empty
  bool busy = false;                 // the thread is encoding the shot at head
  bool discard = false;              // the recording is abandoned: drop the queue
  std::exception_ptr worker_error;
  std::mutex mu;
  std::condition_variable has_room, has_work;
  std::thread worker;
  bool accepting = true;      // frame() and repeat() still take pictures (show thread only)
  std::int64_t accepted = 0;  // frames taken so far (show thread only)

  // Not GIF: the last picture taken (show thread only), so that one equal
  // to it is taken as a repeat, neither converted nor encoded again.
  std::array<std::uint8_t, kScreenBytes> last_px{};
  Rgb8Table last_shown{};

  ~Impl() { abandon(); }

  RecordError error(const std::string& what) const { return cannot_record(s.path, what); }

  // Runs `f` on the show's side: whatever fails in it gives the recording
  // up, once, and comes out as one RecordError naming the file.
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const RecordError&) {
      abandon();
      throw;
    } catch (const RecordFault& e) {
      abandon();
      throw error(e.what());
    } catch (const TempFileError& e) {
      abandon();
      throw error(e.what());
    } catch (const std::bad_alloc&) {
      abandon();
      throw error("out of memory");
    } catch (const std::system_error& e) {
      abandon();
      throw error(std::string("cannot start the encoding thread: ") + e.what());
    }
  }

  void open();
  void start_worker();
  void stop_worker() noexcept;
  void work();
  void throw_worker_error();
  void frame(const Adapter& a);
  void repeat(std::int64_t count);
  void finish(std::function<bool()> stop);
  void abandon() noexcept;
};

void Recorder::Impl::open() {
  quiet_ffmpeg();
  if (s.width < 1 || s.height < 1 || s.width > kMaxFrameSide || s.height > kMaxFrameSide)
    throw error("the frame size must be 1x1 to " + std::to_string(kMaxFrameSide) + "x" +
                std::to_string(kMaxFrameSide));
  if (s.fps_num < 1 || s.fps_den < 1 || s.fps_num > INT_MAX || s.fps_den > INT_MAX)
    throw error("the frame rate must be a positive fraction");
  format = record_format_for(s.path);
  if (!format)
    throw RecordError("cannot tell the video format of " + quoted(s.path) + " from its extension (known: " +
                      record_extensions(", ") + ")");
  if (std::string problem = target_problem(s.path, s.force, false); !problem.empty())
    throw problem == kAlreadyExists ? RecordError(quoted(s.path) + " " + problem) : error(problem);
  for (const char* e : format->encoders)
    if (e && !codec) codec = avcodec_find_encoder_by_name(e);
  if (!codec)
    throw RecordError("cannot record " + std::string(format->ext) + ": this FFmpeg has no " +
                      std::string(format->what) + " encoder (" + format->encoders[0] + ")");
  if (std::string problem = record_size_problem(*format, s.width, s.height); !problem.empty()) throw error(problem);
  if (s.look != Look::Sharp && format->pixels == RecordPixels::Palette)
    throw error("a GIF's colours are the palette's, which cannot hold the " + std::string(look_name(s.look)) + " look");

  guarded([&] {
    temp = std::make_unique<TempFile>(s.path, format->ext);
    temp_path = temp->path();
    out = std::make_unique<Muxer>(*format, temp->url());
    // Containers of H.264 and VP9 keep each frame's time; the lossless ones
    // stay a frame a period, as every tool reads them.
    const bool variable = !s.constant_rate && format->pixels == RecordPixels::Yuv420;
    const EncoderSetup setup{s, *format, *codec, out->wants_global_header(), variable};
    if (format->pixels == RecordPixels::Palette)
      enc = std::make_unique<GifEncoder>(setup, *out,
                                         s.gif_encoders ? s.gif_encoders : std::min(usable_cores(), kMaxGifLanes));
    else
      enc = std::make_unique<VideoEncoder>(setup, *out);
    out->start(enc->context());
    for (Shot& shot : ring) shot.frame = new_frame();
    start_worker();
  });
}

void Recorder::Impl::start_worker() {
  worker = std::thread([this] { work(); });
}

// Ends the thread, dropping what is queued; for abandoning the recording.
void Recorder::Impl::stop_worker() noexcept {
  {
    std::lock_guard lock(mu);
    closing = true;
    discard = true;
  }
  has_work.notify_all();
  if (worker.joinable()) worker.join();
}

// On the encoding thread an error only travels: the show's side, which
// may be using the frames, ends the thread and the output when it sees it.
void Recorder::Impl::work() {
  for (;;) {
    Shot* shot = nullptr;
    bool skip = false;
    {
      std::unique_lock lock(mu);
      has_work.wait(lock, [&] { return queued > 0 || closing; });
      if (queued == 0 || discard) return;
      shot = &ring[head];
      busy = true;
      skip = worker_error != nullptr;
    }
    if (!skip) {
      try {
        enc->take(*shot);
      } catch (...) {
        std::lock_guard lock(mu);
        worker_error = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mu);
      head = (head + 1) % kQueue;
      --queued;
      busy = false;
    }
    has_room.notify_one();
  }
}

// On the show's side: a failure of the encoding thread comes out here.
void Recorder::Impl::throw_worker_error() {
  std::exception_ptr e;
  {
    std::lock_guard lock(mu);
    e = worker_error;
  }
  if (e) std::rethrow_exception(e);
}

void Recorder::Impl::frame(const Adapter& a) {
  // The frame is the screen memory through the colours shown: the same
  // again is a repeat. (GIF merges equal pictures on the encoding thread.)
  if (format->pixels != RecordPixels::Palette && accepted > 0 && a.shown_rgb() == last_shown &&
      std::memcmp(last_px.data(), a.vram().data(), kScreenBytes) == 0) {
    repeat(1);
    return;
  }
  Shot* slot = nullptr;
  {
    std::unique_lock lock(mu);
    has_room.wait(lock, [&] { return queued < depth() || worker_error; });
    // The thread only ever takes from the head, so this slot stays free.
    slot = &ring[(head + queued) % kQueue];
  }
  throw_worker_error();
  // The slot is the show's until it is counted in.
  slot->picture = true;
  slot->repeats = 0;
  enc->fill(a, *slot);
  if (format->pixels != RecordPixels::Palette) {
    last_px = slot->px;
    last_shown = slot->shown;
  }
  {
    std::lock_guard lock(mu);
    ++queued;
  }
  has_work.notify_one();
  ++accepted;
}

void Recorder::Impl::repeat(std::int64_t count) {
  throw_worker_error();
  {
    std::unique_lock lock(mu);
    // Onto the last picture while it waits; else a slot of repeats alone.
    if (queued > (busy ? 1u : 0u)) {
      ring[(head + queued - 1) % kQueue].repeats += count;
    } else {
      has_room.wait(lock, [&] { return queued < depth() || worker_error; });
      if (!worker_error) {
        Shot& slot = ring[(head + queued) % kQueue];
        slot.picture = false;
        slot.repeats = count;
        ++queued;
      }
    }
  }
  throw_worker_error();
  has_work.notify_one();
  accepted += count;
}

void Recorder::Impl::finish(std::function<bool()> stop) {
  // The thread encodes what is queued, then ends; the rest is done here.
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  has_work.notify_all();
  if (worker.joinable()) worker.join();
  throw_worker_error();
  enc->flush(stop);
  enc->stop();
  out->finish();
  const int err = temp->commit(s.force);
  if (err == EEXIST)
    throw RecordError(quoted(s.path) + " appeared during the recording; the video is kept in " + quoted(temp_path));
  if (err != 0) throw RecordFault("cannot rename " + quoted(temp_path) + ": " + std::strerror(err));
  state = State::Finished;
}

// Every way out that does not finish the recording comes here, once: the
// threads end, the file is closed and deleted.
void Recorder::Impl::abandon() noexcept {
  if (state != State::Open) return;
  state = State::Abandoned;
  accepting = false;
  stop_worker();
  if (enc) enc->stop();
  if (out) out->abandon();
  if (temp) temp->remove();
}

Recorder::Recorder(const RecordSettings& s) {
  try {
    impl_ = std::make_unique<Impl>();
  } catch (const std::bad_alloc&) {
    throw cannot_record(s.path, "out of memory");
  }
  impl_->s = s;
  impl_->open();
}

Recorder::~Recorder() { abort(); }

void Recorder::frame(const Adapter& a) {
  Impl& m = *impl_;
  if (!m.accepting) throw m.error("it is closed");
  m.guarded([&] { m.frame(a); });
}

void Recorder::repeat(std::int64_t count) {
  Impl& m = *impl_;
  if (count <= 0 || m.accepted == 0) return;
  if (!m.accepting) throw m.error("it is closed");
  m.guarded([&] { m.repeat(count); });
}

void Recorder::finish(std::function<bool()> stop) {
  Impl& m = *impl_;
  if (m.state == Impl::State::Finished) return;
  if (m.state == Impl::State::Abandoned) throw m.error("the recording was abandoned");
  m.accepting = false;
  if (m.accepted == 0) {
    // A file without a frame is no video any player takes: none is kept.
    m.abandon();
    throw RecordError("nothing was recorded to " + quoted(m.s.path) + ": no frame came");
  }
  m.guarded([&] { m.finish(std::move(stop)); });
}

void Recorder::abort() noexcept {
  if (impl_) impl_->abandon();
}

std::int64_t Recorder::frames() const { return impl_->accepted; }
bool Recorder::finished() const { return impl_->state == Impl::State::Finished; }
const std::string& Recorder::temp_path() const { return impl_->temp_path; }
const RecordSettings& Recorder::settings() const { return impl_->s; }
std::string Recorder::codec_name() const { return impl_->codec ? impl_->codec->name : ""; }

// ---------------------------------------------------------------------------

RecorderViewer::RecorderViewer(const RecordSettings& s)
    : rec_(s),
      progress_(s.progress && ::isatty(STDERR_FILENO), static_cast<double>(s.expected_show_ns) / 1e9),
      phase_("start") {}

RecorderViewer::~RecorderViewer() = default;

std::uint64_t RecorderViewer::refresh_period_ns() const {
  const RecordSettings& s = rec_.settings();
  return static_cast<std::uint64_t>(av_rescale_rnd(s.fps_den, 1'000'000'000, s.fps_num, AV_ROUND_NEAR_INF));
}

void RecorderViewer::refresh(const Adapter& a, std::uint64_t show_ns) {
  if (!started_) {
    started_ = true;
    first_ns_ = show_ns;
  } else if (show_ns > first_ns_) {
    const RecordSettings& s = rec_.settings();
    std::int64_t due = av_rescale_rnd(static_cast<std::int64_t>(show_ns - first_ns_), s.fps_num,
                                      s.fps_den * 1'000'000'000, AV_ROUND_NEAR_INF);
    if (due > rec_.frames()) rec_.repeat(due - rec_.frames());
  }
  rec_.frame(a);
  last_ns_ = show_ns;
  progress_.draw(phase_, seconds(), rec_.frames(), false);
}

void RecorderViewer::stage(Stage s) {
  phase_ = std::string(stage_title(s));
  progress_.draw(phase_, seconds(), rec_.frames(), true);
}

void RecorderViewer::close(bool completed) {
  progress_.clear(true);
  if (completed)
    rec_.finish();
  else
    rec_.abort();
}

void RecorderViewer::keep(std::function<bool()> stop) {
  progress_.clear(true);
  rec_.finish(std::move(stop));
}

double RecorderViewer::seconds() const {
  const RecordSettings& s = rec_.settings();
  return static_cast<double>(rec_.frames()) * static_cast<double>(s.fps_den) / static_cast<double>(s.fps_num);
}

}  // namespace talvemor
