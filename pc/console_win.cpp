// Console services on Windows: the console's modes recorded at the start
// and restored at every end, and the report's key wait.
#include <windows.h>
#include <conio.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "pc/console.hpp"
#include "pc/signals.hpp"

namespace talvemor {

namespace {
void write_all(int fd, std::string_view s) {
  std::size_t off = 0;
  while (off < s.size()) {
    int n = ::_write(fd, s.data() + off, static_cast<unsigned>(s.size() - off));
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

struct Modes {
  DWORD in = 0, out = 0;
  bool have_in = false, have_out = false;
};
static_assert(sizeof(Modes) <= 128);
}  // namespace

TerminalState::TerminalState() {
  Modes m;
  m.have_in = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m.in) != 0;
  m.have_out = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &m.out) != 0;
  std::memcpy(termios_, &m, sizeof m);
  saved_ = m.have_in || m.have_out;
}

TerminalState::~TerminalState() { restore(); }

void TerminalState::restore() {
  if (!saved_) return;
  Modes m;
  std::memcpy(&m, termios_, sizeof m);
  if (m.have_in) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), m.in);
  if (m.have_out) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), m.out);
}

bool at_console() { return ::_isatty(0) && ::_isatty(1); }

bool is_terminal(int fd) { return ::_isatty(fd) != 0; }

void hit_any_key() {
  write_all(1, "\r\nHit any key to return to system");
  // A short pause, so a key still held from before is not taken; Ctrl+C
  // cuts it short.
  for (int i = 0; i < 25 && pending_signal() == 0; ++i) Sleep(10);
  if (pending_signal() != 0) {
    write_all(1, "\r\n");
    return;
  }
  while (::_kbhit()) ::_getch();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (pending_signal() == 0) {
    if (WaitForSingleObject(in, 50) == WAIT_OBJECT_0 && ::_kbhit()) {
      ::_getch();
      break;
    }
    // Input events that are no key (focus, mouse) are let go.
    FlushConsoleInputBuffer(in);
  }
  write_all(1, "\r\n");
}

void run_time_error_report(const RunError& e, const std::string& note) {
  write_all(1, report_text(e).view());  // first: it needs no memory
  if (!note.empty()) write_all(2, note);
  if (at_console()) hit_any_key();
}

}  // namespace talvemor
