#pragma once
// The ways of drawing the picture on a terminal, chosen by TerminalViewer:
// half blocks (any terminal with 24-bit colour), sixel images and the
// kitty graphics protocol, and the wrapping that carries images through
// tmux or screen. What the terminal is asked to find out which it has is
// in hosts/terminal_queries.hpp.
//
// The images draw the 320 x 200 picture enlarged by whole factors, as close
// to 4:3 as whole factors come (5 x 6 is exact: 1600 x 1200), centred on cell
// boundaries above the last text row, so that no image ever makes the
// terminal scroll. With the crt look (hosts/crt_look.hpp) they draw it
// instead, at as many whole rows a line as the same room holds. Each
// renderer keeps the colours it last sent for every screen pixel (or cell)
// and sends nothing for a frame that looks the same.
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/crt_look.hpp"
#include "hosts/packed_colours.hpp"
#include "hosts/whole_factors.hpp"
#include "runtime/name_table.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

enum class GraphicsChoice : std::uint8_t { Auto, Sixel, Kitty, Blocks };

// What --terminal-graphics calls them.
inline constexpr auto kGraphicsChoices = name_table<GraphicsChoice>({
    {"auto", GraphicsChoice::Auto},
    {"sixel", GraphicsChoice::Sixel},
    {"kitty", GraphicsChoice::Kitty},
    {"blocks", GraphicsChoice::Blocks},
});

// What draws the picture: half blocks, sixel images or kitty images.
enum class Graphics : std::uint8_t { Blocks, Sixel, Kitty };

enum class Multiplexer : std::uint8_t { None, Tmux, Screen };

// Output for a multiplexer: escape sequences meant for the terminal outside
// it, wrapped so the multiplexer passes them on.
std::string passthrough(Multiplexer m, std::string_view bytes);

// ---- Half blocks: two pixel rows a character cell ----

struct TermSize {
  int cols = 80;
  int rows = 24;
  bool operator==(const TermSize&) const = default;
};

// Where the picture lies on the terminal, in columns and pixel rows (two
// pixel rows a cell row; the picture may start or end on half a cell).
// Cells are taken as twice as tall as wide, so a half-block pixel is square
// and the picture keeps the 4:3 look of the display. It is the largest such
// picture that fits, centred, black around it.
struct PictureFit {
  int left = 0, width = 0;  // columns
  int top = 0, height = 0;  // pixel rows
  bool operator==(const PictureFit&) const = default;
};
PictureFit fit_picture(TermSize size);

// Nearest-neighbour sampling: the screen pixel whose area holds the centre
// of picture column `col` (0..fit.width-1) / picture row `row`.
int source_x(const PictureFit& fit, int col);
int source_y(const PictureFit& fit, int row);

// One character cell as shown: upper and lower pixel as 0xRRGGBB.
struct Cell {
  std::uint32_t upper = 0, lower = 0;
  bool operator==(const Cell&) const = default;
};

// What the terminal shows now, as far as this host knows. Empty cells (or
// cells of another size) mean nothing is known: the next frame is drawn whole.
struct TermFrame {
  TermSize size;
  std::vector<Cell> cells;  // row by row
  PackedColours colours{PixelLayout::Rgb};
};

// Renders what the adapter shows onto a terminal of `size`: appends to
// `out` the bytes that turn `shown` into the new picture and updates
// `shown`. Nothing is appended when no cell changed. Otherwise the bytes
// are one synchronized update that assumes no cursor position or colours
// and leaves the colours reset and the cursor at the top left (where a
// run-time error report would then be written, as on the display).
void render_frame(const Adapter& a, TermSize size, TermFrame& shown, std::string& out);

// ---- Images: sixel and kitty ----

// What a terminal says of its size (the kernel's window size, answers to
// queries) is believed only within these; beyond, no terminal is that
// large, and the size counts as not told.
inline constexpr int kMaxCols = 2048, kMaxRows = 1024;
inline constexpr int kMaxCellPx = 256;
constexpr bool plausible_size(int cols, int rows) { return cols > 0 && rows > 0 && cols <= kMaxCols && rows <= kMaxRows; }
constexpr bool plausible_cell(int w, int h) { return w > 0 && h > 0 && w <= kMaxCellPx && h <= kMaxCellPx; }
// No image is larger than this either way, whatever the terminal says.
inline constexpr int kMaxImagePx = 8192;

// The terminal in pixels: cells of `cols` x `rows`, each `cell_w` x `cell_h`.
struct PixelGrid {
  int cols = 80, rows = 24;
  int cell_w = 10, cell_h = 20;
  int max_w = 0, max_h = 0;  // the largest image the terminal draws; 0: no limit known
  bool operator==(const PixelGrid&) const = default;
};

// Where an image lies: its top left cell, its enlargement, its size.
struct ImagePlace {
  int col = 0, row = 0;
  Factors f;
  int width = 0, height = 0;  // pixels
  int rows = 0;               // cell rows it covers
  bool operator==(const ImagePlace&) const = default;
};
// Empty when the picture cannot be shown at 1 x 1 above the last row
// within the largest image (the terminal's, and kMaxImagePx).
std::optional<ImagePlace> place_image(const PixelGrid& grid);
// The room an image may take in pixels: above the last row, within the
// largest image.
struct ImageRoom {
  int width = 0, height = 0;
};
ImageRoom image_room(const PixelGrid& grid);
// Where the crt look's image lies: as wide and tall as its layout at the
// room's size (crt_layout), `f` unused. Empty when the room has too few
// rows a line for beam lines (the picture is then drawn sharp).
std::optional<ImagePlace> place_look_image(const PixelGrid& grid);

// One way of drawing the picture, as TerminalViewer uses it.
class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;
  // Appends the bytes that turn what the terminal shows into the adapter's
  // picture: nothing when nothing changed, else one synchronized update
  // that leaves colours reset and the cursor at the top left.
  virtual void render(const Adapter& a, std::string& out) = 0;
  // What the terminal shows is lost (resized, written over): draw it whole.
  virtual void forget() = 0;
  // Bytes that take the picture away before the normal screen returns.
  virtual std::string clear() { return {}; }
  // Whether every cell is this renderer's, the last row's too (where the
  // status line goes); images leave that row to text.
  virtual bool draws_last_row() const { return false; }
  // A line was written over the last row and is gone: the next render
  // draws the row again.
  virtual void forget_last_row() {}
};

// Half blocks, only the changed cells sent.
class BlocksRenderer final : public FrameRenderer {
 public:
  explicit BlocksRenderer(TermSize size) : size_(size) {}
  void render(const Adapter& a, std::string& out) override { render_frame(a, size_, shown_, out); }
  void forget() override { shown_.cells.clear(); }
  bool draws_last_row() const override { return true; }
  void forget_last_row() override;

 private:
  TermSize size_;
  TermFrame shown_;
};

// Sixel images of the changed whole cell rows, each defining the colour
// registers it uses (register n is palette entry n, in percent steps).
//
// With `look` (the crt look, drawn at place.width x place.height by it,
// from place_look_image) the picture has far more colours than registers:
// it is dithered to a fixed palette of 6 x 7 x 6 levels (kLookRegisters;
// green, which the eye tells apart best, gets the seventh) by an ordered
// dither as light on every row, which keeps the beam lines' steps and,
// unlike an error
// diffusion, gives the same pixels wherever the picture did not change, so
// that only changed cell rows go out here too.
class SixelRenderer final : public FrameRenderer {
 public:
  SixelRenderer(const PixelGrid& grid, const ImagePlace& place, Multiplexer mux = Multiplexer::None,
                CrtRenderer* look = nullptr);
  void render(const Adapter& a, std::string& out) override;
  void forget() override { known_ = false; }

  static constexpr int kLevelsR = 6, kLevelsG = 7, kLevelsB = 6;
  static constexpr int kLookRegisters = kLevelsR * kLevelsG * kLevelsB;  // 252

 private:
  void render_look(const Adapter& a, bool whole, std::string& body);

  PixelGrid grid_;
  ImagePlace place_;
  Multiplexer mux_;
  CrtRenderer* look_;
  bool known_ = false;
  PackedColours colours_{PixelLayout::Rgb};
  std::vector<std::uint32_t> shown_;  // per screen pixel, 0xRRGGBB
  std::vector<std::uint32_t> argb_;   // the look as drawn
  std::vector<std::uint8_t> sent_;    // and as dithered, register by pixel
  std::vector<std::uint8_t> next_;
};


// How kitty images reach the terminal.
enum class KittyMedium : std::uint8_t {
  Direct,        // base64 in the escape sequence, as PNG
  SharedMemory,  // raw RGB in a POSIX shared-memory object the terminal reads and removes
};

// The whole picture as one kitty image with a fixed id and placement, so
// each frame replaces the last in place. Through shared memory the writes
// are small and never block, so the terminal's pace shows otherwise: while
// it has not taken the last two objects, no frame is sent. With `look` the
// image is the crt look drawn by it at the place's size, in 24-bit colour.
class KittyRenderer final : public FrameRenderer {
 public:
  KittyRenderer(const PixelGrid& grid, const ImagePlace& place, KittyMedium medium,
                Multiplexer mux = Multiplexer::None, CrtRenderer* look = nullptr);
  ~KittyRenderer() override;
  KittyRenderer(const KittyRenderer&) = delete;
  KittyRenderer& operator=(const KittyRenderer&) = delete;
  void render(const Adapter& a, std::string& out) override;
  void forget() override { known_ = false; }
  std::string clear() override;

  static constexpr std::uint32_t kImageId = 3200;
  static constexpr std::size_t kMaxWaiting = 2;

 private:
  std::string shm_object(const std::vector<std::uint8_t>& rgb);

  PixelGrid grid_;
  ImagePlace place_;
  KittyMedium medium_;
  Multiplexer mux_;
  CrtRenderer* look_;
  std::vector<std::uint32_t> argb_;
  bool known_ = false;
  PackedColours colours_{PixelLayout::Rgb};
  std::vector<std::uint32_t> shown_;
  // Shared-memory objects sent and not yet taken by the terminal (it
  // removes each once read); those left are removed at the end.
  std::deque<std::string> objects_;
  std::uint64_t serial_ = 0;
};

// A POSIX shared-memory object named `name` holding `data`: its name, or
// "" on failure (nothing left behind).
std::string make_shm(const std::string& name, const std::uint8_t* data, std::size_t size);

// Base64 of `data` (the standard alphabet, padded).
std::string base64(const std::uint8_t* data, std::size_t size);
// One kitty graphics command: `keys` on the first chunk, `payload` in
// base64 chunks of at most 4096 bytes, m=1 on all but the last.
std::string kitty_command(const std::string& keys, const std::uint8_t* payload, std::size_t size);

}  // namespace talvemor
