#include "pc/signals.hpp"

#include <csignal>
#include <initializer_list>

namespace talvemor {

namespace {
volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_count = 0;
volatile std::sig_atomic_t g_stop_code = -1;

void on_signal(int sig) {
  g_signal = sig;
  g_count = g_count + 1;
}

// Every signal that would end the process at once and leave a temporary
// file or the terminal behind (SIGQUIT keeps its core dump).
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
}  // namespace

void install_signal_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read or wait returns EINTR
  for (int sig : kEnding) sigaction(sig, &sa, nullptr);
  // A write to a closed pipe or past the file size limit fails with EPIPE
  // or EFBIG instead, and is reported where it happens.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  return set;
}

int pending_signal() { return g_signal; }

int signal_count() { return g_count; }

void request_stop(int exit_code) { g_stop_code = exit_code; }

void check_interrupt() {
  if (g_signal != 0) throw Interrupted(128 + g_signal);
  if (g_stop_code >= 0) throw Interrupted(g_stop_code);
}

}  // namespace talvemor
