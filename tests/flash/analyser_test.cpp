// The flash analyser on small made-up frame sequences: what a transition
// is, how many make a second over the limit, and how much of a field.
#include "hosts/flash/analyser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvemor::flash {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Frame i at i/30 s, rounded as a decoder's times are.
std::int64_t at(std::size_t i) { return static_cast<std::int64_t>(i) * 1'000'000'000 / 30; }

Rgb grey(std::uint8_t v) { return {v, v, v}; }

// Frames of one colour each, at 30 a second, over the whole picture.
Report run_flat(const std::vector<Rgb>& frames, Options o = {Standard::Broadcast}) {
  constexpr int kSide = 8;
  Analyser an(kSide, kSide, o);
  std::vector<std::uint8_t> px(kSide * kSide * 3);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (std::size_t p = 0; p < px.size(); p += 3) std::copy(frames[i].begin(), frames[i].end(), px.begin() + p);
    an.add(px.data(), kSide * 3, at(i));
  }
  return an.finish();
}

// `steady` frames of `a`, then the levels in turn, then `a` again.
std::vector<Rgb> pattern(Rgb a, const std::vector<Rgb>& levels, int steady = 10) {
  std::vector<Rgb> out(steady, a);
  out.insert(out.end(), levels.begin(), levels.end());
  out.insert(out.end(), steady, levels.empty() ? a : levels.back());
  return out;
}

// `n` changes between `a` and `b`, one a frame, starting from `a`.
std::vector<Rgb> alternate(Rgb a, Rgb b, int n, int hold = 1) {
  std::vector<Rgb> levels;
  for (int i = 1; i <= n; ++i)
    for (int h = 0; h < hold; ++h) levels.push_back(i % 2 ? b : a);
  return pattern(a, levels);
}

TEST(FlashColours, FollowTheSrgbDefinitions) {
  EXPECT_DOUBLE_EQ(relative_luminance(0, 0, 0), 0.0);
  EXPECT_NEAR(relative_luminance(255, 255, 255), 1.0, 1e-12);
  EXPECT_NEAR(relative_luminance(255, 0, 0), 0.2126, 1e-12);
  EXPECT_NEAR(relative_luminance(10, 10, 10), 10 / 255.0 / 12.92, 1e-12);  // the linear part
  EXPECT_NEAR(relative_luminance(209, 209, 209), 0.6376, 1e-4);
  // Saturated red: R / (R + G + B) of linear components, on both sides of 0.8.
  EXPECT_TRUE(saturated_red(197, 9, 102));
  EXPECT_FALSE(saturated_red(192, 9, 101));
  EXPECT_TRUE(saturated_red(101, 34, 34));   // 0.60 before linearising
  EXPECT_FALSE(saturated_red(0, 0, 0));
  const std::uint8_t red[3] = {197, 9, 102}, near[3] = {163, 29, 204}, far[3] = {160, 30, 210};
  EXPECT_LT(chromaticity_change(red, near), 0.2);
  EXPECT_GT(chromaticity_change(red, far), 0.2);
}

struct CountCase {
  const char* name;
  std::vector<Rgb> frames;
  bool pass;
  Kind kind = Kind::General;
};

class FlashCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(FlashCount, Verdict) {
  const Report r = run_flat(GetParam().frames);
  EXPECT_EQ(r.pass(), GetParam().pass);
  if (!r.pass()) {
    ASSERT_EQ(r.stretches.size(), 1u);
    EXPECT_EQ(r.stretches[0].kind, GetParam().kind);
    EXPECT_GE(r.stretches[0].transitions, kFlashingTransitions);
    EXPECT_DOUBLE_EQ(r.stretches[0].area, 1.0);
  }
}

const Rgb kDark = grey(108), kLight = grey(160);  // 0.150 and 0.352
const Rgb kRed = {197, 9, 102}, kBlue = {160, 30, 210}, kNearBlue = {163, 29, 204};

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCount,
    ::testing::Values(
        CountCase{"SixTransitionsPass", alternate(kDark, kLight, 6), true},
        CountCase{"SevenTransitionsFail", alternate(kDark, kLight, 7), false},
        // Seven transitions, but the first and the last 31 frames apart.
        CountCase{"SevenOverMoreThanASecondPass", alternate(kDark, kLight, 7, 5), true},
        CountCase{"SevenInExactlyASecondFail", pattern(kDark, [] {
                    std::vector<Rgb> v;  // transitions at frames 0, 5, ..., 29 of the pattern
                    for (int i = 0; i < 30; ++i) v.push_back((i / 5 + (i == 29)) % 2 ? kDark : kLight);
                    return v;
                  }()),
                  false},
        CountCase{"ChangeUnderATenthPass", alternate(grey(108), grey(136), 12), true},  // 0.096
        CountCase{"BothAboveFourFifthsPass", alternate(grey(236), grey(255), 12), true},
        // Each change made of two steps under a tenth: the turning points count.
        CountCase{"TwoFrameChangesFail", [] {
                    std::vector<Rgb> v;
                    for (int i = 0; i < 8; ++i) {
                      v.push_back(grey(136));
                      v.push_back(i % 2 ? kDark : kLight);
                    }
                    return pattern(kDark, v);
                  }(),
                  false},
        CountCase{"SameWayStepsAreOneTransition", pattern(grey(20), {grey(60), grey(90), grey(120), grey(150),
                                                                     grey(180), grey(210), grey(240)}),
                  true},
        CountCase{"RedFlashesFail", alternate(kRed, kBlue, 7), false, Kind::Red},
        CountCase{"RedUnderTheChromaticityStepPass", alternate(kRed, kNearBlue, 12), true},
        CountCase{"UnsaturatedRedPass", alternate(Rgb{192, 9, 101}, kBlue, 12), true}),
    [](const auto& c) { return std::string(c.param.name); });

// A block of `w` x `h` flashing pixels in a 40 x 40 picture, field 20 x 10.
Report run_block(int bx, int by, int w, int h, Options o) {
  constexpr int kSide = 40;
  Analyser an(kSide, kSide, o);
  std::vector<std::uint8_t> px(kSide * kSide * 3);
  const auto frames = alternate(kDark, kLight, 8);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const bool in = x >= bx && x < bx + w && y >= by && y < by + h;
        const Rgb c = in ? frames[i] : kDark;
        std::copy(c.begin(), c.end(), px.begin() + (y * kSide + x) * 3);
      }
    an.add(px.data(), kSide * 3, at(i));
  }
  return an.finish();
}

TEST(FlashArea, MoreThanAQuarterOfSomeFieldFails) {
  const Options field{Standard::Wcag, 20, 10};  // 200 pixels: 50 are a quarter
  EXPECT_TRUE(run_block(7, 13, 10, 5, field).pass());        // exactly a quarter
  EXPECT_FALSE(run_block(23, 29, 17, 3, field).pass());      // 51, anywhere in the picture
  // 40 pixels in a column: a field sees at most 10 of them.
  EXPECT_TRUE(run_block(5, 0, 1, 40, field).pass());
  const Report r = run_block(23, 29, 17, 3, field);
  EXPECT_NEAR(r.stretches.at(0).area, 51.0 / 200, 1e-12);
}

TEST(FlashArea, FieldLargerThanThePictureKeepsItsArea) {
  // A 40 x 40 picture inside a 100 x 100 field: 1600 pixels are 16 %.
  EXPECT_TRUE(run_block(0, 0, 40, 40, Options{Standard::Wcag, 100, 100}).pass());
  EXPECT_FALSE(run_block(0, 0, 40, 40, Options{Standard::Wcag, 60, 60}).pass());
}

TEST(FlashArea, BroadcastTakesTheWholeScreen) {
  const Options broadcast{Standard::Broadcast};
  EXPECT_TRUE(run_block(0, 0, 40, 10, broadcast).pass());   // 400 of 1600
  EXPECT_FALSE(run_block(0, 0, 40, 11, broadcast).pass());
}

TEST(FlashReport, StretchesSecondsAndJson) {
  // Seven transitions from frame 10 (0.33 s) to frame 16, then quiet for two
  // seconds, then seven more.
  auto frames = alternate(kDark, kLight, 7);
  frames.resize(70, frames.back());
  const auto again = alternate(kLight, kDark, 7);
  frames.insert(frames.end(), again.begin() + 10, again.end());
  const Report r = run_flat(frames);
  ASSERT_EQ(r.stretches.size(), 2u);
  // From the first transition counted to the last second over (until the
  // first transition leaves it).
  EXPECT_NEAR(r.stretches[0].from_s, 10.0 / 30, 1e-9);
  EXPECT_NEAR(r.stretches[0].to_s, 39.0 / 30, 1e-9);
  EXPECT_NEAR(r.stretches[1].from_s, 70.0 / 30, 1e-9);
  EXPECT_EQ(r.frames, static_cast<std::int64_t>(frames.size()));
  ASSERT_EQ(r.seconds.size(), 3u);
  EXPECT_TRUE(r.seconds[0].over);
  EXPECT_EQ(r.seconds[0].general, 7);
  EXPECT_DOUBLE_EQ(r.seconds[0].area, 1.0);

  const Options o{Standard::Broadcast};
  const std::string text = describe(r, o);
  EXPECT_NE(text.find("general flashes: 7 transitions in a second over 100.0 % of the screen, 0.33-1.30 s; general flashes: 7"), std::string::npos)
      << text;
  const std::string json = to_json("a \"b\".mkv", r, o);
  EXPECT_EQ(json.rfind("{\"video\": \"a \\\"b\\\".mkv\", \"standard\": \"broadcast\", \"frames\": 87, \"pass\": false", 0), 0u)
      << json;
  EXPECT_NE(json.find("{\"second\": 2, \"general_transitions\": 7, \"red_transitions\": 0, \"flashing_area\": 1.0000, \"over\": true}"), std::string::npos) << json;
  EXPECT_EQ(describe(run_flat({kDark}), o), "");
}

TEST(FlashAnalyser, RejectsBadInput) {
  EXPECT_THROW(Analyser(0, 10), std::invalid_argument);
  EXPECT_THROW(Analyser(10, 10, Options{Standard::Wcag, 0, 5}), std::invalid_argument);
  Analyser an(2, 2);
  const std::uint8_t px[12] = {};
  an.add(px, 6, 100);
  EXPECT_THROW(an.add(px, 6, 100), std::invalid_argument);
}

}  // namespace
}  // namespace talvemor::flash
