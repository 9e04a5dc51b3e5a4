// The icon: the set cut from its black ground, at the display's shape.
#include <gtest/gtest.h>

#include "tools/pictures/icon.hpp"

using namespace talvemor;

namespace {

constexpr int kRows = 150;

// A "set" of value 5 at columns 100..219, rows 50..99, with a black hole
// of value 0 inside it and one stray pixel of value 0 at its edge.
std::vector<std::uint8_t> set_picture() {
  std::vector<std::uint8_t> px(320 * kRows, 0);
  for (int y = 50; y < 100; ++y)
    for (int x = 100; x < 220; ++x) px[static_cast<std::size_t>(y * 320 + x)] = 5;
  for (int y = 70; y < 80; ++y)
    for (int x = 150; x < 170; ++x) px[static_cast<std::size_t>(y * 320 + x)] = 0;
  return px;
}

pictool::Palette8 palette() {
  pictool::Palette8 p{};
  p[5] = {10, 20, 200};
  return p;
}

struct Pixel {
  int r, g, b, a;
};
Pixel at(const std::vector<std::uint8_t>& icon, int size, int x, int y) {
  const std::uint8_t* p = &icon[static_cast<std::size_t>(y * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Icon, TheSetIsCutFromItsGroundAtTheDisplaysShape) {
  const int size = 32;
  std::vector<std::uint8_t> icon = art::make_icon(set_picture(), palette(), size);
  ASSERT_EQ(icon.size(), static_cast<std::size_t>(size * size * 4));

  // 120 columns by 50 rows shows as 120 x 60: fitted into 28 (a margin of
  // 2), it is 28 x 14, centred.
  int opaque_cols = 0, opaque_rows = 0;
  for (int x = 0; x < size; ++x) opaque_cols += at(icon, size, x, size / 2 - 4).a == 255;
  for (int y = 0; y < size; ++y) opaque_rows += at(icon, size, 4, y).a == 255;
  EXPECT_EQ(opaque_cols, 28);
  EXPECT_EQ(opaque_rows, 14);
  EXPECT_EQ(at(icon, size, 0, 0).a, 0);
  EXPECT_EQ(at(icon, size, 31, 31).a, 0);
  EXPECT_EQ(at(icon, size, 16, 8).a, 0);  // above the set

  // Inside: the set's colour, and its black hole stays part of it.
  Pixel edge = at(icon, size, 4, size / 2 - 4);
  EXPECT_EQ((std::array{edge.r, edge.g, edge.b, edge.a}), (std::array{10, 20, 200, 255}));
  Pixel hole = at(icon, size, 15, 16);
  EXPECT_EQ(hole.a, 255);
  EXPECT_LT(hole.b, 200);
}

TEST(Icon, EverySizeIsSquareAndAllGroundIsRefused) {
  for (int size : art::kIconSizes)
    EXPECT_EQ(art::make_icon(set_picture(), palette(), size).size(), static_cast<std::size_t>(size * size * 4)) << size;
  EXPECT_THROW(art::make_icon(std::vector<std::uint8_t>(320 * kRows, 0), palette(), 16), std::invalid_argument);
  EXPECT_THROW(art::make_icon(std::vector<std::uint8_t>(100, 1), palette(), 16), std::invalid_argument);
}
