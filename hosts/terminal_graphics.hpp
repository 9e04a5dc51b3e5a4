#pragma once
// Pictures at full resolution in terminals that show pixels: sixel images
// and the kitty graphics protocol, what the terminal is asked to find out
// which one it has, and the wrapping that carries either through tmux or
// screen.
//
// Both draw the 320 x 200 picture enlarged by whole factors, as close to
// 4:3 as whole factors come (5 x 6 is exact: 1600 x 1200), centred on cell
// boundaries above the last text row, so that no image ever makes the
// terminal scroll. Each keeps the colours it last sent for every screen
// pixel and sends nothing for a frame that looks the same.
#include <chrono>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor {

enum class GraphicsChoice : std::uint8_t { Auto, Sixel, Kitty, Blocks };

inline constexpr std::pair<std::string_view, GraphicsChoice> kGraphicsChoices[] = {
    {"auto", GraphicsChoice::Auto},
    {"sixel", GraphicsChoice::Sixel},
    {"kitty", GraphicsChoice::Kitty},
    {"blocks", GraphicsChoice::Blocks},
};
constexpr std::optional<GraphicsChoice> graphics_from_name(std::string_view name) {
  for (const auto& [n, g] : kGraphicsChoices)
    if (n == name) return g;
  return std::nullopt;
}

// What draws the picture: half blocks, sixel images or kitty images.
enum class Graphics : std::uint8_t { Blocks, Sixel, Kitty };
const char* graphics_name(Graphics g);

enum class Multiplexer : std::uint8_t { None, Tmux, Screen };

// The environment, as far as the choice needs it.
struct TermEnv {
  std::string term, term_program;
  bool tmux = false;    // TMUX is set
  bool screen = false;  // STY is set
  bool remote = false;  // SSH_CONNECTION or SSH_TTY: the terminal is on another machine
  static TermEnv current();
};
Multiplexer multiplexer_of(const TermEnv& env);

// What the terminal answered to graphics_queries().
struct TermAnswers {
  bool attributes = false;  // it answered the device attributes: all answers are in
  bool sixel = false;       // attribute 4
  bool kitty = false;       // the kitty graphics query came back OK
  bool kitty_shm = false;   // ... and the one through shared memory too
  int width_px = 0, height_px = 0;  // the text area, from CSI 14 t
  int cell_w = 0, cell_h = 0;       // one cell, from CSI 16 t
  int sixel_registers = 0;          // colour registers, from XTSMGRAPHICS
  int sixel_max_w = 0, sixel_max_h = 0;  // the largest sixel image it draws
};

// Image ids of the two kitty queries.
inline constexpr std::uint32_t kKittyQueryId = 7031;
inline constexpr std::uint32_t kKittyShmQueryId = 7032;

// The queries, in the order they are answered: the kitty graphics query
// (directly, and through the shared-memory object `shm_name` unless it is
// empty), the text area and cell size in pixels, the sixel colour
// registers and largest image (a terminal ignores an image larger than
// that), then the primary device attributes, which every terminal
// answers, so their answer closes the lot.
std::string graphics_queries(const std::string& shm_name);
// Reads answers out of `bytes`; anything else there (keys typed meanwhile)
// is passed over.
void parse_answers(std::string_view bytes, TermAnswers& answers);

// Sends the queries on `out` and reads the answers from `in` (a terminal in
// non-canonical mode) until the device attributes come back or `timeout`
// passes. `shm` says whether to ask about shared memory as well.
TermAnswers ask_terminal(int in, int out, std::chrono::milliseconds timeout, bool shm);

// The choice made: an explicit one holds; auto takes half blocks inside a
// multiplexer, else what the terminal answered, else what TERM and
// TERM_PROGRAM name, else half blocks.
Graphics choose_graphics(GraphicsChoice choice, const TermAnswers& answers, const TermEnv& env);
// Whether auto needs to ask the terminal at all.
bool needs_queries(GraphicsChoice choice, const TermEnv& env);

// Whole factors fx x fy for 320 x 200 within `width` x `height` pixels: the
// largest whose shape is within a tenth of 4:3, else the least distorted.
// Empty when not even 320 x 200 fits.
struct Factors {
  int x = 1, y = 1;
  bool operator==(const Factors&) const = default;
};
std::optional<Factors> whole_factors(int width, int height);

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
// within the largest image.
std::optional<ImagePlace> place_image(const PixelGrid& grid);

// Output for a multiplexer: escape sequences meant for the terminal outside
// it, wrapped so the multiplexer passes them on.
std::string passthrough(Multiplexer m, std::string_view bytes);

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
  // A line was written over the last row: false when the next render draws
  // it again, true when the row is not the picture's (it stays text).
  virtual bool last_row_lost() { return true; }
};

// Sixel images of the changed whole cell rows, each defining the colour
// registers it uses (register n is palette entry n, in percent steps).
class SixelRenderer final : public FrameRenderer {
 public:
  SixelRenderer(const PixelGrid& grid, const ImagePlace& place, Multiplexer mux = Multiplexer::None);
  void render(const Adapter& a, std::string& out) override;
  void forget() override { known_ = false; }

 private:
  PixelGrid grid_;
  ImagePlace place_;
  Multiplexer mux_;
  bool known_ = false;
  std::vector<std::uint32_t> shown_;  // per screen pixel, 0xRRGGBB
};

// How kitty images reach the terminal.
enum class KittyMedium : std::uint8_t {
  Direct,        // base64 in the escape sequence, as PNG
  SharedMemory,  // raw RGB in a POSIX shared-memory object the terminal reads and removes
};

// The whole picture as one kitty image with a fixed id and placement, so
// each frame replaces the last in place. Through shared memory the writes
// are small and never block, so the terminal's pace shows otherwise: while
// it has not taken the last two objects, no frame is sent.
class KittyRenderer final : public FrameRenderer {
 public:
  KittyRenderer(const PixelGrid& grid, const ImagePlace& place, KittyMedium medium,
                Multiplexer mux = Multiplexer::None);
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
  bool known_ = false;
  std::vector<std::uint32_t> shown_;
  // Shared-memory objects sent and not yet taken by the terminal (it
  // removes each once read); those left are removed at the end.
  std::deque<std::string> objects_;
  std::uint64_t serial_ = 0;
};

// Base64 of `data` (the standard alphabet, padded).
std::string base64(const std::uint8_t* data, std::size_t size);
// One kitty graphics command: `keys` on the first chunk, `payload` in
// base64 chunks of at most 4096 bytes, m=1 on all but the last.
std::string kitty_command(const std::string& keys, const std::uint8_t* payload, std::size_t size);

}  // namespace talvemor
