#pragma once
// The window host (SDL2): the adapter shown as a real display shows it,
// screen memory through the pixel mask and the colour table, refreshed at
// the mode's 70.086 Hz of show time. 320 x 200 is shown at 4:3 (pixels 1.2
// times taller than wide), as large as fits, black bars around.
//
//   if (WindowViewer::display_available()) {
//     WindowViewer w(settings);           // opens the window (WindowError)
//     ... w.refresh(adapter, t) every w.refresh_period_ns() of show time ...
//     if (!w.poll()) request_stop(0);      // window closed or Esc
//     w.close(completed);                  // the destructor does it too
//   }
//
// F11 or Alt+Enter toggle full screen; Space, ., Left, Right, [, ], Home, -, +, Tab, F12, ? and F1
// are the transport keys (hosts/transport.hpp), carried out by the driver.
// The title names the stage and says "paused" while paused, and shows a
// screenshot's name or the list of keys for a few seconds. SDL is kept away from SIGINT and
// SIGTERM, which stay with the app's handlers.
//
// Test hook: with TALVEMOR_WINDOW_SNAPSHOT=PREFIX@MS in the environment, the
// first refresh at or after MS milliseconds of show time is presented in any
// case and saves what the renderer drew as PREFIX.ppm (binary PPM of the
// whole window) and the adapter state it was drawn from as PREFIX.adapter
// (64,000 bytes of screen memory, 256 x 3 six-bit colours, the pixel mask).
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/packed_colours.hpp"
#include "hosts/look.hpp"
#include "hosts/osd.hpp"
#include "hosts/scale_mode.hpp"
#include "hosts/viewer.hpp"
#include "vga/adapter.hpp"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_KeyboardEvent;
typedef void* SDL_GLContext;

namespace talvemor {

struct WindowSettings {
  ScaleMode scale = ScaleMode::Sharp;
  Look look = Look::Sharp;  // c cycles it
  bool fullscreen = false;  // start in (desktop) full screen
  int width = 0;            // window size; 0 x 0 picks one for the desktop
  int height = 0;
  bool vsync = true;        // off for the host machine
  std::string shots_dir;    // where F12 writes; "" is the current folder
};

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Where the picture goes in an output of out_w x out_h pixels and how it
// gets there.
struct Layout {
  Rect dest;             // the picture on the output, black outside it
  int factor_x = 1;      // whole enlargement of 320 x 200 before the last
  int factor_y = 1;      // step (Sharp: the target drawn with nearest)
};
// Sharp and Nearest fill the largest 4:3 rectangle that fits; Sharp
// enlarges by the smallest whole factors that reach it, then scales down
// linearly (less than one step of a whole factor, so edges stay crisp).
// Integer takes the largest whole factors that fit and keep 4:3 best (5 x 6
// is exact, 4 x 5 the usual on a 1080-line screen).
Layout layout_for(ScaleMode mode, int out_w, int out_h);

// The starting window size: the largest of 1600 x 1200, 1280 x 960,
// 960 x 720 and 640 x 480 that fits the usable area (640 x 480 when none).
Rect default_window_size(int usable_w, int usable_h);

class GlLook;
class CrtRenderer;

class WindowViewer final : public Viewer {
 public:
  // True when a display is named (DISPLAY or WAYLAND_DISPLAY) and SDL's
  // video can start on it.
  static bool display_available();

  explicit WindowViewer(const WindowSettings& s);  // throws WindowError
  ~WindowViewer() override;
  WindowViewer(const WindowViewer&) = delete;
  WindowViewer& operator=(const WindowViewer&) = delete;

  // One refresh of the mode: 800 x 449 dots at 25.175 MHz.
  std::uint64_t refresh_period_ns() const override { return kRefreshNs; }
  // Takes the display's picture; presents it when the screen is due to show
  // a new frame (a 60 Hz screen drops some of the 70 refreshes).
  void refresh(const Adapter& a, std::uint64_t show_ns) override;
  // Window events; false once the window was closed or Esc pressed.
  bool poll() override;
  void close(bool completed) override;
  Transport* transport() override { return &transport_; }
  void hold(const Adapter& a) override;
  void screenshot(const Adapter& a) override;
  void stage(Stage s) override;
  void notice(const std::string& text) override;
  void timeline(const ShowTimeline& t) override { timeline_ = t; }
  const PacingFigures* pacing() const override { return &pacing_.figures(); }

 private:
  void toggle_fullscreen();
  void draw();
  bool present_due(std::uint64_t show_ns);
  void save_snapshot(const Adapter& a);
  void key(const SDL_KeyboardEvent& k, bool down);
  void update_title();
  std::string open_gl(int w, int h, unsigned flags);
  bool drawing() const { return renderer_ || gl_; }
  void output_size(int& w, int& h);
  void take_picture(const Adapter& a);
  void present();
  void draw_cpu_look(int ow, int oh);
  void note_look(bool beams, int ow, int oh);
  bool read_shown(std::vector<std::uint8_t>& rgb, int& w, int& h);
  void shot_as_shown();
  void show_keys();
  void click(int x, int y);
  PlayStatus status() const;
  // The on-screen display over the picture just drawn on an output of
  // ow x oh, and whether it needs drawing again.
  void draw_osd(int ow, int oh);
  void follow_osd();

  WindowSettings settings_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* screen_ = nullptr;  // 320 x 200, streaming
  SDL_Texture* target_ = nullptr;  // the whole-factor enlargement (Sharp)
  // The GPU's path: its own context, and every look drawn by the shader.
  SDL_GLContext gl_context_ = nullptr;
  std::unique_ptr<GlLook> gl_;
  // The CPU's path for the crt look: drawn at the output's size.
  std::unique_ptr<CrtRenderer> crt_;
  SDL_Texture* look_tex_ = nullptr;
  int look_w_ = 0, look_h_ = 0;
  std::vector<std::uint32_t> look_px_;
  bool look_dirty_ = true;
  Look look_ = Look::Sharp;
  bool look_sharp_ = false;     // crt asked for, but the output is too small
  bool fallback_said_ = false;
  Rgb8Table shown_{};
  int target_w_ = 0, target_h_ = 0;
  int windowed_w_ = 0, windowed_h_ = 0;  // the size to go back to from full screen
  bool quit_ = false;
  bool dirty_ = true;  // something to present that the screen does not show
  PackedColours colours_{PixelLayout::Argb};
  std::vector<std::uint32_t> pixels_;
  std::array<std::uint8_t, kScreenBytes> last_vram_{};
  std::uint64_t last_generation_ = ~0ull;
  // Presentation timing: the screen's refresh and when it last showed.
  std::uint64_t display_period_ns_ = 1'000'000'000ull / 60;
  std::int64_t vsync_anchor_ns_ = -1;
  bool present_blocks_ = true;
  int quick_presents_ = 0;
  Transport transport_;
  std::uint64_t last_show_ns_ = 0;
  std::optional<ShowTimeline> timeline_;
  OnScreenDisplay osd_;
  SDL_Texture* osd_texture_ = nullptr;
  int osd_w_ = 0, osd_h_ = 0;
  std::vector<std::uint32_t> osd_pixels_;
  std::string osd_drawn_;  // the display's signature as last drawn
  std::int64_t last_present_ns_ = -1;
  Screenshots shots_;
  PacingMeter pacing_;
  PresentSchedule schedule_{1'000'000'000 / 60, static_cast<std::int64_t>(kRefreshNs)};
  std::string stage_;
  std::string message_;          // a screenshot's name or the keys
  std::int64_t message_until_ = 0;  // wall time it is shown until
  std::string title_;            // as set on the window
  // Test hook.
  std::string snapshot_prefix_;
  std::uint64_t snapshot_at_ns_ = 0;
  bool snapshot_pending_ = false;
};

}  // namespace talvemor
