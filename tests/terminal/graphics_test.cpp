// Pictures in pixels: sixel and kitty images decoded back by the terminal
// model and compared with what the display shows; what is sent again after
// a change; how the terminal is asked what it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hosts/terminal.hpp"
#include "hosts/terminal_graphics.hpp"
#include "tests/support/colours.hpp"
#include "tests/support/pty.hpp"
#include "vt.hpp"

namespace talvemor {
namespace {

using test::Pty;
using test::Vt;

// ---- Sizes ----

struct FactorCase {
  const char* name;
  int width, height;
  // Empty when not even one times the 320 x 200 picture fits.
  std::optional<Factors> want;
};

class WholeFactorsTest : public ::testing::TestWithParam<FactorCase> {};

TEST_P(WholeFactorsTest, Chooses) { EXPECT_EQ(whole_factors(GetParam().width, GetParam().height), GetParam().want); }

// The picture looks right at 4:3 when the factors stand as 5 to 6. 1600 x 1200 takes exactly that;
// 1920 x 1050 is too low for 6 rows a line (1200), so 4 x 5 is nearest, 1280 x 1000. In 800 x 460
// both 1 x 1 and 2 x 2 have the same distortion, and the larger wins. The last two miss by a
// single pixel in one direction.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WholeFactorsTest,
    ::testing::Values(FactorCase{"exact_4_3", 1600, 1200, Factors{5, 6}},
                      FactorCase{"wide_screen_of_1080", 1920, 1050, Factors{4, 5}},
                      FactorCase{"three_by_four", 1000, 800, Factors{3, 4}},
                      FactorCase{"small_takes_the_larger_of_the_least_distorted", 800, 460, Factors{2, 2}},
                      FactorCase{"one_to_one", 320, 200, Factors{1, 1}},
                      FactorCase{"too_narrow", 319, 400, std::nullopt},
                      FactorCase{"too_low", 1000, 199, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PlaceImage, CentredOnCellsAboveTheLastRow) {
  // 1280 x 784 pixels, 1280 x 768 above the last row: 3 x 3 is the least
  // distorted that fits (960 x 600), 38 cell rows of 16.
  std::optional<ImagePlace> p = place_image(PixelGrid{160, 49, 8, 16});
  // ASSERT rather than EXPECT, because the lines below dereference `p`.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->f, (Factors{3, 3}));
  // 600 pixels over cells of 16 are 37.5 rows, so the last cell row is half covered and still
  // counts.
  EXPECT_EQ(p->rows, 38);
  // 960 pixels are 120 columns of 8, which leaves (160 - 120) / 2 = 20 on each side; above the
  // last row (48 - 38) / 2 = 5 are left at the top.
  EXPECT_EQ(p->col, 20);
  EXPECT_EQ(p->row, 5);
  EXPECT_LE((p->row + p->rows) * 16, 48 * 16);
  // 40 columns of 8 are just wide enough with 320 pixels, but 12 rows of 16 are 192 high, under
  // 200 even with the last row counted.
  EXPECT_FALSE(place_image(PixelGrid{40, 12, 8, 16})) << "smaller than 320 x 200";
  // 1700 x 1080 would take 4 x 5 (1280 x 1000); a terminal drawing sixel
  // images of at most 1000 x 1000 gets 3 x 4.
  EXPECT_EQ(place_image(PixelGrid{170, 55, 10, 20})->f, (Factors{4, 5}));
  // The limit of 1000 allows 3 across (960) and up to 5 down; 3 x 4 is nearer to 5 to 6 than 3 x 3
  // or 3 x 5.
  EXPECT_EQ(place_image(PixelGrid{170, 55, 10, 20, 1000, 1000})->f, (Factors{3, 4}));
}

// ---- Frames ----

enum class Kind { Sixel, KittyDirect, KittyShm };

struct RenderCase {
  const char* name;
  Kind kind;
  PixelGrid grid;
  Multiplexer mux = Multiplexer::None;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages, in place of the bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<FrameRenderer> make(const RenderCase& c, const ImagePlace& p) {
  if (c.kind == Kind::Sixel) return std::make_unique<SixelRenderer>(c.grid, p, c.mux);
  return std::make_unique<KittyRenderer>(
      c.grid, p, c.kind == Kind::KittyShm ? KittyMedium::SharedMemory : KittyMedium::Direct, c.mux);
}

class RenderGraphicsTest : public ::testing::TestWithParam<RenderCase> {
 protected:
  void SetUp() override {
    a.set_mode();
    // Each value is three pixels wide and each row starts 7 further on. A row holds 107
    // neighbouring values of the 256 (x / 3 runs from 0 to 106), so a given colour shows on some
    // rows and is missing from others.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>((x / 3 + y * 7) & 255);
    const RenderCase& c = GetParam();
    // Dereferenced unchecked: every grid in the list of cases must have room for 320 x 200 above
    // its last row.
    place = *place_image(c.grid);
    r = make(c, place);
  }

  // A terminal model of the case's size, switched to the alternate screen. Tests that follow
  // several frames keep feeding the same model, since a later frame may carry just a part of the
  // picture.
  Vt fresh() const {
    Vt vt(GetParam().grid.cols, GetParam().grid.rows, GetParam().grid.cell_w, GetParam().grid.cell_h);
    vt.feed("\x1b[?1049h");
    return vt;
  }

  // The image area as the terminal shows it against the display's picture
  // enlarged, with colours at sixel's percent steps where sixel carries them.
  void expect_picture(const Vt& vt) {
    test::RgbImage want = test::enlarge(test::screen_rgb(a), place.f.x, place.f.y);
    // Sixel gives colours in percent, so the wanted value goes to percent and back with the same
    // loss: 85 becomes 8627 / 255 = 33 percent, and 33 percent becomes 8465 / 100 = 84.
    if (GetParam().kind == Kind::Sixel)
      for (auto& v : want) v = static_cast<std::uint8_t>(((v * 100 + 127) / 255 * 255 + 50) / 100);
    test::RgbImage got(want.size());
    // The image's top left corner in the terminal's pixels; vt.pixel() counts from the corner of
    // the screen, not of the image.
    const int x0 = place.col * GetParam().grid.cell_w, y0 = place.row * GetParam().grid.cell_h;
    for (int y = 0; y < place.height; ++y)
      for (int x = 0; x < place.width; ++x) {
        std::uint32_t p = vt.pixel(x0 + x, y0 + y);
        std::uint8_t* g = got.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(place.width) + static_cast<std::size_t>(x)) * 3;
        g[0] = static_cast<std::uint8_t>(p >> 16), g[1] = static_cast<std::uint8_t>(p >> 8), g[2] = static_cast<std::uint8_t>(p);
        // The first hole ends the check: one message is enough, and the comparison below would
        // only repeat it.
        if (p == test::kNoPixel) {
          ADD_FAILURE() << "nothing drawn at " << x << "," << y;
          return;
        }
      }
    EXPECT_EQ(got, want) << test::describe_difference(got, want, place.width);
  }

  Adapter a;
  ImagePlace place;
  std::unique_ptr<FrameRenderer> r;
};

TEST_P(RenderGraphicsTest, AFrameShowsThePictureAtItsEnlargement) {
  std::string out;
  r->render(a, out);
  Vt vt = fresh();
  vt.feed(out);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  // The frame must sit inside one synchronised update, so that a terminal does not show it half
  // drawn.
  EXPECT_EQ(vt.sync_updates, 1);
  EXPECT_EQ(vt.images_outside_sync, 0);
  EXPECT_FALSE(vt.image_scrolled);
  // One of the two lists is empty, depending on the kind, so the sum asks for a single image
  // whichever protocol drew it.
  EXPECT_EQ(vt.sixels.size() + vt.kitty_images.size(), 1u);
  EXPECT_EQ(vt.passed_through > 0, GetParam().mux == Multiplexer::Tmux) << "images through tmux's passthrough";
  expect_picture(vt);
  // Around it, black cells.
  const test::VtCell& corner = vt.at(0, 0);
  EXPECT_EQ(corner.bg, 0u);
  EXPECT_EQ(vt.pixel(0, 0), test::kNoPixel);

  // Nothing in the adapter has changed since the first frame, so the renderer has to find this out
  // by itself and leave `out` empty.
  out.clear();
  r->render(a, out);
  EXPECT_EQ(out, "") << "an unchanged frame is sent again";
}

TEST_P(RenderGraphicsTest, AChangeSendsOnlyTheCellRowsItTouches) {
  std::string out;
  r->render(a, out);
  Vt vt = fresh();
  vt.feed(out);
  // The counts start afresh while the pixels stay. Images seen from here on belong to the second
  // frame, and expect_picture() then checks the new rows together with the old ones left standing.
  vt.reset_counts();

  // Screen rows 50..52 and 150 change.
  for (int y : {50, 51, 52, 150})
    for (int x = 100; x < 110; ++x) a.vram()[static_cast<std::size_t>(y * kWidth + x)] ^= 0x55;
  // XOR with a value other than 0 changes every byte it touches, so each of the four rows really
  // differs from the first frame.
  out.clear();
  r->render(a, out);
  vt.feed(out);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_EQ(vt.images_outside_sync, 0);
  expect_picture(vt);
  const PixelGrid& g = GetParam().grid;
  // A kitty image is sent whole under any change, so the check of cell rows further down is for
  // sixel.
  if (GetParam().kind != Kind::Sixel) {
    ASSERT_EQ(vt.kitty_images.size(), 1u) << "the frame replaces the image whole";
    EXPECT_EQ(vt.kitty_placed.size(), 1u);
    return;
  }
  // The cell rows showing those screen rows, and no others.
  std::vector<bool> want(static_cast<std::size_t>(place.rows)), got(want.size());
  // Goes from screen row to image row to cell row. At 2 x 2 and cells 20 high, rows 50 to 52 are
  // image rows 100 to 105, all in cell row 5, and row 150 is image rows 300 and 301, in cell row
  // 15.
  for (int y : {50, 51, 52, 150})
    for (int py = y * place.f.y; py < (y + 1) * place.f.y; ++py) want[static_cast<std::size_t>(py / g.cell_h)] = true;
  for (const test::VtImage& im : vt.sixels) {
    // A sixel image starts at the cursor's cell, so one that replaces part of the picture has to
    // begin at a cell's top edge.
    EXPECT_EQ(im.y % g.cell_h, 0) << "an image starts inside a cell";
    EXPECT_EQ(im.x, place.col * g.cell_w);
    EXPECT_EQ(im.width, place.width);
    // `im.y` counts from the top of the screen, hence place.row is taken off to index the image's
    // own cell rows.
    for (int py = im.y; py < im.y + im.height; ++py) got[static_cast<std::size_t>(py / g.cell_h - place.row)] = true;
  }
  // Equality cuts both ways: a touched row left out fails, and so does an untouched row sent
  // again.
  EXPECT_EQ(got, want);
}

TEST_P(RenderGraphicsTest, AColourChangeSendsTheRowsShowingIt) {
  std::string out;
  r->render(a, out);
  Vt vt = fresh();
  vt.feed(out);
  vt.reset_counts();
  // Index 3 appears only at x / 3 + 7 y = 3 (mod 256): on some rows.
  test::set_colour(a, 3, 63, 0, 40);
  // The picture memory is as before; the colour register alone has changed. Row 0 shows index 3 at
  // x = 9 to 11, and the next row with it is 22, where 7 * 22 = 154 and x / 3 = 105 add up to 259.
  // A renderer comparing just the pixel values would send nothing here.
  out.clear();
  r->render(a, out);
  vt.feed(out);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  expect_picture(vt);
  EXPECT_FALSE(vt.sixels.empty() && vt.kitty_images.empty());
}

// The grids are columns, rows, cell width and cell height. 80 x 24 cells of 10 x 20 leave 800 x
// 460 above the last row and so draw at 2 x 2. Sixel bands are 6 rows high, and none of the cell
// heights 16, 17 and 20 is a multiple of that, so cell rows and bands do not line up. The tmux
// cases repeat the 80 x 24 grid, which leaves the wrapping as the one difference.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderGraphicsTest,
    ::testing::Values(RenderCase{"sixel_80x24", Kind::Sixel, {80, 24, 10, 20}},
                      RenderCase{"sixel_160x50_cells_8x17", Kind::Sixel, {160, 50, 8, 17}},
                      RenderCase{"sixel_240x67_cells_8x16", Kind::Sixel, {240, 67, 8, 16}},
                      RenderCase{"kitty_direct_80x24", Kind::KittyDirect, {80, 24, 10, 20}},
                      RenderCase{"kitty_shm_160x50", Kind::KittyShm, {160, 50, 8, 17}},
                      RenderCase{"sixel_through_tmux", Kind::Sixel, {80, 24, 10, 20}, Multiplexer::Tmux},
                      RenderCase{"kitty_through_tmux", Kind::KittyDirect, {80, 24, 10, 20}, Multiplexer::Tmux}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(KittyRenderer, ClearsItsImageAndLeavesNoSharedMemory) {
  Adapter a;
  a.set_mode();
  PixelGrid g{80, 24, 10, 20};
  std::string out;
  {
    // The inner block ends the renderer's life before the terminal model reads anything, so an
    // object still to be found afterwards would be one it left behind.
    KittyRenderer r(g, *place_image(g), KittyMedium::SharedMemory);
    r.render(a, out);  // the object stays: nobody reads it
    out += r.clear();
  }
  Vt vt(80, 24);
  vt.feed("\x1b[?1049h");
  vt.feed(out);
  EXPECT_TRUE(vt.kitty_placed.empty());
  // The model complains because the frame names an object that is gone. An empty list would mean
  // it could still open it; ASSERT also guards the front() below.
  ASSERT_FALSE(vt.unknown.empty()) << "the renderer's object is still there";
  EXPECT_NE(vt.unknown.front().find("medium missing"), std::string::npos) << vt.unknown.front();
}

TEST(KittyRenderer, SharedMemoryWaitsForTheTerminalToTakeTheLastTwo) {
  Adapter a;
  a.set_mode();
  PixelGrid g{80, 24, 10, 20};
  KittyRenderer r(g, *place_image(g), KittyMedium::SharedMemory);
  Vt vt(80, 24);
  vt.feed("\x1b[?1049h");
  std::string first, second, third;
  r.render(a, first);
  // Each frame needs a change of its own, or the renderer would send nothing because nothing
  // differs, which looks the same as waiting.
  a.vram()[0] = 1;
  r.render(a, second);
  a.vram()[0] = 2;
  r.render(a, third);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(third, "") << "sent while the terminal has two objects to read";
  vt.feed(first + second);  // the terminal reads and removes both
  // The adapter is unchanged since the frame that was held back. The renderer must not have noted
  // that frame as sent, or this one would come out empty as well.
  r.render(a, third);
  ASSERT_FALSE(third.empty());
  vt.feed(third);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  // The image's first pixel is vram()[0], last set to 2, which is green in the standard VGA
  // colours.
  EXPECT_EQ(vt.pixel(vt.kitty_placed.begin()->second.x, vt.kitty_placed.begin()->second.y), 0x00AA00u)
      << "the last change is the one shown";
}

TEST(KittyCommand, ChunksOf4096) {
  std::vector<std::uint8_t> data(7000, 0xAB);  // 9336 base64 bytes: 4096 + 4096 + 1144
  std::string cmd = kitty_command("a=T,f=24", data.data(), data.size());
  std::vector<std::size_t> chunks;
  // The ++p steps past the escape just found; otherwise find() would return the same place for
  // ever.
  for (std::size_t p = 0; (p = cmd.find("\x1b_G", p)) != std::string::npos; ++p) {
    std::size_t semi = cmd.find(';', p), end = cmd.find("\x1b\\", p);
    // The payload lies between the semicolon that ends the keys and the string terminator, so the
    // three lengths add up to 9336.
    chunks.push_back(end - semi - 1);
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{4096, 4096, 1144}));
  // Searching from both ends and meeting at one place shows that there is no second "m=0;".
  EXPECT_EQ(cmd.rfind("m=0;"), cmd.find("m=0;")) << "m=0 on the last chunk only";
  // Position 3 comes right after the three bytes ESC _ G, so the caller's keys lead and the chunk
  // mark follows them.
  EXPECT_EQ(cmd.find("a=T,f=24,m=1;"), 3u);
  EXPECT_EQ(base64(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
}

// ---- The crt look ----

struct LookPlaceCase {
  const char* name;
  PixelGrid grid;
  int rows_per_line;  // 0: too small for beam lines
  // Four thirds of the height, rounded up: 7 rows a line are 1400 rows, and 1866.7 columns become
  // 1867.
  int width;
};

void PrintTo(const LookPlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceLookImageTest : public ::testing::TestWithParam<LookPlaceCase> {};

TEST_P(PlaceLookImageTest, TakesWholeRowsALineAtFourToThree) {
  const LookPlaceCase& c = GetParam();
  std::optional<ImagePlace> p = place_look_image(c.grid);
  // A grid without room for beam lines must give no place at all, and the values below have
  // nothing to be compared with.
  if (c.rows_per_line == 0) {
    EXPECT_FALSE(p);
    return;
  }
  ASSERT_TRUE(p);
  EXPECT_EQ(p->height, kHeight * c.rows_per_line);
  EXPECT_EQ(p->width, c.width);
  // Drawn at the image's own size, the look keeps those rows a line.
  EXPECT_EQ(crt_layout(p->width, p->height).rows_per_line, c.rows_per_line);
  const ImageRoom room = image_room(c.grid);
  EXPECT_LE(p->width, room.width);
  // The bottom edge in pixels, against the top of the last text row.
  EXPECT_LE((p->row + p->rows) * c.grid.cell_h, (c.grid.rows - 1) * c.grid.cell_h) << "reaches the last row";
  EXPECT_GE(p->col, 0);
}

// The least accepted is 3 rows a line, which is 800 x 600. 80 x 24 cells leave only 460 rows, and
// 79 columns of 10 are 790 pixels, 10 short. With the limit of 1000 x 1000, 4 rows a line would
// need 1067 columns, so 3 remain. In narrow_wide_cells the height of 1264 would do for 6 rows a
// line, but the width of 800 allows 3.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PlaceLookImageTest,
    ::testing::Values(LookPlaceCase{"exact_1600x1200", {160, 61, 10, 20}, 6, 1600},
                      LookPlaceCase{"seven_rows_1920x1440", {192, 73, 10, 20}, 7, 1867},
                      // 5 rows a line is 1333.3 columns: 1333 would allow only 4.
                      LookPlaceCase{"five_rows_rounds_up", {134, 51, 10, 20}, 5, 1334},
                      LookPlaceCase{"xterms_untold_limit", {170, 55, 10, 20, 1000, 1000}, 3, 800},
                      LookPlaceCase{"narrow_wide_cells", {100, 80, 8, 16}, 3, 800},
                      LookPlaceCase{"too_small_80x24", {80, 24, 10, 20}, 0, 0},
                      LookPlaceCase{"too_narrow", {79, 61, 10, 20}, 0, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// The look drawn into images at 1600 x 1200 (6 rows a line: a beam line
// every 3 rows), decoded by the terminal model.
class LookImageTest : public ::testing::Test {
 protected:
  // 160 columns of 10 are 1600 pixels, and 60 of the 61 rows of 20 are 1200: the image fills the
  // room above the last row exactly.
  static constexpr PixelGrid kGrid{160, 61, 10, 20};

  void SetUp() override {
    a.set_mode();
    place = *place_look_image(kGrid);
    // A fatal failure in SetUp() keeps the test's body from running, so the numbers written for
    // 1600 x 1200 are not tried on another size.
    ASSERT_EQ(place.width, 1600);
    ASSERT_EQ(place.height, 1200);
    want.resize(static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height));
  }

  // What the look draws of the adapter now.
  void draw_look() { reference.render(a.vram().data(), a.shown_rgb(), place.width, place.height, want.data(), place.width); }

  Vt fresh() const {
    Vt vt(kGrid.cols, kGrid.rows, kGrid.cell_w, kGrid.cell_h);
    vt.feed("\x1b[?1049h");
    return vt;
  }
  std::uint32_t got(const Vt& vt, int x, int y) const {
    return vt.pixel(place.col * kGrid.cell_w + x, place.row * kGrid.cell_h + y);
  }
  // Mean light (r + g + b) of image row y over columns x0..x1-1.
  static double light(std::uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); }
  // The mean evens out the dither, which moves single pixels away from the look but hardly the sum
  // over many. The range must not be empty, as its width is the divisor.
  double row_light(const Vt& vt, int y, int x0, int x1) const {
    double sum = 0;
    for (int x = x0; x < x1; ++x) sum += light(got(vt, x, y));
    return sum / (x1 - x0);
  }
  // Reads `want`, so draw_look() must have run since the adapter last changed.
  double want_row_light(int y, int x0, int x1) const {
    double sum = 0;
    for (int x = x0; x < x1; ++x) sum += light(want[static_cast<std::size_t>(y * place.width + x)]);
    return sum / (x1 - x0);
  }

  Adapter a;
  ImagePlace place;
  // Lent by pointer to the renderer under test, while `reference` draws what is expected. With two
  // of them, the expected picture does not pass through the object that the tested renderer is
  // using.
  CrtRenderer look{1};
  CrtRenderer reference{1};
  std::vector<std::uint32_t> want;
};

TEST_F(LookImageTest, SixelDrawsTheBeamLinesDithered) {
  // Grey and white halves: flat, so each row's light is the beam's alone.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) a.vram()[static_cast<std::size_t>(y * kWidth + x)] = x < kWidth / 2 ? 7 : 15;
  SixelRenderer r(kGrid, place, Multiplexer::None, &look);
  std::string out;
  r.render(a, out);
  Vt vt = fresh();
  vt.feed(out);
  ASSERT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_EQ(vt.sync_updates, 1);
  EXPECT_EQ(vt.images_outside_sync, 0);
  EXPECT_FALSE(vt.image_scrolled);
  ASSERT_FALSE(vt.sixels.empty());
  for (const test::VtImage& im : vt.sixels) EXPECT_EQ(im.width, 1600);
  // Three columns stand for each row: the left edge, the last one of the grey half and the right
  // edge. That finds a missing band or a short image without a look at all 1,920,000 pixels.
  for (int y = 0; y < place.height; ++y)
    for (int x : {0, 799, 1599})
      ASSERT_NE(got(vt, x, y), test::kNoPixel) << "nothing drawn at " << x << "," << y;

  // The adapter is as it was when the frame was rendered, so `want` is the same picture before
  // dithering.
  draw_look();
  // Away from the middle edge and the picture's top and bottom, where the
  // glow differs: each third row is a beam's centre, lit above the two
  // beside it (white's beams are wide: little gap is left), and every row
  // as light as the look's, within the steps of the dither.
  struct Part {
    // Columns x0 to x1 - 1, which stay 80 pixels clear of both edges of their half: 0 to 799 is
    // grey, 800 to 1599 white.
    int x0, x1;
    double gap;  // the least step of light (of 765) from a beam's centre to the rows beside
  };
  for (const Part& part : {Part{80, 720, 60}, Part{880, 1520, 8}}) {
    for (int y = 30; y < place.height - 30; ++y) {
      const double g = row_light(vt, y, part.x0, part.x1), w = want_row_light(y, part.x0, part.x1);
      ASSERT_NEAR(g, w, 4.0) << "row " << y << " at " << part.x0;
      // Row 1 of a line spans 1 to 2 and row 4 spans 4 to 5, so their middles are the beams'
      // centres. As 6 is a multiple of 3, y % 3 finds both in every line; the first one checked is
      // row 31.
      if (y % 3 == 1) {  // beams at 1.5 and 4.5 rows into each line of 6
        EXPECT_GT(g, row_light(vt, y - 1, part.x0, part.x1) + part.gap) << "no beam line at row " << y;
        EXPECT_GT(g, row_light(vt, y + 1, part.x0, part.x1) + part.gap) << "no beam line at row " << y;
      }
    }
  }
  out.clear();
  r.render(a, out);
  EXPECT_EQ(out, "") << "an unchanged frame is sent again";
}

TEST_F(LookImageTest, SixelSendsTheCellRowsALocalChangeReaches) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>((x / 3 + y * 7) & 255);
  SixelRenderer r(kGrid, place, Multiplexer::None, &look);
  std::string out;
  r.render(a, out);
  Vt vt = fresh();
  vt.feed(out);
  // From here the list of sixels holds the second frame's images alone, while the first frame
  // stays on the model's screen.
  vt.reset_counts();
  // Screen row 100 (image rows 600..605, cell row 30) changes: the glow
  // reaches a few lines around, no further.
  for (int x = 100; x < 110; ++x) a.vram()[static_cast<std::size_t>(100 * kWidth + x)] ^= 0x55;
  out.clear();
  r.render(a, out);
  vt.feed(out);
  ASSERT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  ASSERT_FALSE(vt.sixels.empty());
  for (const test::VtImage& im : vt.sixels) {
    EXPECT_EQ(im.y % kGrid.cell_h, 0) << "an image starts inside a cell";
    // The 60 rows allowed on each side are 10 screen lines, or 3 cell rows of 20. An image sent
    // for the whole screen would start at 0 and fail.
    EXPECT_GE(im.y - place.row * kGrid.cell_h, 600 - 60);
    EXPECT_LE(im.y + im.height - place.row * kGrid.cell_h, 606 + 60);
  }
  // And the whole image is the new look, dithered.
  draw_look();
  // These are the rows the images were allowed to cover, 540 to 659, so both the changed glow and
  // the joins to the rows left standing are compared.
  for (int y = 540; y < 660; ++y) ASSERT_NEAR(row_light(vt, y, 0, 1600), want_row_light(y, 0, 1600), 4.0) << y;
}

TEST_F(LookImageTest, KittyCarriesTheLookExactly) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>((x / 3 + y * 7) & 255);
  // Once is enough for both media, because the adapter does not change inside the loop.
  draw_look();
  for (KittyMedium medium : {KittyMedium::Direct, KittyMedium::SharedMemory}) {
    KittyRenderer r(kGrid, place, medium, Multiplexer::None, &look);
    std::string out;
    r.render(a, out);
    if (medium == KittyMedium::SharedMemory) {
      // Three bytes a pixel: 1600 * 1200 * 3 = 5,760,000, the size given for the shared memory
      // object.
      EXPECT_NE(out.find(",s=1600,v=1200,t=s,S=5760000"), std::string::npos) << "not 1600 x 1200 RGB";
    }
    Vt vt = fresh();
    vt.feed(out);
    ASSERT_TRUE(vt.unknown.empty()) << vt.unknown.front();
    ASSERT_EQ(vt.kitty_images.size(), 1u);
    EXPECT_EQ(vt.kitty_images[0],
              (test::VtImage{place.col * kGrid.cell_w, place.row * kGrid.cell_h, place.width, place.height}));
    // Counted and checked once at the end, since a failure for each of nearly two million pixels
    // would bury the message. The mask leaves out the top byte, which is no part of the colour.
    int wrong = 0;
    for (int y = 0; y < place.height; ++y)
      for (int x = 0; x < place.width; ++x)
        wrong += got(vt, x, y) != (want[static_cast<std::size_t>(y * place.width + x)] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "pixels unlike the look";
    out.clear();
    r.render(a, out);
    EXPECT_EQ(out, "") << "an unchanged frame is sent again";
  }
}

// ---- Through multiplexers ----

TEST(Passthrough, TmuxDoublesEveryEscape) {
  // The two escapes of the image's own string come out doubled; the two of the wrapper around it
  // stay single, for tmux itself to read.
  EXPECT_EQ(passthrough(Multiplexer::Tmux, "\x1bPq#1\x1b\\"), "\x1bPtmux;\x1b\x1bPq#1\x1b\x1b\\\x1b\\");
}

TEST(Passthrough, ScreenSplitsIntoStringsNeverEndingOnAnEscape) {
  auto wrap = [](const std::string& part) { return "\x1bP" + part + "\x1b\\"; };
  const std::string a = "\x1bPq" + std::string(800, '~') + "\x1b\\";
  // The string is 3 + 800 + 2 = 805 bytes long and is cut after 768, leaving 37 for the second
  // part.
  EXPECT_EQ(passthrough(Multiplexer::Screen, a), wrap(a.substr(0, 768)) + wrap(a.substr(768)));
  const std::string b = std::string(767, '~') + "\x1b\\";  // the ESC would end the first string
  // Of these 769 bytes the 768th is the escape, so the cut moves one byte forward and the escape
  // travels with its backslash.
  EXPECT_EQ(passthrough(Multiplexer::Screen, b), wrap(b.substr(0, 767)) + wrap("\x1b\\"));
}

// ---- Asking the terminal ----

struct DetectCase {
  const char* name;
  GraphicsChoice choice;
  TermEnv env;
  const char* answer;  // typed back once the queries arrive; nullptr: no answer
  Graphics want;
  // Whether any query at all may be written to the terminal; it is checked apart from the choice,
  // since the same result can come with or without asking.
  bool asked;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, Chooses) {
  const DetectCase& dc = GetParam();
  Pty pty(120, 40);
  std::thread answerer;
  if (dc.answer) {
    // Started before the viewer, whose constructor asks and waits for the answers on this thread;
    // answering after it returned would be too late.
    answerer = std::thread([&] {
      if (pty.wait_for("\x1b[c", std::chrono::seconds(5))) pty.type(dc.answer);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  // An optional, so that the time taken covers the constructor and nothing else.
  std::optional<TerminalViewer> v;
  v.emplace(pty.slave(), pty.slave(), "", dc.choice, dc.env);
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before pty.take(), which empties the buffer that wait_for() searches, and before `pty`
  // goes away under the thread.
  if (answerer.joinable()) answerer.join();
  EXPECT_EQ(v->graphics(), dc.want);
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "waited long for answers";
  Vt vt(120, 40);
  vt.feed(pty.take());
  // The model gathers the queries from what the viewer wrote, which shows whether it asked
  // whatever it chose in the end.
  EXPECT_EQ(!vt.queries.empty(), dc.asked);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
}

TermEnv env(const char* term, const char* program = "", bool tmux = false) {
  TermEnv e;
  e.term = term;
  e.term_program = program;
  e.tmux = tmux;
  return e;
}

// An OK for image 7031, then device attributes without 4, the number that stands for sixel: the
// terminal does kitty images and no sixel.
constexpr const char* kKittyOk = "\x1b_Gi=7031;OK\x1b\\\x1b[?62;22c";

// With Auto the answers come first: an OK for kitty wins over sixel, and attribute 4 gives sixel.
// When no answer comes, the terminal's name decides, as for kitty, WezTerm and foot, and an
// unknown name gets blocks. In tmux and screen Auto takes blocks and asks nothing. A choice made
// by name stands even against the answer: Sixel stays although attribute 4 is missing, and Blocks
// needs no question.
INSTANTIATE_TEST_SUITE_P(
    Answers, DetectTest,
    ::testing::Values(
        DetectCase{"sixel_yes", GraphicsChoice::Auto, env("xterm"), "\x1b[4;480;800t\x1b[?63;1;2;4;6;9;15;22c",
                   Graphics::Sixel, true},
        DetectCase{"sixel_no", GraphicsChoice::Auto, env("xterm"), "\x1b[?62;22c", Graphics::Blocks, true},
        DetectCase{"kitty_yes", GraphicsChoice::Auto, env("xterm-256color"), kKittyOk, Graphics::Kitty, true},
        DetectCase{"kitty_error_is_no", GraphicsChoice::Auto, env("xterm-256color"),
                   "\x1b_Gi=7031;EINVAL:bad\x1b\\\x1b[?62;22c", Graphics::Blocks, true},
        DetectCase{"both_takes_kitty", GraphicsChoice::Auto, env("xterm"), "\x1b_Gi=7031;OK\x1b\\\x1b[?62;4c",
                   Graphics::Kitty, true},
        DetectCase{"no_answer", GraphicsChoice::Auto, env("xterm-256color"), nullptr, Graphics::Blocks, true},
        DetectCase{"no_answer_named_kitty", GraphicsChoice::Auto, env("xterm-kitty"), nullptr, Graphics::Kitty, true},
        DetectCase{"no_answer_named_wezterm", GraphicsChoice::Auto, env("xterm-256color", "WezTerm"), nullptr,
                   Graphics::Kitty, true},
        DetectCase{"no_answer_named_foot", GraphicsChoice::Auto, env("foot"), nullptr, Graphics::Sixel, true},
        DetectCase{"tmux_auto_is_blocks_unasked", GraphicsChoice::Auto, env("tmux-256color", "", true), nullptr,
                   Graphics::Blocks, false},
        DetectCase{"screen_auto_is_blocks_unasked", GraphicsChoice::Auto, env("screen"), nullptr, Graphics::Blocks,
                   false},
        DetectCase{"tmux_sixel_named", GraphicsChoice::Sixel, env("tmux-256color", "", true), nullptr, Graphics::Sixel,
                   true},
        DetectCase{"sixel_named_without_answer", GraphicsChoice::Sixel, env("xterm"), "\x1b[?62;22c",
                   Graphics::Sixel, true},
        DetectCase{"blocks_named_unasked", GraphicsChoice::Blocks, env("xterm-kitty"), nullptr, Graphics::Blocks,
                   false}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ParseAnswers, ReadsSizesAndPassesOverKeys) {
  TermAnswers a;
  // The keys x, space and q between the answers must not disturb them. Sizes in the t answers come
  // height first, 768 before 1280 and 16 before 8, while the sixel limit in the S answer comes
  // width first. Image 7032 stands for shared memory, so `kitty` stays false without an answer for
  // 7031.
  parse_answers("x\x1b[4;768;1280t q\x1b[6;16;8t\x1b[?1;0;16S\x1b[?2;0;1000;800S\x1b_Gi=7032;OK\x1b\\\x1b[?65;4;1c", a);
  EXPECT_EQ(a.sixel_registers, 16);
  EXPECT_EQ(a.sixel_max_w, 1000);
  EXPECT_EQ(a.sixel_max_h, 800);
  EXPECT_TRUE(a.attributes);
  EXPECT_TRUE(a.sixel);
  EXPECT_FALSE(a.kitty);
  EXPECT_TRUE(a.kitty_shm);
  EXPECT_EQ(a.width_px, 1280);
  EXPECT_EQ(a.height_px, 768);
  EXPECT_EQ(a.cell_w, 8);
  EXPECT_EQ(a.cell_h, 16);
  TermAnswers cut;
  // The closing c has not arrived, so the numbers before it must not count yet.
  parse_answers("\x1b[?65;4", cut);
  EXPECT_FALSE(cut.attributes) << "half an answer";
}

TEST(DetectCellSize, FromTheAnswersWhenTheKernelHasNone) {
  // Without pixel sizes the kernel reports 0 x 0, which leaves the terminal's answer as the source
  // of the cell size.
  Pty pty(100, 30);
  std::thread answerer([&] {
    if (pty.wait_for("\x1b[c", std::chrono::seconds(5))) pty.type("\x1b[6;16;8t\x1b[?62;4c");
  });
  TerminalViewer v(pty.slave(), pty.slave(), "", GraphicsChoice::Auto, env("xterm"));
  answerer.join();
  // The answer gives 16 before 8, height first, and the grid holds the width first. No sixel limit
  // was told, hence kUntoldImageMax twice.
  EXPECT_EQ(v.grid(), (PixelGrid{100, 30, 8, 16, kUntoldImageMax, kUntoldImageMax}));
  EXPECT_EQ(v.drawing(), Graphics::Sixel);
}

TEST(DetectSixelLimits, ImagesKeptWithinAndRegistersAskedFor) {
  Pty pty(170, 55);
  std::thread answerer([&] {
    if (pty.wait_for("\x1b[c", std::chrono::seconds(5)))
      pty.type("\x1b[?1;0;16S\x1b[?2;0;1000;1000S\x1b[?63;4c");
  });
  TerminalViewer v(pty.slave(), pty.slave(), "", GraphicsChoice::Auto, env("xterm"));
  answerer.join();
  // Neither the kernel nor an answer gives a cell size here, so the grid falls back to 10 x 20;
  // the 1000 x 1000 comes from the second S answer.
  EXPECT_EQ(v.grid(), (PixelGrid{170, 55, 10, 20, 1000, 1000}));
  EXPECT_EQ(v.drawing(), Graphics::Sixel);
  // The terminal said it has 16 registers. In the request, 1 names the colour registers and 3
  // means set.
  EXPECT_NE(pty.take().find("\x1b[?1;3;256S"), std::string::npos) << "256 registers not asked for";
}

// Sizes no terminal has, from the kernel or in answers: taken as not told,
// and every image within the cells there and kMaxImagePx.
struct AbsurdCase {
  const char* name;
  // Pixels of 0 mean that the kernel does not tell; the sizes then have to come from the answer or
  // a default.
  int cols, rows, xpixel, ypixel;  // as the kernel says
  const char* answer;
  Graphics want;
  PixelGrid grid;
};

void PrintTo(const AbsurdCase& c, std::ostream* os) { *os << c.name; }

class AbsurdSizeTest : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(AbsurdSizeTest, IsNotBelievedAndImagesStayBounded) {
  const AbsurdCase& ac = GetParam();
  Pty pty(ac.cols, ac.rows, ac.xpixel, ac.ypixel);
  std::thread answerer([&] {
    if (pty.wait_for("\x1b[c", std::chrono::seconds(5))) pty.type(ac.answer);
  });
  TerminalViewer v(pty.slave(), pty.slave(), "", GraphicsChoice::Auto, env("xterm"));
  answerer.join();
  EXPECT_EQ(v.graphics(), ac.want);
  EXPECT_EQ(v.grid(), ac.grid);
  // No place is a valid result too, when the grid is too small, and then there is no image to
  // bound.
  if (std::optional<ImagePlace> p = place_image(v.grid())) {
    EXPECT_LE(p->width, std::min(v.grid().cols * v.grid().cell_w, kMaxImagePx));
    EXPECT_LE(p->height, std::min((v.grid().rows - 1) * v.grid().cell_h, kMaxImagePx));
  }
  Adapter a;
  a.set_mode();
  a.vram().fill(15);
  // Throws away the queries and whatever else the start wrote, so that `out` below is the one
  // frame.
  pty.take();
  v.refresh(a, 0);
  const std::string out = pty.take();
  // 4u << 20 is 4 MiB: a frame scaled to a size that was wrongly believed would run far past it.
  EXPECT_LT(out.size(), 4u << 20) << "a frame of " << out.size() << " bytes";
  // The model gets the viewer's own idea of the grid, which for kernel_cells_with_sixel is 80 x 24
  // and not the 65535 x 65535 of the pseudo-terminal.
  Vt vt(v.grid().cols, v.grid().rows, v.grid().cell_w, v.grid().cell_h);
  vt.feed("\x1b[?1049h");
  vt.feed(out);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_FALSE(vt.image_scrolled);
  pty.type("q");
  // Waits until the key has come through the pseudo-terminal; poll() called earlier could find
  // nothing and report that the show goes on.
  ASSERT_TRUE(pty.keys_waiting());
  EXPECT_FALSE(v.poll());
}

// Sizes that make no sense fall back to cells of 10 x 20, and 65535 x 65535 cells to a grid of 80
// x 24. The last two numbers of a grid are the sixel limits: 0 with kitty, kMaxImagePx where 99999
// was told, kUntoldImageMax where nothing was. The last case must be believed: 3840 / 400 is 9.6,
// cut to 9, and 2160 / 120 is 18.
INSTANTIATE_TEST_SUITE_P(
    Answers, AbsurdSizeTest,
    ::testing::Values(
        AbsurdCase{"text_area_with_kitty", 80, 24, 0, 0, "\x1b_Gi=7031;OK\x1b\\\x1b[4;99999;99999t\x1b[?62;22c",
                   Graphics::Kitty, PixelGrid{80, 24, 10, 20, 0, 0}},
        AbsurdCase{"cell_with_kitty", 80, 24, 0, 0, "\x1b_Gi=7031;OK\x1b\\\x1b[6;9999;9999t\x1b[?62;22c",
                   Graphics::Kitty, PixelGrid{80, 24, 10, 20, 0, 0}},
        AbsurdCase{"sixel_limit_and_text_area", 80, 24, 0, 0, "\x1b[?2;0;99999;99999S\x1b[4;99999;99999t\x1b[?63;4c",
                   Graphics::Sixel, PixelGrid{80, 24, 10, 20, kMaxImagePx, kMaxImagePx}},
        AbsurdCase{"kernel_pixels_with_kitty", 80, 24, 65535, 65535, "\x1b_Gi=7031;OK\x1b\\\x1b[?62;22c",
                   Graphics::Kitty, PixelGrid{80, 24, 10, 20, 0, 0}},
        AbsurdCase{"kernel_cells_with_sixel", 65535, 65535, 0, 0, "\x1b[?63;4c", Graphics::Sixel,
                   PixelGrid{80, 24, 10, 20, kUntoldImageMax, kUntoldImageMax}},
        AbsurdCase{"big_but_real", 400, 120, 3840, 2160, "\x1b_Gi=7031;OK\x1b\\\x1b[?62;22c", Graphics::Kitty,
                   PixelGrid{400, 120, 9, 18, 0, 0}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace talvemor
