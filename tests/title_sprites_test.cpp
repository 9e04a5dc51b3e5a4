/*
 * Checks how title sprites are cut from a sheet, faded in from white and laid over one another.
 * The fixture paints a sheet whose pixel values follow from their coordinates and cuts the sprites
 * before each test, so a test may wipe the screen and still compute what a placed sprite must
 * show. A meter counts port accesses, which ties the reported number of palette rewrites to the
 * work really charged.
 */
#include <gtest/gtest.h>

#include "effects/title_sprites.hpp"
#include "show/layout.hpp"

using namespace talvemor;

namespace {

// Counts the palette rewrites and the waits between them.
class CountingMeter : public Meter {
 public:
  void charge(Work w, std::uint32_t n) override {
    if (w == Work::PortAccess) ports += n;
  }
  std::uint64_t ports = 0;
};

struct TitleFixture : ::testing::Test {
  Adapter a;
  CountingMeter meter;
  Screen s{a, meter};
  Sprites sprites;
  void SetUp() override {
    s.set_mode();
    // A sheet where every pixel tells where it came from.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) s.px(x, y) = static_cast<std::uint8_t>((x * 3 + y * 7) % 250 + 1);
    // The cut has to happen here, while the sheet is still on the screen; the tests draw over it.
    cut_title_sprites(s, layout::kSpriteCuts, sprites);
  }
  // Repeats the formula of SetUp(). Its values run from 1 to 250, so a sprite pixel is never
  // mistaken for the white ground, 255.
  std::uint8_t sheet(int x, int y) const { return static_cast<std::uint8_t>((x * 3 + y * 7) % 250 + 1); }
  // Sprite `i`'s pixel at screen (x, y) when placed at its position.
  std::uint8_t sprite_px(int i, int x, int y) const {
    const auto& k = layout::kSpriteCuts[i];
    return sheet(x - k.at_x + k.x1, y - k.at_y + k.y1);
  }
  void place(int i) { s.place(layout::kSpriteCuts[i].at_x, layout::kSpriteCuts[i].at_y, sprites[i]); }
};

}  // namespace

TEST_F(TitleFixture, CutBlocksHaveTheTablesHeaders) {
  // The first word is the width in bits at eight bits a pixel, so 448 is 56 pixels; the second is
  // the height in rows.
  const std::uint16_t widths[] = {448, 440, 1088, 560}, heights[] = {22, 25, 35, 24};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sprites[i].word(0), widths[i]);
    EXPECT_EQ(sprites[i].word(1), heights[i]);
    EXPECT_EQ(sprites[i].elements(), layout::kSpriteCuts[i].elements);
  }
}

TEST_F(TitleFixture, FadesCountTheirRewritesAndWaits) {
  struct Case {
    Int step;
    bool waiting;
    int rewrites;
    Int last;
  };
  // The lift starts at 255 and falls by the step while it is not negative: a step of 20 gives 255
  // / 20 + 1 = 13 rewrites and ends on 255 - 240 = 15.
  for (Case c : {Case{16, true, 16, 15}, {20, true, 13, 15}, {12, true, 22, 3}, {1, false, 256, 0}}) {
    int waits = 0;
    meter.ports = 0;
    FadeResult r = fade_from_white(s, c.step, c.waiting, [&] { ++waits; });
    EXPECT_EQ(r.rewrites, c.rewrites) << c.step;
    EXPECT_EQ(r.last_lift, c.last) << c.step;
    EXPECT_EQ(waits, c.waiting ? c.rewrites : 0) << c.step;
    // Each rewrite costs four port accesses for each of the 256 entries.
    EXPECT_EQ(meter.ports, 1024u * c.rewrites) << c.step;
  }
}

TEST_F(TitleFixture, SpritesOverlapAsPlaced) {
  s.clear();
  s.flood_fill(0, 0, 255);
  for (auto b : a.vram()) ASSERT_EQ(b, 255);
  place(0);
  auto with_one = a.vram();
  s.flood_fill(0, 0, 255);
  EXPECT_EQ(a.vram(), with_one);  // the fill finds (0, 0) white and does nothing
  place(1);
  // The second sprite is 55 pixels wide, one less than the first, so column 185 still shows the
  // first one.
  for (int y = 80; y <= 101; ++y) EXPECT_EQ(s.px(185, y), sprite_px(0, 185, y)) << y;  // sprite 1's last column
  for (int y = 80; y <= 104; ++y)
    for (int x = 130; x <= 184; ++x) ASSERT_EQ(s.px(x, y), sprite_px(1, x, y));
  EXPECT_EQ(s.px(185, 102), 255);

  place(2);
  place(3);
  for (int y = 80; y <= 103; ++y)
    for (int x = 150; x <= 219; ++x) ASSERT_EQ(s.px(x, y), sprite_px(3, x, y));
  for (int y = 80; y <= 114; ++y)
    for (int x = 50; x <= 185; ++x)
      if (!(x >= 150 && y <= 103)) {
        ASSERT_EQ(s.px(x, y), sprite_px(2, x, y)) << x << "," << y;
      }
  // Just below the last sprite and right of the third, so the ground must show.
  EXPECT_EQ(s.px(219, 104), 255);
}

TEST_F(TitleFixture, ThePhaseWaitsSixtySevenTicksAndEndsOnTheGreyRamp) {
  int waits = 0;
  show_title_sprites(s, layout::kSpriteCuts, sprites, [&] { ++waits; });
  EXPECT_EQ(waits, 67);
  for (int i = 0; i < 256; ++i) {
    // 256 entries are spread over the 64 levels of a 6-bit component, four to a level: entry 200
    // gets 50.
    std::uint8_t v = static_cast<std::uint8_t>(i / 4);
    ASSERT_EQ(a.colours()[i], (Rgb6{v, v, v})) << i;
  }
  EXPECT_EQ(s.px(0, 0), 255);
  EXPECT_EQ(s.px(150, 80), sprite_px(3, 150, 80));
  EXPECT_EQ(s.px(50, 114), sprite_px(2, 50, 114));
}
