// Whole-show recordings, each format next to the `ffmpeg` command line
// encoding the same frames with the same codec settings, in one run:
//
//   BM_Recorder/FMT   talvemor --record show.FMT, as a user runs it (the show
//                     and the recording together)
//   BM_RecorderCrt/mp4  the same with --look crt; crt_over_sharp is its
//                     time over BM_Recorder/mp4's
//   BM_FfmpegCli/FMT  ffmpeg reading the frames the recorder encoded, raw in
//                     the encoder's pixel format, from a pipe
//
// Each reports wall time (the benchmark's time), the real-time factor
// (show seconds per wall second), the cores used (CPU time over wall time),
// the peak memory of the process, the file's size and, for the lossy
// formats, the PSNR of the recording against the exact enlargement in the
// same pixel format; the command line's rows add their time over the
// recorder's (recorder_over_cli). Other work on the machine slows both, so
// compare the rows of one run. TALVEMOR_QUALITY=fast|best records at that
// quality instead. The frames are captured once, into a temporary folder,
// before the first benchmark.
//
//   BM_EnlargeYuv420p     one 1600 x 1200 yuv420p frame from screen memory,
//   BM_MemcpyYuv420Frame  next to copying a frame of that size
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "hosts/driver.hpp"
#include "hosts/frame_convert.hpp"
#include "hosts/recorder.hpp"
#include "pc/dos_files.hpp"
#include "show/sequence.hpp"
#include "show/state.hpp"

extern char** environ;

using namespace talvemor;
namespace fs = std::filesystem;

namespace {

constexpr int kFx = 5, kFy = 6;  // the default 1600 x 1200
constexpr int kW = kWidth * kFx, kH = kHeight * kFy;

RecordQuality quality() {
  const char* q = std::getenv("TALVEMOR_QUALITY");
  for (const auto& [name, value] : kRecordQualities)
    if (q && name == q) return value;
  return RecordQuality::Default;
}

const char* quality_name() {
  for (const auto& [name, value] : kRecordQualities)
    if (value == quality()) return name.data();
  return "default";
}

// One refresh as the recorder sees it: screen memory and the colours shown,
// and for GIF the indexes and palette it keeps.
struct Shot {
  std::array<std::uint8_t, kScreenBytes> px;
  Rgb8Table shown;
  std::array<std::uint8_t, kScreenBytes> idx;
  std::array<std::uint32_t, 256> pal;
};

// Every refresh of a whole show at one rate, written to a file.
class Capture final : public Viewer {
 public:
  Capture(const fs::path& file, std::int64_t num, std::int64_t den) : out_(file, std::ios::binary), num_(num), den_(den) {}
  std::uint64_t refresh_period_ns() const override {
    return static_cast<std::uint64_t>((den_ * 1'000'000'000 + num_ / 2) / num_);
  }
  void refresh(const Adapter& a, std::uint64_t) override {
    Shot s;
    std::memcpy(s.px.data(), a.vram().data(), kScreenBytes);
    s.shown = a.shown_rgb();
    // As the recorder makes GIF frames: the mask in the indexes, the first
    // entry of each colour.
    const Rgb8Table colours = a.colours_rgb();
    for (int i = 0; i < 256; ++i)
      s.pal[i] = 0xFF000000u | std::uint32_t{colours[i].r} << 16 | std::uint32_t{colours[i].g} << 8 | colours[i].b;
    std::array<std::uint8_t, 256> first{};
    for (int i = 0; i < 256; ++i) {
      int j = 0;
      while (s.pal[j] != s.pal[i]) ++j;
      first[i] = static_cast<std::uint8_t>(j);
    }
    for (int i = 0; i < kScreenBytes; ++i)
      s.idx[i] = a.in_graphics_mode() ? first[a.vram()[i] & a.pixel_mask()] : 0;
    if (!a.in_graphics_mode()) s.pal.fill(0xFF000000u);
    out_.write(reinterpret_cast<const char*>(&s), sizeof s);
    ++frames_;
  }
  std::int64_t frames() const { return frames_; }

 private:
  std::ofstream out_;
  std::int64_t num_, den_;
  std::int64_t frames_ = 0;
};

struct Frames {
  fs::path file;
  std::int64_t count = 0;
  double seconds = 0;
};

struct Setup {
  fs::path dir;
  Frames refresh, gif;  // at the display's refresh, and at the GIF's 50 a second
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Frames capture(const fs::path& file, std::int64_t num, std::int64_t den) {
  Capture cap(file, num, den);
  {
    DosFiles files(TALVEMOR_SOURCE_DIR);
    Adapter adapter;
    ShowMachine machine(MachineKind::I486, std::nullopt, adapter);
    machine.driver().add_viewer(cap, false);
    Screen screen(adapter, machine.driver());
    ShowEnv env{screen, machine.clock(), files, machine.driver()};
    auto state = std::make_unique<ShowState>();
    run_show(env, *state);
    machine.driver().finish();
  }
  return {file, cap.frames(), static_cast<double>(cap.frames()) * static_cast<double>(den) / static_cast<double>(num)};
}

Setup& setup() {
  static Setup s = [] {
    Setup n;
    char tmpl[] = "/tmp/talvemor-record-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    n.dir = tmpl;
    n.refresh = capture(n.dir / "refresh.shots", kRefreshNum, kRefreshDen);
    n.gif = capture(n.dir / "gif.shots", kGifFps, 1);
    return n;
  }();
  return s;
}

struct Run {
  double wall = 0, cpu = 0;
  long peak_kb = 0;
  int status = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts a program; `feed`, when given, writes its standard input.
// The program runs under GNU time, which says its peak memory: a child
// started from this process would count this process's own memory in its
// peak (Linux carries it over exec).
template <class Feed>
Run spawn_and_wait(const std::vector<std::string>& program, const fs::path& cwd, Feed&& feed) {
  const fs::path peak_file = setup().dir / "peak.txt";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[0]);
  if (err != 0) {
    ::close(pipe_fds[1]);
    throw std::runtime_error("cannot start " + program[0]);
  }
  feed(pipe_fds[1]);
  ::close(pipe_fds[1]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
  std::ifstream(peak_file) >> r.peak_kb;
  r.status = status;
  return r;
}

const RecordFormat& format_of(const std::string& ext) { return *record_format_for("show" + ext); }

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The frame the recorder hands its encoder for this shot, in the encoder's
// pixel format, planes one after another (pal8: the palette after them).
class RawFrame {
 public:
  explicit RawFrame(RecordPixels p) : pixels_(p) {
    const std::size_t n = static_cast<std::size_t>(kW) * kH;
    data_.resize(p == RecordPixels::Rgb ? 4 * n : p == RecordPixels::Yuv420 ? n + n / 2 : n + 1024);
  }
  const std::vector<std::uint8_t>& make(const Shot& s) {
    PlaneSet planes;
    planes.data[0] = data_.data();
    if (pixels_ == RecordPixels::Palette) {
      planes.linesize[0] = kW;
      enlarge_indexed(s.idx.data(), kFx, kFy, planes);
      std::memcpy(data_.data() + static_cast<std::size_t>(kW) * kH, s.pal.data(), 1024);
      return data_;
    }
    if (!known_ || s.shown != shown_) {
      colours_ = frame_colours(s.shown);
      shown_ = s.shown;
      known_ = true;
    }
    if (pixels_ == RecordPixels::Rgb) {
      planes.linesize[0] = 4 * kW;
      enlarge_bgr0(s.px.data(), colours_, kFx, kFy, planes);
    } else {
      planes.linesize[0] = kW;
      planes.data[1] = data_.data() + static_cast<std::size_t>(kW) * kH;
      planes.data[2] = planes.data[1] + static_cast<std::size_t>(kW / 2) * (kH / 2);
      planes.linesize[1] = planes.linesize[2] = kW / 2;
      enlarge_yuv420p(s.px.data(), colours_, kFx, kFy, planes);
    }
    return data_;
  }

 private:
  RecordPixels pixels_;
  std::vector<std::uint8_t> data_;
  FrameColours colours_;
  Rgb8Table shown_{};
  bool known_ = false;
};

template <class Each>
void for_each_shot(const Frames& f, Each&& each) {
  std::ifstream in(f.file, std::ios::binary);
  auto s = std::make_unique<Shot>();
  while (in.read(reinterpret_cast<char*>(s.get()), sizeof *s))
    if (!each(*s)) break;
}

// PSNR over the whole show of a 4:2:0 recording against the frames it was
// given: all samples of all three planes, at each refresh the picture a
// player shows then (a variable-rate file holds a picture until the next).
double psnr_420(const fs::path& video, const Frames& frames) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, video.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVRational tb = fmt->streams[si]->time_base;
  const AVCodec* dec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
  ctx->thread_count = 0;
  avcodec_open2(ctx, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  AVFrame* held = av_frame_alloc();  // the picture shown until the next one's time
  std::ifstream in(frames.file, std::ios::binary);
  auto shot = std::make_unique<Shot>();
  RawFrame want(RecordPixels::Yuv420);
  double sq = 0;
  std::size_t samples = 0;
  std::int64_t refresh = 0;  // refreshes compared so far
  auto compare = [&] {
    if (!in.read(reinterpret_cast<char*>(shot.get()), sizeof *shot)) return false;
    ++refresh;
    const auto& w = want.make(*shot);
    const std::uint8_t* plane[3] = {w.data(), w.data() + static_cast<std::size_t>(kW) * kH,
                                    w.data() + static_cast<std::size_t>(kW) * kH * 5 / 4};
    for (int k = 0; k < 3; ++k) {
      const int pw = k ? kW / 2 : kW, ph = k ? kH / 2 : kH;
      for (int y = 0; y < ph; ++y) {
        const std::uint8_t* a = held->data[k] + y * held->linesize[k];
        const std::uint8_t* b = plane[k] + static_cast<std::size_t>(y) * pw;
        for (int x = 0; x < pw; ++x) {
          const int d = a[x] - b[x];
          sq += d * d;
        }
      }
      samples += static_cast<std::size_t>(pw) * ph;
    }
    return true;
  };
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, fr) == 0) {
      // The refresh this picture starts at; those before it show the last.
      const std::int64_t at =
          av_rescale_q_rnd(fr->best_effort_timestamp, tb, AVRational{static_cast<int>(kRefreshDen),
                                                                     static_cast<int>(kRefreshNum)},
                           AV_ROUND_NEAR_INF);
      if (held->buf[0])
        while (refresh < at && compare()) {
        }
      av_frame_unref(held);
      av_frame_move_ref(held, fr);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(ctx, pkt) >= 0) receive();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  if (held->buf[0])
    while (compare()) {
    }
  av_frame_free(&held);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  if (samples == 0) return 0;
  const double mse = sq / static_cast<double>(samples);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

void report(benchmark::State& st, const Run& r, const fs::path& out, const Frames& frames) {
  st.SetIterationTime(r.wall);
  st.counters["x_realtime"] = frames.seconds / r.wall;
  st.counters["cores"] = r.cpu / r.wall;
  st.counters["peak_MB"] = static_cast<double>(r.peak_kb) / 1024.0;
  std::error_code ec;
  st.counters["size_MB"] = static_cast<double>(fs::file_size(out, ec)) / 1e6;
}

std::map<std::string, double>& recorder_times() {
  static std::map<std::string, double> t;
  return t;
}

void BM_Recorder(benchmark::State& st, std::string ext) {
  Setup& s = setup();
  const RecordFormat& f = format_of(ext);
  const Frames& frames = f.pixels == RecordPixels::Palette ? s.gif : s.refresh;
  const fs::path out = s.dir / ("show" + ext);
  for (auto _ : st) {
    fs::remove(out);
    Run r = spawn_and_wait({TALVEMOR_BINARY, "--record", out.string(), "--quality", quality_name()},
                           TALVEMOR_SOURCE_DIR, [](int) {});
    if (r.status != 0) {
      st.SkipWithError("the recording failed");
      return;
    }
    report(st, r, out, frames);
    recorder_times()[ext] = r.wall;
  }
  if (f.pixels == RecordPixels::Yuv420) st.counters["psnr_dB"] = psnr_420(out, frames);
  st.SetLabel(quality_name());
}

// The whole show recorded with the crt look, next to the sharp recording
// of the same format earlier in the run (crt_over_sharp).
void BM_RecorderCrt(benchmark::State& st, std::string ext) {
  Setup& s = setup();
  const fs::path out = s.dir / ("crt" + ext);
  for (auto _ : st) {
    fs::remove(out);
    Run r = spawn_and_wait({TALVEMOR_BINARY, "--record", out.string(), "--quality", quality_name(), "--look", "crt"},
                           TALVEMOR_SOURCE_DIR, [](int) {});
    if (r.status != 0) {
      st.SkipWithError("the recording failed");
      return;
    }
    report(st, r, out, s.refresh);
    if (auto it = recorder_times().find(ext); it != recorder_times().end())
      st.counters["crt_over_sharp"] = r.wall / it->second;
  }
  st.SetLabel(quality_name());
}

void BM_FfmpegCli(benchmark::State& st, std::string ext) {
  Setup& s = setup();
  const RecordFormat& f = format_of(ext);
  const Frames& frames = f.pixels == RecordPixels::Palette ? s.gif : s.refresh;
  const fs::path out = s.dir / ("cli" + ext);
  const char* encoder = nullptr;
  for (const char* e : f.encoders)
    if (e && !encoder && avcodec_find_encoder_by_name(e)) encoder = e;
  const char* pix = f.pixels == RecordPixels::Rgb ? "bgr0" : f.pixels == RecordPixels::Yuv420 ? "yuv420p" : "pal8";
  const std::string rate = f.pixels == RecordPixels::Palette ? std::to_string(kGifFps)
                                                               : std::to_string(kRefreshNum) + "/" + std::to_string(kRefreshDen);
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", pix,
                                   "-s", std::to_string(kW) + "x" + std::to_string(kH), "-framerate", rate, "-i", "-",
                                   "-c:v", encoder, "-pix_fmt", pix};
  for (const auto& [name, value] : encoder_settings(encoder, quality(), usable_cores(), kW, kH)) {
    args.push_back(name == "b" ? "-b:v" : "-" + name);
    args.push_back(value);
  }
  if (f.pixels == RecordPixels::Yuv420)
    for (const char* a : {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"})
      args.push_back(a);
  if (ext == ".mp4") args.insert(args.end(), {"-movflags", "+faststart"});
  if (f.pixels == RecordPixels::Palette) args.insert(args.end(), {"-loop", "0"});
  args.push_back(out.string());
  for (auto _ : st) {
    fs::remove(out);
    Run r = spawn_and_wait(args, s.dir, [&](int fd) {
      RawFrame raw(f.pixels);
      for_each_shot(frames, [&](const Shot& shot) {
        const auto& data = raw.make(shot);
        return write_all(fd, data.data(), data.size());
      });
    });
    if (r.status != 0) {
      st.SkipWithError("ffmpeg failed");
      return;
    }
    report(st, r, out, frames);
    if (auto it = recorder_times().find(ext); it != recorder_times().end())
      st.counters["recorder_over_cli"] = it->second / r.wall;
  }
  st.SetLabel(quality_name());
}

// One recording frame at the default 1600 x 1200 in yuv420p from screen
// memory, next to copying a frame of that size (what writing it costs at
// the least).
struct Yuv420Frame {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH),
                            u = std::vector<std::uint8_t>(static_cast<std::size_t>(kW / 2) * (kH / 2)),
                            v = std::vector<std::uint8_t>(static_cast<std::size_t>(kW / 2) * (kH / 2));
  PlaneSet planes() {
    PlaneSet p;
    p.data[0] = y.data(), p.data[1] = u.data(), p.data[2] = v.data();
    p.linesize[0] = kW, p.linesize[1] = p.linesize[2] = kW / 2;
    return p;
  }
  std::size_t bytes() const { return y.size() + u.size() + v.size(); }
};

void BM_MemcpyYuv420Frame(benchmark::State& state) {
  Yuv420Frame from, to;
  for (auto _ : state) {
    std::memcpy(to.y.data(), from.y.data(), from.y.size());
    std::memcpy(to.u.data(), from.u.data(), from.u.size());
    std::memcpy(to.v.data(), from.v.data(), from.v.size());
    benchmark::DoNotOptimize(to.y.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.bytes()));
}
BENCHMARK(BM_MemcpyYuv420Frame);

void BM_EnlargeYuv420p(benchmark::State& state) {
  std::vector<std::uint8_t> screen(kScreenBytes);
  Rgb8Table colours{};
  for (int i = 0; i < kScreenBytes; ++i) screen[i] = static_cast<std::uint8_t>((i % kWidth / 3) ^ (i / kWidth / 2));
  for (int i = 0; i < 256; ++i)
    colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 5)};
  const FrameColours c = frame_colours(colours);
  Yuv420Frame out;
  for (auto _ : state) {
    enlarge_yuv420p(screen.data(), c, kFx, kFy, out.planes());
    benchmark::DoNotOptimize(out.y.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.bytes()));
}
BENCHMARK(BM_EnlargeYuv420p);

}  // namespace

// Each recording once: a whole show takes long enough to measure by itself.
#define TALVEMOR_RECORD_BENCH(fmt, ext)                                                                      \
  BENCHMARK_CAPTURE(BM_Recorder, fmt, ext)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);        \
  BENCHMARK_CAPTURE(BM_FfmpegCli, fmt, ext)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

TALVEMOR_RECORD_BENCH(mp4, std::string(".mp4"));
BENCHMARK_CAPTURE(BM_RecorderCrt, mp4, std::string(".mp4"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
TALVEMOR_RECORD_BENCH(mkv, std::string(".mkv"));
TALVEMOR_RECORD_BENCH(webm, std::string(".webm"));
TALVEMOR_RECORD_BENCH(gif, std::string(".gif"));
