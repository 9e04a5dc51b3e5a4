#pragma once
// Running programs from the tests as a user runs them: no shell in between,
// the arguments exactly as given, a chosen working folder and environment,
// standard input from /dev/null, standard output and error kept.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talvemor::test {

namespace fs = std::filesystem;

class TempDir;

// The whole of a file ("" when it cannot be read).
std::string slurp(const fs::path& p);

// The lines of a text, without empty ones.
std::vector<std::string> lines_of(const std::string& text);

// A folder for XDG_CONFIG_HOME whose talvemor/settings turn the notice about
// flashing off, so that no test waits for it (made once, removed at the end).
std::string quiet_config_home();

// A program (looked up on PATH when its name has no slash) and its arguments.
struct Launch {
  explicit Launch(std::string program_path, std::vector<std::string> arguments = {})
      : program(std::move(program_path)), args(std::move(arguments)) {}

  Launch& in(fs::path folder) {
    dir = std::move(folder);
    return *this;
  }
  Launch& env(const std::string& name, const std::string& value) {
    set[name] = value;
    return *this;
  }
  Launch& without(const std::string& name) {
    unset.push_back(name);
    return *this;
  }
  // Standard input and output on a terminal (the slave side of a
  // pseudo-terminal), as the program's controlling terminal in a session of
  // its own; `master` is closed in the child.
  Launch& on_terminal(int slave, int master) {
    terminal = slave;
    terminal_master = master;
    return *this;
  }
  Launch& child(std::function<void()> f) {
    in_child = std::move(f);
    return *this;
  }

  std::string program;
  std::vector<std::string> args;
  fs::path dir;  // the working folder; empty: the test's own
  std::map<std::string, std::string> set{{"XDG_CONFIG_HOME", quiet_config_home()}};
  // No display unless a test gives one: the tests must not open windows on
  // the desktop of whoever runs them.
  std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  int terminal = -1, terminal_master = -1;
  // Runs in the child once the standard streams are set up, just before the
  // program starts: more redirections, limits, signal dispositions.
  std::function<void()> in_child;
};

struct Outcome {
  bool exited = false;
  int code = -1;   // the exit code when exited, else -1
  int signal = 0;  // the signal that ended it otherwise
  bool timed_out = false;
  std::string out, err;
};

// A running program. Ended with SIGKILL if still running when destroyed.
class Child {
 public:
  explicit Child(const Launch& l);
  Child(const fs::path& dir, Launch l) : Child(l.in(dir)) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `sig` once the program has its handler for it (a signal sent
  // before, while a loaded machine is still starting the program, would
  // test nothing of it) and has taken the last one of the same number (two
  // sent before the program runs again arrive as one); ignored signals
  // count as handled. SIGKILL goes at once.
  void kill(int sig);
  // The program catches or ignores `sig` now.
  bool handles(int sig) const;
  // A `sig` sent to the program has not reached it yet.
  bool pending(int sig) const;
  // Waits for the end; kills the program after `limit`.
  Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // From the last kill() to the end, in milliseconds.
  double ms_after_signal() const { return std::chrono::duration<double, std::milli>(end_ - sent_).count(); }
  // From the start to the end.
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }

 private:
  void finish(int status);
  std::unique_ptr<TempDir> capture_;
  pid_t pid_ = -1;
  bool done_ = false;
  Outcome outcome_;
  std::chrono::steady_clock::time_point start_, sent_, end_;
};

// Runs to the end (killed after `limit`).
Outcome run(const Launch& l, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Polls `ok` every 5 ms for up to `limit`.
template <class F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace talvemor::test
