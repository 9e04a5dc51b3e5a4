// The colour table packed as the hosts draw it: each layout's bytes, screen
// memory through the mask and the table, and a table packed again after
// every kind of change (a stale one would show old colours in every host).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hosts/packed_colours.hpp"
#include "tests/support/colours.hpp"
#include "vga/adapter.hpp"

using namespace talvemor;

namespace {

TEST(PackedColours, EachLayoutHoldsTheShownColour) {
  Adapter a;
  a.set_mode();
  test::set_colour(a, 3, 63, 32, 1);
  const std::uint8_t entry3[3] = {63, 32, 1};
  const std::uint32_t rgb = test::shown_hex(entry3, 0, 0);  // 0xRRGGBB, worked out apart from the hosts
  const std::uint8_t r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8),
                     b = static_cast<std::uint8_t>(rgb);
  struct Case {
    PixelLayout layout;
    const char* name;
    std::uint32_t want;
  };
  for (const Case& c : {Case{PixelLayout::Rgb, "rgb", rgb}, Case{PixelLayout::Argb, "argb", 0xFF000000u | rgb}}) {
    PackedColours p(c.layout);
    EXPECT_EQ(p.of(a)[3], c.want) << c.name;
  }
  // Bytes in memory, whatever the machine's byte order.
  PackedColours rgba(PixelLayout::RgbaBytes);
  std::uint8_t bytes[4];
  std::memcpy(bytes, &rgba.of(a)[3], 4);
  EXPECT_EQ(bytes[0], r);
  EXPECT_EQ(bytes[1], g);
  EXPECT_EQ(bytes[2], b);
  EXPECT_EQ(bytes[3], 255);
}

TEST(PackedColours, ScreenMemoryThroughTheMaskAndTheColourTable) {
  Adapter a;
  a.set_mode();
  a.vram()[0] = 0x13;
  a.vram()[1] = 0x03;
  test::set_colour(a, 0x03, 63, 32, 1);
  a.out(port::kPixelMask, 0x0F);
  PackedColours colours(PixelLayout::Argb);
  std::vector<std::uint32_t> px(kScreenBytes);
  colours.fill(a, px.data());
  // 0x13 & 0x0F = 3: both pixels show entry 3.
  const std::uint8_t entry3[3] = {63, 32, 1};
  std::uint32_t want = 0xFF000000u | test::shown_hex(entry3, 0, 0);
  EXPECT_EQ(px[0], want);
  EXPECT_EQ(px[1], want);
  EXPECT_EQ(px[2], 0xFF000000u);  // entry 0 of the default palette is black
  a.set_text_mode();
  colours.fill(a, px.data());
  EXPECT_EQ(px[1], 0xFF000000u);
}

TEST(PackedColours, PacksAgainAfterEveryChange) {
  struct Case {
    const char* what;
    std::function<void(Adapter&)> change;
    std::uint32_t want;  // entry 7 after it, 0xRRGGBB
  };
  const Case cases[] = {
      {"a colour", [](Adapter& a) { test::set_colour(a, 7, 0, 63, 0); }, 0x00FF00u},
      {"the mask", [](Adapter& a) { a.out(port::kPixelMask, 0x03); }, 0xFFFFFFu},  // 7 & 3 = 3
      {"the text mode", [](Adapter& a) { a.set_text_mode(); }, 0u},
  };
  for (const Case& c : cases) {
    Adapter a;
    a.set_mode();
    test::set_colour(a, 7, 63, 0, 0);
    test::set_colour(a, 3, 63, 63, 63);
    PackedColours p(PixelLayout::Rgb);
    ASSERT_EQ(p.of(a)[7], 0xFF0000u) << c.what;
    c.change(a);
    EXPECT_EQ(p.of(a)[7], c.want) << c.what;
  }
}

TEST(PackedColours, AnotherAdapterWithTheSameHistoryIsPackedToo) {
  Adapter first, second;
  first.set_mode();
  second.set_mode();
  test::set_colour(first, 7, 63, 0, 0);
  test::set_colour(second, 7, 0, 0, 63);  // as many changes: the same generation
  PackedColours p(PixelLayout::Rgb);
  EXPECT_EQ(p.of(first)[7], 0xFF0000u);
  EXPECT_EQ(p.of(second)[7], 0x0000FFu);
}

}  // namespace
