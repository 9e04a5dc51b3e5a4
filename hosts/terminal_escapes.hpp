#pragma once
// The escape sequences every way of drawing on the terminal shares.
#include <string>

namespace talvemor::esc {

// One synchronized update (private mode 2026) begins, and ends with the
// colours reset and the cursor at the top left.
inline constexpr const char* kSyncBegin = "\x1b[?2026h";
inline constexpr const char* kFrameEnd = "\x1b[0m\x1b[H\x1b[?2026l";

// A number in decimal, without the locale or an allocation.
inline void append_int(std::string& out, long long v) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += digits[--n];
}

// The cursor to a cell, counted from 0.
inline void move_to(std::string& out, int row, int col) {
  out += "\x1b[";
  append_int(out, row + 1);
  out += ';';
  append_int(out, col + 1);
  out += 'H';
}

}  // namespace talvemor::esc
