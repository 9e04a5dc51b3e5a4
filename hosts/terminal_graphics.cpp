/*
 * Finds out what pixel graphics a terminal has and turns adapter frames into the escape sequences
 * that draw them. ask_terminal sends the string from graphics_queries and feeds the replies to
 * parse_answers, and choose_graphics weighs the result against the environment. place_image fits
 * whole enlargement factors into the cell grid, and both renderers draw at the position it gives.
 * A renderer resolves each pixel through the palette, compares it with what it last sent, and
 * appends a synchronized update if something differs. known_ is false until the first drawn frame
 * and after forget(), which forces a blanked screen and a full picture.
 */
#include "hosts/terminal_graphics.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hosts/png_dump.hpp"

namespace talvemor {

namespace {

// Private mode 2026 makes a terminal that supports it hold back repainting until the closing
// sequence, so a frame made of several pieces appears at once.
constexpr const char* kSyncBegin = "\x1b[?2026h";
constexpr const char* kFrameEnd = "\x1b[0m\x1b[H\x1b[?2026l";

void append_int(std::string& out, long long v) { out += std::to_string(v); }

void move_to(std::string& out, int row, int col) {  // 0-based
  out += "\x1b[";
  append_int(out, row + 1);
  out += ';';
  append_int(out, col + 1);
  out += 'H';
}

// Every cell black, as the margins around the picture are.
void blank_screen(std::string& out, const PixelGrid& g) {
  out += "\x1b[0;48;2;0;0;0m";
  const std::string line(static_cast<std::size_t>(g.cols), ' ');
  for (int r = 0; r < g.rows; ++r) {
    move_to(out, r, 0);
    out += line;
  }
  out += "\x1b[0m";
}

// Maps each palette index to 0xRRGGBB, so 255, 128, 0 packs to 0xFF8000. The renderers compare
// these values rather than indexes, so a palette change counts as a change even when video memory
// stays the same.
std::array<std::uint32_t, 256> packed_colours(const Adapter& a) {
  std::array<std::uint32_t, 256> colour{};
  const Rgb8Table shown = a.shown_rgb();
  for (int p = 0; p < 256; ++p)
    colour[p] = (std::uint32_t{shown[p].r} << 16) | (std::uint32_t{shown[p].g} << 8) | shown[p].b;
  return colour;
}

// Sixel colours are percentages.
int percent(std::uint8_t v) { return (v * 100 + 127) / 255; }

// Whether a terminal named by TERM / TERM_PROGRAM shows kitty images or sixel.
bool named_kitty(const TermEnv& env) {
  return env.term == "xterm-kitty" || env.term == "xterm-ghostty" || env.term_program == "WezTerm" ||
         env.term_program == "ghostty";
}
bool named_sixel(const TermEnv& env) {
  // rfind(t, 0) == 0 tests for a prefix, so "foot-extra" matches "foot".
  for (const char* t : {"foot", "mlterm", "contour", "yaft"})
    if (env.term.rfind(t, 0) == 0) return true;
  return env.term_program == "iTerm.app";
}

// A POSIX shared-memory object holding `data`; its name, or "" on failure.
std::string make_shm(const std::string& name, const std::uint8_t* data, std::size_t size) {
  // O_EXCL makes an existing object of that name a failure instead of overwriting it, and mode
  // 0600 keeps the object to this user.
  int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) return "";
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  std::size_t done = 0;
  // write may take part of the data, so the loop goes on from where it stopped. An interrupted
  // call is retried, and another error or a zero return gives up.
  while (ok && done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (!(n < 0 && errno == EINTR))
      ok = false;
  }
  ::close(fd);
  // A half-written object is removed here, so a caller that gets "" has nothing to unlink. A
  // caller that gets a name must see to its removal.
  if (!ok) {
    ::shm_unlink(name.c_str());
    return "";
  }
  return name;
}

}  // namespace

const char* graphics_name(Graphics g) {
  switch (g) {
    case Graphics::Sixel: return "sixel";
    case Graphics::Kitty: return "kitty";
    case Graphics::Blocks: break;
  }
  return "blocks";
}

TermEnv TermEnv::current() {
  // An unset variable and an empty one both come back as "", so the flags below are true just for
  // variables with a value.
  auto get = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  TermEnv e;
  e.term = get("TERM");
  e.term_program = get("TERM_PROGRAM");
  e.tmux = !get("TMUX").empty();
  e.screen = !get("STY").empty();
  e.remote = !get("SSH_CONNECTION").empty() || !get("SSH_TTY").empty();
  return e;
}

// tmux is tested first because TERM inside it can also begin with "screen": with TMUX set and TERM
// "screen-256color" the result is Tmux.
Multiplexer multiplexer_of(const TermEnv& env) {
  if (env.tmux || env.term.rfind("tmux", 0) == 0) return Multiplexer::Tmux;
  if (env.screen || env.term.rfind("screen", 0) == 0) return Multiplexer::Screen;
  return Multiplexer::None;
}

std::string graphics_queries(const std::string& shm_name) {
  // a=q asks for a check without storing an image. The payload is one 24-bit pixel: the four
  // digits AAAA decode to three zero bytes.
  std::string q = "\x1b_Gi=" + std::to_string(kKittyQueryId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  if (!shm_name.empty()) {
    const auto* n = reinterpret_cast<const std::uint8_t*>(shm_name.data());
    // With t=s the payload is the base64 of the object's name, and the terminal reads the pixel
    // from that object.
    q += "\x1b_Gi=" + std::to_string(kKittyShmQueryId) + ",s=1,v=1,a=q,t=s,f=24;" + base64(n, shm_name.size()) +
         "\x1b\\";
  }
  q += "\x1b[14t\x1b[16t\x1b[?1;1S\x1b[?2;1S\x1b[c";
  return q;
}

// Sets fields for the answers it finds and clears none, so the caller passes fresh answers. A
// sequence cut off at the end stops the scan and keeps what came before, which lets ask_terminal
// parse again once more bytes are in.
void parse_answers(std::string_view s, TermAnswers& a) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '\x1b') continue;
    if (s[i + 1] == '_' && i + 2 < s.size() && s[i + 2] == 'G') {
      // ESC _ G i=ID;OK ESC \  (an error names itself instead of OK)
      std::size_t end = s.find("\x1b\\", i);
      if (end == std::string_view::npos) return;
      std::string_view body = s.substr(i + 3, end - i - 3);
      std::size_t semi = body.find(';');
      if (semi != std::string_view::npos && body.substr(semi + 1) == "OK") {
        std::string_view keys = body.substr(0, semi);
        // Compares whole comma-separated keys, so i=70311 is not taken for i=7031. A missing comma
        // gives npos, which min turns into the end of the keys.
        auto has_id = [&](std::uint32_t id) {
          const std::string want = "i=" + std::to_string(id);
          for (std::size_t p = 0; p <= keys.size();) {
            std::size_t c = std::min(keys.find(',', p), keys.size());
            if (keys.substr(p, c - p) == want) return true;
            p = c + 1;
          }
          return false;
        };
        if (has_id(kKittyQueryId)) a.kitty = true;
        if (has_id(kKittyShmQueryId)) a.kitty_shm = true;
      }
      // Leaves i on the backslash of the terminator, and the loop's increment steps past it.
      i = end + 1;
    } else if (s[i + 1] == '[') {
      std::size_t j = i + 2;
      bool priv = j < s.size() && s[j] == '?';
      if (priv) ++j;
      std::vector<int> params;
      int cur = 0;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
        if (s[j] == ';') {
          params.push_back(cur);
          cur = 0;
        } else if (cur < 100000) {
          // The test above keeps cur under a million: 99999 can still grow to 999999, after which
          // further digits are dropped, so a long number cannot overflow int.
          cur = cur * 10 + (s[j] - '0');
        }
        ++j;
      }
      if (j >= s.size()) return;
      // The last number has no semicolon after it and is added here. A sequence without numbers
      // yields a single 0, so params[0] exists below.
      params.push_back(cur);
      if (priv && s[j] == 'c') {
        a.attributes = true;
        // The first parameter is the terminal's class, not a feature, so the search starts at the
        // second: ESC [ ? 62 ; 4 c reports sixel.
        for (std::size_t k = 1; k < params.size(); ++k)
          if (params[k] == 4) a.sixel = true;
      } else if (priv && s[j] == 'S' && params.size() >= 3 && params[1] == 0) {
        // XTSMGRAPHICS: item; status 0 (success); value(s)
        if (params[0] == 1) a.sixel_registers = params[2];
        if (params[0] == 2 && params.size() == 4) a.sixel_max_w = params[2], a.sixel_max_h = params[3];
      } else if (!priv && s[j] == 't' && params.size() == 3 && params[1] > 0 && params[2] > 0) {
        // These reports give height before width: ESC [ 4 ; 800 ; 1280 t means 1280 wide and 800
        // high.
        if (params[0] == 4) a.height_px = params[1], a.width_px = params[2];
        if (params[0] == 6) a.cell_h = params[1], a.cell_w = params[2];
      }
      i = j;
    }
  }
}

TermAnswers ask_terminal(int in, int out, std::chrono::milliseconds timeout, bool shm) {
  TermAnswers answers;
  std::string name;
  if (shm) {
    static const std::uint8_t kPixel[3] = {0, 0, 0};
    // The process id keeps instances from colliding. If the object cannot be made, name is empty,
    // the shared-memory query is left out and kitty_shm stays false.
    name = make_shm("/talvemor-query-" + std::to_string(::getpid()), kPixel, sizeof kPixel);
  }
  const std::string q = graphics_queries(name);
  std::size_t done = 0;
  // One deadline covers the whole exchange, so input that trickles in cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (done < q.size()) {
    ssize_t n = ::write(out, q.data() + done, q.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  std::string got;
  // Waits for replies just when the whole query went out. On a timeout, error or end of input,
  // whatever was parsed so far is returned with attributes still false.
  while (done == q.size() && !answers.attributes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{in, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buf[512];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // An answer may be split between two reads, so everything received is parsed again from the
    // start into cleared answers.
    answers = TermAnswers{};
    parse_answers(got, answers);
  }
  // The terminal removes an object it read; one it did not read goes here.
  if (!name.empty()) ::shm_unlink(name.c_str());
  return answers;
}

bool needs_queries(GraphicsChoice choice, const TermEnv& env) {
  if (choice == GraphicsChoice::Blocks) return false;
  // An explicit sixel or kitty asks even inside a multiplexer. Auto does not, because
  // choose_graphics then takes blocks without looking at the answers.
  return choice != GraphicsChoice::Auto || multiplexer_of(env) == Multiplexer::None;
}

Graphics choose_graphics(GraphicsChoice choice, const TermAnswers& answers, const TermEnv& env) {
  switch (choice) {
    case GraphicsChoice::Sixel: return Graphics::Sixel;
    case GraphicsChoice::Kitty: return Graphics::Kitty;
    case GraphicsChoice::Blocks: return Graphics::Blocks;
    case GraphicsChoice::Auto: break;
  }
  if (multiplexer_of(env) != Multiplexer::None) return Graphics::Blocks;
  if (answers.kitty) return Graphics::Kitty;
  if (answers.sixel) return Graphics::Sixel;
  if (answers.attributes) return Graphics::Blocks;  // it answered, and has neither
  // Reached when the device attributes never came back, for instance after a timeout, so the
  // environment's names are the remaining evidence.
  if (named_kitty(env)) return Graphics::Kitty;
  if (named_sixel(env)) return Graphics::Sixel;
  return Graphics::Blocks;
}

std::optional<Factors> whole_factors(int width, int height) {
  const int max_x = width / kWidth, max_y = height / kHeight;
  if (max_x < 1 || max_y < 1) return std::nullopt;
  // The logarithm weighs too wide and too narrow alike. For 5 x 6 the ratio is 1600 * 3 / (1200 *
  // 4) = 1, so the error is 0.
  auto error = [](int fx, int fy) { return std::abs(std::log((kWidth * fx * 3.0) / (kHeight * fy * 4.0))); };
  // From the tallest down, the first height whose best width keeps 4:3
  // within a tenth (3 x 4, 960 x 800, is 0.105 off; 2 x 2 is 0.18).
  for (int fy = max_y; fy >= 1; --fy) {
    // 0 means no width tried yet. For 1280 x 800 both limits are 4: at fy 4, fx 3 is 0.105 off and
    // fx 4 is 0.18, so 3 x 4 is returned at once.
    int best = 0;
    for (int fx = 1; fx <= max_x; ++fx)
      if (best == 0 || error(fx, fy) < error(best, fy)) best = fx;
    if (error(best, fy) <= 0.11) return Factors{best, fy};
  }
  // No height came close enough, so the least error wins and a tie goes to the larger area. In 640
  // x 400 both 1 x 1 and 2 x 2 are 0.18 off, and 2 x 2 is taken. The 1e-9 margin makes errors that
  // differ by rounding count as ties.
  Factors f{1, 1};
  for (int fy = 1; fy <= max_y; ++fy)
    for (int fx = 1; fx <= max_x; ++fx)
      if (error(fx, fy) < error(f.x, f.y) - 1e-9 ||
          (error(fx, fy) < error(f.x, f.y) + 1e-9 && fx * fy > f.x * f.y))
        f = {fx, fy};
  return f;
}

// With the default grid of 80 x 24 cells of 10 x 20 the area is 800 x 460, the factors are 2 x 2
// and the image is 640 x 400. It covers 64 columns and 20 rows, so it starts at column 8, row 1.
std::optional<ImagePlace> place_image(const PixelGrid& g) {
  if (g.cols < 1 || g.rows < 2 || g.cell_w < 1 || g.cell_h < 1) return std::nullopt;
  // The last row stays text: an image reaching it would scroll the screen.
  int area_w = g.cols * g.cell_w, area_h = (g.rows - 1) * g.cell_h;
  if (g.max_w > 0) area_w = std::min(area_w, g.max_w);
  if (g.max_h > 0) area_h = std::min(area_h, g.max_h);
  std::optional<Factors> f = whole_factors(area_w, area_h);
  if (!f) return std::nullopt;
  ImagePlace p;
  p.f = *f;
  p.width = kWidth * f->x;
  p.height = kHeight * f->y;
  // Rounded up, so a cell row the image covers in part still counts as its own.
  p.rows = (p.height + g.cell_h - 1) / g.cell_h;
  const int cols = (p.width + g.cell_w - 1) / g.cell_w;
  p.col = (g.cols - cols) / 2;
  p.row = (g.rows - 1 - p.rows) / 2;
  return p;
}

std::string passthrough(Multiplexer m, std::string_view bytes) {
  if (m == Multiplexer::Tmux) {
    std::string out = "\x1bPtmux;";
    for (char c : bytes) {
      // tmux undoubles each ESC inside its wrapper; a single one would be read as the start of the
      // terminator.
      if (c == '\x1b') out += '\x1b';
      out += c;
    }
    return out + "\x1b\\";
  }
  if (m == Multiplexer::Screen) {
    // screen passes on what a DCS string holds, in strings of limited
    // length, and would end one at the first ESC \ inside: the inner
    // string terminators are split across two.
    constexpr std::size_t kChunk = 768;
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
      std::size_t n = std::min(kChunk, bytes.size() - i);
      if (bytes[i + n - 1] == '\x1b' && n > 1) --n;  // keep an ESC with what follows it
      out += "\x1bP";
      out.append(bytes.substr(i, n));
      out += "\x1b\\";
      i += n;
    }
    return out;
  }
  return std::string(bytes);
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left over gives two digits and "==", two give three digits and "=". The byte 0xFF
  // alone becomes "/w==".
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string kitty_command(const std::string& keys, const std::uint8_t* payload, std::size_t size) {
  // A multiple of four, so each chunk but the last holds whole base64 groups. 9000 bytes become
  // 12000 digits, sent as 4096, 4096 and 3808.
  constexpr std::size_t kChunk = 4096;
  const std::string b64 = base64(payload, size);
  std::string out;
  std::size_t i = 0;
  // Runs at least once, so an empty payload still produces a complete command with m=0.
  do {
    const std::size_t n = std::min(kChunk, b64.size() - i);
    const bool more = i + n < b64.size();
    out += "\x1b_G";
    // Later chunks repeat q=2 alone, which keeps the terminal's replies out of the input.
    out += i == 0 ? keys + "," : std::string("q=2,");
    out += more ? "m=1;" : "m=0;";
    out.append(b64, i, n);
    out += "\x1b\\";
    i += n;
  } while (i < b64.size());
  return out;
}

// ---- Sixel ----

SixelRenderer::SixelRenderer(const PixelGrid& grid, const ImagePlace& place, Multiplexer mux)
    : grid_(grid), place_(place), mux_(mux), shown_(kScreenBytes) {}

void SixelRenderer::render(const Adapter& a, std::string& out) {
  const std::array<std::uint32_t, 256> colour = packed_colours(a);
  const Rgb8Table rgb = a.shown_rgb();
  const auto& vram = a.vram();
  const int fx = place_.f.x, fy = place_.f.y, ch = grid_.cell_h;

  // Which cell rows changed: any screen pixel in a screen row they show.
  std::vector<bool> row_changed(static_cast<std::size_t>(kHeight), !known_);
  // Goes through the whole screen without stopping early, since shown_ must hold every pixel of
  // this frame before the next comparison.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * kWidth + x);
      const std::uint32_t c = colour[vram[i]];
      if (shown_[i] != c) {
        shown_[i] = c;
        row_changed[static_cast<std::size_t>(y)] = true;
      }
    }
  auto cell_row_changed = [&](int r) {
    // Picture rows that a cell row touches. With 20-pixel cells and fy 6, cell row 1 holds pixels
    // 20 to 39, so picture rows 3 to 6. Row 3 also reaches into cell row 0, so a change there
    // redraws both. The last cell row may be partly filled, hence the min.
    const int y0 = r * ch / fy, y1 = (std::min((r + 1) * ch, place_.height) - 1) / fy;
    for (int y = y0; y <= y1; ++y)
      if (row_changed[static_cast<std::size_t>(y)]) return true;
    return false;
  };

  const bool whole = !known_;
  known_ = true;
  std::string body;
  // One line of column bits per colour. It must be all zero when a band starts, so each line is
  // cleared right after it is written out.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(256 * kWidth));
  for (int r0 = 0; r0 < place_.rows;) {
    if (!cell_row_changed(r0)) {
      ++r0;
      continue;
    }
    int r1 = r0 + 1;
    while (r1 < place_.rows && cell_row_changed(r1)) ++r1;
    // One image for cell rows r0..r1-1: image pixel rows py0..py1-1.
    const int py0 = r0 * ch, py1 = std::min(r1 * ch, place_.height);
    std::array<bool, 256> used{};
    for (int y = py0 / fy; y <= (py1 - 1) / fy; ++y)
      for (int x = 0; x < kWidth; ++x) used[vram[static_cast<std::size_t>(y * kWidth + x)]] = true;

    // The second parameter, 1, leaves pixels whose bit is 0 as they are, so the passes for
    // different colours do not erase each other. The quoted part gives square pixels and the image
    // size.
    std::string img = "\x1bP0;1;0q\"1;1;";
    append_int(img, place_.width);
    img += ';';
    append_int(img, py1 - py0);
    for (int c = 0; c < 256; ++c) {
      if (!used[static_cast<std::size_t>(c)]) continue;
      img += '#';
      append_int(img, c);
      // 2 selects RGB in percent: a component of 128 is sent as (12800 + 127) / 255 = 50.
      img += ";2;";
      append_int(img, percent(rgb[c].r));
      img += ';';
      append_int(img, percent(rgb[c].g));
      img += ';';
      append_int(img, percent(rgb[c].b));
    }
    // A sixel band is six pixel rows high, and the last may be shorter: a 20-pixel cell row gives
    // bands of 6, 6, 6 and 2.
    for (int band = py0; band < py1; band += 6) {
      std::array<bool, 256> present{};
      for (int k = 0; k < 6 && band + k < py1; ++k) {
        // Vertical enlargement happens here, as fy neighbouring image rows map to the same picture
        // row. Bit 0 is the top row of the band.
        const int y = (band + k) / fy;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << k);
        for (int x = 0; x < kWidth; ++x) {
          const std::uint8_t c = vram[static_cast<std::size_t>(y * kWidth + x)];
          present[c] = true;
          bits[static_cast<std::size_t>(c) * kWidth + static_cast<std::size_t>(x)] |= bit;
        }
      }
      for (int c = 0; c < 256; ++c) {
        if (!present[static_cast<std::size_t>(c)]) continue;
        std::uint8_t* row = bits.data() + static_cast<std::size_t>(c) * kWidth;
        img += '#';
        append_int(img, c);
        for (int x = 0; x < kWidth;) {
          const std::uint8_t b = row[x];
          int run = 1;
          while (x + run < kWidth && row[x + run] == b) ++run;
          x += run;
          if (b == 0 && x == kWidth) break;  // nothing drawn to the end of the line
          // Six bits map to the characters from '?' to '~': rows 0 and 2 set give 5, so 68, which
          // is 'D'.
          const char sixel = static_cast<char>(63 + b);
          const int n = run * fx;
          // A repeat such as "!4D" is shorter than the plain characters from four on; at three it
          // saves nothing. Multiplying the run by fx does the horizontal enlargement.
          if (n > 3) {
            img += '!';
            append_int(img, n);
            img += sixel;
          } else {
            img.append(static_cast<std::size_t>(n), sixel);
          }
        }
        // Returns to the left edge of the same band, so the next colour is laid over it.
        img += '$';
        std::fill(row, row + kWidth, std::uint8_t{0});
      }
      if (band + 6 < py1) img += '-';
    }
    img += "\x1b\\";
    std::string at;
    move_to(at, place_.row + r0, place_.col);
    body += at;
    // Under a multiplexer the cursor move goes out twice: the plain one moves the multiplexer's
    // cursor, the wrapped one that of the outer terminal, where the image lands.
    body += mux_ == Multiplexer::None ? img : passthrough(mux_, at + img);
    r0 = r1;
  }
  if (body.empty()) return;
  out += kSyncBegin;
  // Must come before the images, since it paints over the whole screen.
  if (whole) blank_screen(out, grid_);
  out += body;
  out += kFrameEnd;
}

// ---- kitty ----

KittyRenderer::KittyRenderer(const PixelGrid& grid, const ImagePlace& place, KittyMedium medium, Multiplexer mux)
    : grid_(grid), place_(place), medium_(medium), mux_(mux), shown_(kScreenBytes) {}

KittyRenderer::~KittyRenderer() {
  for (const std::string& n : objects_) ::shm_unlink(n.c_str());
}

// serial_ gives each object its own name, so a new frame never meets one still waiting. On failure
// it returns "" and render sends the pixels in the escape sequence instead.
std::string KittyRenderer::shm_object(const std::vector<std::uint8_t>& rgb) {
  std::string name = "/talvemor-" + std::to_string(::getpid()) + "-" + std::to_string(serial_++);
  name = make_shm(name, rgb.data(), rgb.size());
  if (!name.empty()) objects_.push_back(name);
  return name;
}

void KittyRenderer::render(const Adapter& a, std::string& out) {
  if (medium_ == KittyMedium::SharedMemory) {
    // Probes the oldest object first and stops at the first that still exists, so the queue keeps
    // the unread ones.
    while (!objects_.empty()) {
      int fd = ::shm_open(objects_.front().c_str(), O_RDONLY, 0);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      objects_.pop_front();  // taken
    }
    // Must return before shown_ is updated: the skipped change then still shows as a difference at
    // a later call.
    if (objects_.size() >= kMaxWaiting) return;  // the change goes with a later frame
  }
  const std::array<std::uint32_t, 256> colour = packed_colours(a);
  const auto& vram = a.vram();
  bool changed = !known_;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const std::uint32_t c = colour[vram[i]];
    if (shown_[i] != c) shown_[i] = c, changed = true;
  }
  if (!changed) return;
  const bool whole = !known_;
  known_ = true;

  const int w = place_.width, h = place_.height, fx = place_.f.x, fy = place_.f.y;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* line = rgb.data() + static_cast<std::size_t>(y * fy) * stride;
    std::uint8_t* p = line;
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t c = shown_[static_cast<std::size_t>(y * kWidth + x)];
      for (int k = 0; k < fx; ++k) {
        *p++ = static_cast<std::uint8_t>(c >> 16);
        *p++ = static_cast<std::uint8_t>(c >> 8);
        *p++ = static_cast<std::uint8_t>(c);
      }
    }
    for (int k = 1; k < fy; ++k) std::copy(line, line + stride, line + static_cast<std::size_t>(k) * stride);
  }

  // a=T sends and shows the image in one command, and C=1 leaves the cursor where it is.
  const std::string common = "a=T,i=" + std::to_string(kImageId) + ",p=1,q=2,C=1";
  std::string cmd;
  std::string name = medium_ == KittyMedium::SharedMemory ? shm_object(rgb) : "";
  if (!name.empty()) {
    // Here the payload is the object's name, and S gives the number of bytes to read from it.
    cmd = kitty_command(common + ",f=24,s=" + std::to_string(w) + ",v=" + std::to_string(h) +
                            ",t=s,S=" + std::to_string(rgb.size()),
                        reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  } else {
    std::vector<std::uint8_t> png;
    if (encode_png(rgb.data(), w, h, nullptr, true, png)) {
      cmd = kitty_command(common + ",f=100", png.data(), png.size());
    } else {
      // If encode_png returns false, the raw RGB goes out instead, which needs the size spelled
      // out in s and v.
      cmd = kitty_command(common + ",f=24,s=" + std::to_string(w) + ",v=" + std::to_string(h), rgb.data(),
                          rgb.size());
    }
  }
  out += kSyncBegin;
  if (whole) blank_screen(out, grid_);
  std::string at;
  move_to(at, place_.row, place_.col);
  out += at;
  out += mux_ == Multiplexer::None ? cmd : passthrough(mux_, at + cmd);
  out += kFrameEnd;
}

std::string KittyRenderer::clear() {
  known_ = false;
  std::string del = "\x1b_Ga=d,d=I,i=" + std::to_string(kImageId) + ",q=2\x1b\\";
  return mux_ == Multiplexer::None ? del : passthrough(mux_, del);
}

}  // namespace talvemor
