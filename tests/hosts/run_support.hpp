#pragma once
// Running the built program as a user does (its own folder with the test
// pictures, chosen environment, output kept), and a private X server.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::hosts_test {

namespace fs = std::filesystem;
using test::eventually;
using test::slurp;
using Result = test::Outcome;

// A folder of its own for one test, with dat/ holding the test pictures.
struct WorkDir {
  test::TempDir tmp;
  fs::path path;
  explicit WorkDir(const std::string& name) : tmp("hosts-" + name), path(tmp.path()) { test::copy_test_pictures(path); }
  // What the program left in it, besides the pictures.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& n : test::list_folder(path))
      if (n != "dat") out.push_back(n);
    return out;
  }
};

// The program started in `dir`. Environment: this one, with `unset`
// removed and `set` added.
class Program : public test::Child {
 public:
  Program(const fs::path& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& set = {},
          const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY"})
      : Child(launch(dir, args, set, unset)) {}

 private:
  static test::Launch launch(const fs::path& dir, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& set, const std::vector<std::string>& unset) {
    test::Launch l(TALVEMOR_BINARY, args);
    l.in(dir);
    l.set = set;
    l.unset = unset;
    l.unset.push_back("SDL_VIDEODRIVER");
    return l;
  }
};

inline Result run(const fs::path& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& set = {}) {
  Program r(dir, args, set);
  return r.wait();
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
    const int read_end = fds[0];
    test::Launch l(binary,
                   {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    l.child([read_end] { ::close(read_end); });
    server_ = std::make_unique<test::Child>(l);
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
    if (server_) {
      server_->kill(SIGTERM);
      server_->wait(std::chrono::seconds(10));
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<test::Child> server_;
  std::string display_;
};

}  // namespace talvemor::hosts_test
