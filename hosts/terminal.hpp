#pragma once
// The terminal host: the show played in a text terminal with 24-bit colour
// and half-block characters, two pixel rows a character cell.
//
//   TerminalViewer viewer;            // takes over the terminal on stdout
//   ... viewer.refresh(adapter, t) every viewer.refresh_period_ns() ...
//   if (!viewer.poll()) request_stop(0);  // Esc or 'q'
//   viewer.close(completed);           // the destructor does it too
//
// Construction takes over the terminal: alternate screen, cursor hidden,
// line wrap off, keys read one at a time without echo. Ctrl+C still raises
// SIGINT (the app's handler ends the run); Ctrl+Z is disabled for the run,
// as nothing could give the terminal back while stopped. close() gives all
// of it back, the exact termios included, and writes a run-time error
// report line again on the normal screen, where it stays readable.
//
// Each refresh sends only the cells that changed since the last one, wrapped
// in synchronized output (private mode 2026). The mode is set without asking
// the terminal first: terminals that lack it ignore an unknown private mode,
// and a query would delay the start and race the user's keys for the reply.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "vga/adapter.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/look.hpp"
#include "hosts/terminal_graphics.hpp"
#include "hosts/terminal_queries.hpp"
#include "hosts/play_status.hpp"
#include "hosts/viewer.hpp"

namespace talvemor {

// The keys the terminal host knows, as they arrive.
enum class TermKey : std::uint8_t {
  Quit, Pause, Step, Fast, Shot, Keys, Look, Back, Forward, PreviousScene, NextScene, Home, Slower, Faster, Flashing
};

// Decodes what the terminal sends, read by read: Esc, q or Q quit; Space
// pauses; '.' steps; Left and Right (CSI D and C, SS3 D and C) seek back
// and on; [ and ] the previous and next scene; Home (CSI H, CSI 1~, CSI
// 7~, SS3 H) the start; - and + (or =) slower and faster; f or F
// fast-forward; s or S screenshot; g reduced flashing; c or C the next look;
// ? and F1 (SS3 P, CSI 11~) list the keys. Other keys and
// sequences are passed over. What the terminal sends of its own, answers
// to queries that came after the start stopped waiting for them (kitty's
// APC replies, DCS and OSC strings, CSI answers with a private marker or
// another final), is swallowed whole however the reads split it, never
// read as keys.
class KeyDecoder {
 public:
  // Appends to `keys` those the bytes complete; a sequence not yet ended
  // is kept for the next bytes (`now_ns`: the steady clock).
  void feed(const unsigned char* bytes, std::size_t n, std::int64_t now_ns, std::vector<TermKey>& keys);
  // An Esc that ended the bytes: the Esc key, unless more follows at once.
  bool holds_escape() const { return held_.size() == 1; }
  // Nothing more came: an Esc kept alone is the Esc key, the start of a
  // sequence is dropped.
  void nothing_more(std::vector<TermKey>& keys);

  // How long a sequence may stay unfinished (a terminal's answer comes
  // whole within it; an Alt+_ typed by hand does not end).
  static constexpr std::int64_t kHeldNs = 1'000'000'000;
  // The longest string kept unfinished.
  static constexpr std::size_t kMaxHeld = 65536;

 private:
  std::string held_;
  std::int64_t held_since_ = 0;
};

// How long a lone Esc waits for the rest of a sequence before it is the Esc key.
inline constexpr int kEscapeWaitMs = 50;

// A line of text over the bottom row of the picture: the bytes that draw
// it on a terminal of `size`, clipped to its width, as one synchronized
// update that leaves the cursor at the top left as render_frame does.
void render_status(TermSize size, const std::string& text, std::string& out);

// How long the terminal is given to answer what it can show, in all: a
// terminal that answers nothing costs the start no more than this.
inline constexpr std::chrono::milliseconds kQueryTimeout{150};
// The largest sixel image taken to be drawn by a terminal that does not say.
inline constexpr int kUntoldImageMax = 1000;

// Standard output stopped taking the picture (a closed pipe, a hung-up
// terminal): the run ends, as one line fit to print after "talvemor: ".
class TerminalGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalViewer final : public Viewer {
 public:
  // `out` gets the picture; keys are read from `in` when it is a terminal.
  // The terminal's settings are changed on `in`, or on `out` when only that
  // one is a terminal. Screenshots go to `shots_dir` ("" is the current
  // folder). `graphics` says how to draw: auto asks the terminal (answers
  // are read from `in`) and looks at `env`. `look` is drawn by sixel and
  // kitty images; half blocks are too coarse for beam lines and stay sharp.
  explicit TerminalViewer(int out = STDOUT_FILENO, int in = STDIN_FILENO, std::string shots_dir = {},
                          GraphicsChoice graphics = GraphicsChoice::Blocks, const TermEnv& env = TermEnv::current(),
                          Look look = Look::Sharp);
  ~TerminalViewer() override;
  TerminalViewer(const TerminalViewer&) = delete;
  TerminalViewer& operator=(const TerminalViewer&) = delete;

  // About 30 refreshes a second.
  std::uint64_t refresh_period_ns() const override { return 1'000'000'000 / 30; }
  // Draws the changes since the last refresh; throws TerminalGone once
  // writing fails for good. A terminal that cannot keep
  // up (a slow link) gets fewer refreshes rather than slowing the show: a
  // frame whose write blocked for d is followed by none for 2d of show time.
  void refresh(const Adapter& a, std::uint64_t show_ns) override;
  // Reads waiting keys without blocking; false once Esc or 'q' was pressed.
  bool poll() override;
  // Remembers the report line for close() and redraws everything next time
  // (the report was written over the picture).
  void report(const std::string& line) override;
  // Gives the terminal back; safe to call more than once.
  void close(bool completed) override;

  Transport* transport() override { return &transport_; }
  // Keeps the picture and the status line up while paused.
  void hold(const Adapter& a) override;
  void screenshot(const Adapter& a) override;
  void stage(Stage s) override { stage_ = std::string(stage_title(s)); }
  void notice(const std::string& text) override;
  void timeline(const ShowTimeline& t) override { timeline_ = t; }

  TermSize size() const { return size_; }
  // What the terminal was found to show, and what draws the picture now
  // (half blocks where the terminal is too small for the picture in pixels).
  Graphics graphics() const { return graphics_; }
  Graphics drawing() const { return drawing_; }
  PixelGrid grid() const { return grid_; }
  // The look asked for, and whether the picture is drawn with it now (not
  // in half blocks, nor in images too small for beam lines).
  Look look() const { return look_; }
  bool look_drawn() const { return look_ == Look::Crt && look_place_; }

 private:
  // Writes without blocking past an ending signal; `leaving`: the last
  // bytes, written even then, as far as the terminal takes them at once.
  void write_out(const std::string& bytes, bool leaving = false);
  void draw(const Adapter& a);
  // What the status line says now ("" when none): a message, else
  // "paused" while paused, else that it fast-forwards.
  std::string status_text() const;
  void say(std::string text, std::int64_t for_ns);
  TermSize query_size();
  void choose_renderer();
  void follow_resize();

  int out_, in_;
  int write_fd_ = -1;  // out_, or a non-blocking descriptor of the same terminal
  bool cut_ = false;   // the last write stopped inside a frame
  int termios_fd_ = -1;  // -1: the settings were not changed
  termios saved_{};
  bool open_ = false;
  bool broken_ = false;  // writing failed (terminal gone): stop writing
  std::string failure_;  // why
  bool quit_ = false;
  KeyDecoder keys_;
  int winch_seen_ = 0;
  TermSize size_;
  Graphics graphics_ = Graphics::Blocks;
  Graphics drawing_ = Graphics::Blocks;
  Multiplexer mux_ = Multiplexer::None;
  KittyMedium kitty_medium_ = KittyMedium::Direct;
  PixelGrid grid_;
  int answered_cell_w_ = 0, answered_cell_h_ = 0;  // from the terminal's answers
  int image_max_w_ = 0, image_max_h_ = 0;
  std::unique_ptr<FrameRenderer> renderer_;
  Look look_ = Look::Sharp;
  bool look_place_ = false;           // the crt look fits the images
  std::unique_ptr<CrtRenderer> crt_;  // made when first needed
  std::string fallback_note_;         // said once, and again on leaving
  std::string buf_;
  std::string report_;
  std::uint64_t resume_ns_ = 0;      // show time before which no frame is sent
  std::int64_t resume_wall_ns_ = 0;  // and wall time, faster than the show's pace
  std::uint64_t last_show_ns_ = 0;
  std::optional<ShowTimeline> timeline_;
  std::int64_t status_until_ = 0;  // wall time the status line stays up to
  Transport transport_;
  Screenshots shots_;
  std::string stage_;
  std::string message_;
  std::int64_t message_until_ = 0;  // wall time, steady clock
  std::string status_shown_;        // as on the terminal now
};

}  // namespace talvemor
