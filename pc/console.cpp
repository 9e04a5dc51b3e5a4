#include "pc/console.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <ctime>

#include "pc/fd_write.hpp"
#include "pc/signals.hpp"

namespace talvemor {

static_assert(sizeof(termios) <= 128);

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

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

void hit_any_key() {
  // The ending signals are held back from here on and let in only while
  // ppoll blocks, so that one arriving at any moment, even before a wait
  // begins, cuts the wait short (the handlers note it and return).
  const sigset_t ending = handled_signals();
  sigset_t usual{};
  ::sigprocmask(SIG_BLOCK, &ending, &usual);
  struct Unblock {
    const sigset_t& mask;
    ~Unblock() { ::sigprocmask(SIG_SETMASK, &mask, nullptr); }
  } unblock{usual};
  write_all(STDOUT_FILENO, "\r\nHit any key to return to system");
  // A short pause, so a key still held from before is not taken.
  const timespec pause{0, 250'000'000};
  if (::ppoll(nullptr, 0, &pause, &usual) != 0 && errno == EINTR) {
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
  // A key ends the wait, and so do a signal (EINTR) and the end of input.
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::ppoll(&in, 1, nullptr, &usual) > 0) {
    [[maybe_unused]] ssize_t got = ::read(STDIN_FILENO, &key, 1);
  }
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  write_all(STDOUT_FILENO, "\r\n");
}

void run_time_error_report(const RunError& e, const std::string& note) {
  write_all(STDOUT_FILENO, report_text(e).view());  // first: it needs no memory
  if (!note.empty()) write_all(STDERR_FILENO, note);
  if (at_console()) hit_any_key();
}

}  // namespace talvemor
