#include "pc/console.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace talvemor {

static_assert(sizeof(termios) <= 128);

namespace {
void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}
}  // namespace

TerminalState::TerminalState() {
  termios t{};
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t) == 0) {
    std::memcpy(termios_, &t, sizeof t);
    saved_ = true;
  }
}

TerminalState::~TerminalState() { restore(); }

void TerminalState::restore() {
  if (!saved_) return;
  termios t{};
  std::memcpy(&t, termios_, sizeof t);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

bool at_console() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

void hit_any_key() {
  write_all(STDOUT_FILENO, "\r\nHit any key to return to system");
  // A short pause, so a key still held from before is not taken; a signal
  // cuts it short (the handlers are installed without SA_RESTART).
  timespec pause{0, 250'000'000};
  if (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    write_all(STDOUT_FILENO, "\r\n");
    return;
  }
  termios old{};
  bool raw = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (raw) {
    termios t = old;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  unsigned char key = 0;
  // One read: a key ends the wait, and so do a signal (EINTR) and the end of input.
  [[maybe_unused]] ssize_t got = ::read(STDIN_FILENO, &key, 1);
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  write_all(STDOUT_FILENO, "\r\n");
}

void run_time_error_report(const RunError& e, const std::string& note) {
  write_all(STDOUT_FILENO, report_line(e));
  if (!note.empty()) write_all(STDERR_FILENO, note);
  if (at_console()) hit_any_key();
}

}  // namespace talvemor
