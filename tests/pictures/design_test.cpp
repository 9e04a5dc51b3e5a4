// The committed pictures stand up to what the show does to them: the
// show's own blur, TV pass and sprite cut run on them here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/blur.hpp"
#include "effects/title_sprites.hpp"
#include "effects/tv_screen.hpp"
#include "show/layout.hpp"
#include "support.hpp"
#include "tools/pic/picfile.hpp"

namespace talvemor::test {
namespace {

class CanvasPicture : public ::testing::Test {
 protected:
  void load(const std::string& name) {
    std::vector<std::uint8_t> data = committed_data(name);
    ASSERT_EQ(data.size(), 64000u);
    if (canvas.exists()) canvas.recreate();
    else canvas.create();
    std::copy(data.begin(), data.end(), canvas.pixels().begin());
  }
  void passes(int n, Real divisor) {
    for (int i = 0; i < n; ++i) blur_pass(canvas, divisor, blur_result, null_meter());
  }
  int px(int x, int y) const { return canvas.pixels()[static_cast<std::size_t>(320 * y + x)]; }

  Canvas canvas;
  Int blur_result = 0;
};

// The floor takes the credits' last blur value as its starting zoom: it
// should start near 0 however many passes the machine managed.
TEST_F(CanvasPicture, CreditsKeepTheFloorNearZoomZero) {
  load("credits.dat");
  for (int y = 190; y <= 199; ++y)
    for (int x = 310; x <= 319; ++x) EXPECT_LE(px(x, y), 2) << "at (" << x << ", " << y << ")";
  int done = 0;
  for (int checkpoint : {1, 25, 300}) {
    passes(checkpoint - done, kDivisorPictures);
    done = checkpoint;
    EXPECT_LE(blur_result, 2) << "after " << done << " passes";
  }
}

// Melting ends in what the frame ring holds; a flat ring would melt the
// cards into one grey.
TEST_F(CanvasPicture, CardsMeltIntoTheirFrameNotIntoOneGrey) {
  for (const char* name : {"presents.dat", "credits.dat"}) {
    SCOPED_TRACE(name);
    load(name);
    passes(600, kDivisorPictures);
    int lo = 255, hi = 0;
    for (int y = 20; y < 180; y += 4)
      for (int x = 20; x < 300; x += 4) {
        lo = std::min(lo, px(x, y));
        hi = std::max(hi, px(x, y));
      }
    EXPECT_GE(hi - lo, 40) << "the melted card is almost flat";
  }
}

TEST_F(CanvasPicture, FinalPictureGlowsWhite) {
  load("pic.dat");
  long sum = 0;
  for (std::uint8_t v : canvas.pixels()) sum += v;
  EXPECT_LT(sum / 64000, 110) << "starts too bright to have room to glow";
  passes(300, kDivisorFinal);
  int white = 0;
  for (int y = 1; y < 199; ++y)
    for (int x = 1; x < 319; ++x) white += px(x, y) == 255;
  EXPECT_GT(white, 62964 * 9 / 10);
}

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint8_t> file = read_bytes(committed_path("urvo.dat"));
    pictool::PictureFile p = pictool::parse_picture(file, "urvo.dat");
    ASSERT_TRUE(p.complete());
    std::copy(p.data.begin(), p.data.end(), screen.begin() + p.header.offset);
  }
  int px(int x, int y) const { return screen[static_cast<std::size_t>(320 * y + x)]; }
  std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(64000, 0);
};

TEST_F(Sheet, EverySpriteIsDarkLetteringOnWhite) {
  for (int n = 0; n < 4; ++n) {
    const SpriteCut& r = layout::kSpriteCuts[n];
    SCOPED_TRACE("sprite " + std::to_string(n + 1));
    int dark = 0, all = 0;
    std::array<int, 256> count{};
    for (int y = r.y1; y <= r.y2; ++y)
      for (int x = r.x1; x <= r.x2; ++x) {
        dark += px(x, y) < 100;
        ++count[static_cast<std::size_t>(px(x, y))];
        ++all;
      }
    EXPECT_GT(dark, all / 20) << "hardly any lettering";
    EXPECT_EQ(std::max_element(count.begin(), count.end()) - count.begin(), 255) << "the background is not white";
    // The rectangle's edges are background, so no letter is cut off; only
    // sprite 4 ends inside the title it sits on.
    for (int x = r.x1; x <= r.x2; ++x) {
      EXPECT_EQ(px(x, r.y1), 255);
      if (n != 3) {
        EXPECT_EQ(px(x, r.y2), 255);
      }
    }
    for (int y = r.y1; y <= r.y2; ++y) EXPECT_EQ(px(r.x2, y), 255);
  }
}

// Sprite 4 lands on sprite 3 at screen x 150..185, y 80..103: there it
// must repeat sprite 3's own pixels, so the title stays whole.
TEST_F(Sheet, SpriteFourLeavesTheTitleWhole) {
  const SpriteCut& s3 = layout::kSpriteCuts[2];
  const SpriteCut& s4 = layout::kSpriteCuts[3];
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 36; ++x)
      ASSERT_EQ(px(s4.x1 + x, s4.y1 + y), px(s3.x1 + 100 + x, s3.y1 + y)) << "at sprite 4 (" << x << ", " << y << ")";
}

// The show's own cut and title phase on the sheet: the last screen holds
// the title and, beside it, the badge.
TEST_F(Sheet, TitlePhaseEndsWithTitleAndBadge) {
  Adapter adapter;
  Screen s(adapter, null_meter());
  s.set_mode();
  std::copy(screen.begin(), screen.end(), s.mem().begin());
  Sprites sprites;
  cut_title_sprites(s, layout::kSpriteCuts, sprites);
  show_title_sprites(s, layout::kSpriteCuts, sprites, [] {});
  int badge_dark = 0;
  for (int y = 80; y <= 103; ++y)
    for (int x = 186; x <= 219; ++x) badge_dark += s.px(x, y) < 100;
  EXPECT_GT(badge_dark, 100);
  for (int y = 80; y <= 114; ++y)
    for (int x = 50; x <= 149; ++x) ASSERT_EQ(s.px(x, y), px(12 + x - 50, 35 + y - 80));
}

class TvPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint8_t> data = committed_data("tv.dat");
    ASSERT_EQ(data.size(), 48000u);
    screen.set_mode();
    std::copy(data.begin(), data.end(), screen.mem().begin() + layout::kTvOffset);
    before.assign(screen.mem().begin(), screen.mem().end());
    line_buffer.create(layout::kTvLineBufferElements);
    constexpr layout::Band b = layout::kTvBand;
    for (int i = 0; i < layout::kTvPasses; ++i) tv_pass(screen, line_buffer, wobble_phase, b.left, b.top, b.right, b.bottom);
  }
  int was(int x, int y) const { return before[static_cast<std::size_t>(320 * y + x)]; }
  int now(int x, int y) { return screen.px(x, y); }

  Adapter adapter;
  Screen screen{adapter, null_meter()};
  Array16 line_buffer;
  Real wobble_phase = 0;
  std::vector<std::uint8_t> before;
};

// Values 64..255 glow from the start and 0..63 only light up afterwards;
// the smoothing rounds down, so a picture made carelessly sinks across
// that line and changes colour.
TEST_F(TvPicture, ScreenStaysInTheUpperHalfOfThePalette) {
  int upper_before = 0, kept = 0;
  for (int y = 49; y <= 150; ++y)
    for (int x = 0; x < 320; ++x)
      if (was(x, y) >= 64) {
        ++upper_before;
        kept += now(x, y) >= 64;
      }
  ASSERT_GT(upper_before, 10000) << "the screen should fill a good part of the band";
  EXPECT_GT(kept, upper_before * 9 / 10);
  for (int y = 80; y <= 130; ++y)
    for (int x = 70; x <= 250; ++x) EXPECT_GE(now(x, y), 64) << "at (" << x << ", " << y << ")";
}

// The passes sink the band by some 65 levels, less towards row 151, which
// they never touch; the cabinet is drawn to end up where its sharp lower
// part is, with no step between rows 150 and 151.
TEST_F(TvPicture, CabinetMeetsItsSharpLowerPart) {
  long above = 0, below = 0;
  int n = 0;
  for (int x = 60; x <= 260; ++x) {
    above += now(x, 150);
    below += now(x, 151);
    ++n;
  }
  ASSERT_GE(below / n, 64) << "the cabinet should be in the upper half of the palette";
  EXPECT_LE(std::abs(above / n - below / n), 10) << "row 150 " << above / n << ", row 151 " << below / n;
}

}  // namespace
}  // namespace talvemor::test
