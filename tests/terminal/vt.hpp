/*
 * Replays the bytes written to a terminal onto a grid of cells and a buffer of pixels, which tests
 * then read. feed() splits the bytes: text goes to print(), and an ESC goes to escape(), which
 * changes modes, cursor and colours or hands pictures to sixel() and kitty(). Both decoders draw
 * at the cursor through paint(), and print() wipes the pixels under its cell, so the later of text
 * and picture shows. An escape sequence must lie whole within one feed() call, as a cut one is
 * recorded and dropped, while modes, cursor, colours and gathered kitty chunks last between calls.
 */
#pragma once
// A small model of a terminal, for the sequences the terminal host sends:
// cursor moves, 24-bit colours, the private modes it sets, half blocks, and
// pictures in pixels: sixel images and kitty images (sent directly, as RGB
// or PNG, or through shared memory), decoded into `pixels`. The queries
// the host asks are counted in `queries`. Anything else it meets is kept in
// `unknown`, so a test can insist on none.
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvemor::test {

// Both defaults lie above 0xFFFFFF, so no colour set by a sequence equals them, and they differ
// from each other. halves() relies on this to refuse cells without a colour of their own.
inline constexpr std::uint32_t kDefaultFg = 0x1000000;  // not a 24-bit colour
inline constexpr std::uint32_t kDefaultBg = 0x2000000;

// Painted colours have at most 24 bits, so this value cannot be mistaken for one, not even for
// black.
inline constexpr std::uint32_t kNoPixel = 0xFF000000;  // no image drawn there

// One image as it was drawn: its top left in pixels and its size.
struct VtImage {
  // The size is the one the image declares or decodes to, even where part of it falls outside the
  // screen.
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const VtImage&) const = default;
};

struct VtCell {
  // A string, because one character may take up to four bytes in UTF-8.
  std::string glyph = " ";
  std::uint32_t fg = kDefaultFg, bg = kDefaultBg;
};

class Vt {
 public:
  Vt(int cols, int rows, int cell_w = 10, int cell_h = 20)
      : cols_(cols),
        rows_(rows),
        cell_w_(cell_w),
        cell_h_(cell_h),
        grid_(static_cast<std::size_t>(cols * rows)) {
    // One entry for each pixel, row by row: 80 x 24 cells of 10 x 20 make 800 x 480, or 384,000
    // entries.
    pixels.assign(static_cast<std::size_t>(cols * cell_w * rows * cell_h), kNoPixel);
  }

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int width_px() const { return cols_ * cell_w_; }
  int height_px() const { return rows_ * cell_h_; }
  // The coordinates are not checked, so they must lie inside width_px() and height_px().
  std::uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y * width_px() + x)]; }

  // What the terminal's modes are now.
  bool alt = false;
  bool cursor_visible = true;
  bool autowrap = true;
  bool synced = false;  // inside a synchronized update
  int sync_updates = 0;  // completed synchronized updates
  bool scrolled = false;  // the alternate screen scrolled (a picture too tall)
  // Counted from 0, while the positions in cursor sequences count from 1.
  int row = 0, col = 0;
  std::uint32_t fg = kDefaultFg, bg = kDefaultBg;
  // A cell written twice counts twice, so a total of cols * rows also speaks against needless
  // rewriting.
  int cells_written = 0;  // on the alternate screen, since the last reset_counts()
  int printed_outside_sync = 0;  // cells written on the alternate screen outside an update
  std::string main_text;  // what was written on the normal screen
  std::vector<std::string> unknown;
  // Pictures: the alternate screen's pixels (0xRRGGBB, kNoPixel where text
  // shows), each image as drawn since the last reset_counts(), the kitty
  // images now placed (by image id) and the queries seen.
  std::vector<std::uint32_t> pixels;
  std::vector<VtImage> sixels, kitty_images;
  std::map<std::uint32_t, VtImage> kitty_placed;
  std::vector<std::string> queries;
  int images_outside_sync = 0;
  int passed_through = 0;  // strings that came through tmux's passthrough
  bool image_scrolled = false;  // an image reached below the last row

  // Clears the counters and image lists alone. Modes, cursor, grid, pixels, placed images and
  // `unknown` go on, so the next bytes still apply to the screen as it stands.
  void reset_counts() {
    cells_written = 0;
    printed_outside_sync = 0;
    sixels.clear();
    kitty_images.clear();
    images_outside_sync = 0;
  }

  // Column first, then row, without a range check. On 80 columns at(0, 1) is entry 80, the start
  // of the second row.
  const VtCell& at(int c, int r) const { return grid_[static_cast<std::size_t>(r * cols_ + c)]; }

  // The colours a cell shows, upper and lower half; false for a glyph that
  // is not a block or a space, or a colour left at the terminal's default.
  bool halves(int c, int r, std::uint32_t& upper, std::uint32_t& lower) const {
    const VtCell& v = at(c, r);
    // The glyph's ink takes the foreground and the rest the background. The upper half block, the
    // lower one and the full block differ just in which halves are ink, and a space has none.
    if (v.glyph == "\xe2\x96\x80") {
      upper = v.fg, lower = v.bg;
    } else if (v.glyph == "\xe2\x96\x84") {
      upper = v.bg, lower = v.fg;
    } else if (v.glyph == "\xe2\x96\x88") {
      upper = lower = v.fg;
    } else if (v.glyph == " ") {
      upper = lower = v.bg;
    } else {
      return false;
    }
    // A half left at a default colour is 0x1000000 or more and gives false, although both outputs
    // are already set by then.
    return upper < 0x1000000 && lower < 0x1000000;
  }

  void feed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        i = escape(s, i);
      } else if (b == '\r') {
        text("\r");
        // The carriage return also cancels a wrap that is due, so the next glyph goes to the start
        // of this row and not of the next one.
        col = 0;
        pending_wrap_ = false;
        ++i;
      } else if (b == '\n') {
        text("\n");
        // A line feed moves down and keeps the column; going back to the left edge takes a
        // carriage return.
        line_feed();
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        unknown.push_back("control " + std::to_string(b));
        ++i;
      } else {
        // The lead byte gives the length in UTF-8: 0xE2, which starts the block glyphs, means
        // three bytes, so the glyph arrives in print() whole and takes one cell.
        std::size_t len = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        print(std::string(s.substr(i, len)));
        i += len;
      }
    }
  }

 private:
  void text(const std::string& t) {
    if (!alt) main_text += t;
  }

  void line_feed() {
    pending_wrap_ = false;
    if (row + 1 < rows_) {
      ++row;
    } else if (alt) {
      // The grid is not moved up; the flag is enough for a test to see that the output ran past
      // the last row.
      scrolled = true;
    }
  }

  void print(const std::string& glyph) {
    if (!alt) {
      main_text += glyph;
      return;
    }
    // The wrap is put off until another glyph comes, as terminals do. Filling the last cell of the
    // last row therefore does not scroll, while one glyph more would.
    if (pending_wrap_) {
      col = 0;
      line_feed();
    }
    VtCell& v = grid_[static_cast<std::size_t>(row * cols_ + col)];
    // Clears the cell's rectangle in `pixels`, since text replaces the part of a picture beneath
    // it.
    for (int y = row * cell_h_; y < (row + 1) * cell_h_; ++y)
      std::fill_n(pixels.begin() + y * width_px() + col * cell_w_, cell_w_, kNoPixel);
    v.glyph = glyph;
    v.fg = fg;
    v.bg = bg;
    ++cells_written;
    if (!synced) ++printed_outside_sync;
    // In the last column with autowrap off the cursor stays where it is, and the next glyph
    // overwrites the same cell.
    if (col + 1 < cols_) {
      ++col;
    } else if (autowrap) {
      pending_wrap_ = true;
    }
  }

  // Takes the index of an ESC and returns the index after its sequence. After a lone ESC at the
  // end that index is one past the end, which the loop in feed() allows for.
  std::size_t escape(std::string_view s, std::size_t i) {
    if (s.substr(i, 7) == "\x1bPtmux;") {
      // tmux's passthrough: ESCs doubled inside, ended by a lone ESC \.
      std::string inner;
      std::size_t j = i + 7;
      // A doubled ESC becomes one ESC of the inner text and a single one ends the loop. Stopping
      // one byte early keeps s[j + 1] in range.
      for (; j + 1 < s.size(); ++j) {
        if (s[j] != '\x1b') {
          inner += s[j];
        } else if (s[j + 1] == '\x1b') {
          inner += s[++j];
        } else {
          break;
        }
      }
      if (j + 1 >= s.size() || s[j + 1] != '\\') {
        unknown.push_back("cut tmux passthrough");
        return s.size();
      }
      ++passed_through;
      // The unwrapped bytes run through the same code as direct output, so they act on the same
      // cursor, modes and counters.
      feed(inner);
      return j + 2;
    }
    if (i + 1 < s.size() && (s[i + 1] == 'P' || s[i + 1] == '_')) {
      const std::size_t end = s.find("\x1b\\", i + 2);
      if (end == std::string_view::npos) {
        unknown.push_back("cut string " + std::string(s.substr(i, 40)));
        return s.size();
      }
      const std::string_view body = s.substr(i + 2, end - i - 2);
      if (s[i + 1] == 'P') {
        const std::size_t q = body.find('q');
        // A sixel string has just digits and semicolons before its q. The search stops at the q if
        // that holds, so a smaller position means some other request: in "1$r0;1 q" it finds the $
        // first.
        if (q == std::string_view::npos || body.find_first_not_of("0123456789;") < q)
          unknown.push_back("DCS " + std::string(body.substr(0, 20)));
        else
          sixel(body.substr(q + 1));
      } else if (!body.empty() && body[0] == 'G') {
        kitty(body.substr(1));
      } else {
        unknown.push_back("APC " + std::string(body.substr(0, 20)));
      }
      return end + 2;
    }
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      unknown.push_back(std::string(s.substr(i, 2)));
      return i + 2;
    }
    std::size_t j = i + 2;
    bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    std::vector<int> params;
    // -1 stands for a parameter left out, which is not the same as a written 0. For "12" the value
    // goes from -1 to 1 to 12.
    int cur = -1;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      if (s[j] == ';') {
        params.push_back(cur);
        cur = -1;
      } else {
        cur = (cur < 0 ? 0 : cur * 10) + (s[j] - '0');
      }
      ++j;
    }
    // The last parameter has no semicolon after it and is added here, so the list has at least one
    // entry: a plain CSI H gives {-1}.
    params.push_back(cur);
    if (j >= s.size()) {
      unknown.push_back("cut " + std::string(s.substr(i)));
      return j;
    }
    char final = s[j];
    std::string seq(s.substr(i, j + 1 - i));
    // Gives the default for a parameter that is missing or left empty, so CSI ;5H means row 1,
    // column 5.
    auto p = [&](std::size_t k, int def) { return k < params.size() && params[k] >= 0 ? params[k] : def; };
    if (priv && (final == 'h' || final == 'l')) {
      bool on = final == 'h';
      switch (p(0, 0)) {
        case 1049:
          // Saving and clearing happen on a real change alone. A repeated switch would otherwise
          // wipe the picture and overwrite the saved cursor. On leaving, the grid is kept and can
          // still be inspected.
          if (on && !alt) {
            saved_row_ = row, saved_col_ = col;
            grid_.assign(grid_.size(), VtCell{});
            row = col = 0;
          } else if (!on && alt) {
            row = saved_row_, col = saved_col_;
          }
          alt = on;
          break;
        case 25: cursor_visible = on; break;
        case 7: autowrap = on; break;
        case 2026:
          // An update counts when it ends, and only if one was open, so an unfinished one shows in
          // `synced` and not in the count.
          if (!on && synced) ++sync_updates;
          synced = on;
          break;
        default: unknown.push_back(seq);
      }
    } else if (priv && final == 'S' && params.size() == 3 &&
               (p(1, 0) == 1 || (p(0, 0) == 1 && p(1, 0) == 3 && p(2, 0) == 256))) {
      // XTSMGRAPHICS: read a limit, or ask for 256 colour registers; xterm
      // answers neither without all three parameters.
      queries.push_back(seq);
    } else if (!priv && final == 'H') {
      // An omitted position means 1, and one past the edge is held at the last row or column: row
      // 99 of 24 becomes index 23.
      row = std::min(p(0, 1), rows_) - 1;
      col = std::min(p(1, 1), cols_) - 1;
      pending_wrap_ = false;
    } else if (!priv && final == 'C') {
      col = std::min(col + p(0, 1), cols_ - 1);
      pending_wrap_ = false;
    } else if (!priv && final == 'm') {
      sgr(params, seq);
    } else if ((!priv && final == 't' && (p(0, 0) == 14 || p(0, 0) == 16)) || (!priv && final == 'c' && p(0, 0) == 0)) {
      queries.push_back(seq);
    } else {
      unknown.push_back(seq);
    }
    return j + 1;
  }

  // Leaves `i` at the first byte that is no digit, so callers can look at the separator next.
  // Without digits it returns 0 and does not move.
  static int number(std::string_view s, std::size_t& i) {
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    return v;
  }

  void paint(int x, int y, std::uint32_t c) {
    // What runs past the right edge is cut off quietly, but below the last row it is flagged,
    // since a terminal may scroll for a picture that tall.
    if (x >= width_px()) return;
    if (y >= height_px()) {
      image_scrolled = true;
      return;
    }
    pixels[static_cast<std::size_t>(y * width_px() + x)] = c;
  }

  // Sixel data after the 'q'. Colours are in percent, taken back to 8 bits
  // as a terminal does.
  void sixel(std::string_view s) {
    // Every image starts with all registers black, so it has to define the colours it uses.
    std::uint32_t regs[256] = {};
    std::uint32_t colour = 0;
    const int x0 = col * cell_w_, y0 = row * cell_h_;
    int x = 0, y = 0, w = 0, h = 0, max_x = 0, max_y = 0;
    std::size_t i = 0;
    // The size header has four numbers: the first two give the pixel shape and are skipped, the
    // last two are width and height, as in "1;1;960;800.
    if (i < s.size() && s[i] == '"') {
      ++i;
      number(s, i);
      if (i < s.size() && s[i] == ';') ++i;
      number(s, i);
      if (i < s.size() && s[i] == ';') ++i;
      w = number(s, i);
      if (i < s.size() && s[i] == ';') ++i;
      h = number(s, i);
    } else {
      unknown.push_back("sixel without a size");
    }
    while (i < s.size()) {
      const char c = s[i];
      if (c == '#') {
        ++i;
        const int reg = number(s, i);
        if (reg > 255) unknown.push_back("sixel register " + std::to_string(reg));
        // With parameters the register is defined, without them it becomes the colour to draw
        // with: #5;2;100;0;0 makes register 5 red and a later #5 selects it.
        if (i < s.size() && s[i] == ';') {
          int v[4] = {};
          for (int& k : v) {
            if (i < s.size() && s[i] == ';') ++i;
            k = number(s, i);
          }
          if (v[0] != 2 || v[1] > 100 || v[2] > 100 || v[3] > 100) unknown.push_back("sixel colour");
          // Rounds to the nearest: 50 percent is (12750 + 50) / 100 = 128, and 100 percent comes
          // out at 255.
          auto to8 = [](int pc) { return static_cast<std::uint32_t>((pc * 255 + 50) / 100); };
          regs[reg & 255] = (to8(v[1]) << 16) | (to8(v[2]) << 8) | to8(v[3]);
        } else {
          colour = regs[reg & 255];
        }
      } else if (c == '!') {
        ++i;
        // A repeat count stands before the byte it repeats, so !5~ draws five full columns. The
        // count moves x on just as separate bytes would.
        const int n = number(s, i);
        if (i < s.size() && s[i] >= '?' && s[i] <= '~') {
          for (int k = 0; k < n; ++k) sixel_column(s[i], x0 + x++, y0 + y, colour, max_x, max_y);
          ++i;
        }
      } else if (c >= '?' && c <= '~') {
        sixel_column(c, x0 + x++, y0 + y, colour, max_x, max_y);
        ++i;
      } else if (c == '$') {
        // Goes back to the left edge of the same band, so that another colour can be laid over it.
        // The minus below starts the next band, six pixels further down.
        x = 0;
        ++i;
      } else if (c == '-') {
        x = 0;
        y += 6;
        ++i;
      } else {
        unknown.push_back(std::string("sixel byte ") + c);
        ++i;
      }
    }
    // The extents are screen positions, hence the start is taken off first. An image with no pixel
    // set leaves them at 0 and passes.
    if (max_x - x0 > w || max_y - y0 > h) unknown.push_back("sixel drawn outside its size");
    sixels.push_back({x0, y0, w, h});
    if (!synced) ++images_outside_sync;
  }

  void sixel_column(char c, int x, int y, std::uint32_t colour, int& max_x, int& max_y) {
    // Six pixels from top to bottom, the lowest bit first: 'A' is 65 - 63 = 2, the second pixel
    // alone. Pixels with a zero bit are left as they are, which lets the colours of a band share
    // it.
    const int bits = c - '?';
    for (int k = 0; k < 6; ++k)
      if (bits & (1 << k)) {
        paint(x, y + k, colour);
        max_x = std::max(max_x, x + 1);
        max_y = std::max(max_y, y + k + 1);
      }
  }

  static std::vector<std::uint8_t> unbase64(std::string_view s) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
      int v = c >= 'A' && c <= 'Z'   ? c - 'A'
              : c >= 'a' && c <= 'z' ? c - 'a' + 26
              : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+'             ? 62
              : c == '/'             ? 63
                                     : -1;
      // Padding and other foreign characters are skipped. "TQ==" gives 19 and 16, together 1232 in
      // 12 bits; 1232 >> 4 is 77, one byte, and the four bits left over are dropped.
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>(acc >> bits));
      }
    }
    return out;
  }

  // One kitty graphics command, after the 'G'; chunks are gathered first.
  void kitty(std::string_view body) {
    const std::size_t semi = body.find(';');
    const std::string_view keys = body.substr(0, semi);
    const std::string_view data = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
    std::map<char, std::string> k;
    for (std::size_t p = 0; p < keys.size();) {
      const std::size_t c = std::min(keys.find(',', p), keys.size());
      const std::string_view kv = keys.substr(p, c - p);
      // Keeps pairs of a one-letter key and a value that is not empty; anything else in the list
      // is passed over.
      if (kv.size() >= 3 && kv[1] == '=') k[kv[0]] = std::string(kv.substr(2));
      p = c + 1;
    }
    // A following chunk adds data alone, and the keys of the first chunk stay in force. The text
    // is joined before it is decoded, so a chunk may end in the middle of a base64 group.
    if (kitty_chunks_) {
      kitty_data_ += data;
    } else {
      kitty_keys_ = k;
      kitty_data_ = std::string(data);
    }
    // Read from the chunk at hand and not from the stored keys, which keep the m=1 of the first
    // chunk: a chunk with m=0 or without m is the last.
    kitty_chunks_ = k.count('m') && k['m'] == "1";
    if (kitty_chunks_) return;
    auto& K = kitty_keys_;
    auto num = [&](char key) { return K.count(key) ? std::stoul(K[key]) : 0ul; };
    const std::string a = K.count('a') ? K['a'] : "t";
    if (a == "q") {
      queries.push_back("kitty query");
      return;
    }
    if (a == "d") {
      // Takes the image off the list of placed ones. What it painted stays in `pixels` until
      // something is drawn over it.
      kitty_placed.erase(static_cast<std::uint32_t>(num('i')));
      return;
    }
    if (a != "T") {
      unknown.push_back("kitty action " + a);
      return;
    }
    std::vector<std::uint8_t> payload = unbase64(kitty_data_);
    const std::string t = K.count('t') ? K['t'] : "d";
    // For these media the payload is the name of a shared memory object or a file, so it is
    // replaced by what that holds. A plain file, medium f, is not removed afterwards.
    if (t == "s" || t == "t" || t == "f") {
      const std::string name(payload.begin(), payload.end());
      int fd = t == "s" ? ::shm_open(name.c_str(), O_RDONLY, 0) : ::open(name.c_str(), O_RDONLY);
      payload.clear();
      if (fd >= 0) {
        std::uint8_t buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) payload.insert(payload.end(), buf, buf + n);
        ::close(fd);
      }
      // A terminal removes what it was given to read once.
      if (t == "s") ::shm_unlink(name.c_str());
      if (t == "t") ::unlink(name.c_str());
      if (fd < 0) unknown.push_back("kitty medium missing: " + name);
    }
    int w = static_cast<int>(num('s')), h = static_cast<int>(num('v'));
    std::vector<std::uint8_t> rgb;
    const std::string f = K.count('f') ? K['f'] : "32";
    if (f == "24") {
      rgb = std::move(payload);
    } else if (f == "100") {
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      // Asking for RGB gives three bytes a pixel whatever the PNG holds, and the size comes from
      // the PNG in place of the s and v keys. If decoding fails `rgb` is empty, which the size
      // check below catches.
      if (png_image_begin_read_from_memory(&img, payload.data(), payload.size())) {
        img.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(img));
        if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
        w = static_cast<int>(img.width), h = static_cast<int>(img.height);
      }
      png_image_free(&img);
    } else {
      unknown.push_back("kitty format " + f);
    }
    // The loop below reads w * h * 3 bytes without further checks, so a shorter or longer buffer
    // must be turned away here.
    if (w <= 0 || h <= 0 || rgb.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
      unknown.push_back("kitty image of the wrong size");
      return;
    }
    const int x0 = col * cell_w_, y0 = row * cell_h_;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* px = rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
        paint(x0 + x, y0 + y, (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2]);
      }
    // C=1 asks the terminal to leave the cursor where it is. This model does not move it after an
    // image, so a command without that key would put later output in the wrong place.
    if (K.count('C') == 0 || K['C'] != "1") unknown.push_back("kitty image moves the cursor");
    kitty_images.push_back({x0, y0, w, h});
    kitty_placed[static_cast<std::uint32_t>(num('i'))] = {x0, y0, w, h};
    if (!synced) ++images_outside_sync;
  }

  void sgr(const std::vector<int>& params, const std::string& seq) {
    for (std::size_t k = 0; k < params.size(); ++k) {
      // An empty parameter counts as 0, so a plain CSI m resets both colours.
      int v = params[k] < 0 ? 0 : params[k];
      if (v == 0) {
        fg = kDefaultFg, bg = kDefaultBg;
      } else if ((v == 38 || v == 48) && k + 4 < params.size() && params[k + 1] == 2) {
        std::uint32_t c = 0;
        for (std::size_t m = k + 2; m < k + 5; ++m) {
          if (params[m] < 0 || params[m] > 255) unknown.push_back("bad colour " + seq);
          c = (c << 8) | static_cast<std::uint32_t>(params[m] & 0xFF);
        }
        (v == 38 ? fg : bg) = c;
        k += 4;
      } else if (v == 1) {
        // Bold: the glyphs' weight, nothing of their colours here.
      } else if (v == 97) {
        fg = 0xFFFFFF;  // bright white
      } else if (v == 40) {
        bg = 0x000000;
      } else {
        // The rest of the sequence is ignored after a code it does not know, but colours set
        // earlier in it remain.
        unknown.push_back(seq);
        return;
      }
    }
  }

  int cols_, rows_;
  int cell_w_, cell_h_;
  std::vector<VtCell> grid_;
  // True while more chunks are due, which is how kitty() knows whether a command starts an image
  // or continues one.
  bool kitty_chunks_ = false;
  std::map<char, std::string> kitty_keys_;
  std::string kitty_data_;
  bool pending_wrap_ = false;
  int saved_row_ = 0, saved_col_ = 0;
};

}  // namespace talvemor::test
