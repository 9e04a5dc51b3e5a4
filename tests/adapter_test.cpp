/*
 * Checks the emulated VGA adapter and the palette routines built on it. The adapter tests write
 * and read its ports directly, then compare the colour table and what is shown through the pixel
 * mask. The palette tests go through a screen on a freshly set mode and read the results back from
 * the adapter's table, where components have six bits, 0 to 63.
 */
#include <gtest/gtest.h>

#include "display/palette.hpp"
#include "vga/adapter.hpp"
#include "tests/support/colours.hpp"

using namespace talvemor;

TEST(DefaultPalette, KnownEntries) {
  ColourTable t = default_palette();
  struct Case {
    int index;
    Rgb6 rgb;
  };
  // Entries 32 to 55 go round the hues, with a pure corner every four: blue, magenta, red, yellow,
  // green, cyan. Entry 55 is the last step before blue again.
  const Case cases[] = {
      {0, {0, 0, 0}},     {1, {0, 0, 42}},    {6, {42, 21, 0}},   {7, {42, 42, 42}},  {8, {21, 21, 21}},
      {15, {63, 63, 63}}, {16, {0, 0, 0}},    {31, {63, 63, 63}}, {32, {0, 0, 63}},   {36, {63, 0, 63}},
      {40, {63, 0, 0}},   {44, {63, 63, 0}},  {48, {0, 63, 0}},   {52, {0, 63, 63}},  {55, {0, 16, 63}},
      {56, {31, 31, 63}}, {80, {45, 45, 63}}, {104, {0, 0, 28}},  {176, {0, 0, 16}},  {247, {11, 12, 16}},
      {248, {0, 0, 0}},   {255, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(t[c.index], c.rgb) << "entry " << c.index;
  // The grey scale rises strictly from black to white.
  for (int i = 17; i < 32; ++i) EXPECT_GT(t[i].r, t[i - 1].r);
}

TEST(Adapter, ModeSetClearsMemoryAndLoadsDefaults) {
  Adapter a;
  // Memory and mask are spoiled first, so the checks prove that the mode set restores them.
  a.vram().fill(7);
  a.out(port::kPixelMask, 0);
  a.set_mode();
  for (auto b : a.vram()) ASSERT_EQ(b, 0);
  EXPECT_EQ(a.colours(), default_palette());
  EXPECT_EQ(a.pixel_mask(), 0xFF);
}

TEST(Adapter, ColourRegistersBehaveAsTheDac) {
  Adapter a;
  a.set_mode();
  // Write index, then three components; the DAC keeps six bits.
  a.out(port::kWriteIndex, 10);
  // Only the low six bits stay: 64 becomes 0, 65 becomes 1 and 255 becomes 63.
  a.out(port::kData, 64);
  a.out(port::kData, 65);
  a.out(port::kData, 0xFF);
  EXPECT_EQ(a.colours()[10], (Rgb6{0, 1, 63}));
  // The index moves on after the third write.
  a.out(port::kData, 1);
  a.out(port::kData, 2);
  a.out(port::kData, 3);
  EXPECT_EQ(a.colours()[11], (Rgb6{1, 2, 3}));
  // Read index, three reads.
  a.out(port::kReadIndex, 10);
  EXPECT_EQ(a.in(port::kData), 0);
  EXPECT_EQ(a.in(port::kData), 1);
  EXPECT_EQ(a.in(port::kData), 63);
  EXPECT_EQ(a.in(port::kData), 1);  // entry 11 follows
}

TEST(Adapter, PixelMaskIsAndedIntoEveryLookup) {
  Adapter a;
  a.set_mode();
  EXPECT_EQ(a.shown(15), (Rgb6{63, 63, 63}));
  a.out(port::kPixelMask, 0);
  EXPECT_EQ(a.shown(15), a.colours()[0]);
  a.out(port::kPixelMask, 0x0F);
  EXPECT_EQ(a.shown(0x1F), a.colours()[15]);
}

// What hosts draw: masked and in 8 bits; what dumps keep: the table as it is.
TEST(Adapter, ShownColoursIn8BitsTakeTheMaskTheTableDoesNot) {
  Adapter a;
  a.set_mode();
  test::set_colour(a, 0x05, 63, 32, 1);
  a.out(port::kPixelMask, 0x0F);
  const Rgb8Table shown = a.shown_rgb(), table = a.colours_rgb();
  // Six bits widen to eight as v * 255 / 63, rounded to nearest: 32 gives 129.5 and so 130, while
  // 1 gives 4. A plain shift by two would give 128 for 32.
  EXPECT_EQ(shown[0x05], (Rgb8{255, 130, 4}));
  // 0xF5 masked with 0x0F is 5, so both indices show the same entry.
  EXPECT_EQ(shown[0xF5], shown[0x05]);
  EXPECT_EQ(table[0xF5], (Rgb8{45, 61, 65}));  // the default table's (11, 15, 16)
  EXPECT_EQ(table[0x05], shown[0x05]);
  EXPECT_EQ(table[31], (Rgb8{255, 255, 255}));
  // The text mode shows no picture: all black, whatever the table holds.
  a.set_text_mode();
  EXPECT_EQ(a.shown_rgb(), Rgb8Table{});
  EXPECT_EQ(a.colours_rgb()[0x05], (Rgb8{255, 130, 4}));
}

namespace {
// The screen is built on the adapter, so the adapter must stay declared before it.
struct PaletteFixture : ::testing::Test {
  Adapter a;
  Screen s{a, null_meter()};
  void SetUp() override { s.set_mode(); }
  Rgb6 at(int i) const { return a.colours()[i]; }
  static Rgb6 grey(int v) { return {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}; }
};
}  // namespace

TEST_F(PaletteFixture, GreyRamps) {
  set_grey_ramp(s);
  // The ramp is i / 4 truncated, so four entries share each grey; the inverted one is 63 - i / 4,
  // as 251 gives 63 - 62 = 1.
  for (auto [i, v] : {std::pair{0, 0}, {3, 0}, {4, 1}, {128, 32}, {252, 63}, {255, 63}}) EXPECT_EQ(at(i), grey(v)) << i;
  set_inverted_grey_ramp(s);
  for (auto [i, v] : {std::pair{0, 63}, {3, 63}, {4, 62}, {251, 1}, {252, 0}, {255, 0}}) EXPECT_EQ(at(i), grey(v)) << i;
}

TEST_F(PaletteFixture, LiftedGreyRampAddsTruncatedQuarters) {
  set_lifted_grey_ramp(s, 255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(at(i), grey(63));
  set_lifted_grey_ramp(s, 15);
  // Each grey is i / 4 + 15 / 4, held at 63: entry 100 gives 25 + 3 = 28, and entry 255 would
  // reach 66 without the cap.
  for (auto [i, v] : {std::pair{0, 3}, {100, 28}, {239, 62}, {240, 63}, {255, 63}}) EXPECT_EQ(at(i), grey(v)) << i;
  set_lifted_grey_ramp(s, 3);
  EXPECT_EQ(at(3), grey(0));  // 0 + 0, not 6 \ 4
  set_lifted_grey_ramp(s, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(at(i), grey(i / 4));
}

TEST_F(PaletteFixture, SaveAndScale) {
  write_entry(s, 5, 63, 62, 1);
  write_entry(s, 6, 63, 31, 15);
  SavedPalette saved{};
  save_palette(s, saved);
  EXPECT_EQ(saved[5].r, 63);
  EXPECT_EQ(saved[5].b, 1);
  ColourTable before = a.colours();
  scale_palette(s, saved, 63);
  EXPECT_EQ(a.colours(), before);
  scale_palette(s, saved, 1);
  EXPECT_EQ(at(5), (Rgb6{1, 0, 0}));
  scale_palette(s, saved, 32);
  // Components become v * level / 63, truncated: 31 * 32 / 63 is 15.7 and so 15. The source is the
  // saved palette, so the scaling by 1 just before leaves no trace.
  EXPECT_EQ(at(6), (Rgb6{32, 15, 7}));
  scale_palette(s, saved, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(at(i), grey(0));
}

TEST_F(PaletteFixture, ReadEntryWidensWithZeros) {
  write_entry(s, 200, 63, 64 + 5, -1);
  // Starting from -1 sets the high bits, so a read that filled only the low byte would fail the
  // checks.
  Int r = -1, g = -1, b = -1;
  read_entry(s, 200, r, g, b);
  EXPECT_EQ(r, 63);
  EXPECT_EQ(g, 5);
  EXPECT_EQ(b, 63);
}
