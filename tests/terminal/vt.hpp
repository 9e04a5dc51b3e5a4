#pragma once
// A small model of a terminal, for the sequences the terminal host sends:
// cursor moves, 24-bit colours, the private modes it sets, half blocks.
// Anything else it meets is kept in `unknown`, so a test can insist on none.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvemor::test {

inline constexpr std::uint32_t kDefaultFg = 0x1000000;  // not a 24-bit colour
inline constexpr std::uint32_t kDefaultBg = 0x2000000;

struct VtCell {
  std::string glyph = " ";
  std::uint32_t fg = kDefaultFg, bg = kDefaultBg;
};

class Vt {
 public:
  Vt(int cols, int rows) : cols_(cols), rows_(rows), grid_(static_cast<std::size_t>(cols * rows)) {}

  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // What the terminal's modes are now.
  bool alt = false;
  bool cursor_visible = true;
  bool autowrap = true;
  bool synced = false;  // inside a synchronized update
  int sync_updates = 0;  // completed synchronized updates
  bool scrolled = false;  // the alternate screen scrolled (a picture too tall)
  int row = 0, col = 0;
  std::uint32_t fg = kDefaultFg, bg = kDefaultBg;
  int cells_written = 0;  // on the alternate screen, since the last reset_counts()
  int printed_outside_sync = 0;  // cells written on the alternate screen outside an update
  std::string main_text;  // what was written on the normal screen
  std::vector<std::string> unknown;

  void reset_counts() {
    cells_written = 0;
    printed_outside_sync = 0;
  }

  const VtCell& at(int c, int r) const { return grid_[static_cast<std::size_t>(r * cols_ + c)]; }

  // The colours a cell shows, upper and lower half; false for a glyph that
  // is not a block or a space, or a colour left at the terminal's default.
  bool halves(int c, int r, std::uint32_t& upper, std::uint32_t& lower) const {
    const VtCell& v = at(c, r);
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
        col = 0;
        pending_wrap_ = false;
        ++i;
      } else if (b == '\n') {
        text("\n");
        line_feed();
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        unknown.push_back("control " + std::to_string(b));
        ++i;
      } else {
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
      scrolled = true;
    }
  }

  void print(const std::string& glyph) {
    if (!alt) {
      main_text += glyph;
      return;
    }
    if (pending_wrap_) {
      col = 0;
      line_feed();
    }
    VtCell& v = grid_[static_cast<std::size_t>(row * cols_ + col)];
    v.glyph = glyph;
    v.fg = fg;
    v.bg = bg;
    ++cells_written;
    if (!synced) ++printed_outside_sync;
    if (col + 1 < cols_) {
      ++col;
    } else if (autowrap) {
      pending_wrap_ = true;
    }
  }

  std::size_t escape(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      unknown.push_back(std::string(s.substr(i, 2)));
      return i + 2;
    }
    std::size_t j = i + 2;
    bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    std::vector<int> params;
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
    params.push_back(cur);
    if (j >= s.size()) {
      unknown.push_back("cut " + std::string(s.substr(i)));
      return j;
    }
    char final = s[j];
    std::string seq(s.substr(i, j + 1 - i));
    auto p = [&](std::size_t k, int def) { return k < params.size() && params[k] >= 0 ? params[k] : def; };
    if (priv && (final == 'h' || final == 'l')) {
      bool on = final == 'h';
      switch (p(0, 0)) {
        case 1049:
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
          if (!on && synced) ++sync_updates;
          synced = on;
          break;
        default: unknown.push_back(seq);
      }
    } else if (!priv && final == 'H') {
      row = std::min(p(0, 1), rows_) - 1;
      col = std::min(p(1, 1), cols_) - 1;
      pending_wrap_ = false;
    } else if (!priv && final == 'C') {
      col = std::min(col + p(0, 1), cols_ - 1);
      pending_wrap_ = false;
    } else if (!priv && final == 'm') {
      sgr(params, seq);
    } else {
      unknown.push_back(seq);
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& params, const std::string& seq) {
    for (std::size_t k = 0; k < params.size(); ++k) {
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
      } else {
        unknown.push_back(seq);
        return;
      }
    }
  }

  int cols_, rows_;
  std::vector<VtCell> grid_;
  bool pending_wrap_ = false;
  int saved_row_ = 0, saved_col_ = 0;
};

}  // namespace talvemor::test
