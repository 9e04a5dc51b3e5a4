#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "display/canvas.hpp"
#include "tests/support/errors.hpp"

using namespace talvemor;
using talvemor::test::error_of;

namespace {
struct ScreenFixture : ::testing::Test {
  Adapter a;
  Screen s{a, null_meter()};
  void SetUp() override { s.set_mode(); }
  int count(std::uint8_t v) const {
    int n = 0;
    for (auto b : a.vram()) n += b == v;
    return n;
  }
  void ring(int x0, int y0, int x1, int y1, bool diagonal_only) {
    if (!diagonal_only) {
      for (int x = x0; x <= x1; ++x) s.px(x, y0) = s.px(x, y1) = 255;
      for (int y = y0; y <= y1; ++y) s.px(x0, y) = s.px(x1, y) = 255;
    } else {
      // A diamond whose pixels touch each other only at their corners.
      int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = (x1 - x0) / 2;
      for (int k = 0; k <= r; ++k) {
        s.px(cx - r + k, cy - k) = s.px(cx + r - k, cy - k) = 255;
        s.px(cx - r + k, cy + k) = s.px(cx + r - k, cy + k) = 255;
      }
    }
  }
};
}  // namespace

TEST_F(ScreenFixture, FloodFillPaintsTheWholeBlankScreenOnce) {
  s.flood_fill(0, 0, 255);
  EXPECT_EQ(count(255), kScreenBytes);
  s.px(10, 10) = 3;
  s.flood_fill(0, 0, 255);  // (0, 0) already has the colour: nothing
  EXPECT_EQ(s.px(10, 10), 3);
  s.flood_fill(-1, 0, 7);  // off the screen: nothing
  s.flood_fill(0, 200, 7);
  EXPECT_EQ(count(7), 0);
}

TEST_F(ScreenFixture, FloodFillStopsAtRingsOfTheFillColour) {
  // Both a closed ring and one touching only diagonally hold: the fill
  // steps left, right, up and down, never diagonally.
  for (bool diagonal : {false, true}) {
    s.set_mode();
    ring(100, 50, 140, 90, diagonal);
    s.flood_fill(0, 0, 255);
    EXPECT_EQ(s.px(120, 70), 0) << (diagonal ? "diagonal ring" : "closed ring");
    EXPECT_EQ(s.px(0, 199), 255);
    EXPECT_EQ(s.px(319, 0), 255);
  }
}

TEST_F(ScreenFixture, FloodFillReachesAroundObstacles) {
  // A comb of walls open at alternate ends: the fill must snake through.
  for (int x = 10; x < 300; x += 10)
    for (int y = 0; y < 200; ++y)
      if ((x / 10) % 2 ? y < 190 : y > 9) s.px(x, y) = 255;
  s.flood_fill(0, 0, 255);
  EXPECT_EQ(count(255), kScreenBytes);
}

TEST_F(ScreenFixture, CaptureOrdersCornersAndPlaceRestores) {
  for (int i = 0; i < kScreenBytes; ++i) a.vram()[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  Array16 b1, b2;
  b1.create(1156);
  b2.create(1156);
  s.capture(65, 25, 10, 4, b1);
  s.capture(10, 4, 65, 25, b2);
  EXPECT_EQ(b1.word(0), 448);
  EXPECT_EQ(b1.word(1), 22);
  EXPECT_TRUE(std::equal(b1.bytes().begin(), b1.bytes().begin() + 4 + 1232, b2.bytes().begin()));
  EXPECT_EQ(b1.bytes()[4], s.px(10, 4));
  EXPECT_EQ(b1.bytes()[4 + 1231], s.px(65, 25));
  auto before = a.vram();
  s.place(10, 4, b1);
  EXPECT_EQ(a.vram(), before);
}

TEST_F(ScreenFixture, CaptureAndPlaceRefuseWhatDoesNotFit) {
  Array16 small, row;
  small.create(10);
  row.create(200);
  EXPECT_EQ(error_of([&] { s.capture(0, 0, 5, 5, small); }), "Illegal function call");  // 4 + 36 > 20 bytes
  EXPECT_EQ(error_of([&] { s.capture(-1, 0, 5, 0, row); }), "Illegal function call");
  EXPECT_EQ(error_of([&] { s.capture(0, 199, 5, 200, row); }), "Illegal function call");

  for (int x = 0; x < 320; ++x) s.px(x, 7) = static_cast<std::uint8_t>(x);
  s.capture(1, 7, 318, 7, row);
  s.place(2, 9, row);  // ends at column 319
  EXPECT_EQ(s.px(319, 9), static_cast<std::uint8_t>(318));
  auto before = a.vram();
  EXPECT_EQ(error_of([&] { s.place(3, 10, row); }), "Illegal function call");
  EXPECT_EQ(error_of([&] { s.place(-1, 0, row); }), "Illegal function call");
  EXPECT_EQ(error_of([&] { s.place(0, 200, row); }), "Illegal function call");
  EXPECT_EQ(a.vram(), before);  // a refused placement draws nothing
}

TEST_F(ScreenFixture, PlaceAtARealPositionRoundsHalvesToEven) {
  Array16 dot;
  dot.create(4);
  s.px(0, 0) = 9;
  s.capture(0, 0, 0, 0, dot);
  struct Case {
    Real x;
    int column;
  };
  for (Case c : {Case{0.5f, 0}, {1.5f, 2}, {1.49f, 1}, {2.5f, 2}}) {
    s.px(c.column, 10) = 0;
    s.place_at(c.x, 10.0f, dot);
    EXPECT_EQ(s.px(c.column, 10), 9) << c.x;
  }
}

TEST(Arrays, CreationRules) {
  Array16 a;
  a.create(3);
  EXPECT_EQ(a.bytes().size(), 6u);
  for (auto b : a.bytes()) EXPECT_EQ(b, 0);
  EXPECT_EQ(error_of([&] { a.create(3); }), "Duplicate definition");
  a.set_word(1, 0xBEEF);
  a.recreate(5);
  EXPECT_EQ(a.elements(), 5u);
  EXPECT_EQ(a.word(1), 0);
  Array16 big;
  EXPECT_EQ(error_of([&] { big.create(32769); }), "Subscript out of range");
  EXPECT_NO_THROW(big.create(32768));  // exactly 65,536 bytes
}

TEST(CanvasTest, HeaderClampedReadsAndPresent) {
  Canvas c;
  c.create();
  EXPECT_EQ(c.array().word(0), 2560);
  EXPECT_EQ(c.array().word(1), 200);
  c.write(0, 5, 77);
  c.write(319, 199, 0x1FF);  // only the low byte is stored
  EXPECT_EQ(c.read(-1, 5), 77);
  EXPECT_EQ(c.read(320, 200), 255);
  EXPECT_EQ(c.read(0, 5), 77);
  c.recreate();
  EXPECT_EQ(c.array().word(0), 2560);
  EXPECT_EQ(c.array().word(1), 200);
  for (auto p : c.pixels()) ASSERT_EQ(p, 0);

  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  a.vram().fill(3);
  present(s, c);
  for (auto b : a.vram()) ASSERT_EQ(b, 0);
}

// The blur's layout must hold every pixel exactly once: the round trip
// through it gives back any picture, and the index is the one both
// conversions use.
TEST(CanvasTest, DiagonalLayoutRoundTrips) {
  std::vector<std::uint8_t> lines(kScreenBytes), diag(diagonals::kBytes, 0xEE), back(kScreenBytes, 0xEE);
  for (int i = 0; i < kScreenBytes; ++i) lines[i] = static_cast<std::uint8_t>(i * 31 + i / 320);
  diagonals::from_lines(lines.data(), diag.data());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(diag[diagonals::index(x, y)], lines[kWidth * y + x]) << x << "," << y;
  diagonals::to_lines(diag.data(), back.data());
  EXPECT_EQ(back, lines);
}

// Every way of bringing the pixels back gives the plain one's lines, on
// pictures that tell each pixel from its neighbours and on random ones,
// and writes nothing but the 64,000 bytes.
TEST(CanvasTest, EveryWayOutOfTheDiagonalsGivesThePlainLines) {
  using diagonals::Unskew;
  struct Picture {
    const char* name;
    std::uint8_t (*at)(int x, int y, std::mt19937& rng);
  };
  const Picture pictures[] = {
      {"position", [](int x, int y, std::mt19937&) { return static_cast<std::uint8_t>(x * 7 + y * 13); }},
      {"row and column", [](int x, int y, std::mt19937&) { return static_cast<std::uint8_t>(x ^ (y << 3)); }},
      {"random", [](int, int, std::mt19937& rng) { return static_cast<std::uint8_t>(rng()); }},
      {"edges only", [](int x, int y, std::mt19937&) {
         return static_cast<std::uint8_t>(x == 0 || y == 0 || x == 319 || y == 199 ? 200 + x % 50 : 0);
       }}};
  for (const Picture& p : pictures) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> lines(kScreenBytes), diag(diagonals::kBytes, 0xEE);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) lines[kWidth * y + x] = p.at(x, y, rng);
    diagonals::from_lines(lines.data(), diag.data());
    for (Unskew path : {Unskew::Plain, Unskew::Sse2, Unskew::Avx2, Unskew::Avx512}) {
      if (!diagonals::unskew_available(path)) continue;
      // Lines that start on a 64-byte boundary, and ones that start at odd
      // places in it, where the wide stores straddle two cache lines.
      for (int skew : {0, 1, 31, 63}) {
        std::vector<std::uint8_t> back(kScreenBytes + 192, 0x5A);
        const int start = 64 + skew;
        diagonals::to_lines_on(path, diag.data(), back.data() + start);
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), back.begin() + start))
            << p.name << " way " << static_cast<int>(path) << " at " << skew;
        for (int i = 0; i < start; ++i) ASSERT_EQ(back[i], 0x5A) << p.name << " way " << static_cast<int>(path);
        for (std::size_t i = start + kScreenBytes; i < back.size(); ++i)
          ASSERT_EQ(back[i], 0x5A) << p.name << " way " << static_cast<int>(path) << " at " << skew;
      }
    }
  }
  EXPECT_TRUE(diagonals::unskew_available(Unskew::Plain));
}

TEST(CanvasTest, EveryAccessSeesTheBlockWhileDiagonalsHoldThePixels) {
  Canvas c;
  c.create();
  for (int i = 0; i < kScreenBytes; ++i) c.pixels()[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> model(c.pixels().begin(), c.pixels().end());
  std::uint8_t* diag = c.diagonals();
  diag[diagonals::index(5, 6)] = 99;  // as a pass would write
  model[kWidth * 6 + 5] = 99;

  EXPECT_EQ(c.read(5, 6), 99);
  EXPECT_EQ(c.read(-3, 250), model[kWidth * 199]);
  c.write(300, 150, 0x1AB);  // a particle plot: low byte
  model[kWidth * 150 + 300] = 0xAB;
  Adapter a;
  Screen s(a, null_meter());
  s.set_mode();
  present(s, c);
  EXPECT_TRUE(std::equal(model.begin(), model.end(), a.vram().begin()));

  // Const reads bring the block back and leave the diagonals usable.
  const Canvas& k = c;
  EXPECT_TRUE(std::equal(model.begin(), model.end(), k.pixels().begin()));
  EXPECT_EQ(k.array().word(0), 2560);
  c.write(1, 1, 42);  // both copies hold the pixels now; both must change
  model[kWidth + 1] = 42;
  EXPECT_EQ(c.diagonals()[diagonals::index(1, 1)], 42);

  // Writing the block (a picture load, a floor frame) takes the pixels back.
  c.array().bytes()[Canvas::kPixelOffset + 2] = 17;
  model[2] = 17;
  EXPECT_EQ(c.diagonals()[diagonals::index(2, 0)], 17);
  c.recreate();
  EXPECT_EQ(c.read(5, 6), 0);
  for (auto p : c.pixels()) ASSERT_EQ(p, 0);
  EXPECT_EQ(c.diagonals()[diagonals::index(5, 6)], 0);
}
