#pragma once
// Hostile runs of the built programs: a sandbox with the run folder (the
// test pictures in dat/) beside a folder that must never be touched, and a
// child process whose limits, signals and standard streams the test sets.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace talvemor::faults {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string flat(std::string name) {
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

// BASE/run is where the program runs (dat/ holds the test pictures);
// BASE/outside holds a file no run may change.
struct Sandbox {
  fs::path base, run, outside;
  static constexpr const char* kVictimText = "not yours\n";

  explicit Sandbox(const std::string& name) {
    base = fs::temp_directory_path() / ("talvemor-faults-" + std::to_string(::getpid()) + "-" + flat(name));
    fs::remove_all(base);
    run = base / "run";
    outside = base / "outside";
    fs::create_directories(run);
    fs::create_directories(outside);
    fs::copy(fs::path(TALVEMOR_SOURCE_DIR) / "tests/fixtures/dat", run / "dat", fs::copy_options::recursive);
    std::ofstream(outside / "victim") << kVictimText;
    // Runs under another user (see Launch::as_nobody) must get in.
    fs::permissions(base, fs::perms::all);
    fs::permissions(run, fs::perms::all);
  }
  ~Sandbox() {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
  }

  // Files in the run folder (not dat/ nor the captured output), sorted.
  std::vector<std::string> files() const { return list(run); }
  static std::vector<std::string> list(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n != "dat" && n != ".out" && n != ".err") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every temporary file left anywhere in the sandbox.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec)) {
      std::string n = e.path().filename().string();
      if (n.find(".part") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }
  // The folder outside is as it was made.
  bool outside_untouched() const {
    return list(outside) == std::vector<std::string>{"victim"} && fs::is_regular_file(fs::symlink_status(outside / "victim")) &&
           slurp(outside / "victim") == kVictimText;
  }
};

struct Launch {
  Launch(std::vector<std::string> a = {}) : args(std::move(a)) {}
  Launch& env(const std::string& k, const std::string& v) {
    set[k] = v;
    return *this;
  }
  Launch& child(std::function<void()> f) {
    in_child = std::move(f);
    return *this;
  }
  Launch& program(std::string b) {
    binary = std::move(b);
    return *this;
  }

  std::string binary = TALVEMOR_BINARY;
  std::vector<std::string> args;
  std::map<std::string, std::string> set;
  std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  // Runs in the child after the standard streams are set up (standard input
  // /dev/null, output and error into files of the run folder), just before
  // the program starts: more redirections, limits, signal dispositions.
  std::function<void()> in_child;
};

struct Outcome {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // the signal that ended it otherwise
  bool timed_out = false;
  std::string out, err;
};

class Child {
 public:
  Child(const fs::path& dir, const Launch& l) : dir_(dir) {
    std::vector<std::string> all{l.binary};
    all.insert(all.end(), l.args.begin(), l.args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      for (auto& u : l.unset) ::unsetenv(u.c_str());
      for (auto& [k, v] : l.set) ::setenv(k.c_str(), v.c_str(), 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open((dir / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int err = ::open((dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The test's own dispositions must not leak into the program.
      for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (l.in_child) l.in_child();
      std::vector<char*> argv;
      for (auto& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    start_ = std::chrono::steady_clock::now();
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (done_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
    return !done_;
  }
  // Sends `sig` once the program has its handler for it (a signal sent
  // before, while a loaded machine is still starting the program, would
  // test nothing of it); ignored signals count as handled.
  void kill(int sig) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handles(sig) && running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sent_ = std::chrono::steady_clock::now();
    ::kill(pid_, sig);
  }
  bool handles(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    unsigned long long caught = 0, ignored = 0;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    return ((caught | ignored) >> (sig - 1)) & 1;
  }
  // Waits for the end; kills the program after `limit`.
  Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        done_ = true;
        outcome_.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    outcome_.out = slurp(dir_ / ".out");
    outcome_.err = slurp(dir_ / ".err");
    return outcome_;
  }
  // From the last kill() to the end, in milliseconds.
  double ms_after_signal() const { return std::chrono::duration<double, std::milli>(end_ - sent_).count(); }
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }

 private:
  void finish(int status) {
    done_ = true;
    end_ = std::chrono::steady_clock::now();
    outcome_.exited = WIFEXITED(status);
    if (WIFEXITED(status)) outcome_.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  }
  fs::path dir_;
  pid_t pid_ = -1;
  bool done_ = false;
  Outcome outcome_;
  std::chrono::steady_clock::time_point start_, sent_, end_;
};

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

// Lines of a text, without empty ones.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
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

}  // namespace talvemor::faults
