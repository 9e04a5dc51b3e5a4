// Windows: the console's control events stand for the signals that end a
// run. Each is only noted; the run unwinds at its next clock reading or
// charge, as on Linux, and removes its temporary files on the way out.
#include <windows.h>

#include <csignal>

#include "pc/signals.hpp"

namespace talvemor {

namespace {
volatile LONG g_signal = 0;
volatile LONG g_count = 0;
volatile LONG g_stop_code = -1;
volatile LONG g_done = 0;

// The numbers the exit codes are made of, as Linux has them.
constexpr int kHangUp = 1;

void note(int sig) {
  InterlockedExchange(&g_signal, sig);
  InterlockedIncrement(&g_count);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      note(kHangUp);
      // The process ends when this returns: give the run a few seconds to
      // unwind and remove its temporary files first.
      for (int i = 0; i < 40 && g_done == 0; ++i) Sleep(100);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_signal(int sig) {
  note(sig);
  std::signal(sig, on_signal);
}

struct MarkDone {
  ~MarkDone() { InterlockedExchange(&g_done, 1); }
} g_mark_done;
}  // namespace

void install_signal_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::signal(SIGTERM, on_signal);
}

int pending_signal() { return static_cast<int>(g_signal); }

int signal_count() { return static_cast<int>(g_count); }

void request_stop(int exit_code) { InterlockedExchange(&g_stop_code, exit_code); }

void check_interrupt() {
  if (g_signal != 0) throw Interrupted(128 + static_cast<int>(g_signal));
  if (g_stop_code >= 0) throw Interrupted(static_cast<int>(g_stop_code));
}

}  // namespace talvemor
