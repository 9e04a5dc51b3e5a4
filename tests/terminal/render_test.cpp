// The frame renderer: what reaches a terminal, read back through a model
// of the terminal rather than compared as bytes.
#include <gtest/gtest.h>

#include <string>

#include "vga/adapter.hpp"
#include "hosts/terminal.hpp"
#include "tests/support/colours.hpp"
#include "vt.hpp"

namespace talvemor {

// Terminal sizes print as 80x24 in test names and messages.
void PrintTo(const TermSize& s, std::ostream* os) { *os << s.cols << "x" << s.rows; }

namespace {

using test::Vt;

using test::set_colour;

// What the display shows for a colour set to r, g, b (mask 0FFh), as 0xRRGGBB.
std::uint32_t rgb8(int r, int g, int b) {
  const std::uint8_t table[3] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
  return test::shown_hex(table, 0, 0);
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The picture a terminal model shows, one colour per pixel (cols x 2 rows).
struct Image {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y * w + x)]; }
};

Image read_back(const Vt& vt) {
  Image img{vt.cols(), 2 * vt.rows(), {}};
  img.px.resize(static_cast<std::size_t>(img.w * img.h));
  for (int r = 0; r < vt.rows(); ++r)
    for (int c = 0; c < vt.cols(); ++c) {
      std::uint32_t u = 0, l = 0;
      EXPECT_TRUE(vt.halves(c, r, u, l)) << "cell " << c << "," << r << " holds '" << vt.at(c, r).glyph << "'";
      img.px[static_cast<std::size_t>(2 * r * img.w + c)] = u;
      img.px[static_cast<std::size_t>((2 * r + 1) * img.w + c)] = l;
    }
  return img;
}

// What the terminal should show: black around the fitted picture, inside
// it the nearest screen pixel through the mask and the colour table.
Image expected_image(const Adapter& a, TermSize size) {
  PictureFit fit = fit_picture(size);
  Image img{size.cols, 2 * size.rows, {}};
  img.px.assign(static_cast<std::size_t>(img.w * img.h), 0);
  for (int y = 0; y < fit.height; ++y)
    for (int x = 0; x < fit.width; ++x) {
      Rgb6 c = a.shown(a.vram()[static_cast<std::size_t>(source_y(fit, y) * kWidth + source_x(fit, x))]);
      img.px[static_cast<std::size_t>((fit.top + y) * img.w + fit.left + x)] = rgb8(c.r, c.g, c.b);
    }
  return img;
}

void expect_same(const Image& got, const Image& want) {
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  int bad = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      if (got.at(x, y) != want.at(x, y) && ++bad <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got.at(x, y) << " instead of "
                      << want.at(x, y);
  EXPECT_EQ(bad, 0);
}

// A frame's bytes must be one clean synchronized update that leaves the
// colours reset and the cursor home.
void expect_clean_update(const Vt& vt) {
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_FALSE(vt.scrolled);
  EXPECT_FALSE(vt.synced);
  EXPECT_EQ(vt.printed_outside_sync, 0);
  EXPECT_EQ(vt.fg, test::kDefaultFg);
  EXPECT_EQ(vt.bg, test::kDefaultBg);
  EXPECT_EQ(vt.row, 0);
  EXPECT_EQ(vt.col, 0);
}

// ---------------------------------------------------------------------------

struct FitCase {
  TermSize size;
  PictureFit fit;
};

std::string size_name(TermSize s) { return std::to_string(s.cols) + "x" + std::to_string(s.rows); }
void PrintTo(const FitCase& c, std::ostream* os) { *os << size_name(c.size); }

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, LargestCentred43Picture) { EXPECT_EQ(fit_picture(GetParam().size), GetParam().fit); }

INSTANTIATE_TEST_SUITE_P(Sizes, FitTest,
                         ::testing::Values(FitCase{{80, 24}, {8, 64, 0, 48}},      // height limits
                                           FitCase{{160, 50}, {13, 133, 0, 100}},  // 133.3 rounded
                                           FitCase{{200, 40}, {46, 107, 0, 80}},
                                           FitCase{{64, 24}, {0, 64, 0, 48}},   // exactly 4:3
                                           FitCase{{40, 50}, {0, 40, 35, 30}},  // width limits, starts on a half cell
                                           FitCase{{1, 1}, {0, 1, 0, 1}}, FitCase{{0, 0}, {0, 1, 0, 1}}),
                         [](const auto& c) { return size_name(c.param.size); });

TEST(Fit, EverySizeFitsTightlyAt43) {
  for (int cols = 1; cols <= 300; ++cols)
    for (int rows = 1; rows <= 100; ++rows) {
      PictureFit f = fit_picture({cols, rows});
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      ASSERT_LE(f.width, cols);
      ASSERT_LE(f.height, 2 * rows);
      ASSERT_TRUE(f.width == cols || f.height == 2 * rows);
      ASSERT_LE(std::abs(3 * f.width - 4 * f.height), 3);  // 4:3 but for rounding
      ASSERT_EQ(f.left, (cols - f.width) / 2);
      ASSERT_EQ(f.top, (2 * rows - f.height) / 2);
    }
}

TEST(Fit, NearestSamplingTakesThePixelUnderEachCentre) {
  PictureFit same{0, 320, 0, 200}, half{0, 160, 0, 100}, twice{0, 640, 0, 400}, odd{0, 133, 0, 100};
  for (int i = 0; i < 320; ++i) EXPECT_EQ(source_x(same, i), i);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(source_y(same, i), i);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(source_x(half, i), 2 * i + 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(source_y(half, i), 2 * i + 1);
  for (int i = 0; i < 640; ++i) EXPECT_EQ(source_x(twice, i), i / 2);
  EXPECT_EQ(source_x(odd, 0), 1);      // centre 1.20
  EXPECT_EQ(source_x(odd, 66), 160);   // centre 160.00
  EXPECT_EQ(source_x(odd, 132), 318);  // centre 318.80
}

// ---------------------------------------------------------------------------

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { a.set_mode(); }

  // Quadrants of four colours, one with all three components distinct.
  void quadrants() {
    set_colour(a, 1, 63, 0, 0);
    set_colour(a, 2, 0, 63, 0);
    set_colour(a, 3, 0, 0, 63);
    set_colour(a, 4, 63, 32, 1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
  }

  // Every row of the screen its own colour, so every cell has two.
  void row_gradient() {
    for (int i = 0; i < 256; ++i) set_colour(a, i, i / 4, 63 - i / 4, (i % 4) * 16);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(y);
  }

  std::string render(TermSize size) {
    std::string out;
    render_frame(a, size, shown, out);
    return out;
  }

  Adapter a;
  TermFrame shown;
};

class RenderSizes : public RenderTest, public ::testing::WithParamInterface<TermSize> {};

TEST_P(RenderSizes, QuadrantsFittedWithTrueColours) {
  quadrants();
  TermSize size = GetParam();
  Vt vt(size.cols, size.rows);
  vt.feed("\x1b[?1049h");
  std::string out = render(size);
  vt.feed(out);
  expect_clean_update(vt);
  EXPECT_EQ(vt.sync_updates, 1);
  EXPECT_EQ(vt.cells_written, size.cols * size.rows);  // a first frame draws every cell
  expect_same(read_back(vt), expected_image(a, size));
  // (63, 32, 1) through to8 is (255, 130, 4).
  EXPECT_TRUE(out.find("8;2;255;130;4") != std::string::npos) << "no 24-bit colour for the last quadrant";
}

TEST_P(RenderSizes, RowGradientUsesHalfBlocks) {
  row_gradient();
  TermSize size = GetParam();
  Vt vt(size.cols, size.rows);
  vt.feed("\x1b[?1049h");
  std::string out = render(size);
  vt.feed(out);
  expect_clean_update(vt);
  expect_same(read_back(vt), expected_image(a, size));
  EXPECT_TRUE(out.find("\xe2\x96\x80") != std::string::npos || out.find("\xe2\x96\x84") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RenderSizes,
                         ::testing::Values(TermSize{80, 24}, TermSize{160, 50}, TermSize{40, 50}, TermSize{333, 120},
                                           TermSize{1, 1}),
                         [](const auto& c) { return size_name(c.param); });

TEST_F(RenderTest, ColourGoesOutOnlyWhenItChanges) {
  set_colour(a, 1, 63, 0, 0);
  a.vram().fill(1);
  std::string out = render({80, 24});
  // Per row: black margin, red picture, black margin.
  EXPECT_LE(count(out, "8;2;"), 2 * 24 + 1);
}

TEST_F(RenderTest, UnchangedFrameSendsNothing) {
  row_gradient();
  render({80, 24});
  EXPECT_EQ(render({80, 24}), "");
  // A pixel that no cell samples changes nothing either: at 64 columns the
  // samples are x = 2, 7, 12, ...; at 48 pixel rows y = 2, 6, 10, ...
  a.vram()[0] = 77;
  EXPECT_EQ(render({80, 24}), "");
}

TEST_F(RenderTest, ChangedPixelsRedrawOnlyTheirCells) {
  quadrants();
  const TermSize size{80, 24};
  Vt vt(size.cols, size.rows);
  vt.feed("\x1b[?1049h");
  vt.feed(render(size));
  const PictureFit fit = fit_picture(size);

  // The upper pixels of cells (30, 10) and (50, 10), with unchanged cells between.
  set_colour(a, 9, 63, 63, 63);
  for (int col : {30, 50}) {
    int sx = source_x(fit, col - fit.left), sy = source_y(fit, 2 * 10 - fit.top);
    a.vram()[static_cast<std::size_t>(sy * kWidth + sx)] = 9;
  }
  vt.reset_counts();
  std::string out = render(size);
  vt.feed(out);
  expect_clean_update(vt);
  EXPECT_EQ(vt.cells_written, 2);
  EXPECT_LT(out.size(), 120u) << "more than two cells' worth of bytes";
  expect_same(read_back(vt), expected_image(a, size));
  std::uint32_t u = 0, l = 0;
  ASSERT_TRUE(vt.halves(50, 10, u, l));
  EXPECT_EQ(u, 0xFFFFFFu);
  EXPECT_EQ(l, rgb8(0, 63, 0));
}

TEST_F(RenderTest, ColourTableChangeRedrawsTheCellsShowingIt) {
  quadrants();
  const TermSize size{80, 24};
  Vt vt(size.cols, size.rows);
  vt.feed("\x1b[?1049h");
  vt.feed(render(size));
  set_colour(a, 3, 20, 40, 60);  // the lower left quadrant: 32 x 12 cells
  vt.reset_counts();
  vt.feed(render(size));
  expect_clean_update(vt);
  EXPECT_EQ(vt.cells_written, 32 * 12);
  expect_same(read_back(vt), expected_image(a, size));
}

TEST_F(RenderTest, PixelMaskAppliesBeforeTheTable) {
  set_colour(a, 0x12, 0, 63, 0);
  set_colour(a, 0x02, 0, 0, 63);
  a.vram().fill(0x12);
  a.out(port::kPixelMask, 0x0F);
  const TermSize size{80, 24};
  Vt vt(size.cols, size.rows);
  vt.feed("\x1b[?1049h");
  vt.feed(render(size));
  EXPECT_EQ(read_back(vt).at(40, 20), rgb8(0, 0, 63));
  a.out(port::kPixelMask, 0x00);  // blank: everything shows entry 0
  vt.feed(render(size));
  expect_same(read_back(vt), Image{80, 48, std::vector<std::uint32_t>(80 * 48, rgb8(0, 0, 0))});
}

TEST_F(RenderTest, NewSizeOrForgottenFrameRedrawsEverything) {
  quadrants();
  render({80, 24});
  Vt vt(100, 30);
  vt.feed("\x1b[?1049h");
  vt.feed(render({100, 30}));
  EXPECT_EQ(vt.cells_written, 100 * 30);
  expect_same(read_back(vt), expected_image(a, {100, 30}));

  shown.cells.clear();
  vt.reset_counts();
  vt.feed(render({100, 30}));
  EXPECT_EQ(vt.cells_written, 100 * 30);
}

}  // namespace
}  // namespace talvemor
