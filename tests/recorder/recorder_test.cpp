// The recorder: what the display shows, written to video files and read
// back with FFmpeg's own demuxers and decoders.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "vga/adapter.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/record_formats.hpp"
#include "hosts/recorder.hpp"
#include "tests/recorder/video_check.hpp"
#include "tests/support/colours.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor {
namespace {

namespace fs = std::filesystem;
using test::describe_difference;
using test::RgbImage;
using test::screen_rgb;
using testing::decode_video;
using testing::expected_frame;
using testing::Fraction;

// A folder of its own for each test's recordings.
class TempDir : public test::TempDir {
 public:
  TempDir() : test::TempDir("rec") {}
  std::string file(const std::string& name) const { return *this / name; }
  std::vector<std::string> entries() const { return test::list_folder(path()); }
};

void set_colour(Adapter& a, std::uint8_t index, Rgb6 c) { test::set_colour(a, index, c.r, c.g, c.b); }

// A busy picture: neighbouring pixels differ, so any misplaced pixel shows.
Adapter pattern(int seed) {
  Adapter a;
  a.set_mode();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      a.vram()[y * kWidth + x] = static_cast<std::uint8_t>(x * seed + y * (seed + 3) + ((x ^ y) & 7));
  return a;
}

// Known adapter states that differ in pixels, in colours only, in the mask
// only, in the full range of components, and the text mode.
std::vector<Adapter> varied_states() {
  std::vector<Adapter> s;
  s.push_back(pattern(1));
  Adapter colours = s.back();  // same pixels, every colour moved
  for (int i = 0; i < 256; ++i)
    set_colour(colours, static_cast<std::uint8_t>(i),
               {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 5) % 64),
                static_cast<std::uint8_t>(63 - i % 64)});
  s.push_back(colours);
  Adapter masked = colours;
  masked.out(port::kPixelMask, 0x0F);
  s.push_back(masked);
  Adapter extremes = pattern(7);
  for (int i = 0; i < 256; ++i)
    set_colour(extremes, static_cast<std::uint8_t>(i),
               {static_cast<std::uint8_t>(i & 1 ? 63 : 0), static_cast<std::uint8_t>(i & 2 ? 1 : 62),
                static_cast<std::uint8_t>(i & 4 ? 63 : 32)});
  s.push_back(extremes);
  Adapter text = extremes;
  text.set_text_mode();
  s.push_back(text);
  return s;
}

// Pictures for checking a frame sequence: each differs from the one before
// (pixels, colours only, the mask only, text mode), some come back later,
// and the first frame's colours are not those of most later ones.
std::vector<Adapter> changing_pictures() {
  std::vector<Adapter> s = varied_states();
  for (int i = 0; i < 8; ++i) {
    Adapter a = pattern(11 + i);
    set_colour(a, static_cast<std::uint8_t>(i * 31), {static_cast<std::uint8_t>(i * 9), 63, 0});
    s.push_back(a);
  }
  s.push_back(s[0]);
  s.push_back(s[6]);
  return s;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RecordSettings settings_for(const std::string& path) {
  RecordSettings s;
  s.path = path;
  s.progress = false;
  return s;
}

// Time of frame `i` in a stream time base, as an exact fraction compared
// with i x 1796 / 125875 s.
bool exact_frame_time(std::int64_t pts, Fraction tb, std::int64_t i) {
  return pts * tb.num * 125875 == i * 1796 * tb.den;
}

// ----------------------------------------------------------------------------

TEST(RecorderScale, LargestWholeFactorsThatFit) {
  struct Case {
    int w, h, fx, fy;
    bool exact;
  } cases[] = {
      {1600, 1200, 5, 6, true}, {320, 200, 1, 1, true},    {1280, 1000, 4, 5, true},
      {1920, 1080, 6, 5, false}, {1000, 640, 3, 3, false}, {160, 100, 1, 1, false},
  };
  for (const Case& c : cases) {
    ScaleFactors f = scale_factors(c.w, c.h);
    EXPECT_EQ(f.x, c.fx) << c.w << "x" << c.h;
    EXPECT_EQ(f.y, c.fy) << c.w << "x" << c.h;
    EXPECT_EQ(f.exact, c.exact) << c.w << "x" << c.h;
  }
}

// The slice counts FFV1 (as FFmpeg 5 codes it) takes for each frame: a grid
// of columns x rows, each slice at least one pixel and at most 4,971,026.
// Encoder threads are sized by the CPUs this process may use (taskset, a
// container's cpuset), not by every core of the machine.
TEST(RecorderCores, CountsOnlyTheCpuSetGiven) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
}

TEST(RecorderFfv1, SlicesAboutOneACoreAsTheFrameAllows) {
  struct Case {
    unsigned cores;
    int width, height, slices;
  } cases[] = {
      {0, 1600, 1200, 4},   {4, 1600, 1200, 4},   {5, 1600, 1200, 6},   {15, 1600, 1200, 16},
      {64, 1600, 1200, 24}, {15, 3, 200, 9},      {15, 2, 2, 4},        {15, 5, 3, 12},
      {15, 1, 1, 1},        {15, 1, 288, 1},      {15, 352, 1, 1},      {15, 8192, 1, 1},
      {15, 1, 289, 0},      {4, 8192, 8192, 16},  {1, 4000, 4000, 4},   {1, 6000, 4000, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ffv1_slices(c.cores, c.width, c.height), c.slices)
        << c.cores << " cores, " << c.width << "x" << c.height;
}

class LosslessRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(LosslessRoundTrip, EveryFrameIsTheExactEnlargement) {
  TempDir dir;
  std::string path = dir.file(std::string("show") + GetParam());
  std::vector<Adapter> states = varied_states();
  {
    Recorder rec(settings_for(path));
    EXPECT_EQ(rec.codec_name(), "ffv1");
    for (const Adapter& a : states) rec.frame(a);
    rec.finish();
  }
  auto v = decode_video(path);
  EXPECT_EQ(v.codec, "ffv1");
  EXPECT_TRUE(v.pix_fmt == "bgr0" || v.pix_fmt == "gbrp") << v.pix_fmt;
  EXPECT_EQ(v.width, 1600);
  EXPECT_EQ(v.height, 1200);
  ASSERT_EQ(v.frames.size(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    RgbImage want = expected_frame(states[i], 5, 6);
    EXPECT_TRUE(v.frames[i] == want) << "frame " << i << ": " << describe_difference(v.frames[i], want, 1600);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{fs::path(path).filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Containers, LosslessRoundTrip, ::testing::Values(".mkv", ".avi"),
                         [](const auto& c) { return std::string(c.param + 1); });

// With the crt look each frame is what the CPU form draws at the frame's
// size, byte for byte in the lossless format; a GIF cannot hold it.
TEST(RecorderLook, CrtFramesAreTheLookAtTheFramesSize) {
  TempDir dir;
  const std::vector<Adapter> states = varied_states();
  for (auto [w, h] : {std::pair{1600, 1200}, {1000, 700}}) {
    const std::string path = dir.file("look-" + std::to_string(w) + ".mkv");
    RecordSettings s = settings_for(path);
    s.width = w;
    s.height = h;
    s.look = Look::Crt;
    {
      Recorder rec(s);
      for (const Adapter& a : states) rec.frame(a);
      rec.finish();
    }
    const auto v = decode_video(path);
    ASSERT_EQ(v.frames.size(), states.size());
    CrtRenderer crt(2);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < states.size(); ++i) {
      crt.render(states[i].vram().data(), states[i].shown_rgb(), w, h, px.data(), w);
      RgbImage want(px.size() * 3);
      for (std::size_t p = 0; p < px.size(); ++p) {
        want[p * 3] = static_cast<std::uint8_t>(px[p] >> 16);
        want[p * 3 + 1] = static_cast<std::uint8_t>(px[p] >> 8);
        want[p * 3 + 2] = static_cast<std::uint8_t>(px[p]);
      }
      EXPECT_TRUE(v.frames[i] == want) << w << "x" << h << " frame " << i << ": " << describe_difference(v.frames[i], want, w);
    }
  }
  RecordSettings gif = settings_for(dir.file("look.gif"));
  gif.look = Look::Crt;
  EXPECT_THROW(Recorder{gif}, RecordError);
  EXPECT_FALSE(fs::exists(dir.file("look.gif")));
}

// Given up while its drawing threads still have pictures to draw: they end
// before the pictures they draw from go, and no file is left.
TEST(RecorderLook, GivenUpWhileDrawingLeavesNothing) {
  TempDir dir;
  const std::vector<Adapter> states = varied_states();
  for (const char* ext : {".mp4", ".mkv"}) {
    RecordSettings s = settings_for(dir.file(std::string("given-up") + ext));
    s.look = Look::Crt;
    {
      Recorder rec(s);
      for (const Adapter& a : states) rec.frame(a);
    }
    EXPECT_TRUE(dir.entries().empty()) << ext;
  }
}

// A picture equal to the one before, or a repeat, is the same frame again
// at its own time; whatever differs (pixels, colours, mask, text mode) is a
// new frame, also after repeats.
TEST(RecorderFfv1, RepeatsAndEqualPicturesStayFramesOfTheirOwn) {
  TempDir dir;
  const std::string path = dir.file("repeats.mkv");
  RecordSettings s = settings_for(path);
  s.width = 640;
  s.height = 400;
  const std::vector<Adapter> pics = changing_pictures();
  std::vector<std::size_t> want;  // picture of each frame
  {
    Recorder rec(s);
    for (std::size_t i = 0; i < pics.size(); ++i) {
      rec.frame(pics[i]);
      want.push_back(i);
      if (i % 3 == 1) {
        rec.frame(pics[i]);  // the same picture again
        want.push_back(i);
      }
      if (i % 4 == 2) {
        rec.repeat(2);
        want.insert(want.end(), 2, i);
      }
    }
    rec.finish();
  }
  auto v = decode_video(path);
  ASSERT_EQ(v.time_base, (Fraction{1, 1000}));
  ASSERT_EQ(v.frames.size(), want.size());
  ASSERT_EQ(v.pts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    RgbImage image = expected_frame(pics[want[i]], 2, 2);
    EXPECT_TRUE(v.frames[i] == image) << "frame " << i << ": " << describe_difference(v.frames[i], image, 640);
    const auto n = static_cast<std::int64_t>(i);
    EXPECT_EQ(v.pts[i] - v.pts[0], (n * 1796000 * 2 + 125875) / (2 * 125875)) << "frame " << i;  // in ms
  }
}

// A repeat's packet, written again, is the packet the picture gets when it
// is encoded afresh, also after other pictures: each FFV1 frame is coded
// alone.
TEST(RecorderFfv1, ARepeatIsThePacketOfItsPictureEncodedAgain) {
  TempDir dir;
  const std::string path = dir.file("again.mkv");
  RecordSettings s = settings_for(path);
  s.width = 640;
  s.height = 400;
  const std::vector<Adapter> pics = varied_states();
  {
    Recorder rec(s);
    rec.frame(pics[0]);
    rec.frame(pics[0]);
    rec.repeat(1);
    rec.frame(pics[1]);
    rec.frame(pics[0]);
    rec.finish();
  }
  const std::vector<std::string> packets = testing::read_packets(path);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_TRUE(packets[3] != packets[0]);
  for (std::size_t i : {1u, 2u, 4u}) EXPECT_TRUE(packets[i] == packets[0]) << "packet " << i;
}

// A size that is no whole multiple: whole factors first (3 x 3 here), then
// one linear step. The middle of every screen pixel keeps its exact colour,
// which plain linear scaling of 320 x 200 would not, and the edges between
// pixels are blended, which plain nearest-neighbour would not.
TEST(RecorderScale, SharpScalingKeepsPixelMiddlesAndBlendsEdges) {
  TempDir dir;
  std::string path = dir.file("sharp.mkv");
  Adapter a;
  a.set_mode();
  set_colour(a, 1, {63, 0, 0});
  set_colour(a, 2, {0, 0, 63});
  for (int i = 0; i < kScreenBytes; ++i) a.vram()[i] = static_cast<std::uint8_t>(((i % kWidth) + (i / kWidth)) % 2 + 1);
  RecordSettings s = settings_for(path);
  s.width = 1000;
  s.height = 640;
  {
    Recorder rec(s);
    rec.frame(a);
    rec.finish();
  }
  auto v = decode_video(path);
  ASSERT_EQ(v.frames.size(), 1u);
  ASSERT_EQ(v.width, 1000);
  ASSERT_EQ(v.height, 640);
  const RgbImage& img = v.frames[0];
  RgbImage screen = screen_rgb(a);
  int wrong_middles = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The output pixel whose centre falls nearest the screen pixel's centre.
      int ox = static_cast<int>((3 * x + 1.5) * 1000.0 / 960.0);
      int oy = static_cast<int>((3 * y + 1.5) * 640.0 / 600.0);
      const std::uint8_t* got = &img[(static_cast<std::size_t>(oy) * 1000 + ox) * 3];
      const std::uint8_t* want = &screen[(y * kWidth + x) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong_middles;
    }
  EXPECT_EQ(wrong_middles, 0);
  int blended = 0;
  for (std::size_t i = 0; i < img.size(); i += 3) {
    bool red = img[i] == 255 && img[i + 2] == 0, blue = img[i] == 0 && img[i + 2] == 255;
    if (!red && !blue) ++blended;
  }
  EXPECT_GT(blended, 0);
  // About a third of the columns and of the rows straddle an edge; plain
  // linear scaling would blend nearly everything.
  EXPECT_LT(blended, static_cast<int>(img.size() / 3 * 7 / 10));
}

// ----------------------------------------------------------------------------

// A flat picture in four colours, to see that colours survive the YUV step.
Adapter quadrants() {
  Adapter a;
  a.set_mode();
  const Rgb6 colours[4] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {40, 40, 40}};
  for (int i = 0; i < 4; ++i) set_colour(a, static_cast<std::uint8_t>(i + 1), colours[i]);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) a.vram()[y * kWidth + x] = static_cast<std::uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
  return a;
}

// The colours of quadrants() in a decoded 1600 x 1200 frame, probed in the
// quadrants' middles, well away from chroma edges and blocks.
void expect_quadrants(const RgbImage& img, const std::string& what) {
  const int probes[4][2] = {{400, 300}, {1200, 300}, {400, 900}, {1200, 900}};
  const int want[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {162, 162, 162}};
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t* px = &img[(static_cast<std::size_t>(probes[q][1]) * 1600 + probes[q][0]) * 3];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], want[q][k], 6) << what << " quadrant " << q << " component " << k;
  }
}

struct LossyCase {
  const char* ext;
  const char* codec;
  bool exact_times;    // the container keeps the exact time base
  bool constant_rate;  // a frame every period, as with --fps
  friend void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.ext << (c.constant_rate ? " cfr" : ""); }
};

// Whether a packet time in `tb` is frame i's time: exactly where the
// container keeps the time base, else rounded to its milliseconds.
void expect_frame_time(const talvemor::testing::DecodedVideo& v, bool exact, std::int64_t pts, std::int64_t i, const std::string& what) {
  if (exact) {
    EXPECT_TRUE(exact_frame_time(pts, v.time_base, i)) << what << " at " << pts << " x " << v.time_base.num << "/"
                                                       << v.time_base.den << ", not frame " << i;
  } else {
    EXPECT_EQ(pts, (i * 1796000LL * 2 + 125875) / (2 * 125875)) << what;
  }
}

class LossyFormats : public ::testing::TestWithParam<LossyCase> {};

// Twelve refreshes of one picture, then twelve different ones: at a
// constant rate 24 frames a period apart; at a variable rate the pictures
// only (13), each at its refresh's time, the file as long as the 24.
TEST_P(LossyFormats, FramesTimesSizeAndColours) {
  const LossyCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file(std::string("show") + c.ext);
  const int n = 24;
  {
    RecordSettings s = settings_for(path);
    s.constant_rate = c.constant_rate;
    Recorder rec(s);
    for (int i = 0; i < n; ++i) rec.frame(i < n / 2 ? quadrants() : pattern(i));
    rec.finish();
  }
  auto v = decode_video(path);
  EXPECT_EQ(v.codec, c.codec);
  EXPECT_EQ(v.pix_fmt, "yuv420p");
  EXPECT_EQ(v.width, 1600);
  EXPECT_EQ(v.height, 1200);
  EXPECT_EQ(v.sample_aspect.num, v.sample_aspect.den) << "square pixels at 1600x1200";
  if (!c.exact_times) {
    ASSERT_EQ(v.time_base, (Fraction{1, 1000}));
  }
  std::vector<std::int64_t> frame_of;  // the refresh each packet belongs to
  for (int i = 0; i < n; ++i)
    if (c.constant_rate || i == 0 || i >= n / 2) frame_of.push_back(i);
  ASSERT_EQ(v.pts.size(), frame_of.size());
  ASSERT_EQ(v.frames.size(), frame_of.size());
  for (std::size_t k = 0; k < frame_of.size(); ++k)
    expect_frame_time(v, c.exact_times, v.pts[k] - v.pts[0], frame_of[k], "packet " + std::to_string(k));
  // The first picture lasts its twelve refreshes; the file ends where the show did.
  expect_frame_time(v, c.exact_times, v.pts.back() + v.durations.back() - v.pts[0], n, "the end");
  if (c.constant_rate && c.exact_times) {
    EXPECT_EQ(v.r_frame_rate, (Fraction{125875, 1796}));
    EXPECT_EQ(v.avg_frame_rate, (Fraction{125875, 1796}));
  }
  expect_quadrants(v.frames[c.constant_rate ? n / 2 - 1 : 0], c.ext);
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyFormats,
                         ::testing::Values(LossyCase{".mp4", "h264", true, false}, LossyCase{".mov", "h264", true, false},
                                           LossyCase{".webm", "vp9", false, false},
                                           LossyCase{".mp4", "h264", true, true}, LossyCase{".webm", "vp9", false, true}),
                         [](const auto& c) {
                           return std::string(c.param.ext + 1) + (c.param.constant_rate ? "_constant" : "_variable");
                         });

// Each quality is its own set of encoder options: every one opens, keeps
// every frame and the colours, and the stills and the changing pictures
// decode as they were given.
struct QualityCase {
  const char* ext;
  RecordQuality quality;
  const char* name;
  friend void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }
};

class LossyQualities : public ::testing::TestWithParam<QualityCase> {};

TEST_P(LossyQualities, EveryPictureAndTheColours) {
  const QualityCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file(std::string("show") + c.ext);
  const int n = 8;
  {
    RecordSettings s = settings_for(path);
    s.quality = c.quality;
    Recorder rec(s);
    for (int i = 0; i < n; ++i) rec.frame(i % 4 < 2 ? quadrants() : pattern(i));
    rec.finish();
  }
  // Refreshes 1 and 5 repeat the pictures before them: no frames of their
  // own, but the pictures shown then are the quadrants, also where the
  // encoder reorders its frames (best).
  auto v = decode_video(path);
  ASSERT_EQ(v.frames.size(), 6u);
  for (int f : {1, 5}) {
    std::size_t shown = 0;
    while (shown + 1 < v.pts.size() && (v.pts[shown + 1] - v.pts[0]) * v.time_base.num * 125875 <= f * 1796LL * v.time_base.den)
      ++shown;
    expect_quadrants(v.frames[shown], "refresh " + std::to_string(f));
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, LossyQualities,
                         ::testing::Values(QualityCase{".mp4", RecordQuality::Fast, "mp4_fast"},
                                           QualityCase{".mp4", RecordQuality::Default, "mp4_default"},
                                           QualityCase{".mp4", RecordQuality::Best, "mp4_best"},
                                           QualityCase{".webm", RecordQuality::Fast, "webm_fast"},
                                           QualityCase{".webm", RecordQuality::Default, "webm_default"},
                                           QualityCase{".webm", RecordQuality::Best, "webm_best"}),
                         [](const auto& c) { return std::string(c.param.name); });

// ----------------------------------------------------------------------------

// Frame i starts at round(i x 1796 x 100 / 125875) hundredths.
std::int64_t hundredths_of_frame(std::int64_t i, std::int64_t num = 125875, std::int64_t den = 1796) {
  return (2 * i * den * 100 + num) / (2 * num);
}

TEST(RecorderGif, DelaysAreTheNearestHundredthsAndColoursExact) {
  TempDir dir;
  std::string path = dir.file("show.gif");
  RecordSettings s = settings_for(path);
  s.width = 320;
  s.height = 200;
  const int n = 70;
  std::vector<Adapter> states;
  Adapter a = pattern(3);
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0)
      a.vram()[i * 331] = 200;  // a pixel changes
    else
      set_colour(a, 7, {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(63 - i)});  // a colour only
    states.push_back(a);
  }
  {
    Recorder rec(s);
    for (const Adapter& st : states) rec.frame(st);
    rec.finish();
  }
  auto v = decode_video(path);
  EXPECT_EQ(v.codec, "gif");
  ASSERT_EQ(v.time_base, (Fraction{1, 100}));
  ASSERT_EQ(v.pts.size(), static_cast<std::size_t>(n));
  std::int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(v.pts[i] - v.pts[0], hundredths_of_frame(i)) << i;
    EXPECT_TRUE(v.durations[i] == 1 || v.durations[i] == 2) << i << ": " << v.durations[i];
    total += v.durations[i];
  }
  EXPECT_EQ(total, hundredths_of_frame(n));  // 70 frames: 99.88 -> 100
  ASSERT_EQ(v.frames.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    RgbImage want = expected_frame(states[i], 1, 1);
    EXPECT_TRUE(v.frames[i] == want) << "frame " << i << ": " << describe_difference(v.frames[i], want, 320);
  }
}

// Repeated pictures make one longer GIF frame; frames closer than half a
// hundredth give way to the later one; the total length stays.
TEST(RecorderGif, SamePicturesMergeAndTooShortFramesGiveWay) {
  struct Case {
    const char* name;
    std::int64_t fps_num, fps_den;
    std::vector<int> pictures;  // which picture each frame shows
    std::vector<int> want_pictures;
  } cases[] = {
      {"repeats", 125875, 1796, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 1}},
      {"fast", 150, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("t.gif");
    RecordSettings s = settings_for(path);
    s.width = 320;
    s.height = 200;
    s.fps_num = c.fps_num;
    s.fps_den = c.fps_den;
    std::vector<Adapter> pics;
    for (int i = 0; i < 15; ++i) pics.push_back(pattern(i + 1));
    {
      Recorder rec(s);
      for (int p : c.pictures) rec.frame(pics[p]);
      rec.finish();
    }
    auto v = decode_video(path);
    std::int64_t n = static_cast<std::int64_t>(c.pictures.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < v.durations.size(); ++i) {
      EXPECT_GE(v.durations[i], 1);
      if (i > 0) {
        EXPECT_GT(v.pts[i], v.pts[i - 1]);
      }
      total += v.durations[i];
    }
    EXPECT_EQ(total, hundredths_of_frame(n, c.fps_num, c.fps_den));
    ASSERT_FALSE(v.frames.empty());
    EXPECT_TRUE(v.frames.back() == expected_frame(pics[c.pictures.back()], 1, 1)) << "the last picture stays";
    if (!c.want_pictures.empty()) {
      ASSERT_EQ(v.frames.size(), c.want_pictures.size());
      for (std::size_t i = 0; i < v.frames.size(); ++i)
        EXPECT_TRUE(v.frames[i] == expected_frame(pics[c.want_pictures[i]], 1, 1)) << i;
      EXPECT_EQ(v.durations[0], hundredths_of_frame(10));
    } else {
      EXPECT_LE(static_cast<std::int64_t>(v.frames.size()), total);
    }
  }
}

// GIF frames encoded several at once by encoders of their own make the file
// one encoder makes, byte for byte, and hold each picture once, in order,
// with its delay.
TEST(RecorderGif, FramesEncodedAtOnceMakeTheFileOfOneEncoder) {
  struct Case {
    const char* name;
    unsigned encoders;
    int fx, fy;
  } cases[] = {
      {"two", 2, 1, 1},
      {"more_than_frames", 40, 1, 1},
      {"five_enlarged", 5, 5, 6},
  };
  const std::vector<Adapter> pics = changing_pictures();
  // Each picture shown for 1 to 3 frames at 50 a second.
  auto record = [&](const std::string& path, unsigned encoders, int fx, int fy) {
    RecordSettings s = settings_for(path);
    s.width = kWidth * fx;
    s.height = kHeight * fy;
    s.fps_num = 50;
    s.fps_den = 1;
    s.gif_encoders = encoders;
    Recorder rec(s);
    for (std::size_t i = 0; i < pics.size(); ++i)
      for (std::size_t k = 0; k <= i % 3; ++k) rec.frame(pics[i]);
    rec.finish();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string one = dir.file("one.gif"), many = dir.file("many.gif");
    record(one, 1, c.fx, c.fy);
    record(many, c.encoders, c.fx, c.fy);
    EXPECT_TRUE(file_bytes(one) == file_bytes(many)) << "the files differ";
    auto v = decode_video(many);
    ASSERT_EQ(v.frames.size(), pics.size());
    for (std::size_t i = 0; i < pics.size(); ++i) {
      RgbImage want = expected_frame(pics[i], c.fx, c.fy);
      EXPECT_TRUE(v.frames[i] == want) << "frame " << i << ": "
                                       << describe_difference(v.frames[i], want, kWidth * c.fx);
      EXPECT_EQ(v.durations[i], static_cast<std::int64_t>(2 * (i % 3 + 1))) << "frame " << i;
    }
  }
}

// A GIF given up while its encoders still hold frames leaves nothing behind
// and ends every thread, as does a stop asked for while it is finished.
TEST(RecorderGif, GivenUpWhileFramesAreBeingEncoded) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<Recorder>&)> end;
  } cases[] = {
      {"abort", [](auto& r) { r->abort(); }},
      {"destructor", [](auto& r) { r.reset(); }},
      {"stop_at_once", [](auto& r) { EXPECT_THROW(r->finish([] { return true; }), RecordError); }},
      {"stop_later",
       [](auto& r) {
         int asked = 0;
         EXPECT_THROW(r->finish([&] { return ++asked > 3; }), RecordError);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordSettings s = settings_for(dir.file("cut.gif"));
    s.gif_encoders = 3;
    auto rec = std::make_unique<Recorder>(s);
    for (int i = 0; i < 12; ++i) rec->frame(pattern(i + 1));
    c.end(rec);
    EXPECT_TRUE(dir.entries().empty());
    rec.reset();
    EXPECT_TRUE(dir.entries().empty());
  }
}

// At a size that is no whole multiple the GIF stays in the palette:
// nearest-neighbour all the way.
TEST(RecorderGif, UnevenSizeKeepsExactColours) {
  TempDir dir;
  std::string path = dir.file("odd.gif");
  RecordSettings s = settings_for(path);
  s.width = 400;
  s.height = 250;
  Adapter a = varied_states()[3];
  {
    Recorder rec(s);
    rec.frame(a);
    rec.finish();
  }
  auto v = decode_video(path);
  ASSERT_EQ(v.frames.size(), 1u);
  ASSERT_EQ(v.width, 400);
  RgbImage screen = screen_rgb(a), want(400 * 250 * 3);
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 400; ++x)
      for (int k = 0; k < 3; ++k)
        want[(y * 400 + x) * 3 + k] = screen[((y * 200 / 250) * kWidth + x * 320 / 400) * 3 + k];
  EXPECT_TRUE(v.frames[0] == want) << describe_difference(v.frames[0], want, 400);
}

// ----------------------------------------------------------------------------

TEST(RecorderFiles, WritesBesideTheTargetAndLeavesNothingWhenNotFinished) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<RecorderViewer>&)> end;
  } cases[] = {
      {"abort", [](auto& v) { v->recorder().abort(); }},
      {"destructor", [](auto& v) { v.reset(); }},
      {"close(false)", [](auto& v) { v->close(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("cut.mkv");
    auto viewer = std::make_unique<RecorderViewer>(settings_for(path));
    Adapter a = pattern(2);
    for (int i = 0; i < 3; ++i) viewer->refresh(a, i * viewer->refresh_period_ns());
    // While recording: one hidden file in the same folder, extension kept.
    std::vector<std::string> during = dir.entries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".cut.part-", 0), 0u) << during[0];
    EXPECT_EQ(fs::path(during[0]).extension(), ".mkv");
    EXPECT_EQ(dir.file(during[0]), fs::path(viewer->recorder().temp_path()).lexically_normal().string());
    c.end(viewer);
    EXPECT_TRUE(dir.entries().empty());
    viewer.reset();
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(RecorderFiles, AnExistingFileIsKeptUnlessForced) {
  TempDir dir;
  std::string path = dir.file("old.mp4");
  { std::ofstream(path) << "precious"; }
  try {
    Recorder rec(settings_for(path));
    FAIL() << "overwrote without force";
  } catch (const RecordError& e) {
    EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  {
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.mp4"});

  RecordSettings s = settings_for(path);
  s.force = true;
  {
    Recorder rec(s);
    rec.frame(pattern(1));
    rec.finish();
  }
  EXPECT_EQ(decode_video(path, false).pts.size(), 1u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.mp4"});
}

TEST(RecorderFiles, BadTargetsAndSettingsAreClearErrors) {
  TempDir dir;
  fs::create_directory(dir.file("folder.mkv"));
  struct Case {
    std::string name;
    std::function<void(RecordSettings&)> change;
    std::string message;
  } cases[] = {
      {"show.foo", nullptr, "video format"},
      {"show", nullptr, "video format"},
      {".mkv", nullptr, "video format"},
      {"missing/show.mkv", nullptr, "No such file or directory"},
      {"folder.mkv", nullptr, "is a folder"},
      {"odd.mp4", [](RecordSettings& s) { s.width = 321; }, "even width and height"},
      {"column.mkv", [](RecordSettings& s) { s.width = 1, s.height = 300; }, "one pixel wide"},
      {"zero.mkv", [](RecordSettings& s) { s.height = 0; }, "frame size"},
      {"rate.mkv", [](RecordSettings& s) { s.fps_den = 0; }, "frame rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordSettings s = settings_for(dir.file(c.name));
    if (c.change) c.change(s);
    try {
      Recorder rec(s);
      ADD_FAILURE() << "no error";
    } catch (const RecordError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_NE(what.find(c.name), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.mkv"});
  }
}

// ----------------------------------------------------------------------------

TEST(RecorderViewerTiming, PeriodFromTheExactRate) {
  TempDir dir;
  RecordSettings s = settings_for(dir.file("a.mkv"));
  EXPECT_EQ(RecorderViewer(s).refresh_period_ns(), 14268123u);  // 1796 / 125875 s
  s.fps_num = 30;
  s.fps_den = 1;
  EXPECT_EQ(RecorderViewer(s).refresh_period_ns(), 33333333u);
}

// One frame per refresh; a refresh that comes late is preceded by repeats of
// the last frame, so that the video keeps the show's time.
TEST(RecorderViewerTiming, LateRefreshesRepeatTheLastFrame) {
  TempDir dir;
  std::string path = dir.file("late.mkv");
  RecordSettings s = settings_for(path);
  s.width = 320;
  s.height = 200;
  std::vector<Adapter> pics;
  for (int i = 0; i < 6; ++i) pics.push_back(pattern(i + 1));
  {
    RecorderViewer v(s);
    const std::uint64_t start = 5'000'000'000;  // show time need not start at 0
    const std::uint64_t p = v.refresh_period_ns();
    for (int i = 0; i < 5; ++i) v.refresh(pics[i], start + i * p);
    v.refresh(pics[5], start + 8 * p + p / 3);  // frames 5, 6 and 7 missed
    v.close(true);
  }
  auto v = decode_video(path);
  const int want[] = {0, 1, 2, 3, 4, 4, 4, 4, 5};
  ASSERT_EQ(v.frames.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_TRUE(v.frames[i] == expected_frame(pics[want[i]], 1, 1)) << "frame " << i;
  for (std::size_t i = 0; i < v.pts.size(); ++i)
    EXPECT_EQ(v.pts[i] - v.pts[0], (static_cast<std::int64_t>(i) * 1796000 * 2 + 125875) / (2 * 125875)) << i;
}

// The progress line goes to standard error only when it is a terminal,
// redrawn in place and cleared at the end.
class StderrRedirect {
 public:
  explicit StderrRedirect(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StderrRedirect() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string record_with_progress(int stderr_fd, const std::string& path) {
  RecordSettings s = settings_for(path);
  s.progress = true;
  s.width = 320;
  s.height = 200;
  s.expected_show_ns = 10'000'000'000;
  StderrRedirect redirect(stderr_fd);
  RecorderViewer v(s);
  Adapter a = pattern(1);
  const std::uint64_t p = v.refresh_period_ns();
  v.stage(Stage::Tv);
  for (int i = 0; i < 3; ++i) {
    v.refresh(a, i * p);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  v.refresh(a, 3 * p);
  v.close(true);
  return path;
}

TEST(RecorderViewerProgress, OnATerminalOnly) {
  TempDir dir;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  record_with_progress(slave, dir.file("tty.mkv"));
  std::string out = read_available(master);
  ::close(slave);
  ::close(master);
  EXPECT_NE(out.find("\r\x1b[Krecording tv  0:00.0 of 0:10"), std::string::npos) << out;
  EXPECT_NE(out.find(" of 0:10"), std::string::npos) << out;
  EXPECT_NE(out.find(" fps"), std::string::npos) << out;
  EXPECT_NE(out.find(" left"), std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), std::string::npos) << "redrawn in place";
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K") << "cleared at the end";

  std::string file = dir.file("stderr.txt");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  record_with_progress(fd, dir.file("file.mkv"));
  ::close(fd);
  EXPECT_EQ(fs::file_size(file), 0u) << "nothing when standard error is a file";
}

}  // namespace
}  // namespace talvemor
