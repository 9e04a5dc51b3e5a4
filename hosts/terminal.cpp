#include "hosts/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>

#include "hosts/steady_clock.hpp"
#include "hosts/terminal_escapes.hpp"
#include "pc/signals.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

namespace {

// Terminal sequences used here.
constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m";  // alt screen, no cursor, no wrap
constexpr const char* kLeave = "\x1b[0m\x1b[?2026l\x1b[?7h\x1b[?25h\x1b[?1049l";
// CAN ends any sequence the terminal is in the middle of; ST any string.
const std::string kCancel = "\x18\x1b\\";
// How long giving the terminal back may wait for it once a signal ends the run.
constexpr int kLeaveMs = 50;

using esc::append_int;
using esc::kFrameEnd;
using esc::kSyncBegin;

// The last SIGWINCH is noted here; viewers compare it with what they saw.
volatile std::sig_atomic_t g_winch = 0;
int g_winch_users = 0;
struct sigaction g_winch_previous{};

// The keys on one line, short enough for a narrow terminal.
constexpr const char* kKeysLine =
    "Space pause  . step  <- -> 5 s  [ ] scene  Home start  - + speed  f fast  s shot  c look  q quit";

void on_winch(int) { g_winch = g_winch + 1; }

// A descriptor for writing to `out` that never blocks: the terminal (or
// pipe) opened again, so the flag stays off what the shell shares with
// the program. `out` itself where that cannot be done (a file never waits).
int writer_for(int out) {
  struct stat st{};
  if (::fstat(out, &st) != 0) return out;
  std::string path;
  if (S_ISCHR(st.st_mode) && ::isatty(out)) {
    if (const char* name = ::ttyname(out)) path = name;
  } else if (S_ISFIFO(st.st_mode)) {
    path = "/proc/self/fd/" + std::to_string(out);
  }
  if (path.empty()) return out;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : out;
}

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

namespace {

constexpr unsigned char kEsc = 0x1b;

// A key of one byte, if it is one.
std::optional<TermKey> plain_key(unsigned char k) {
  switch (k) {
    case 'q':
    case 'Q':
      return TermKey::Quit;
    case ' ':
      return TermKey::Pause;
    case '.':
      return TermKey::Step;
    case 'f':
    case 'F':
      return TermKey::Fast;
    case 's':
    case 'S':
      return TermKey::Shot;
    case '?':
      return TermKey::Keys;
    case 'c':
    case 'C':
      return TermKey::Look;
    case 'g':
    case 'G':
      return TermKey::Flashing;
    case '[':
      return TermKey::PreviousScene;
    case ']':
      return TermKey::NextScene;
    case '-':
      return TermKey::Slower;
    case '+':
    case '=':  // + without Shift
      return TermKey::Faster;
    default:
      return std::nullopt;
  }
}

// ESC _ (APC), ESC P (DCS), ESC ] (OSC), ESC ^ (PM), ESC X (SOS): strings
// the terminal sends, up to ST (ESC \) or BEL.
bool starts_string(unsigned char c) { return c == '_' || c == 'P' || c == ']' || c == '^' || c == 'X'; }

}  // namespace

void KeyDecoder::feed(const unsigned char* bytes, std::size_t n, std::int64_t now_ns, std::vector<TermKey>& keys) {
  if (!held_.empty() && now_ns - held_since_ > kHeldNs) held_.clear();  // never finished: not an answer
  const bool was_held = !held_.empty();
  held_.append(reinterpret_cast<const char*>(bytes), n);
  const auto* s = reinterpret_cast<const unsigned char*>(held_.data());
  const std::size_t size = held_.size();
  std::size_t i = 0;
  std::size_t unfinished = size;  // where a sequence still open starts
  while (i < size) {
    const unsigned char k = s[i];
    if (k != kEsc) {
      if (auto key = plain_key(k)) keys.push_back(*key);
      ++i;
      continue;
    }
    if (i + 1 == size) {
      unfinished = i;  // Esc, or the start of a sequence
      break;
    }
    const unsigned char kind = s[i + 1];
    if (kind == '[') {
      // CSI: parameters and intermediates up to the final byte. Answers
      // (device attributes, sizes, graphics limits) end in none of the
      // finals that are keys here, or carry a private marker.
      std::size_t j = i + 2;
      while (j < size && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      if (j == size) {
        unfinished = i;
        break;
      }
      const std::string_view params(reinterpret_cast<const char*>(s + i + 2), j - i - 2);
      const bool answer = !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=');
      if (!answer) {
        if (s[j] == 'C') keys.push_back(TermKey::Forward);
        if (s[j] == 'D') keys.push_back(TermKey::Back);
        if (s[j] == 'H' && params.empty()) keys.push_back(TermKey::Home);
        if (s[j] == '~' && (params == "1" || params == "7")) keys.push_back(TermKey::Home);
        if (s[j] == '~' && params == "11") keys.push_back(TermKey::Keys);
        if (s[j] == 'P' && (params.empty() || params == "1")) keys.push_back(TermKey::Keys);
      }
      i = j + 1;
    } else if (kind == 'O') {
      if (i + 2 == size) {
        unfinished = i;
        break;
      }
      if (s[i + 2] == 'C') keys.push_back(TermKey::Forward);
      if (s[i + 2] == 'D') keys.push_back(TermKey::Back);
      if (s[i + 2] == 'H') keys.push_back(TermKey::Home);
      if (s[i + 2] == 'P') keys.push_back(TermKey::Keys);
      i += 3;
    } else if (starts_string(kind)) {
      std::size_t j = i + 2;
      while (j < size && s[j] != 0x07 && !(s[j] == kEsc && j + 1 < size && s[j + 1] == '\\')) ++j;
      if (j == size) {
        unfinished = i;
        break;
      }
      i = j + (s[j] == 0x07 ? 1 : 2);
    } else {
      keys.push_back(TermKey::Quit);  // Esc, then another key
      ++i;
    }
  }
  if (unfinished == size || size - unfinished > kMaxHeld) {
    held_.clear();
    return;
  }
  held_.erase(0, unfinished);
  if (!was_held || unfinished > 0) held_since_ = now_ns;
}

void KeyDecoder::nothing_more(std::vector<TermKey>& keys) {
  if (held_.size() == 1) keys.push_back(TermKey::Quit);  // the Esc key itself
  held_.clear();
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

TerminalViewer::TerminalViewer(int out, int in, std::string shots_dir, GraphicsChoice graphics, const TermEnv& env,
                               Look look)
    : out_(out), in_(in), look_(look), shots_(std::move(shots_dir)) {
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
  write_fd_ = writer_for(out_);
  mux_ = multiplexer_of(env);
  TermAnswers answers;
  // Answers come in on the keyboard side, so only a terminal there is asked.
  if (needs_queries(graphics, env) && termios_fd_ == in_ && ::isatty(out_)) {
    answers = ask_terminal(in_, out_, kQueryTimeout, !env.remote && mux_ == Multiplexer::None);
    image_max_w_ = std::min(answers.sixel_max_w, kMaxImagePx);
    image_max_h_ = std::min(answers.sixel_max_h, kMaxImagePx);

    // A cell as told, or the text area over the cells; neither when absurd.
    if (plausible_cell(answers.cell_w, answers.cell_h)) {
      answered_cell_w_ = answers.cell_w;
      answered_cell_h_ = answers.cell_h;
    } else if (answers.width_px > 0 && answers.height_px > 0) {
      winsize ws{};
      if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && plausible_size(ws.ws_col, ws.ws_row) &&
          plausible_cell(answers.width_px / ws.ws_col, answers.height_px / ws.ws_row)) {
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
  // The crt look in the images, where they hold enough rows a line for
  // its beam lines; else sharp, said once.
  std::optional<ImagePlace> look_place;
  if (look_ == Look::Crt && drawing_ != Graphics::Blocks) {
    look_place = place_look_image(grid_);
    if (!look_place && fallback_note_.empty()) {
      const ImageRoom room = image_room(grid_);
      fallback_note_ = crt_fallback_note(room.width, room.height);
      say(fallback_note_, kMessageNs);
    }
  }
  look_place_ = look_place.has_value();
  CrtRenderer* crt = nullptr;
  if (look_place) {
    if (!crt_) crt_ = std::make_unique<CrtRenderer>();
    crt = crt_.get();
    place = look_place;
  }
  if (drawing_ == Graphics::Sixel) {
    renderer_ = std::make_unique<SixelRenderer>(grid_, *place, mux_, crt);
  } else if (drawing_ == Graphics::Kitty) {
    renderer_ = std::make_unique<KittyRenderer>(grid_, *place, kitty_medium_, mux_, crt);
  } else {
    renderer_ = std::make_unique<BlocksRenderer>(size_);
  }
}

TerminalViewer::~TerminalViewer() { close(false); }

TermSize TerminalViewer::query_size() {
  winsize ws{};
  TermSize size;  // 80 x 24 when not told
  if ((::ioctl(out_, TIOCGWINSZ, &ws) == 0 || ::ioctl(in_, TIOCGWINSZ, &ws) == 0) &&
      plausible_size(ws.ws_col, ws.ws_row))
    size = {ws.ws_col, ws.ws_row};
  else
    ws = winsize{};  // nor are its pixels believed
  // The cell's pixels: from the kernel where the terminal tells it, else
  // from the answers, else 10 x 20, the cell of the terminal sixel images
  // were first made for.
  grid_.cols = size.cols;
  grid_.rows = size.rows;
  grid_.max_w = image_max_w_;
  grid_.max_h = image_max_h_;
  if (plausible_cell(ws.ws_xpixel / size.cols, ws.ws_ypixel / size.rows)) {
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

namespace {

// Waits up to `ms` for room on `fd`. An ending signal wakes it: unless it
// has arrived already, the signals are held back until ppoll() waits, so
// one arriving in between cannot be missed. Returns what poll returns.
int wait_for_room(int fd, int ms) {
  sigset_t ending = handled_signals(), previous;
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  int r = -1;
  if (pending_signal() == 0) {
    pollfd p{fd, POLLOUT, 0};
    const timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
    r = ::ppoll(&p, 1, &limit, &previous);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return r;
}

}  // namespace

void TerminalViewer::write_out(const std::string& bytes, bool leaving) {
  std::string with_cancel;
  const std::string* data = &bytes;
  std::size_t off = 0;
  bool flushed = false;
  const std::int64_t start = steady_ns();
  while (off < data->size() && !broken_) {
    // A signal ends the run: a terminal that takes nothing must not hold
    // it up. What the terminal has of the frame is redrawn if it goes on.
    const bool ending = pending_signal() != 0;
    if (ending && !leaving) {
      cut_ = cut_ || off > 0;
      renderer_->forget();
      return;
    }
    const ssize_t n = ::write(write_fd_, data->data() + off, data->size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      cut_ = off < data->size();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ending) {
        if (wait_for_room(write_fd_, 1000) == 0) {  // a terminal that takes nothing for a second
          broken_ = true;
          failure_ = "it took nothing for a second";
        }
      } else if (!flushed) {
        // Giving the terminal back at the end of a signal, with the
        // terminal taking nothing: what waits for it is dropped, so that
        // leaving the picture fits, after a cancel of whatever sequence
        // the terminal was left in.
        flushed = true;
        ::tcflush(write_fd_, TCOFLUSH);
        with_cancel = kCancel + bytes;
        data = &with_cancel;
        off = 0;
      } else {
        const int left_ms = kLeaveMs - static_cast<int>((steady_ns() - start) / 1'000'000);
        if (left_ms <= 0) return;
        pollfd p{write_fd_, POLLOUT, 0};
        ::poll(&p, 1, left_ms);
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
  // a slow terminal spend at most about half of it taking frames. Faster
  // than the show's pace (fast-forward, a speed above 1) the refreshes come
  // quicker than the terminal shows them: a picture goes out at most every
  // refresh period of wall time.
  const std::int64_t now = steady_ns();
  if (show_ns < last_show_ns_) resume_ns_ = resume_wall_ns_ = 0;  // sought back: a new picture at once
  last_show_ns_ = show_ns;
  if (show_ns < resume_ns_ || now < resume_wall_ns_) return;
  draw(a);
  const std::int64_t blocked = steady_ns() - now;
  resume_ns_ = show_ns + 2 * static_cast<std::uint64_t>(blocked);
  const bool quicker = transport_.fast || transport_.speed > 1.0;
  resume_wall_ns_ = quicker ? now + static_cast<std::int64_t>(refresh_period_ns()) : 0;
}

void TerminalViewer::notice(const std::string& text) { say(text, kMessageNs); }

std::string TerminalViewer::status_text() const {
  const std::int64_t now = steady_ns();
  if (!message_.empty() && now < message_until_) return message_;
  // Up while the keys hold the show, and for a while after a seek or a
  // change of speed.
  if (!transport_.paused && !transport_.fast && transport_.speed == 1.0 && now >= status_until_) return {};
  PlayStatus st = play_status(stage_, last_show_ns_, timeline_, transport_);
  std::string line = status_line(st, "fast-forward (f to end it)");
  if (transport_.flash_damping && transport_.reduce_flashing) line += " - reduced flashing";
  // The timeline where the line leaves room for it.
  const int room = size_.cols - 4 - static_cast<int>(line.size());
  if (timeline_ && timeline_->complete && room >= 12) line += "  " + timeline_bar(*timeline_, last_show_ns_, std::min(room - 2, 40));
  return line;
}

void TerminalViewer::draw(const Adapter& a) {
  buf_.clear();
  const std::string status = status_text();
  // The line gone or changed: first the picture under it again, or black
  // below an image, so nothing of a longer text stays.
  bool blank_last_row = false;
  if (status != status_shown_ && !status_shown_.empty()) {
    if (renderer_->draws_last_row())
      renderer_->forget_last_row();
    else
      blank_last_row = true;
  }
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
  message_until_ = steady_ns() + for_ns;
}

void TerminalViewer::screenshot(const Adapter& a) { say(shots_.take(a), kMessageNs); }

bool TerminalViewer::poll() {
  if (quit_ || !open_ || termios_fd_ != in_) return !quit_;
  unsigned char bytes[256];
  std::vector<TermKey> keys;
  for (;;) {
    // An Esc at the end of what came may begin an answer whose rest is on
    // its way: it is given a moment.
    const bool waiting = keys_.holds_escape();
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, waiting ? kEscapeWaitMs : 0) <= 0 || !(p.revents & POLLIN)) {
      if (waiting) keys_.nothing_more(keys);
      break;
    }
    ssize_t n = ::read(in_, bytes, sizeof bytes);
    if (n <= 0) break;
    keys_.feed(bytes, static_cast<std::size_t>(n), steady_ns(), keys);
  }
  for (TermKey k : keys) {
    if (k >= TermKey::Back) status_until_ = steady_ns() + kMessageNs;  // a seek or a speed: where it went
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
        resume_wall_ns_ = 0;  // the first picture of it at once
        break;
      case TermKey::Shot:
        ++transport_.shots;
        break;
      case TermKey::Keys:
        say(kKeysLine, kKeysNs);
        break;
      case TermKey::Look: {
        look_ = next_look(look_);
        // The old image goes first (kitty's stay until deleted).
        std::string gone = renderer_->clear();
        choose_renderer();
        if (!gone.empty()) write_out(gone);
        std::string line = "look: " + std::string(look_name(look_));
        if (look_ == Look::Crt && drawing_ == Graphics::Blocks)
          line += " (half blocks: sharp)";
        else if (look_ == Look::Crt && !look_place_)
          line += " (too small: sharp)";
        say(line, kMessageNs);
        break;
      }
      case TermKey::Flashing:
        if (!transport_.flash_damping) break;
        transport_.reduce_flashing = !transport_.reduce_flashing;
        say(transport_.reduce_flashing ? "reduced flashing on" : "reduced flashing off (g turns it on)", kMessageNs);
        break;
      case TermKey::Back:
        transport_.ask_seek(SeekAsk::Kind::By, -kSeekStepNs);
        break;
      case TermKey::Forward:
        transport_.ask_seek(SeekAsk::Kind::By, kSeekStepNs);
        break;
      case TermKey::PreviousScene:
        transport_.ask_seek(SeekAsk::Kind::Scene, -1);
        break;
      case TermKey::NextScene:
        transport_.ask_seek(SeekAsk::Kind::Scene, 1);
        break;
      case TermKey::Home:
        transport_.ask_seek(SeekAsk::Kind::To, 0);
        break;
      case TermKey::Slower:
      case TermKey::Faster:
        transport_.speed = next_speed(transport_.speed, k == TermKey::Faster);
        break;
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
  // A frame cut short leaves the terminal inside a sequence: cancelled first.
  // The fallback's note again where it stays readable.
  const std::string note = fallback_note_.empty() ? "" : "talvemor: " + fallback_note_ + "\r\n";
  write_out((cut_ ? kCancel : "") + renderer_->clear() + kLeave + note + report_, true);
  if (termios_fd_ >= 0) ::tcsetattr(termios_fd_, TCSANOW, &saved_);
  termios_fd_ = -1;
  if (write_fd_ != out_) ::close(write_fd_);
  write_fd_ = out_;
  unwatch_winch();
}

}  // namespace talvemor
