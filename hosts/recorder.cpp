#include "hosts/recorder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "hosts/frame_convert.hpp"
#include "hosts/record_formats.hpp"
#include "vga/adapter.hpp"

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

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// FFmpeg's own log lines would break into the progress line and the
// terminal host's picture; the last error is kept for our message instead.
std::mutex g_log_mutex;
std::string g_last_error;

void keep_errors(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard lock(g_log_mutex);
  g_last_error = text;
}

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(keep_errors); });
  std::lock_guard lock(g_log_mutex);
  g_last_error.clear();
}

std::string last_ffmpeg_error() {
  std::lock_guard lock(g_log_mutex);
  std::string e = g_last_error;
  g_last_error.clear();
  return e;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Splits a path into its folder (with the slash, or "./" so that FFmpeg
// never reads a relative name as a protocol) and its file name.
void split_path(const std::string& path, std::string& dir, std::string& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = "./";
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    if (dir[0] != '/' && dir.rfind("./", 0) != 0 && dir.rfind("../", 0) != 0) dir = "./" + dir;
    name = path.substr(slash + 1);
  }
}

// The recorded frame time base is the frame period; one frame is one unit.
AVRational frame_time_base(const RecordSettings& s) {
  return AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
}

// GIF encoders at once by default: each holds about 10 MB at 1600 x 1200.
constexpr unsigned kMaxGifLanes = 16;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The CPU set counts (taskset, a container's cpuset): the machine's cores
// may be many more than this process gets.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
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

struct Recorder::Impl {
  RecordSettings s;
  const RecordFormat* format = nullptr;
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  const AVCodec* codec = nullptr;
  std::string temp;       // the temporary file as the user names it
  int dir_fd = -1;        // the folder of the target: names below are relative to it
  std::string temp_name;  // the temporary file's name in that folder
  std::string target_name;
  std::string url;        // what FFmpeg opens: the temporary file through the folder's descriptor
  std::function<bool()> stop_finishing;  // asked between packets while finishing
  ScaleFactors f;
  int big_w = 0, big_h = 0;  // size after the whole-factor enlargement

  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  AVPacket* pkt = nullptr;
  SwsContext* sws = nullptr;
  bool temp_made = false;
  bool header_written = false;
  bool finished = false;

  std::int64_t next = 0;  // number of the next frame
  std::vector<std::uint32_t> big;  // enlarged picture when it is not the frame itself

  // Frames for the encoder, reused: one the encoder still holds (as its
  // reference or in its queue) is passed over for one it has let go, so no
  // frame is ever copied to be written.
  std::vector<AVFrame*> pool;
  AVFrame* last = nullptr;  // a reference to the frame sent last, for repeats
  FrameColours colours;     // of the palette seen last
  Rgb8Table colours_of{};
  bool colours_known = false;

  // The show hands pictures of the screen (64 KB each) to the encoding
  // thread through a bounded queue: it waits only when the queue is full.
  struct Shot {
    std::array<std::uint8_t, kScreenBytes> px{};  // screen memory, or GIF indexes
    Rgb8Table shown{};                            // colours as shown (not GIF)
    std::array<std::uint32_t, 256> pal{};         // GIF palette
    std::int64_t repeats = 0;                     // copies of it that follow
    bool picture = true;                          // false: only repeats of the last
    // Not GIF: the frame itself, converted on the show's side while the
    // encoder works on the ones before (a reference into the pool).
    AVFrame* frame = nullptr;
  };
  static constexpr std::size_t kQueue = 6;
  // Converted frames are larger (7.7 MB in bgr0 at 1600 x 1200): fewer of
  // them wait.
  std::size_t depth() const { return format->pixels == RecordPixels::Palette ? kQueue : 2; }
  std::array<Shot, kQueue> ring;
  std::size_t head = 0, queued = 0;  // guarded by mu
  bool closing = false;              // no more shots: the thread ends when the queue is empty
  bool busy = false;                 // the thread is encoding the shot at head
  bool discard = false;              // the recording is abandoned: drop the queue
  std::exception_ptr worker_error;
  std::mutex mu;
  std::condition_variable has_room, has_work;
  std::thread worker;
  bool accepting = true;    // frame() and repeat() still take pictures (show thread only)
  std::int64_t accepted = 0;  // frames taken so far (show thread only)

  // GIF: frames wait until the next different one shows how long they last
  // in hundredths; identical frames just lengthen the waiting one.
  std::vector<int> map_x, map_y;  // final column/row -> screen column/row
  bool pending = false;
  std::array<std::uint8_t, kScreenBytes> pend_idx{};
  std::array<std::uint32_t, 256> pend_pal{};
  std::int64_t pend_start = 0;  // hundredths
  std::int64_t pend_last = 0;   // start of the last frame sent

  // Not GIF: the last picture taken (show thread only), so that one equal
  // to it is taken as a repeat, neither converted nor encoded again.
  std::array<std::uint8_t, kScreenBytes> last_px{};
  Rgb8Table last_shown{};
  // FFV1 with every frame a keyframe codes each frame alone: a repeat is the
  // packet of its picture again, at its own time.
  bool reuse_packets = false;
  AVPacket* last_pkt = nullptr;        // in the encoder's time base
  std::int64_t last_picture_pts = -1;  // of the picture sent last

  // GIF: the first frame is encoded here (its packet carries the header and
  // the global palette); after it, lanes with an encoder each take the next
  // frame waiting, and the packets are written in frame order. Each lane's
  // encoder first encodes the first frame too, its packet dropped, so that
  // it is where the one encoder would be after it: later frames depend on
  // nothing else.
  struct GifJob {
    std::array<std::uint8_t, kScreenBytes> idx{};
    std::array<std::uint32_t, 256> pal{};
    std::int64_t pts = 0, duration = 0;  // hundredths
    AVPacket* pkt = nullptr;             // the result
    std::string error;                   // or why there is none
    bool done = false;
  };
  struct Lane {
    AVCodecContext* enc = nullptr;
    std::vector<AVFrame*> pool;
    std::thread thread;
  };
  unsigned gif_lanes = 1;
  std::int64_t gif_sent = 0;  // GIF frames handed on (encoding thread)
  std::array<std::uint8_t, kScreenBytes> first_idx{};
  std::array<std::uint32_t, 256> first_pal{};
  std::vector<Lane> lanes;
  std::vector<GifJob> jobs;  // a ring: job n at jobs[n % size]
  // Jobs from head_job to tail_job are handed on; lanes have taken those
  // before claim_job. Guarded by lane_mu.
  std::uint64_t head_job = 0, tail_job = 0, claim_job = 0;
  bool lanes_stop = false;
  std::mutex lane_mu;
  std::condition_variable job_waiting, job_done;

  ~Impl() {
    stop_worker();
    release();
    if (dir_fd >= 0) ::close(dir_fd);
  }

  // On the encoding thread the error only travels: the show's side, which
  // may be using the frames, ends the thread and the output when it sees it.
  [[noreturn]] void fail(const std::string& what) {
    if (worker.joinable()) {
      if (std::this_thread::get_id() != worker.get_id()) stop_worker();
      else throw RecordError("cannot record to " + quoted(s.path) + ": " + what);
    }
    abort_output();
    throw RecordError("cannot record to " + quoted(s.path) + ": " + what);
  }
  void check(int err, const char* step) {
    if (err >= 0) return;
    std::string detail = last_ffmpeg_error();
    fail(std::string(step) + ": " + av_error_text(err) + (detail.empty() ? "" : " (" + detail + ")"));
  }

  void open();
  void start_worker();
  void stop_worker() noexcept;
  void work();
  void take(Shot& shot);
  void throw_worker_error();
  AVFrame* free_frame();
  void encode_shot(Shot& shot);
  void make_temp(const std::string& dir, const std::string& name, const std::string& ext);
  void open_encoder();
  void make_encoder();
  AVDictionary* encoder_options(AVCodecContext* c);
  void describe_stream();
  void write_header();
  void make_frame();
  void make_conversion();
  void convert_rgb(const Shot& shot, AVFrame* out);
  static void read_indexed(const Adapter& a, Shot& shot);
  AVFrame* put_indexed(const std::array<std::uint8_t, kScreenBytes>& src, const std::array<std::uint32_t, 256>& p);
  void send(AVFrame* fr, std::int64_t gif_duration);
  void drain(std::int64_t gif_duration);
  std::int64_t hundredths(std::int64_t frame_no) const {
    return av_rescale_rnd(frame_no, s.fps_den * 100, s.fps_num, AV_ROUND_NEAR_INF);
  }
  void flush_pending(std::int64_t end);
  AVCodecContext* new_encoder();
  AVFrame* new_frame() const;
  void fill_indexed(const std::array<std::uint8_t, kScreenBytes>& src, const std::array<std::uint32_t, 256>& p,
                    AVFrame* out) const;
  void write_packet(AVPacket* p);
  void write_again(std::int64_t pts);
  void start_lanes();
  void lane_work(Lane& lane);
  std::string lane_encode(Lane& lane, const std::array<std::uint8_t, kScreenBytes>& idx,
                          const std::array<std::uint32_t, 256>& pal, std::int64_t pts, AVPacket* out);
  void hand_on_gif(std::int64_t pts, std::int64_t duration);
  bool write_first_job(bool wait);
  void stop_lanes() noexcept;
  void finish();
  void abort_output() noexcept;
  void release() noexcept;
};

void Recorder::Impl::open() {
  quiet_ffmpeg();
  if (s.width < 1 || s.height < 1 || s.width > kMaxFrameSide || s.height > kMaxFrameSide)
    throw RecordError("cannot record to " + quoted(s.path) + ": the frame size must be 1x1 to " +
                      std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide));
  if (s.fps_num < 1 || s.fps_den < 1 || s.fps_num > INT_MAX || s.fps_den > INT_MAX)
    throw RecordError("cannot record to " + quoted(s.path) + ": the frame rate must be a positive fraction");

  std::string dir, name;
  split_path(s.path, dir, name);
  format = record_format_for(name);
  if (!format)
    throw RecordError("cannot tell the video format of " + quoted(s.path) + " from its extension (known: " +
                      record_extensions(", ") + ")");
  pix = pixel_format(format->pixels);
  std::string ext(format->ext);

  struct stat sb{};
  if (::stat(s.path.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) throw RecordError("cannot record to " + quoted(s.path) + ": it is a folder");
    if (!s.force) throw RecordError(quoted(s.path) + " already exists (use --force to overwrite it)");
  }

  for (const char* e : format->encoders)
    if (e && !codec) codec = avcodec_find_encoder_by_name(e);
  if (!codec)
    throw RecordError("cannot record " + std::string(format->ext) + ": this FFmpeg has no " +
                      std::string(format->what) + " encoder (" + format->encoders[0] + ")");
  if (std::string problem = record_size_problem(*format, s.width, s.height); !problem.empty())
    throw RecordError("cannot record to " + quoted(s.path) + ": " + problem);

  f = scale_factors(s.width, s.height);
  big_w = f.x * kWidth;
  big_h = f.y * kHeight;

  make_temp(dir, name, ext);
  check(avformat_alloc_output_context2(&fmt, nullptr, format->muxer, url.c_str()), "no muxer");
  open_encoder();
}

void Recorder::Impl::make_temp(const std::string& dir, const std::string& name, const std::string& ext) {
  // Everything from here on is done relative to the folder itself, so a
  // folder renamed during the run still gets its temporary file removed or
  // renamed, and never another folder that took its name.
  dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    throw RecordError("cannot record to " + quoted(s.path) + ": cannot open the folder " + quoted(dir) + ": " +
                      std::strerror(errno));
  target_name = name;
  // FFmpeg opens files by name (the MP4 muxer opens the file again to move
  // its index to the front): give it the folder's descriptor as a path.
  std::string via_fd = "/proc/self/fd/" + std::to_string(dir_fd) + "/";
  struct stat here{}, there{};
  bool proc = ::stat(via_fd.c_str(), &there) == 0 && ::fstat(dir_fd, &here) == 0 && here.st_dev == there.st_dev &&
              here.st_ino == there.st_ino;
  std::string stem = name.substr(0, name.size() - ext.size());
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += kChars[rd() % (sizeof kChars - 1)];
    std::string file = "." + stem + ".part-" + tag + ext;
    int fd = ::openat(dir_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp = dir + file;
      temp_name = file;
      url = (proc ? via_fd : dir) + file;
      temp_made = true;
      return;
    }
    if (errno != EEXIST)
      throw RecordError("cannot record to " + quoted(s.path) + ": cannot create a file in " + quoted(dir) + ": " +
                        std::strerror(errno));
  }
  throw RecordError("cannot record to " + quoted(s.path) + ": no free temporary name in " + quoted(dir));
}

void Recorder::Impl::open_encoder() {
  make_encoder();
  AVDictionary* opts = encoder_options(enc);
  int err = avcodec_open2(enc, codec, &opts);
  av_dict_free(&opts);
  check(err, "cannot open the encoder");
  reuse_packets = codec->id == AV_CODEC_ID_FFV1 && enc->gop_size == 1;
  if (format->pixels == RecordPixels::Palette)
    gif_lanes = s.gif_encoders ? s.gif_encoders : std::min(usable_cores(), kMaxGifLanes);
  describe_stream();
  write_header();
  make_frame();
  make_conversion();
  start_worker();
}

// The stream and its encoder, with what every format shares: size, rate,
// time base and the 4:3 picture aspect.
void Recorder::Impl::make_encoder() {
  st = avformat_new_stream(fmt, nullptr);
  enc = new_encoder();
  if (!st) fail("out of memory");
}

AVCodecContext* Recorder::Impl::new_encoder() {
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) fail("out of memory");
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = pix;
  c->framerate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
  // GIF keeps hundredths; every other stream counts frame periods.
  c->time_base = format->pixels == RecordPixels::Palette ? AVRational{1, 100} : frame_time_base(s);
  // Whatever the frame size, the picture is seen at 4:3.
  av_reduce(&c->sample_aspect_ratio.num, &c->sample_aspect_ratio.den, 4LL * s.height, 3LL * s.width, INT_MAX);
  c->thread_count = 0;
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return c;
}

// The settings of each kind of encoder; some go straight into `enc`.
AVDictionary* Recorder::Impl::encoder_options(AVCodecContext* c) {
  if (format->pixels == RecordPixels::Yuv420) {
    // RGB screens made for sRGB monitors: tag the stream as HD video (BT.709,
    // limited range) and convert with those same coefficients.
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
  }
  AVDictionary* opts = nullptr;
  for (const auto& [name, value] :
       encoder_settings(codec->name, s.quality, usable_cores(), s.width, s.height))
    av_dict_set(&opts, name.c_str(), value.c_str(), 0);
  return opts;
}

// The stream tells the muxer what the opened encoder makes.
void Recorder::Impl::describe_stream() {
  check(avcodec_parameters_from_context(st->codecpar, enc), "encoder parameters");
  st->time_base = enc->time_base;
  st->avg_frame_rate = st->r_frame_rate = enc->framerate;
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
}

void Recorder::Impl::write_header() {
  check(avio_open(&fmt->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot open the temporary file");
  AVDictionary* mux = nullptr;
  if (format->pixels == RecordPixels::Yuv420 && std::strcmp(format->muxer, "webm") != 0)
    av_dict_set(&mux, "movflags", "+faststart", 0);
  if (format->pixels == RecordPixels::Palette) av_dict_set(&mux, "loop", "0", 0);
  int err = avformat_write_header(fmt, &mux);
  av_dict_free(&mux);
  check(err, "cannot write the header");
  header_written = true;
}

void Recorder::Impl::make_frame() {
  pkt = av_packet_alloc();
  last_pkt = av_packet_alloc();
  last = av_frame_alloc();
  if (!pkt || !last_pkt || !last) fail("out of memory");
  for (Shot& shot : ring)
    if (!(shot.frame = av_frame_alloc())) fail("out of memory");
  free_frame();
}

// How screen memory becomes the frame: GIF picks the nearest screen pixel
// for each frame pixel; the others enlarge by whole factors and, unless
// that is already the frame in its pixel format, scale from there.
void Recorder::Impl::make_conversion() {
  if (format->pixels == RecordPixels::Palette) {
    map_x.resize(s.width);
    map_y.resize(s.height);
    for (int x = 0; x < s.width; ++x) map_x[x] = static_cast<int>(static_cast<std::int64_t>(x) * kWidth / s.width);
    for (int y = 0; y < s.height; ++y) map_y[y] = static_cast<int>(static_cast<std::int64_t>(y) * kHeight / s.height);
    return;
  }
  if (f.exact) return;
  big.resize(static_cast<std::size_t>(big_w) * big_h);
  sws = sws_getContext(big_w, big_h, AV_PIX_FMT_BGR0, s.width, s.height, pix,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!sws) fail("no scaler for this size");
  if (format->pixels == RecordPixels::Yuv420) {
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
  }
}

// Screen memory through the mask and the colour table into the frame: at
// exact sizes straight into the encoder's planes; otherwise enlarged by
// whole factors into `big`, which the scaler takes to the frame's size.
void Recorder::Impl::convert_rgb(const Shot& shot, AVFrame* out) {
  if (!colours_known || shot.shown != colours_of) {
    colours = frame_colours(shot.shown);
    colours_of = shot.shown;
    colours_known = true;
  }
  PlaneSet planes;
  for (int k = 0; k < 3; ++k) {
    planes.data[k] = out->data[k];
    planes.linesize[k] = out->linesize[k];
  }
  if (!sws) {
    if (format->pixels == RecordPixels::Yuv420)
      enlarge_yuv420p(shot.px.data(), colours, f.x, f.y, planes);
    else
      enlarge_bgr0(shot.px.data(), colours, f.x, f.y, planes);
    return;
  }
  PlaneSet to_big;
  to_big.data[0] = reinterpret_cast<std::uint8_t*>(big.data());
  to_big.linesize[0] = static_cast<std::ptrdiff_t>(big_w) * 4;
  enlarge_bgr0(shot.px.data(), colours, f.x, f.y, to_big);
  const std::uint8_t* src_planes[1] = {to_big.data[0]};
  const int src_strides[1] = {static_cast<int>(to_big.linesize[0])};
  sws_scale(sws, src_planes, src_strides, 0, big_h, out->data, out->linesize);
}

void Recorder::Impl::read_indexed(const Adapter& a, Shot& shot) {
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
  const Rgb8Table colours = a.colours_rgb();
  for (int i = 0; i < 256; ++i)
    pal[i] = 0xFF000000u | std::uint32_t{colours[i].r} << 16 | std::uint32_t{colours[i].g} << 8 | colours[i].b;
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

AVFrame* Recorder::Impl::put_indexed(const std::array<std::uint8_t, kScreenBytes>& src,
                                     const std::array<std::uint32_t, 256>& p) {
  AVFrame* out = free_frame();
  fill_indexed(src, p, out);
  return out;
}

void Recorder::Impl::fill_indexed(const std::array<std::uint8_t, kScreenBytes>& src,
                                  const std::array<std::uint32_t, 256>& p, AVFrame* out) const {
  if (f.exact) {
    PlaneSet planes;
    planes.data[0] = out->data[0];
    planes.linesize[0] = out->linesize[0];
    enlarge_indexed(src.data(), f.x, f.y, planes);
  } else {
    for (int y = 0; y < s.height; ++y) {
      const std::uint8_t* in = src.data() + map_y[y] * kWidth;
      std::uint8_t* row = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
      for (int x = 0; x < s.width; ++x) row[x] = in[map_x[x]];
    }
  }
  std::memcpy(out->data[1], p.data(), 256 * 4);
}

// A frame the encoder no longer holds, or a new one while it holds them all.
AVFrame* Recorder::Impl::free_frame() {
  for (AVFrame* fr : pool)
    if (av_frame_is_writable(fr)) return fr;
  AVFrame* fr = new_frame();
  if (!fr) fail("out of memory for a frame");
  pool.push_back(fr);
  return fr;
}

AVFrame* Recorder::Impl::new_frame() const {
  AVFrame* fr = av_frame_alloc();
  if (!fr) return nullptr;
  fr->format = pix;
  fr->width = s.width;
  fr->height = s.height;
  if (av_frame_get_buffer(fr, 0) < 0) av_frame_free(&fr);
  return fr;
}

// Writes every packet the encoder has ready. GIF packets come out at once,
// one per frame, so their length in hundredths is known here.
void Recorder::Impl::drain(std::int64_t gif_duration) {
  for (;;) {
    if (stop_finishing && stop_finishing()) fail("stopped while finishing");
    int err = avcodec_receive_packet(enc, pkt);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    check(err, "encoding failed");
    if (format->pixels == RecordPixels::Palette)
      pkt->duration = gif_duration;
    else if (pkt->duration == 0)
      pkt->duration = 1;  // one frame period
    if (reuse_packets && pkt->pts == last_picture_pts) {
      av_packet_unref(last_pkt);
      check(av_packet_ref(last_pkt, pkt), "packet");
    }
    write_packet(pkt);
  }
}

// Into the file; the packet is left blank.
void Recorder::Impl::write_packet(AVPacket* p) {
  av_packet_rescale_ts(p, enc->time_base, st->time_base);
  p->stream_index = st->index;
  check(av_interleaved_write_frame(fmt, p), "cannot write");
}

// The last picture's packet again as frame `pts`.
void Recorder::Impl::write_again(std::int64_t pts) {
  if (stop_finishing && stop_finishing()) fail("stopped while finishing");
  check(av_packet_ref(pkt, last_pkt), "packet");
  pkt->pts = pkt->dts = pts;
  pkt->duration = 1;
  write_packet(pkt);
}

void Recorder::Impl::send(AVFrame* fr, std::int64_t gif_duration) {
  check(avcodec_send_frame(enc, fr), "encoding failed");
  drain(gif_duration);
}

void Recorder::Impl::flush_pending(std::int64_t end) {
  if (!pending) return;
  const std::int64_t duration = std::max<std::int64_t>(1, end - pend_start);
  pend_last = pend_start;
  pending = false;
  if (gif_lanes > 1 && gif_sent > 0) {
    hand_on_gif(pend_start, duration);
  } else {
    AVFrame* out = put_indexed(pend_idx, pend_pal);
    out->pts = pend_start;
    send(out, duration);
    if (gif_lanes > 1) {
      first_idx = pend_idx;
      first_pal = pend_pal;
      start_lanes();
    }
  }
  ++gif_sent;
}

// ---- GIF lanes ----

void Recorder::Impl::start_lanes() {
  jobs.resize(2 * static_cast<std::size_t>(gif_lanes) + 2);
  for (GifJob& j : jobs)
    if (!(j.pkt = av_packet_alloc())) fail("out of memory");
  lanes.resize(gif_lanes);
  for (Lane& lane : lanes) {
    lane.enc = new_encoder();
    lane.enc->thread_count = 1;
    AVDictionary* opts = encoder_options(lane.enc);
    int err = avcodec_open2(lane.enc, codec, &opts);
    av_dict_free(&opts);
    check(err, "cannot open the encoder");
  }
  for (Lane& lane : lanes) {
    try {
      lane.thread = std::thread([this, &lane] { lane_work(lane); });
    } catch (const std::system_error& e) {
      fail(std::string("cannot start an encoding thread: ") + e.what());
    }
  }
}

void Recorder::Impl::lane_work(Lane& lane) {
  std::string broken;
  {
    AVPacket* primer = av_packet_alloc();
    broken = primer ? lane_encode(lane, first_idx, first_pal, 0, primer) : "out of memory";
    av_packet_free(&primer);
  }
  for (;;) {
    GifJob* job = nullptr;
    {
      std::unique_lock lock(lane_mu);
      job_waiting.wait(lock, [&] { return lanes_stop || claim_job < tail_job; });
      if (lanes_stop) return;
      job = &jobs[claim_job++ % jobs.size()];
    }
    std::string error = broken.empty() ? lane_encode(lane, job->idx, job->pal, job->pts, job->pkt) : broken;
    {
      std::lock_guard lock(lane_mu);
      job->error = std::move(error);
      job->done = true;
    }
    job_done.notify_all();
  }
}

// On a lane's thread: errors come back as text for the encoding thread.
std::string Recorder::Impl::lane_encode(Lane& lane, const std::array<std::uint8_t, kScreenBytes>& idx,
                                        const std::array<std::uint32_t, 256>& pal, std::int64_t pts, AVPacket* out) {
  AVFrame* fr = nullptr;
  for (AVFrame* candidate : lane.pool)
    if (!fr && av_frame_is_writable(candidate)) fr = candidate;
  if (!fr) {
    if (!(fr = new_frame())) return "out of memory for a frame";
    lane.pool.push_back(fr);
  }
  fill_indexed(idx, pal, fr);
  fr->pts = pts;
  int err = avcodec_send_frame(lane.enc, fr);
  if (err >= 0) err = avcodec_receive_packet(lane.enc, out);
  if (err < 0) return "encoding failed: " + av_error_text(err);
  return {};
}

// The waiting GIF frame to the lanes; packets done in order are written.
void Recorder::Impl::hand_on_gif(std::int64_t pts, std::int64_t duration) {
  while (tail_job - head_job == jobs.size()) write_first_job(true);
  GifJob& job = jobs[tail_job % jobs.size()];  // no lane looks at it until counted in
  job.idx = pend_idx;
  job.pal = pend_pal;
  job.pts = pts;
  job.duration = duration;
  job.done = false;
  {
    std::lock_guard lock(lane_mu);
    ++tail_job;
  }
  job_waiting.notify_one();
  while (write_first_job(false)) {
  }
}

// Writes the oldest job's packet once it is done (waiting for it when told);
// false when there is none to write.
bool Recorder::Impl::write_first_job(bool wait) {
  GifJob* job = nullptr;
  for (;;) {
    {
      std::unique_lock lock(lane_mu);
      if (head_job == tail_job) return false;
      job = &jobs[head_job % jobs.size()];
      if (!job->done && wait) job_done.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; });
      if (job->done) break;
      if (!wait) return false;
    }
    if (stop_finishing && stop_finishing()) fail("stopped while finishing");
  }
  if (!job->error.empty()) fail(job->error);
  if (stop_finishing && stop_finishing()) fail("stopped while finishing");
  job->pkt->duration = job->duration;
  write_packet(job->pkt);
  {
    std::lock_guard lock(lane_mu);
    ++head_job;
  }
  return true;
}

void Recorder::Impl::stop_lanes() noexcept {
  {
    std::lock_guard lock(lane_mu);
    lanes_stop = true;
  }
  job_waiting.notify_all();
  for (Lane& lane : lanes) {
    if (lane.thread.joinable()) lane.thread.join();
    for (AVFrame*& fr : lane.pool) av_frame_free(&fr);
    avcodec_free_context(&lane.enc);
  }
  lanes.clear();
  for (GifJob& j : jobs) av_packet_free(&j.pkt);
  jobs.clear();
}

void Recorder::Impl::finish() {
  if (finished) return;
  if (!header_written) fail("the recording was abandoned");
  if (format->pixels == RecordPixels::Palette) {
    std::int64_t end = hundredths(next);
    flush_pending(end);
    while (write_first_job(true)) {
    }
    // The muxer learns a frame's delay from the next one; the last is told.
    if (next > 0)
      check(av_opt_set_int(fmt->priv_data, "final_delay", std::clamp<std::int64_t>(end - pend_last, 1, 65535), 0),
            "final delay");
  }
  send(nullptr, 0);
  check(av_write_trailer(fmt), "cannot write the end of the file");
  check(avio_closep(&fmt->pb), "cannot write");
  header_written = false;

  // Without force the rename must not replace a file made meanwhile.
  const char* from = temp_name.c_str();
  const char* to = target_name.c_str();
  int err = 0;
  if (s.force) {
    err = ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
  } else {
    err = ::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {
      struct stat sb{};
      err = ::fstatat(dir_fd, to, &sb, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                                                                   : (::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno);
    }
  }
  if (err == EEXIST) {
    temp_made = false;  // a whole recording: keep it where it is
    release();
    throw RecordError(quoted(s.path) + " appeared during the recording; the video is kept in " + quoted(temp));
  }
  if (err != 0) fail("cannot rename " + quoted(temp) + ": " + std::strerror(err));
  temp_made = false;
  finished = true;
  release();
}

void Recorder::Impl::abort_output() noexcept {
  // The GIF muxer holds the last packet back for the next one's time and
  // frees it only at the end: end the file that is about to go.
  if (header_written && fmt && fmt->pb && format->pixels == RecordPixels::Palette) av_write_trailer(fmt);
  if (fmt && fmt->pb) avio_closep(&fmt->pb);
  header_written = false;
  if (temp_made) {
    ::unlinkat(dir_fd, temp_name.c_str(), 0);
    temp_made = false;
  }
  release();
}

void Recorder::Impl::release() noexcept {
  stop_lanes();
  if (sws) sws_freeContext(sws);
  sws = nullptr;
  av_packet_free(&pkt);
  av_packet_free(&last_pkt);
  for (Shot& shot : ring) av_frame_free(&shot.frame);
  av_frame_free(&last);
  for (AVFrame*& fr : pool) av_frame_free(&fr);
  pool.clear();
  avcodec_free_context(&enc);
  if (fmt) {
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    fmt = nullptr;
  }
  st = nullptr;
}

Recorder::Recorder(const RecordSettings& s) : impl_(std::make_unique<Impl>()) {
  impl_->s = s;
  impl_->open();
}

Recorder::~Recorder() { abort(); }

// ---- the encoding thread ----

void Recorder::Impl::start_worker() {
  try {
    worker = std::thread([this] { work(); });
  } catch (const std::system_error& e) {
    fail(std::string("cannot start the encoding thread: ") + e.what());
  }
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
        encode_shot(*shot);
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

void Recorder::Impl::encode_shot(Shot& shot) {
  const bool gif = format->pixels == RecordPixels::Palette;
  if (shot.picture && gif) {
    std::int64_t t = hundredths(next);
    if (pending && shot.px == pend_idx && shot.pal == pend_pal) {
      // unchanged: the waiting frame just lasts longer
    } else {
      // A frame that would last less than half a hundredth is replaced.
      if (pending && t > pend_start) flush_pending(t);
      if (!pending) pend_start = t;
      pend_idx = shot.px;
      pend_pal = shot.pal;
      pending = true;
    }
    ++next;
  } else if (shot.picture) {
    shot.frame->pts = last_picture_pts = next++;
    send(shot.frame, 1);
    av_frame_unref(last);
    av_frame_move_ref(last, shot.frame);
  }
  if (gif) {
    next += shot.repeats;
    return;
  }
  // The last frame again, later; the encoder takes a reference of its own.
  for (std::int64_t i = 0; i < shot.repeats && last->buf[0]; ++i) {
    if (reuse_packets && last_pkt->data && last_pkt->pts == last_picture_pts) {
      write_again(next++);
      continue;
    }
    last->pts = next++;
    send(last, 1);
  }
}

// On the show's side, without the lock: a failure of the encoding thread
// ends the thread and the output, then comes out here.
void Recorder::Impl::throw_worker_error() {
  std::exception_ptr e;
  {
    std::lock_guard lock(mu);
    e = worker_error;
  }
  if (!e) return;
  accepting = false;
  stop_worker();
  abort_output();
  std::rethrow_exception(e);
}

// ---- the show's side ----

void Recorder::frame(const Adapter& a) {
  Impl& m = *impl_;
  if (!m.accepting) throw RecordError("cannot record to " + quoted(m.s.path) + ": it is closed");
  // The frame is the screen memory through the colours shown: the same
  // again is a repeat. (GIF merges equal pictures on the encoding thread.)
  if (m.format->pixels != RecordPixels::Palette && m.accepted > 0 && a.shown_rgb() == m.last_shown &&
      std::memcmp(m.last_px.data(), a.vram().data(), kScreenBytes) == 0) {
    repeat(1);
    return;
  }
  Impl::Shot* slot = nullptr;
  {
    std::unique_lock lock(m.mu);
    m.has_room.wait(lock, [&] { return m.queued < m.depth() || m.worker_error; });
    // The thread only ever takes from the head, so this slot stays free.
    slot = &m.ring[(m.head + m.queued) % Impl::kQueue];
  }
  m.throw_worker_error();
  // The slot is the show's until it is counted in.
  slot->picture = true;
  slot->repeats = 0;
  if (m.format->pixels == RecordPixels::Palette) {
    Impl::read_indexed(a, *slot);
  } else {
    std::memcpy(slot->px.data(), a.vram().data(), kScreenBytes);
    slot->shown = a.shown_rgb();
    m.last_px = slot->px;
    m.last_shown = slot->shown;
    AVFrame* out = m.free_frame();
    m.convert_rgb(*slot, out);
    m.check(av_frame_ref(slot->frame, out), "frame buffer");
  }
  {
    std::lock_guard lock(m.mu);
    ++m.queued;
  }
  m.has_work.notify_one();
  ++m.accepted;
}

void Recorder::repeat(std::int64_t count) {
  Impl& m = *impl_;
  if (count <= 0 || m.accepted == 0) return;
  if (!m.accepting) throw RecordError("cannot record to " + quoted(m.s.path) + ": it is closed");
  m.throw_worker_error();
  {
    std::unique_lock lock(m.mu);
    // Onto the last picture while it waits; else a slot of repeats alone.
    if (m.queued > (m.busy ? 1u : 0u)) {
      m.ring[(m.head + m.queued - 1) % Impl::kQueue].repeats += count;
    } else {
      m.has_room.wait(lock, [&] { return m.queued < m.depth() || m.worker_error; });
      if (!m.worker_error) {
        Impl::Shot& slot = m.ring[(m.head + m.queued) % Impl::kQueue];
        slot.picture = false;
        slot.repeats = count;
        ++m.queued;
      }
    }
  }
  m.throw_worker_error();
  m.has_work.notify_one();
  m.accepted += count;
}

void Recorder::finish(std::function<bool()> stop) {
  Impl& m = *impl_;
  if (m.finished) return;
  m.accepting = false;
  // The thread encodes what is queued, then ends; the rest is done here.
  {
    std::lock_guard lock(m.mu);
    m.closing = true;
  }
  m.has_work.notify_all();
  if (m.worker.joinable()) m.worker.join();
  m.throw_worker_error();
  m.stop_finishing = std::move(stop);
  m.finish();
}

void Recorder::abort() noexcept {
  if (!impl_) return;
  impl_->accepting = false;
  impl_->stop_worker();
  if (!impl_->finished) impl_->abort_output();
}

std::int64_t Recorder::frames() const { return impl_->accepted; }
bool Recorder::finished() const { return impl_->finished; }
const std::string& Recorder::temp_path() const { return impl_->temp; }
const RecordSettings& Recorder::settings() const { return impl_->s; }
std::string Recorder::codec_name() const { return impl_->codec ? impl_->codec->name : ""; }

// ---------------------------------------------------------------------------

namespace {

std::string clock_text(double seconds, bool tenths) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  if (tenths) {
    long t = static_cast<long>(seconds * 10);
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", t / 600, (t / 10) % 60, t % 10);
  } else {
    long t = static_cast<long>(seconds + 0.5);
    std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  }
  return buf;
}

constexpr std::int64_t kRedrawNs = 250'000'000;  // four redraws a second at most

}  // namespace

RecorderViewer::RecorderViewer(const RecordSettings& s)
    : rec_(s), progress_(s.progress && ::isatty(STDERR_FILENO)), phase_("start") {
  wall_start_ns_ = now_ns();
}

RecorderViewer::~RecorderViewer() { clear_progress(); }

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
  draw_progress(false);
}

void RecorderViewer::stage(Stage s) {
  phase_ = std::string(stage_title(s));
  draw_progress(true);
}

void RecorderViewer::close(bool completed) {
  clear_progress();
  progress_ = false;
  if (completed)
    rec_.finish();
  else
    rec_.abort();
}

void RecorderViewer::keep(std::function<bool()> stop) {
  clear_progress();
  progress_ = false;
  rec_.finish(std::move(stop));
}

double RecorderViewer::seconds() const {
  const RecordSettings& s = rec_.settings();
  return static_cast<double>(rec_.frames()) * static_cast<double>(s.fps_den) / static_cast<double>(s.fps_num);
}

void RecorderViewer::draw_progress(bool force) {
  if (!progress_) return;
  std::int64_t now = now_ns();
  if (!force && drawn_ && now - last_draw_ns_ < kRedrawNs) return;
  if (!force && !drawn_ && now - wall_start_ns_ < kRedrawNs) return;  // let the rate settle first
  last_draw_ns_ = now;
  const RecordSettings& s = rec_.settings();
  double done = static_cast<double>(rec_.frames()) * static_cast<double>(s.fps_den) / static_cast<double>(s.fps_num);
  double wall = static_cast<double>(now - wall_start_ns_) / 1e9;
  std::string line = "\r\x1b[Krecording " + phase_ + "  " + clock_text(done, true);
  double expected = static_cast<double>(s.expected_show_ns) / 1e9;
  if (s.expected_show_ns) line += " of " + clock_text(expected, false);
  if (wall > 0.05) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "  %.0f fps", static_cast<double>(rec_.frames()) / wall);
    line += buf;
    if (s.expected_show_ns && done > 0) line += "  " + clock_text((expected - done) * wall / done, false) + " left";
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void RecorderViewer::clear_progress() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace talvemor
