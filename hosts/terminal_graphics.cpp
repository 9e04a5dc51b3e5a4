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
#include "hosts/terminal_escapes.hpp"
#include "pc/fd_write.hpp"

namespace talvemor {

namespace {

using esc::append_int;
using esc::kFrameEnd;
using esc::kSyncBegin;
using esc::move_to;

// Half blocks and the full block in UTF-8.
constexpr const char* kUpperHalf = "\xe2\x96\x80";
constexpr const char* kLowerHalf = "\xe2\x96\x84";
constexpr const char* kFullBlock = "\xe2\x96\x88";

constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;  // no 24-bit colour has this value
constexpr std::uint32_t kBlack = 0;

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

// Sixel colours are percentages; `shift` picks the component of 0xRRGGBB.
int percent(std::uint32_t rgb, int shift) { return static_cast<int>(((rgb >> shift) & 0xFF) * 100 + 127) / 255; }

}  // namespace

std::string make_shm(const std::string& name, const std::uint8_t* data, std::size_t size) {
  int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) return "";
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && write_all(fd, data, size);
  ::close(fd);
  if (!ok) {
    ::shm_unlink(name.c_str());
    return "";
  }
  return name;
}

ImageRoom image_room(const PixelGrid& g) {
  if (g.cols < 1 || g.rows < 2 || g.cell_w < 1 || g.cell_h < 1) return {};
  // The last row stays text: an image reaching it would scroll the screen.
  int area_w = g.cols * g.cell_w, area_h = (g.rows - 1) * g.cell_h;
  area_w = std::min(area_w, g.max_w > 0 ? std::min(g.max_w, kMaxImagePx) : kMaxImagePx);
  area_h = std::min(area_h, g.max_h > 0 ? std::min(g.max_h, kMaxImagePx) : kMaxImagePx);
  return {area_w, area_h};
}

namespace {

// An image of width x height centred on the cells above the last row.
ImagePlace centred(const PixelGrid& g, int width, int height) {
  ImagePlace p;
  p.width = width;
  p.height = height;
  p.rows = (p.height + g.cell_h - 1) / g.cell_h;
  const int cols = (p.width + g.cell_w - 1) / g.cell_w;
  p.col = (g.cols - cols) / 2;
  p.row = (g.rows - 1 - p.rows) / 2;
  return p;
}

}  // namespace

std::optional<ImagePlace> place_image(const PixelGrid& g) {
  const ImageRoom room = image_room(g);
  std::optional<Factors> f = whole_factors(room.width, room.height);
  if (!f) return std::nullopt;
  ImagePlace p = centred(g, kWidth * f->x, kHeight * f->y);
  p.f = *f;
  return p;
}

std::optional<ImagePlace> place_look_image(const PixelGrid& g) {
  const ImageRoom room = image_room(g);
  if (room.width < 1 || room.height < 1) return std::nullopt;
  const CrtLayout l = crt_layout(room.width, room.height);
  if (!l.beams()) return std::nullopt;
  // The picture's own size, rounded up: at l.w the width alone might
  // allow one row a line fewer than the height.
  const int k = l.rows_per_line;
  const int w = std::min(room.width, (800 * k + 2) / 3);
  return centred(g, w, kHeight * k);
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

// ---- Half blocks ----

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

  const PackedTable& colour = shown.colours.of(a);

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

void BlocksRenderer::forget_last_row() {
  if (shown_.cells.empty()) return;
  const std::size_t cols = static_cast<std::size_t>(std::max(shown_.size.cols, 1));
  const std::size_t last = shown_.cells.size() - std::min(shown_.cells.size(), cols);
  for (std::size_t i = last; i < shown_.cells.size(); ++i) shown_.cells[i] = Cell{kUnknown, kUnknown};
}

// ---- Sixel ----

namespace {

// Thresholds of the ordered dither, 0..63, along a row: the even columns
// take the even thresholds and the odd the odd ones, each in the order of
// their bits reversed (the odd half way on), so that neighbours differ
// most and each column of the mask's two sees every step; each row the
// sequence shifted on by 19, so that the rows differ too. Every row holds
// each threshold once in 64 columns: no row is lighter than the next,
// which would beat with the beam lines (a square Bayer matrix's rows are
// up to a third of a step apart).
constexpr std::array<std::uint8_t, 64> dither_thresholds() {
  auto reversed5 = [](int i) {
    int r = 0;
    for (int b = 0; b < 5; ++b) r |= ((i >> b) & 1) << (4 - b);
    return r;
  };
  std::array<std::uint8_t, 64> t{};
  for (int i = 0; i < 64; ++i) {
    const int v = i % 2 == 0 ? 2 * reversed5(i / 2) : 2 * reversed5((i / 2 + 16) % 32) + 1;
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  return t;
}
constexpr std::array<std::uint8_t, 64> kThresholds = dither_thresholds();
constexpr int kRowShift = 19;

// The level (of n) an 8-bit component takes at threshold t, times `step`
// (its place in the register number): 64 thresholds x 256 values.
struct LevelTable {
  std::array<std::uint8_t, 64 * 256> at{};
  LevelTable(int n, int step) {
    for (int t = 0; t < 64; ++t)
      for (int v = 0; v < 256; ++v) {
        // floor(v (n - 1) / 255 + (t + 0.5) / 64), in integers.
        const int level = std::min(n - 1, (v * (n - 1) * 128 + (2 * t + 1) * 255) / (255 * 128));
        at[static_cast<std::size_t>(t * 256 + v)] = static_cast<std::uint8_t>(level * step);
      }
  }
};

struct LookPalette {
  LevelTable r{SixelRenderer::kLevelsR, SixelRenderer::kLevelsG * SixelRenderer::kLevelsB};
  LevelTable g{SixelRenderer::kLevelsG, SixelRenderer::kLevelsB};
  LevelTable b{SixelRenderer::kLevelsB, 1};
};
const LookPalette& look_palette() {
  static const LookPalette p;
  return p;
}

// Dithers `w` pixels 0xAARRGGBB of image row y into registers.
void dither_row(const std::uint32_t* argb, int w, int y, std::uint8_t* out) {
  const LookPalette& p = look_palette();
  const int shift = (y * kRowShift) & 63;
  for (int x = 0; x < w; ++x) {
    const std::uint32_t c = argb[x];
    const std::size_t k = static_cast<std::size_t>(kThresholds[static_cast<std::size_t>((x + shift) & 63)]) * 256;
    out[x] = static_cast<std::uint8_t>(p.r.at[k + ((c >> 16) & 0xFF)] + p.g.at[k + ((c >> 8) & 0xFF)] +
                                       p.b.at[k + (c & 0xFF)]);
  }
}

int level_percent(int level, int n) { return (level * 200 + (n - 1)) / (2 * (n - 1)); }

// The sixel bands of rows y0..y1-1 of an image of registers `px`, `w` a
// row: for each band of six rows, each register in it drawn across as far
// as it goes. `bits` is scratch of 256 x w, left all zero.
void sixel_bands(const std::uint8_t* px, int w, int y0, int y1, std::vector<std::uint8_t>& bits, std::string& img) {
  const std::size_t W = static_cast<std::size_t>(w);
  for (int band = y0; band < y1; band += 6) {
    std::array<int, 256> first, last;
    first.fill(w);
    last.fill(-1);
    for (int k = 0; k < 6 && band + k < y1; ++k) {
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << k);
      const std::uint8_t* row = px + static_cast<std::size_t>(band + k) * W;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t c = row[x];
        bits[c * W + static_cast<std::size_t>(x)] |= bit;
        first[c] = std::min(first[c], x);
        last[c] = std::max(last[c], x);
      }
    }
    for (int c = 0; c < 256; ++c) {
      if (last[static_cast<std::size_t>(c)] < 0) continue;
      std::uint8_t* row = bits.data() + static_cast<std::size_t>(c) * W;
      img += '#';
      append_int(img, c);
      int x = first[static_cast<std::size_t>(c)];
      const int end = last[static_cast<std::size_t>(c)] + 1;
      if (x > 3) {
        img += '!';
        append_int(img, x);
        img += '?';
      } else {
        img.append(static_cast<std::size_t>(x), '?');
      }
      while (x < end) {
        const std::uint8_t b = row[x];
        int run = 1;
        while (x + run < end && row[x + run] == b) ++run;
        const char sixel = static_cast<char>(63 + b);
        if (run > 3) {
          img += '!';
          append_int(img, run);
          img += sixel;
        } else {
          img.append(static_cast<std::size_t>(run), sixel);
        }
        x += run;
      }
      img += '$';
      std::fill(row + first[static_cast<std::size_t>(c)], row + end, std::uint8_t{0});
    }
    if (band + 6 < y1) img += '-';
  }
}

// An image (or any escape string) drawn with its top left at a cell,
// through the multiplexer when there is one.
void place_image(std::string& out, Multiplexer mux, int row, int col, const std::string& img) {
  std::string at;
  move_to(at, row, col);
  out += at;
  out += mux == Multiplexer::None ? img : passthrough(mux, at + img);
}

// One frame's output: `body` in a synchronised update, over a blanked
// screen the first time.
void frame_out(std::string& out, const PixelGrid& g, bool whole, const std::string& body) {
  out += kSyncBegin;
  if (whole) blank_screen(out, g);
  out += body;
  out += kFrameEnd;
}

void sixel_register(std::string& img, int c, int r_percent, int g_percent, int b_percent) {
  img += '#';
  append_int(img, c);
  img += ";2;";
  append_int(img, r_percent);
  img += ';';
  append_int(img, g_percent);
  img += ';';
  append_int(img, b_percent);
}

// Each run of cell rows that changed as one sixel image in its place:
// `pixels(py0, py1, img)` adds the registers and bands of image rows
// py0..py1-1.
template <class Changed, class Pixels>
void changed_images(const ImagePlace& place, int cell_h, Multiplexer mux, Changed changed, Pixels pixels,
                    std::string& body) {
  for (int r0 = 0; r0 < place.rows;) {
    if (!changed(r0)) {
      ++r0;
      continue;
    }
    int r1 = r0 + 1;
    while (r1 < place.rows && changed(r1)) ++r1;
    const int py0 = r0 * cell_h, py1 = std::min(r1 * cell_h, place.height);
    std::string img = "\x1bP0;1;0q\"1;1;";
    append_int(img, place.width);
    img += ';';
    append_int(img, py1 - py0);
    pixels(py0, py1, img);
    img += "\x1b\\";
    place_image(body, mux, place.row + r0, place.col, img);
    r0 = r1;
  }
}

}  // namespace

SixelRenderer::SixelRenderer(const PixelGrid& grid, const ImagePlace& place, Multiplexer mux, CrtRenderer* look)
    : grid_(grid), place_(place), mux_(mux), look_(look), shown_(kScreenBytes) {}

void SixelRenderer::render_look(const Adapter& a, bool whole, std::string& body) {
  const int w = place_.width, h = place_.height, ch = grid_.cell_h;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  argb_.resize(n);
  next_.resize(n);
  look_->render(a.vram().data(), a.shown_rgb(), w, h, argb_.data(), w);
  for (int y = 0; y < h; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    dither_row(argb_.data() + at, w, y, next_.data() + at);
  }
  if (sent_.size() != n) whole = true;
  auto cell_row_changed = [&](int r) {
    if (whole) return true;
    const std::size_t from = static_cast<std::size_t>(r * ch) * static_cast<std::size_t>(w);
    const std::size_t to = static_cast<std::size_t>(std::min((r + 1) * ch, h)) * static_cast<std::size_t>(w);
    return std::memcmp(next_.data() + from, sent_.data() + from, to - from) != 0;
  };
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(256) * static_cast<std::size_t>(w));
  changed_images(place_, ch, mux_, cell_row_changed, [&](int py0, int py1, std::string& img) {
    std::array<bool, 256> used{};
    for (std::size_t i = static_cast<std::size_t>(py0) * static_cast<std::size_t>(w);
         i < static_cast<std::size_t>(py1) * static_cast<std::size_t>(w); ++i)
      used[next_[i]] = true;
    for (int c = 0; c < kLookRegisters; ++c) {
      if (!used[static_cast<std::size_t>(c)]) continue;
      const int lr = c / (kLevelsG * kLevelsB), lg = c / kLevelsB % kLevelsG, lb = c % kLevelsB;
      sixel_register(img, c, level_percent(lr, kLevelsR), level_percent(lg, kLevelsG), level_percent(lb, kLevelsB));
    }
    sixel_bands(next_.data(), w, py0, py1, bits, img);
  }, body);
  sent_.swap(next_);
}

void SixelRenderer::render(const Adapter& a, std::string& out) {
  const PackedTable& colour = colours_.of(a);
  const auto& vram = a.vram();
  const int fx = place_.f.x, fy = place_.f.y, ch = grid_.cell_h;

  // Which cell rows changed: any screen pixel in a screen row they show.
  std::vector<bool> row_changed(static_cast<std::size_t>(kHeight), !known_);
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
    const int y0 = r * ch / fy, y1 = (std::min((r + 1) * ch, place_.height) - 1) / fy;
    for (int y = y0; y <= y1; ++y)
      if (row_changed[static_cast<std::size_t>(y)]) return true;
    return false;
  };

  const bool whole = !known_;
  known_ = true;
  std::string body;
  if (look_) {
    // The glow reaches past the lines that changed: the look is drawn
    // whole, and what it changed found in its own pixels.
    if (whole || std::find(row_changed.begin(), row_changed.end(), true) != row_changed.end())
      render_look(a, whole, body);
    if (!body.empty()) frame_out(out, grid_, whole, body);
    return;
  }
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(256 * kWidth));
  changed_images(place_, ch, mux_, cell_row_changed, [&](int py0, int py1, std::string& img) {
    std::array<bool, 256> used{};
    for (int y = py0 / fy; y <= (py1 - 1) / fy; ++y)
      for (int x = 0; x < kWidth; ++x) used[vram[static_cast<std::size_t>(y * kWidth + x)]] = true;
    for (int c = 0; c < 256; ++c)
      if (used[static_cast<std::size_t>(c)])
        sixel_register(img, c, percent(colour[c], 16), percent(colour[c], 8), percent(colour[c], 0));
    for (int band = py0; band < py1; band += 6) {
      std::array<bool, 256> present{};
      for (int k = 0; k < 6 && band + k < py1; ++k) {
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
          const char sixel = static_cast<char>(63 + b);
          const int n = run * fx;
          if (n > 3) {
            img += '!';
            append_int(img, n);
            img += sixel;
          } else {
            img.append(static_cast<std::size_t>(n), sixel);
          }
        }
        img += '$';
        std::fill(row, row + kWidth, std::uint8_t{0});
      }
      if (band + 6 < py1) img += '-';
    }
  }, body);
  if (!body.empty()) frame_out(out, grid_, whole, body);
}

// ---- kitty ----

KittyRenderer::KittyRenderer(const PixelGrid& grid, const ImagePlace& place, KittyMedium medium, Multiplexer mux,
                             CrtRenderer* look)
    : grid_(grid), place_(place), medium_(medium), mux_(mux), look_(look), shown_(kScreenBytes) {}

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
    while (!objects_.empty()) {
      int fd = ::shm_open(objects_.front().c_str(), O_RDONLY, 0);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      objects_.pop_front();  // taken
    }
    if (objects_.size() >= kMaxWaiting) return;  // the change goes with a later frame
  }
  const PackedTable& colour = colours_.of(a);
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
  if (look_) {
    argb_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    look_->render(vram.data(), a.shown_rgb(), w, h, argb_.data(), w);
    std::uint8_t* p = rgb.data();
    for (const std::uint32_t c : argb_) {
      *p++ = static_cast<std::uint8_t>(c >> 16);
      *p++ = static_cast<std::uint8_t>(c >> 8);
      *p++ = static_cast<std::uint8_t>(c);
    }
  }
  for (int y = 0; y < kHeight && !look_; ++y) {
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

  const std::string common = "a=T,i=" + std::to_string(kImageId) + ",p=1,q=2,C=1";
  std::string cmd;
  std::string name = medium_ == KittyMedium::SharedMemory ? shm_object(rgb) : "";
  if (!name.empty()) {
    cmd = kitty_command(common + ",f=24,s=" + std::to_string(w) + ",v=" + std::to_string(h) +
                            ",t=s,S=" + std::to_string(rgb.size()),
                        reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  } else {
    std::vector<std::uint8_t> png;
    if (encode_png(rgb.data(), w, h, nullptr, true, png)) {
      cmd = kitty_command(common + ",f=100", png.data(), png.size());
    } else {
      cmd = kitty_command(common + ",f=24,s=" + std::to_string(w) + ",v=" + std::to_string(h), rgb.data(),
                          rgb.size());
    }
  }
  std::string body;
  place_image(body, mux_, place_.row, place_.col, cmd);
  frame_out(out, grid_, whole, body);
}

std::string KittyRenderer::clear() {
  known_ = false;
  std::string del = "\x1b_Ga=d,d=I,i=" + std::to_string(kImageId) + ",q=2\x1b\\";
  return mux_ == Multiplexer::None ? del : passthrough(mux_, del);
}

}  // namespace talvemor
