/*
 * Runs a program by fork and exec with its output sent to files in a temporary folder, and reports
 * how it ended. The constructor of Child starts the program; running() reaps it without blocking
 * and passes the status to finish(), which sets the end time and the outcome. wait() polls
 * running() until the end or the limit and reads the captured files after that. Once done_ is set
 * the pid has been reaped, so neither running() nor the destructor waits for it again. kill()
 * first polls the signal masks in /proc.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <iterator>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace talvemor::test {

std::string slurp(const fs::path& p) {
  // A file that did not open gives an iterator already equal to the end, hence the empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    // A "\r\n" ends a line twice; the second end finds `cur` empty and adds nothing, so "a\r\nb"
    // gives "a" and "b".
    if (c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string quiet_config_home() {
  static TempDir dir("config");
  // The initialiser of a static runs once even with several threads calling, so the file is
  // written a single time.
  static const bool made = [] {
    fs::create_directories(dir.path() / "talvemor");
    std::ofstream(dir.path() / "talvemor" / "settings") << "flash-warning = off\n";
    return true;
  }();
  (void)made;
  return dir.path().string();
}

Child::Child(const Launch& l) : capture_(std::make_unique<TempDir>("capture")) {
  // Everything the child needs is made before the fork: the tests have
  // threads of their own, so after it only system calls run.
  std::vector<std::string> all{l.program};
  all.insert(all.end(), l.args.begin(), l.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not change from here to the exec.
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A variable that is set anew is dropped here too, so that it does not stand in the
    // environment twice.
    const bool dropped = std::find(l.unset.begin(), l.unset.end(), name) != l.unset.end() || l.set.count(name);
    if (!dropped) env_text.push_back(entry);
  }
  for (const auto& [k, v] : l.set) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string out_path = (capture_->path() / "out").string();
  const std::string err_path = (capture_->path() / "err").string();
  start_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ != 0) return;

  if (!l.dir.empty() && ::chdir(l.dir.c_str()) != 0) ::_exit(126);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // setsid() comes first: only a session leader without a terminal can take one as its controlling
  // terminal.
  if (l.terminal >= 0) {
    ::setsid();
    if (::ioctl(l.terminal, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(l.terminal, 0);
    ::dup2(l.terminal, 1);
    if (l.terminal_master >= 0) ::close(l.terminal_master);
  } else {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
  }
  ::dup2(err, 2);
  // The test's own dispositions must not leak into the program.
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  // The signal mask survives exec, so a signal blocked in the test would stay blocked in the
  // program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (l.in_child) l.in_child();
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

Child::~Child() {
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Child::running() {
  if (done_) return false;
  int status = 0;
  // waitpid gives 0 while the child still runs, and its pid once, when it is reaped.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
  return !done_;
}

void Child::kill(int sig) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After ten seconds, or once the program has ended, the loop gives up waiting.
  while (sig != SIGKILL && (!handles(sig) || pending(sig)) && running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sent_ = std::chrono::steady_clock::now();
  ::kill(pid_, sig);
}

namespace {
// The signal masks of /proc/PID/status named by `fields`, or'ed together.
unsigned long long status_masks(pid_t pid, std::initializer_list<const char*> fields) {
  // For a process that is gone there are no lines to read, and the mask stays 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  unsigned long long mask = 0;
  while (std::getline(status, line))
    for (const char* f : fields)
      if (line.rfind(f, 0) == 0) mask |= std::stoull(line.substr(std::string_view(f).size()), nullptr, 16);
  return mask;
}
}  // namespace

// Signal n is bit n - 1: SIGINT, 2, is bit 1, mask 0x2.
bool Child::handles(int sig) const { return (status_masks(pid_, {"SigCgt:", "SigIgn:"}) >> (sig - 1)) & 1; }

bool Child::pending(int sig) const { return (status_masks(pid_, {"SigPnd:", "ShdPnd:"}) >> (sig - 1)) & 1; }

Outcome Child::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // finish() is not called here, so `exited`, `code` and `signal` keep their defaults and
      // `timed_out` alone tells of the kill.
      done_ = true;
      end_ = std::chrono::steady_clock::now();
      outcome_.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  outcome_.out = slurp(capture_->path() / "out");
  outcome_.err = slurp(capture_->path() / "err");
  return outcome_;
}

void Child::finish(int status) {
  done_ = true;
  end_ = std::chrono::steady_clock::now();
  outcome_.exited = WIFEXITED(status);
  if (WIFEXITED(status)) outcome_.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
}

Outcome run(const Launch& l, std::chrono::milliseconds limit) {
  Child c(l);
  return c.wait(limit);
}

}  // namespace talvemor::test
