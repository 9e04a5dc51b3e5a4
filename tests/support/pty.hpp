#pragma once
// A pseudo-terminal for the tests: the slave side is the terminal the host
// writes to; a thread drains the master side so no write ever blocks.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <iterator>
#include <string_view>
#include <thread>

namespace talvemor::test {

class Pty {
 public:
  // `xpixel` x `ypixel`: the text area in pixels as the kernel tells it (0: not told).
  Pty(int cols, int rows, int xpixel = 0, int ypixel = 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_xpixel = static_cast<unsigned short>(xpixel);
    ws.ws_ypixel = static_cast<unsigned short>(ypixel);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    reader_ = std::thread([this] { drain(); });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }

  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  // A terminal that stops taking output (a slow link), and one that goes on.
  void hold() { held_ = true; }
  void release() { held_ = false; }

  // Keys typed at the terminal.
  void type(std::string_view keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("typing failed");
  }

  // Waits until typed keys are there to be read on the slave side.
  bool keys_waiting(int timeout_ms = 2000) const {
    pollfd p{slave_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

  // Everything written to the terminal since the last take(). A marker sent
  // down the same line tells when all of it has come through.
  std::string take() {
    static constexpr std::string_view kMarker = "\x1b_end-of-take\x1b\\";
    if (::write(slave_, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size()))
      throw std::runtime_error("marker write failed");
    std::unique_lock lock(mutex_);
    std::size_t at = std::string::npos;
    if (!cv_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return (at = buffer_.find(kMarker)) != std::string::npos; }))
      throw std::runtime_error("the terminal output did not come through");
    std::string out = buffer_.substr(0, at);
    buffer_.erase(0, at + kMarker.size());
    return out;
  }

  // Waits until the output not yet taken holds `needle`.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return buffer_.find(needle) != std::string::npos; });
  }

 private:
  void drain() {
    char buf[65536];
    while (!stop_) {
      if (held_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        buffer_.append(buf, static_cast<std::size_t>(n));
      }
      cv_.notify_all();
    }
  }

  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false}, held_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string buffer_;
  std::thread reader_;
};

inline bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace talvemor::test
