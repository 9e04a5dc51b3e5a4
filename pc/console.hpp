#pragma once
// Console services: the terminal state recorded at the start and restored
// at every end, and the run-time error report with its key wait.
#include <string>

#include "runtime/error.hpp"

namespace talvemor {

// Records the terminal's state when made; restore() puts it back (also
// called by the destructor). It stands in for the display mode and the
// Ctrl-Break setting of the start.
class TerminalState {
 public:
  TerminalState();
  ~TerminalState();
  void restore();

 private:
  bool saved_ = false;
  alignas(8) unsigned char termios_[128]{};
};

// True when standard input and standard output are both terminals.
bool at_console();
// True when the file descriptor `fd` (0, 1, 2) is a terminal.
bool is_terminal(int fd);

// Writes the report line to standard output, then `note` (if any) to
// standard error; at the console then asks for a key ("Hit any key to
// return to system") and waits for one.
void run_time_error_report(const RunError& e, const std::string& note = {});

// The report's key wait alone: CR LF, the prompt, a short pause, waiting
// keys discarded, one key read without echo, CR LF.
void hit_any_key();

}  // namespace talvemor
