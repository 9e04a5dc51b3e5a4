// The whole show under the scripted clock, on the fixed test pictures: the
// screen and colour table at the end of each stage must match the committed
// digests. On a mismatch the actual dump and a diff picture (red where a
// pixel or its colour differs) are written beside the test program.
//
// Re-baseline after an intended change with TALVEMOR_REBASELINE=1.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pc/dos_files.hpp"
#include "hosts/png_dump.hpp"
#include "show/scripted_clock.hpp"
#include "show/sequence.hpp"

using namespace talvemor;
namespace fs = std::filesystem;

namespace {

// The path comes from a build-time macro, so the fixtures are found from any working directory.
// Re-baselining therefore writes into the source tree, while mismatch pictures go under the
// current directory.
const fs::path kFixtures = fs::path(TALVEMOR_SOURCE_DIR) / "tests/fixtures";
const fs::path kExpected = kFixtures / "expected";

// Pixels are indices into the colour table, so neither half alone says what was on the screen.
struct Snapshot {
  std::array<std::uint8_t, kScreenBytes> vram;
  ColourTable colours;
};

// The order is part of the committed format: all pixels first, then r, g, b of each colour.
// Changing it invalidates every stored digest. Colours no pixel uses count too, so a digest can
// differ while write_diff finds 0 pixels.
std::uint64_t digest(const Snapshot& s) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (auto b : s.vram) mix(b);
  for (const auto& c : s.colours) {
    mix(c.r);
    mix(c.g);
    mix(c.b);
  }
  return h;
}

class Recorder : public ShowObserver {
 public:
  explicit Recorder(const Adapter& a) : a_(a) {}
  // Copies both halves, because the show goes on changing the adapter after the stage ends. A
  // second stage with the same name would replace the first.
  void stage_end(Stage s) override { shots[std::string(stage_name(s))] = {a_.vram(), a_.colours()}; }
  std::map<std::string, Snapshot> shots;

 private:
  const Adapter& a_;
};

// A file that cannot be opened gives an empty map, which the test's size check turns into a
// failure.
std::map<std::string, std::uint64_t> read_digests() {
  std::map<std::string, std::uint64_t> d;
  std::ifstream in(kExpected / "digests.txt");
  std::string name, hex;
  while (in >> name >> hex) d[name] = std::stoull(hex, nullptr, 16);
  return d;
}

// Back from 8 bits to the 6-bit component the dump was made from.
std::uint8_t from8(std::uint8_t c) { return static_cast<std::uint8_t>((c * 63 + 127) / 255); }

// Rows are read without any libpng transformation, so the picture must be stored as 8-bit palette
// indices for its bytes to land in vram unchanged.
bool read_png(const fs::path& p, Snapshot& out) {
  FILE* f = std::fopen(p.string().c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch has to release the reader and the
  // file itself.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_colorp plte = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &plte, &n);
  // A palette shorter than 256 leaves the remaining entries as the caller set them. The conversion
  // rounds to nearest: 130 gives (8190 + 127) / 255 = 32.
  for (int i = 0; i < 256 && i < n; ++i)
    out.colours[i] = {from8(plte[i].red), from8(plte[i].green), from8(plte[i].blue)};
  for (int y = 0; y < kHeight; ++y) png_read_row(png, out.vram.data() + kWidth * y, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

void write_rgb_png(const fs::path& p, const std::vector<std::uint8_t>& rgb) {
  FILE* f = std::fopen(p.string().c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(rgb.data() + 3 * kWidth * y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_snapshot(const fs::path& p, const Snapshot& s) {
  Adapter a;
  a.vram() = s.vram;
  for (int i = 0; i < 256; ++i) {
    // The index is set afresh for each colour, then its components follow in the order red, green,
    // blue.
    a.out(port::kWriteIndex, static_cast<std::uint8_t>(i));
    a.out(port::kData, s.colours[i].r);
    a.out(port::kData, s.colours[i].g);
    a.out(port::kData, s.colours[i].b);
  }
  write_screen_png(p.string(), a);
}

// Red where the pixel index or its colour differs, the expected picture dimmed elsewhere.
int write_diff(const fs::path& p, const Snapshot& want, const Snapshot& got) {
  std::vector<std::uint8_t> rgb(3 * kScreenBytes);
  int differ = 0;
  for (int i = 0; i < kScreenBytes; ++i) {
    const Rgb6& w = want.colours[want.vram[i]];
    const Rgb6& g = got.colours[got.vram[i]];
    // Two different indices showing the same colour still count as a difference, as does one index
    // whose colour changed.
    bool bad = want.vram[i] != got.vram[i] || !(w == g);
    differ += bad;
    // A third of the brightness keeps the picture recognisable behind the red: 255 becomes 85.
    rgb[3 * i] = bad ? 255 : static_cast<std::uint8_t>(to8(w.r) / 3);
    rgb[3 * i + 1] = bad ? 0 : static_cast<std::uint8_t>(to8(w.g) / 3);
    rgb[3 * i + 2] = bad ? 0 : static_cast<std::uint8_t>(to8(w.b) / 3);
  }
  write_rgb_png(p, rgb);
  return differ;
}

}  // namespace

TEST(WholeShow, ScriptedRunMatchesTheCommittedDumps) {
  Adapter adapter;
  Screen screen(adapter, null_meter());
  DosFiles files(kFixtures.string());
  ScriptedClock clock({5, 5, 300, 5, 5, 5, 5});
  Recorder rec(adapter);
  ShowEnv env{screen, clock, files, rec};
  auto state = std::make_unique<ShowState>();
  ASSERT_NO_THROW(run_show(env, *state));
  // Stops before the re-baseline branch, so an incomplete run cannot replace the committed
  // digests.
  ASSERT_EQ(rec.shots.size(), 8u);

  // Only the variable's presence is tested, so even a value of 0 re-baselines.
  if (std::getenv("TALVEMOR_REBASELINE")) {
    fs::create_directories(kExpected);
    std::ofstream out(kExpected / "digests.txt");
    // The map iterates in name order, which keeps the lines of digests.txt in a stable order.
    for (const auto& [name, shot] : rec.shots) {
      std::ostringstream hex;
      hex << std::hex << digest(shot);
      out << name << " " << hex.str() << "\n";
      write_snapshot(kExpected / (name + ".png"), shot);
    }
    // Returns from the test, so a re-baselining run is reported as skipped and compares nothing.
    GTEST_SKIP() << "re-baselined " << kExpected;
  }

  auto want = read_digests();
  ASSERT_EQ(want.size(), 8u) << "missing " << kExpected / "digests.txt";
  const fs::path out_dir = fs::current_path() / "show-regression";
  for (const auto& [name, shot] : rec.shots) {
    // A name absent from the file yields 0 here and so shows up as a mismatch.
    if (digest(shot) == want[name]) continue;
    fs::create_directories(out_dir);
    write_snapshot(out_dir / (name + "-actual.png"), shot);
    Snapshot expected{};
    std::string where;
    if (read_png(kExpected / (name + ".png"), expected)) {
      int n = write_diff(out_dir / (name + "-diff.png"), expected, shot);
      where = std::to_string(n) + " pixels differ; see " + (out_dir / (name + "-diff.png")).string();
    }
    // Does not end the test, so the remaining stages are still compared. Without a readable
    // expected picture the message just lacks the pixel count.
    ADD_FAILURE() << name << " differs from its committed digest. " << where;
  }
}
