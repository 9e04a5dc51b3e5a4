// talvemor-flash as a user runs it: verdict lines, exit codes, --json, and
// the one-line errors, on small videos made with the ffmpeg command line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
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
    // Every other frame from 0.5 s to 1 s: 15 transitions; twice a second: 4.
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
                       ": fail (general flashes: 15 transitions in a second over 100.0 % of 32x24 field, 0.50-1.77 s)\n");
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

}  // namespace
}  // namespace talvemor::test
