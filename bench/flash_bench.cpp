// The flash analyser on whole videos, next to decoding alone, in one run:
//
//   BM_DecodeOnly/NAME  libavformat/libavcodec decoding every picture, on one
//                       thread (the reference)
//   BM_Analyse/NAME     what talvemor-flash does: decoding, conversion to
//                       sRGB and the analysis
//
// NAME is `flat` (10 s at 1920 x 1080, 30 frames a second, lossless RGB
// H.264 like the labelled test videos: a flat grey with a block flashing three
// times a second), `testcard` (10 s of FFmpeg's moving test card, H.264 at
// 1920 x 1080 and 30 frames a second: every pixel changes) and `show` (the
// whole show recorded losslessly at 320 x 200 by the built program, analysed
// with a 107 x 67 field). The videos are made once, with the ffmpeg command
// line and the program, in a temporary folder removed at the end. Each row reports the real-time factor (video
// seconds per second of analysis, one core); the analysis rows add their
// time over decoding alone (over_decode). Other work on the machine slows
// both, so compare the rows of one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "hosts/flash/analyser.hpp"
#include "tools/flash/video.hpp"

using namespace talvemor;
namespace fs = std::filesystem;

namespace {

struct Input {
  std::string path;
  double seconds = 0;
  flash::Options options;
};

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("talvemor-flash-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    static const fs::path* made = new fs::path(d);  // still there when the handler runs
    std::atexit([] { fs::remove_all(*made); });
    return d;
  }();
  return dir;
}

const Input& input(const std::string& name) {
  static Input flat, testcard, show;
  Input& in = name == "show" ? show : name == "flat" ? flat : testcard;
  if (!in.path.empty()) return in;
  if (name == "show") {
    in.path = (work_dir() / "show.mkv").string();
    const std::string cmd = std::string(TALVEMOR_BINARY) + " --data " + TALVEMOR_SOURCE_DIR +
                            " --record " + in.path + " --size 320x200 > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot record the show");
    in.options.field_width = 107;
    in.options.field_height = 67;
  } else if (name == "flat") {
    in.path = (work_dir() / "flat.mkv").string();
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"color=c=0x808080:size=1920x1080:rate=30,"
                            "drawbox=x=200:y=150:w=640:h=480:color=0xF0F0F0:t=fill:enable='lt(mod(n\\,10)\\,5)'\" "
                            "-t 10 -c:v libx264rgb -qp 0 -preset veryfast " + in.path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the flat video");
  } else {
    in.path = (work_dir() / "testcard.mkv").string();
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 "
                            "-c:v libx264 -preset veryfast -crf 18 " + in.path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the test card");
  }
  std::int64_t last = 0;
  flashtool::read_video(in.path, [](int, int) {}, [&](const flashtool::VideoFrame& f) { last = f.time_ns; });
  const std::int64_t frames = flashtool::decode_only(in.path);
  in.seconds = static_cast<double>(last) / 1e9 * static_cast<double>(frames) / static_cast<double>(frames - 1);
  return in;
}

std::map<std::string, double> decode_seconds;

void BM_DecodeOnly(benchmark::State& state, const std::string& name) {
  const Input& in = input(name);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(flashtool::decode_only(in.path));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double each = total / static_cast<double>(state.iterations());
  decode_seconds[name] = each;
  state.counters["realtime_x"] = in.seconds / each;
}

void BM_Analyse(benchmark::State& state, const std::string& name) {
  const Input& in = input(name);
  double total = 0;
  bool pass = false;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<flash::Analyser> an;
    flashtool::read_video(
        in.path, [&](int w, int h) { an.emplace(w, h, in.options); },
        [&](const flashtool::VideoFrame& f) { an->add(f.rgb, f.stride, f.time_ns, f.changed); });
    pass = an->finish().pass();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double each = total / static_cast<double>(state.iterations());
  state.counters["realtime_x"] = in.seconds / each;
  state.counters["seconds"] = each;
  state.counters["passes"] = pass;
  if (decode_seconds.count(name)) state.counters["over_decode"] = each / decode_seconds[name];
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecodeOnly, flat, std::string("flat"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Analyse, flat, std::string("flat"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOnly, testcard, std::string("testcard"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Analyse, testcard, std::string("testcard"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOnly, show, std::string("show"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Analyse, show, std::string("show"))->Unit(benchmark::kMillisecond)->UseRealTime();
