#include "hosts/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "pc/signals.hpp"

#include "vga/adapter.hpp"

namespace talvemor {

namespace {

// Terminal sequences used here.
constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m";  // alt screen, no cursor, no wrap
constexpr const char* kLeave = "\x1b[0m\x1b[?2026l\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr const char* kSyncBegin = "\x1b[?2026h";
constexpr const char* kFrameEnd = "\x1b[0m\x1b[H\x1b[?2026l";  // colours reset, cursor home, end of update

// Half blocks and the full block in UTF-8.
constexpr const char* kUpperHalf = "\xe2\x96\x80";
constexpr const char* kLowerHalf = "\xe2\x96\x84";
constexpr const char* kFullBlock = "\xe2\x96\x88";

constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;  // no 24-bit colour has this value
constexpr std::uint32_t kBlack = 0;

void append_int(std::string& out, int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += digits[--n];
}

void append_rgb(std::string& out, std::uint32_t c) {
  append_int(out, static_cast<int>((c >> 16) & 0xFF));
  out += ';';
  append_int(out, static_cast<int>((c >> 8) & 0xFF));
  out += ';';
  append_int(out, static_cast<int>(c & 0xFF));
}

// The colour state of the terminal while a frame is written; a colour goes
// out only when it differs from what the terminal already has.
struct Pen {
  std::uint32_t fg = kUnknown, bg = kUnknown;

  void set(std::string& out, std::uint32_t want_fg, std::uint32_t want_bg) {
    bool f = want_fg != kUnknown && want_fg != fg;
    bool b = want_bg != kUnknown && want_bg != bg;
    if (!f && !b) return;
    out += "\x1b[";
    if (f) {
      out += "38;2;";
      append_rgb(out, want_fg);
      fg = want_fg;
    }
    if (b) {
      out += f ? ";48;2;" : "48;2;";
      append_rgb(out, want_bg);
      bg = want_bg;
    }
    out += 'm';
  }

  // Draws one cell with whichever glyph needs the fewest colour changes.
  void draw(std::string& out, const Cell& cell) {
    std::uint32_t u = cell.upper, l = cell.lower;
    if (u == l) {
      if (bg == u) {
        out += ' ';
      } else if (fg == u) {
        out += kFullBlock;
      } else {
        set(out, kUnknown, u);
        out += ' ';
      }
      return;
    }
    int upper_cost = (fg != u) + (bg != l);
    int lower_cost = (fg != l) + (bg != u);
    if (upper_cost <= lower_cost) {
      set(out, u, l);
      out += kUpperHalf;
    } else {
      set(out, l, u);
      out += kLowerHalf;
    }
  }
};

// The last SIGWINCH is noted here; viewers compare it with what they saw.
volatile std::sig_atomic_t g_winch = 0;
int g_winch_users = 0;
struct sigaction g_winch_previous{};

std::int64_t wall_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The keys on one line, short enough for a narrow terminal.
constexpr const char* kKeysLine = "Space pause  . step  f fast  s shot  ? keys  q quit";

void on_winch(int) { g_winch = g_winch + 1; }

void watch_winch() {
  if (g_winch_users++ > 0) return;
  struct sigaction sa{};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a resize must not break a read or a write
  sigaction(SIGWINCH, &sa, &g_winch_previous);
}

void unwatch_winch() {
  if (--g_winch_users > 0) return;
  sigaction(SIGWINCH, &g_winch_previous, nullptr);
}

}  // namespace

PictureFit fit_picture(TermSize size) {
  int cols = std::max(size.cols, 1);
  int px_rows = 2 * std::max(size.rows, 1);
  PictureFit f;
  if (3 * cols <= 4 * px_rows) {  // the width limits it
    f.width = cols;
    f.height = std::clamp((3 * cols + 2) / 4, 1, px_rows);
  } else {
    f.height = px_rows;
    f.width = std::clamp((4 * px_rows + 1) / 3, 1, cols);
  }
  f.left = (cols - f.width) / 2;
  f.top = (px_rows - f.height) / 2;
  return f;
}

int source_x(const PictureFit& fit, int col) { return (2 * col + 1) * kWidth / (2 * fit.width); }
int source_y(const PictureFit& fit, int row) { return (2 * row + 1) * kHeight / (2 * fit.height); }

void render_frame(const Adapter& a, TermSize size, TermFrame& shown, std::string& out) {
  size.cols = std::max(size.cols, 1);
  size.rows = std::max(size.rows, 1);
  const std::size_t n = static_cast<std::size_t>(size.cols) * static_cast<std::size_t>(size.rows);
  const bool whole = !(shown.size == size) || shown.cells.size() != n;
  if (whole) {
    shown.size = size;
    shown.cells.assign(n, Cell{});
  }

  std::array<std::uint32_t, 256> colour{};
  const Rgb8Table shown_colours = a.shown_rgb();
  for (int p = 0; p < 256; ++p) {
    const Rgb8& c = shown_colours[p];
    colour[p] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  }

  // Screen offsets of each terminal column and pixel row; -1 outside the picture.
  const PictureFit fit = fit_picture(size);
  std::vector<int> xs(static_cast<std::size_t>(size.cols), -1);
  std::vector<int> ys(static_cast<std::size_t>(2 * size.rows), -1);
  for (int c = 0; c < fit.width; ++c) xs[static_cast<std::size_t>(fit.left + c)] = source_x(fit, c);
  for (int r = 0; r < fit.height; ++r) ys[static_cast<std::size_t>(fit.top + r)] = source_y(fit, r) * kWidth;

  const auto& vram = a.vram();
  auto pixel = [&](int x, int y) -> std::uint32_t {
    if (x < 0 || y < 0) return kBlack;
    return colour[vram[static_cast<std::size_t>(y + x)]];
  };

  Pen pen;
  bool any = false;
  int cur_row = -1, cur_col = -1;  // cursor position, -1 when not known
  for (int r = 0; r < size.rows; ++r) {
    const int yu = ys[static_cast<std::size_t>(2 * r)], yl = ys[static_cast<std::size_t>(2 * r + 1)];
    for (int c = 0; c < size.cols; ++c) {
      const int x = xs[static_cast<std::size_t>(c)];
      const Cell cell{pixel(x, yu), pixel(x, yl)};
      Cell& old = shown.cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(size.cols) +
                              static_cast<std::size_t>(c)];
      if (!whole && cell == old) continue;
      if (!any) {
        out += kSyncBegin;
        any = true;
      }
      if (cur_row == r && cur_col < c) {
        // Over a run of unchanged cells on the same row.
        out += "\x1b[";
        if (c - cur_col > 1) append_int(out, c - cur_col);
        out += 'C';
      } else if (cur_row != r || cur_col != c) {
        out += "\x1b[";
        append_int(out, r + 1);
        out += ';';
        append_int(out, c + 1);
        out += 'H';
      }
      pen.draw(out, cell);
      old = cell;
      cur_row = r;
      cur_col = c + 1;
      if (cur_col >= size.cols) cur_row = -1;  // at the margin the cursor does not advance
    }
  }
  if (any) out += kFrameEnd;
}

std::vector<TermKey> decode_keys(const unsigned char* keys, std::size_t n) {
  std::vector<TermKey> out;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char k = keys[i];
    switch (k) {
      case 'q':
      case 'Q':
        out.push_back(TermKey::Quit);
        break;
      case ' ':
        out.push_back(TermKey::Pause);
        break;
      case '.':
        out.push_back(TermKey::Step);
        break;
      case 'f':
      case 'F':
        out.push_back(TermKey::Fast);
        break;
      case 's':
      case 'S':
        out.push_back(TermKey::Shot);
        break;
      case '?':
        out.push_back(TermKey::Keys);
        break;
      case 0x1b:
        if (i + 1 < n && keys[i + 1] == '[') {
          // CSI: parameters up to the final byte.
          std::size_t start = i + 2, j = start;
          while (j < n && !(keys[j] >= 0x40 && keys[j] <= 0x7E)) ++j;
          if (j < n) {
            std::string params(reinterpret_cast<const char*>(keys + start), j - start);
            if (keys[j] == 'C') out.push_back(TermKey::Step);
            if (keys[j] == '~' && params == "11") out.push_back(TermKey::Keys);
            if (keys[j] == 'P' && (params.empty() || params == "1")) out.push_back(TermKey::Keys);
          }
          i = j;
        } else if (i + 1 < n && keys[i + 1] == 'O') {
          if (i + 2 < n) {
            if (keys[i + 2] == 'C') out.push_back(TermKey::Step);
            if (keys[i + 2] == 'P') out.push_back(TermKey::Keys);
          }
          i += 2;  // the one final byte
        } else {
          out.push_back(TermKey::Quit);
        }
        break;
      default:
        break;
    }
  }
  return out;
}

void render_status(TermSize size, const std::string& text, std::string& out) {
  size.cols = std::max(size.cols, 1);
  size.rows = std::max(size.rows, 1);
  out += kSyncBegin;
  out += "\x1b[";
  append_int(out, size.rows);
  out += ";1H\x1b[0;1;97;40m ";
  // Whole characters only: the text is cut at a UTF-8 lead byte.
  int cols = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (cols + 1 >= size.cols) break;
      ++cols;
    }
    out += static_cast<char>(c);
  }
  if (cols < size.cols) {
    out += ' ';
    ++cols;
  }
  out += kFrameEnd;
}

TerminalViewer::TerminalViewer(int out, int in, std::string shots_dir, GraphicsChoice graphics, const TermEnv& env)
    : out_(out), in_(in), shots_(std::move(shots_dir)) {
  int fd = ::isatty(in_) ? in_ : ::isatty(out_) ? out_ : -1;
  if (fd >= 0 && ::tcgetattr(fd, &saved_) == 0) {
    termios t = saved_;
    // Keys one at a time, unechoed, never waited for. ISIG stays: Ctrl+C
    // must still raise SIGINT. No flow control, so Ctrl+S cannot freeze
    // the output (and the show with it), and no Ctrl+Z.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~IXON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (::tcsetattr(fd, TCSANOW, &t) == 0) termios_fd_ = fd;
  }
  mux_ = multiplexer_of(env);
  TermAnswers answers;
  // Answers come in on the keyboard side, so only a terminal there is asked.
  if (needs_queries(graphics, env) && termios_fd_ == in_ && ::isatty(out_)) {
    answers = ask_terminal(in_, out_, kQueryTimeout, !env.remote && mux_ == Multiplexer::None);
    image_max_w_ = answers.sixel_max_w;
    image_max_h_ = answers.sixel_max_h;

    answered_cell_w_ = answers.cell_w;
    answered_cell_h_ = answers.cell_h;
    if (answered_cell_w_ == 0 && answers.width_px > 0 && answers.height_px > 0) {
      winsize ws{};
      if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        answered_cell_w_ = answers.width_px / ws.ws_col;
        answered_cell_h_ = answers.height_px / ws.ws_row;
      }
    }
  }
  graphics_ = choose_graphics(graphics, answers, env);
  if (answers.kitty_shm) kitty_medium_ = KittyMedium::SharedMemory;
  if (graphics_ != Graphics::Sixel) {
    image_max_w_ = image_max_h_ = 0;  // a limit of sixel images only
  } else if (image_max_w_ == 0 || image_max_h_ == 0) {
    // Not told: xterm's own limit, under which the others draw too (xterm
    // draws no part of a larger image).
    image_max_w_ = image_max_h_ = kUntoldImageMax;
  }
  watch_winch();
  winch_seen_ = g_winch;
  size_ = query_size();
  choose_renderer();
  open_ = true;
  std::string enter = kEnter;
  // Fewer registers than palette entries: ask for as many (xterm grants
  // up to its own limit; the answer is not needed, as a terminal that
  // keeps fewer shows some colours wrong rather than nothing).
  if (graphics_ == Graphics::Sixel && answers.sixel_registers > 0 && answers.sixel_registers < 256)
    enter += "\x1b[?1;3;256S";
  write_out(enter);
}

void TerminalViewer::choose_renderer() {
  std::optional<ImagePlace> place;
  if (graphics_ != Graphics::Blocks) place = place_image(grid_);
  drawing_ = place ? graphics_ : Graphics::Blocks;
  if (drawing_ == Graphics::Sixel) {
    renderer_ = std::make_unique<SixelRenderer>(grid_, *place, mux_);
  } else if (drawing_ == Graphics::Kitty) {
    renderer_ = std::make_unique<KittyRenderer>(grid_, *place, kitty_medium_, mux_);
  } else {
    renderer_ = std::make_unique<BlocksRenderer>(size_);
  }
}

TerminalViewer::~TerminalViewer() { close(false); }

TermSize TerminalViewer::query_size() {
  winsize ws{};
  TermSize size;
  if ((::ioctl(out_, TIOCGWINSZ, &ws) == 0 || ::ioctl(in_, TIOCGWINSZ, &ws) == 0) && ws.ws_col > 0 &&
      ws.ws_row > 0)
    size = {ws.ws_col, ws.ws_row};
  // The cell's pixels: from the kernel where the terminal tells it, else
  // from the answers, else 10 x 20, the cell of the terminal sixel images
  // were first made for.
  grid_.cols = size.cols;
  grid_.rows = size.rows;
  grid_.max_w = image_max_w_;
  grid_.max_h = image_max_h_;
  if (ws.ws_xpixel >= size.cols && ws.ws_ypixel >= size.rows && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
    grid_.cell_w = ws.ws_xpixel / size.cols;
    grid_.cell_h = ws.ws_ypixel / size.rows;
  } else if (answered_cell_w_ > 0 && answered_cell_h_ > 0) {
    grid_.cell_w = answered_cell_w_;
    grid_.cell_h = answered_cell_h_;
  } else {
    grid_.cell_w = 10;
    grid_.cell_h = 20;
  }
  return size;
}

void TerminalViewer::follow_resize() {
  if (g_winch == winch_seen_) return;
  winch_seen_ = g_winch;
  size_ = query_size();
  // The terminal may have moved or dropped what it showed; an image left
  // over (kitty's stay until deleted) goes first.
  std::string gone = renderer_->clear();
  choose_renderer();
  if (!gone.empty()) write_out(gone);
}

bool BlocksRenderer::last_row_lost() {
  if (shown_.cells.empty()) return false;
  // The picture under the line is drawn again.
  const std::size_t cols = static_cast<std::size_t>(std::max(shown_.size.cols, 1));
  const std::size_t last = shown_.cells.size() - std::min(shown_.cells.size(), cols);
  for (std::size_t i = last; i < shown_.cells.size(); ++i) shown_.cells[i] = Cell{kUnknown, kUnknown};
  return false;
}

void TerminalViewer::write_out(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size() && !broken_) {
    ssize_t n = ::write(out_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      // A signal ends the run: a terminal that takes nothing must not hold
      // it up. What the terminal has of the frame is redrawn if it goes on.
      if (pending_signal() != 0) {
        renderer_->forget();
        return;
      }
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 0) {  // a terminal that takes nothing for a second
        broken_ = true;
        failure_ = "it took nothing for a second";
      }
    } else {
      broken_ = true;  // the terminal is gone (a closed pipe, a hang-up)
      failure_ = n < 0 ? std::strerror(errno) : "nothing written";
    }
  }
}

void TerminalViewer::refresh(const Adapter& a, std::uint64_t show_ns) {
  if (!open_) return;
  if (broken_) throw TerminalGone("cannot write to the terminal: " + failure_);
  follow_resize();
  // Show time runs with wall time here, so holding back by show time lets
  // a slow terminal spend at most about half of it taking frames.
  if (show_ns < resume_ns_) return;
  auto start = std::chrono::steady_clock::now();
  draw(a);
  auto blocked = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  resume_ns_ = show_ns + 2 * static_cast<std::uint64_t>(blocked.count());
}

std::string TerminalViewer::status_text() const {
  if (!message_.empty() && wall_now_ns() < message_until_) return message_;
  if (transport_.paused) return stage_.empty() ? "paused" : "paused \xe2\x80\x94 " + stage_;
  if (transport_.fast) return "fast-forward (f to end it)";
  return {};
}

void TerminalViewer::draw(const Adapter& a) {
  buf_.clear();
  const std::string status = status_text();
  const bool blank_last_row = status.empty() && !status_shown_.empty() && renderer_->last_row_lost();
  renderer_->render(a, buf_);
  if (blank_last_row) {
    // Below the image: black again.
    buf_ += kSyncBegin;
    buf_ += "\x1b[";
    append_int(buf_, size_.rows);
    buf_ += ";1H\x1b[0;48;2;0;0;0m";
    buf_.append(static_cast<std::size_t>(std::max(size_.cols, 1)), ' ');
    buf_ += kFrameEnd;
  }
  // Cells drawn over the line's row, or another text: the line again.
  if (!status.empty() && (!buf_.empty() || status != status_shown_)) render_status(size_, status, buf_);
  status_shown_ = status;
  if (buf_.empty()) return;
  write_out(buf_);
  if (broken_) throw TerminalGone("cannot write to the terminal: " + failure_);
}

void TerminalViewer::hold(const Adapter& a) {
  if (!open_) return;
  if (broken_) throw TerminalGone("cannot write to the terminal: " + failure_);
  follow_resize();
  draw(a);
}

void TerminalViewer::say(std::string text, std::int64_t for_ns) {
  message_ = std::move(text);
  message_until_ = wall_now_ns() + for_ns;
}

void TerminalViewer::screenshot(const Adapter& a) { say(shots_.take(a), kMessageNs); }

bool TerminalViewer::poll() {
  if (quit_ || !open_ || termios_fd_ != in_) return !quit_;
  unsigned char keys[256];
  for (;;) {
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(in_, keys, sizeof keys);
    if (n <= 0) break;
    for (TermKey k : decode_keys(keys, static_cast<std::size_t>(n))) {
      switch (k) {
        case TermKey::Quit:
          quit_ = true;
          break;
        case TermKey::Pause:
          transport_.paused = !transport_.paused;
          break;
        case TermKey::Step:
          if (transport_.paused) ++transport_.steps;
          break;
        case TermKey::Fast:
          transport_.fast = !transport_.fast;
          break;
        case TermKey::Shot:
          ++transport_.shots;
          break;
        case TermKey::Keys:
          say(kKeysLine, kKeysNs);
          break;
      }
    }
  }
  return !quit_;
}

void TerminalViewer::report(const std::string& line) {
  report_ = line;
  renderer_->forget();
}

void TerminalViewer::close(bool) {
  if (!open_) return;
  open_ = false;
  broken_ = false;  // try to give the terminal back even after a failed write
  write_out(renderer_->clear() + kLeave + report_);
  if (termios_fd_ >= 0) ::tcsetattr(termios_fd_, TCSANOW, &saved_);
  termios_fd_ = -1;
  unwatch_winch();
}

}  // namespace talvemor
