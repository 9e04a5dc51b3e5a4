#pragma once
// Ctrl+C and SIGTERM end the run at once, with everything restored: the
// handler only notes the signal, and the next meter charge or clock reading
// unwinds the show with Interrupted.
#include <stdexcept>

namespace talvemor {

class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int exit_code) : std::runtime_error("interrupted"), code_(exit_code) {}
  int exit_code() const { return code_; }

 private:
  int code_;
};

void install_signal_handlers();
// 0, or the signal that arrived.
int pending_signal();
// Throws Interrupted (exit code 128 + signal) when a signal has arrived.
void check_interrupt();
// Asks for an end as a signal would (a host's Esc or window close: code 0).
void request_stop(int exit_code);

}  // namespace talvemor
