// talvemor-flash as a user runs it: verdict lines, exit codes, --json, and
// the one-line errors, on small videos made with the ffmpeg command line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::test {
namespace {

Outcome flash(const std::vector<std::string>& args) { return run(Launch(TALVEMOR_FLASH_BINARY, args)); }

// A 64 x 48 lossless video, 2 s at 30 frames a second: grey, and a 32 x 24
// block that turns white on the frames `enable` names (an ffmpeg expression
// of the frame number n).
std::string make_video(const TempDir& dir, const std::string& name, const std::string& enable) {
  const std::string path = dir / name;
  const Outcome o = run(Launch("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=0x404040:size=64x48:rate=30,drawbox=x=0:y=0:w=32:h=24:"
                                          "color=white:t=fill:enable='" + enable + "'",
                                          "-t", "2", "-c:v", "ffv1", "-pix_fmt", "bgr0", path}));
  EXPECT_EQ(o.code, 0) << o.err;
  return path;
}

class FlashTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("flash-tool");
    // Every other frame from 0.5 s to 1 s: 16 transitions; twice a second: 4.
    flashing = make_video(*dir, "flashing.mkv", "between(n,15,29)*mod(n,2)");
    quiet = make_video(*dir, "quiet.mkv", "eq(mod(n,15),0)");
    std::ofstream(*dir / "notes.mkv") << "not a video\n";
  }
  static void TearDownTestSuite() { delete dir; }
  static TempDir* dir;
  static std::string flashing, quiet;
};
TempDir* FlashTool::dir = nullptr;
std::string FlashTool::flashing, FlashTool::quiet;

TEST_F(FlashTool, OneLinePerVideoAndTheExitCode) {
  Outcome o = flash({quiet});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, quiet + ": pass\n");

  // A quarter of the 64 x 48 picture: far from a quarter of a 341 x 256
  // field or of the screen, all of a 32 x 24 field.
  EXPECT_EQ(flash({flashing}).out, flashing + ": pass\n");
  EXPECT_EQ(flash({"--standard", "broadcast", flashing}).code, 0);
  EXPECT_EQ(flash({"--field", "64x48", flashing}).code, 0);

  o = flash({"--field", "32x24", quiet, flashing});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, quiet + ": pass\n" + flashing +
                       ": fail (general flashes: 16 transitions in a second over 100.0 % of 32x24 field, 0.50-1.77 s)\n");
}

TEST_F(FlashTool, JsonHoldsEveryVideo) {
  const std::string json = *dir / "figures.json";
  const Outcome o = flash({"--json", json, "--field", "32x24", flashing, quiet});
  EXPECT_EQ(o.code, 1) << o.err;
  const std::string text = slurp(json);
  EXPECT_EQ(text.rfind("[{\"video\": \"" + flashing + "\", \"standard\": \"wcag\", \"field\": [32, 24], \"frames\": 60, "
                       "\"pass\": false, \"seconds\": [{\"second\": 0, \"general_transitions\": ", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\"stretches\": [{\"kind\": \"general\", \"from\": 0.500, \"to\": 1.767"), std::string::npos) << text;
  EXPECT_NE(text.find(",\n {\"video\": \"" + quiet + "\""), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class FlashToolErrors : public FlashTool, public ::testing::WithParamInterface<BadCase> {};

TEST_P(FlashToolErrors, OneLineAndExitTwo) {
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a == "QUIET") a = quiet;
    if (a.rfind("DIR/", 0) == 0) a = *dir / a.substr(4);
  }
  const Outcome o = flash(args);
  EXPECT_EQ(o.code, 2) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("talvemor-flash: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashToolErrors,
    ::testing::Values(BadCase{"NoVideo", {}, "VIDEO is required"},
                      BadCase{"UnknownStandard", {"--standard", "iso", "QUIET"}, "--standard"},
                      BadCase{"FieldNotASize", {"--field", "wide", "QUIET"}, "wants WIDTHxHEIGHT"},
                      BadCase{"FieldZero", {"--field", "0x10", "QUIET"}, "wants WIDTHxHEIGHT"},
                      BadCase{"FieldWithBroadcast", {"--standard", "broadcast", "--field", "9x9", "QUIET"},
                              "applies to --standard wcag only"},
                      BadCase{"MissingFile", {"DIR/none.mkv"}, "none.mkv"},
                      BadCase{"NotAVideo", {"DIR/notes.mkv"}, "notes.mkv: cannot read"},
                      BadCase{"JsonInNoFolder", {"--json", "DIR/no/such.json", "QUIET"}, "--json"}),
    [](const auto& c) { return std::string(c.param.name); });

// The show's own flash map against the analyser on a recording of what it
// shows: the same stretch, named by its scene.
TEST(ShowFlashReport, AgreesWithTheAnalyserOnARecording) {
  TempDir dir("flash-report");
  const std::string json = dir / "map.json", video = dir / "show.mkv";
  const Outcome report = run(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--flash-report", "--json", json}));
  ASSERT_EQ(report.code, 0) << report.err;
  const auto lines = lines_of(report.out);
  ASSERT_EQ(lines.size(), 1u) << report.out;
  EXPECT_EQ(lines[0].rfind("tv", 0), 0u) << lines[0];
  const auto times = lines[0].substr(lines[0].rfind(", ") + 2);  // "27.04-37.17 s"
  EXPECT_NE(slurp(json).find("\"stretches\": [{\"kind\": \"general\""), std::string::npos);

  ASSERT_EQ(run(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--record", video, "--size", "320x200"})).code, 0);
  const Outcome analysed = run(Launch(TALVEMOR_FLASH_BINARY, {"--field", "107x67", video}));
  EXPECT_EQ(analysed.code, 1);
  const std::string figures = lines[0].substr(lines[0].find("general flashes: "));
  // "... of a 10-degree field, T" against "... of 107x67 field, T)".
  EXPECT_EQ(analysed.out, video + ": fail (" + figures.substr(0, figures.find(" of a 10-degree")) + " of 107x67 field, " +
                              times + ")\n");
}

// Frame numbers and digests of a video's pictures.
std::vector<std::string> frame_digests(const std::string& video) {
  const Outcome o = run(Launch("ffmpeg", {"-v", "error", "-i", video, "-f", "framemd5", "-"}));
  std::vector<std::string> out;
  for (const std::string& line : lines_of(o.out))
    if (line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

// The mean relative luminance of each second from `from` for `seconds`, the
// picture halved (the show's pixels come in pairs of like colours).
std::vector<double> second_means(const std::string& video, int from, int seconds) {
  const Outcome o = run(Launch("ffmpeg", {"-v", "error", "-ss", std::to_string(from), "-t", std::to_string(seconds), "-i",
                                          video, "-vf", "scale=160:100:flags=area", "-f", "rawvideo", "-pix_fmt",
                                          "rgb24", "-"}));
  auto lin = [](unsigned char v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const std::size_t frame = 160 * 100 * 3, per_second = 70;
  std::vector<double> means;
  for (std::size_t f0 = 0; (f0 + per_second) * frame <= o.out.size(); f0 += per_second) {
    double sum = 0;
    for (std::size_t i = f0 * frame; i < (f0 + per_second) * frame; i += 3) {
      const auto* p = reinterpret_cast<const unsigned char*>(o.out.data() + i);
      sum += 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
    }
    means.push_back(sum / static_cast<double>(per_second * 160 * 100));
  }
  return means;
}

TEST(ReducedFlashing, RecordingPassesAndDiffersOnlyInTheStretch) {
  TempDir dir("reduce-flashing");
  const std::string exact = dir / "exact.mkv", reduced = dir / "reduced.mkv";
  for (const auto& [video, extra] : {std::pair{exact, ""}, std::pair{reduced, "--reduce-flashing"}}) {
    std::vector<std::string> args{"--data", TALVEMOR_SOURCE_DIR, "--record", video, "--size", "320x200"};
    if (*extra) args.emplace_back(extra);
    ASSERT_EQ(run(Launch(TALVEMOR_BINARY, args)).code, 0) << video;
  }
  EXPECT_EQ(run(Launch(TALVEMOR_FLASH_BINARY, {"--field", "107x67", reduced})).out, reduced + ": pass\n");
  EXPECT_EQ(run(Launch(TALVEMOR_FLASH_BINARY, {"--standard", "broadcast", reduced})).code, 0);

  // The stretch the map names, in frames of the display's refresh.
  const Outcome map = run(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--flash-report"}));
  const std::string times = map.out.substr(map.out.rfind(", ") + 2);
  const double from = std::stod(times), to = std::stod(times.substr(times.find('-') + 1));
  const auto a = frame_digests(exact), b = frame_digests(reduced);
  ASSERT_EQ(a.size(), b.size());
  int differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differ;
    const double t = static_cast<double>(i) * 1796 / 125875;
    EXPECT_TRUE(t >= from - 0.01 && t <= to + 0.01) << "frame " << i << " at " << t << " s";
  }
  EXPECT_GT(differ, 70);  // damped for seconds, not a frame or two
  const auto m1 = second_means(exact, 27, 10), m2 = second_means(reduced, 27, 10);
  ASSERT_EQ(m1.size(), m2.size());
  for (std::size_t i = 0; i < m1.size(); ++i) EXPECT_NEAR(m1[i], m2[i], 0.05) << "second " << 27 + i;
}

// The notice on a terminal: before the show takes it, gone at a key; n
// remembers it in the settings file and the next run starts without it.
TEST(FlashWarning, OnceOnATerminalUntilTurnedOff) {
  TempDir config("flash-config");
  const std::string settings = (config.path() / "talvemor" / "settings").string();
  for (int run_no = 0; run_no < 2; ++run_no) {
    Pty pty(80, 24);
    Child c(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--terminal", "--terminal-graphics", "blocks",
                                     "--frames", "9,9,9,9,9,9,9"})
                .env("XDG_CONFIG_HOME", config.path().string())
                .on_terminal(pty.slave(), pty.master()));
    if (run_no == 0) {
      ASSERT_TRUE(pty.wait_for("photosensitive epilepsy", std::chrono::seconds(10)));
      pty.type("n");
    }
    ASSERT_TRUE(pty.wait_for("\x1b[?1049h", std::chrono::seconds(10))) << "the show did not take the terminal";
    const std::string seen = pty.take();
    EXPECT_EQ(seen.find("--reduce-flashing") != std::string::npos, run_no == 0) << run_no;
    pty.type("q");
    const Outcome o = c.wait();
    EXPECT_TRUE(o.exited) << run_no;
  }
  EXPECT_EQ(slurp(settings), "flash-warning = off\n");
  // Headless and recorded runs never show it.
  const Outcome o = run(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--headless", "--frames", "9,9,9,9,9,9,9"})
                            .env("XDG_CONFIG_HOME", (config.path() / "none").string()));
  EXPECT_EQ(o.out + o.err, "");
}

TEST(ShowFlashReport, ScriptedShortRunAndItsErrors) {
  Outcome o = run(Launch(TALVEMOR_BINARY, {"--data", TALVEMOR_SOURCE_DIR, "--flash-report", "--frames", "9,9,9,9,9,9,9"}));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "no flashes over the limit\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--json", "x.json"}, {"--flash-report", "--window"}, {"--flash-report", "--record", "x.mkv"},
           {"--reduce-flashing", "--machine", "host"}}) {
    o = run(Launch(TALVEMOR_BINARY, args));
    EXPECT_EQ(o.code, 2) << args[0] << " " << args[1];
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace talvemor::test
