#pragma once
// Running the built program as a user does (its own folder with the test
// pictures, chosen environment, output kept), and a private X server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvemor::hosts_test {

namespace fs = std::filesystem;

// A folder of its own for one test, with dat/ holding the test pictures.
struct WorkDir {
  fs::path path;
  explicit WorkDir(const std::string& name) {
    path = fs::temp_directory_path() / ("talvemor-hosts-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    fs::copy(fs::path(TALVEMOR_SOURCE_DIR) / "tests/fixtures/dat", path / "dat", fs::copy_options::recursive);
  }
  ~WorkDir() { fs::remove_all(path); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path))
      if (e.path().filename() != "dat" && e.path().filename() != ".out" && e.path().filename() != ".err")
        out.push_back(e.path().filename().string());
    return out;
  }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Result {
  int code = -1;     // exit code, or -1 when killed at the time limit
  std::string out, err;
};

// The program started in `dir`; standard input /dev/null, standard output
// and error into files of the folder. Environment: this one, with `unset`
// removed and `set` added.
class Program {
 public:
  Program(const fs::path& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& set = {},
      const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY"})
      : dir_(dir) {
    start_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (auto& u : unset) ::unsetenv(u.c_str());
      for (auto& [k, v] : set) ::setenv(k.c_str(), v.c_str(), 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open((dir / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> all{TALVEMOR_BINARY};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (done_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
    return !done_;
  }
  // Waits for the end (killing the program after `limit`).
  Result wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        done_ = true;
        code_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {code_, slurp(dir_ / ".out"), slurp(dir_ / ".err")};
  }
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }

 private:
  void finish(int status) {
    done_ = true;
    end_ = std::chrono::steady_clock::now();
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = -1;
  std::chrono::steady_clock::time_point start_, end_;
};

inline Result run(const fs::path& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& set = {}) {
  Program r(dir, args, set);
  return r.wait();
}

// Polls `ok` every 10 ms for up to `limit`.
template <class F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The X server binary, when installed.
inline std::optional<std::string> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((fs::path(d) / "Xvfb").c_str(), X_OK) == 0) return (fs::path(d) / "Xvfb").string();
  return std::nullopt;
}

// A virtual X server of its own, on a free display it picks itself.
class XServer {
 public:
  explicit XServer(const std::string& binary, const std::string& screen = "1920x1280x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      ::execl(binary.c_str(), binary.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 100) > 0) {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
      }
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace talvemor::hosts_test
