// The window's on-screen display: up for two seconds after a poke, drawn
// on a layer of its own (transparent where it shows nothing), and its
// timeline maps a click to the show time under it.
#include <gtest/gtest.h>

#include <set>

#include "hosts/osd.hpp"

using namespace talvemor;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

ShowTimeline sixty_seconds() {
  ShowTimeline t;
  for (int i = 0; i < kStageCount; ++i) t.stage_ns[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i) * 7 * kSecond;
  t.end_ns = 60 * kSecond;
  return t;
}

TEST(OnScreenDisplay, ShowsForTwoSecondsAfterAPokeOnALayerOfItsOwn) {
  const ShowTimeline t = sixty_seconds();
  PlayStatus st;
  st.scene = "floor";
  st.show_ns = 30 * kSecond;
  st.timeline = &t;
  OnScreenDisplay osd;
  EXPECT_FALSE(osd.visible(0));
  EXPECT_EQ(osd.signature(st, 0), "");
  osd.poke(10 * kSecond);
  EXPECT_TRUE(osd.visible(10 * kSecond));
  EXPECT_TRUE(osd.visible(12 * kSecond - 1));
  EXPECT_FALSE(osd.visible(12 * kSecond));

  std::vector<std::uint32_t> px;
  osd.draw(st, 11 * kSecond, 960, 720, px);
  const OnScreenDisplay::Size size = OnScreenDisplay::size_for(960, 720);
  EXPECT_EQ(size.scale, 3);
  ASSERT_EQ(px.size(), static_cast<std::size_t>(size.w * size.h));
  // Nothing over the picture's top; the band at the bottom, with letters.
  for (int x = 0; x < size.w; ++x) EXPECT_EQ(px[static_cast<std::size_t>(x)], 0u) << x;
  std::set<std::uint32_t> band(px.end() - size.w * 20, px.end());
  EXPECT_GE(band.size(), 3u) << "band, letters, timeline";
  EXPECT_EQ(band.count(0u), 0u);

  // A click on the timeline: the time under it; outside it, or once the
  // display is gone, nothing.
  const std::optional<std::uint64_t> middle = osd.seek_at(480, 720 - 3 * 8, 11 * kSecond);
  ASSERT_TRUE(middle);
  EXPECT_NEAR(static_cast<double>(*middle), 30e9, 0.5e9);
  EXPECT_FALSE(osd.seek_at(480, 10, 11 * kSecond));
  EXPECT_FALSE(osd.seek_at(480, 720 - 3 * 8, 13 * kSecond));
  // Another second of show: another picture of it.
  const std::string before = osd.signature(st, 11 * kSecond);
  st.show_ns += kSecond;
  EXPECT_NE(osd.signature(st, 11 * kSecond), before);
}

TEST(OnScreenDisplay, ShowsTheKeysInABox) {
  OnScreenDisplay osd;
  osd.show_keys("Space pause, Esc quit", 5 * kSecond);
  EXPECT_TRUE(osd.keys_visible(4 * kSecond));
  EXPECT_FALSE(osd.keys_visible(5 * kSecond));
  std::vector<std::uint32_t> px;
  osd.draw(PlayStatus{}, kSecond, 640, 480, px);
  const OnScreenDisplay::Size size = OnScreenDisplay::size_for(640, 480);
  // The middle row holds the box; the band (not poked) is not there.
  std::size_t lit = 0;
  for (int y = 0; y < size.h; ++y) lit += px[static_cast<std::size_t>(y * size.w + size.w / 2)] != 0;
  EXPECT_GT(lit, 0u);
  EXPECT_EQ(px.back(), 0u);
}

TEST(OnScreenDisplay, EveryPrintableCharacterHasAGlyphOfItsOwn) {
  std::set<std::vector<std::uint8_t>> seen;
  for (char c = '!'; c <= '~'; ++c) {
    const std::uint8_t* g = osd_glyph(c);
    std::vector<std::uint8_t> rows(g, g + 7);
    EXPECT_NE(rows, std::vector<std::uint8_t>(7, 0)) << c;
    for (std::uint8_t r : rows) EXPECT_LT(r, 32u) << c;
    EXPECT_TRUE(seen.insert(rows).second) << c << " looks like another";
  }
  EXPECT_EQ(std::vector<std::uint8_t>(osd_glyph(' '), osd_glyph(' ') + 7), std::vector<std::uint8_t>(7, 0));
}

}  // namespace
