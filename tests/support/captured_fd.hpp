#pragma once
// A standard stream of the test's own process (1 or 2) into a pipe while
// this lives: what the code under test wrote to it, whole, once taken.
// For writes that fit the pipe (64 KiB).
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace talvemor::test {

class CapturedFd {
 public:
  explicit CapturedFd(int fd) : fd_(fd) {
    if (::pipe(pipe_) != 0) throw std::runtime_error("pipe failed");
    saved_ = ::dup(fd_);
    ::dup2(pipe_[1], fd_);
    ::close(pipe_[1]);
  }
  ~CapturedFd() {
    give_back();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

  std::string take() {
    give_back();
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_[0]);
    pipe_[0] = -1;
    return out;
  }

 private:
  void give_back() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace talvemor::test
