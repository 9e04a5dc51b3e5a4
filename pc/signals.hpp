#pragma once
// Ctrl+C, SIGTERM, SIGHUP and the other signals that would end the process
// end the run at once, with everything restored: the handler only notes the
// signal, and the next meter charge or clock reading unwinds the show with
// Interrupted. SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or
// past the file size limit fails where it can be reported.
#include <signal.h>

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
#ifndef _WIN32
// The signals those handlers take, for a wait that holds them back until it
// blocks (so that one arriving just before cannot be missed).
sigset_t handled_signals();
#endif
// 0, or the last signal that arrived.
int pending_signal();
// How many of the handled signals have arrived so far.
int signal_count();
// Throws Interrupted (exit code 128 + signal) when a signal has arrived.
void check_interrupt();
// Asks for an end as a signal would (a host's Esc or window close: code 0).
void request_stop(int exit_code);

}  // namespace talvemor
