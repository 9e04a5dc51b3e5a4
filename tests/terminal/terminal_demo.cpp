// terminal_demo: plays a few adapter states through the terminal host, to
// look at the host in a real terminal and for the tests that run it under a
// pseudo-terminal.
//
//   terminal_demo [SECONDS] [--report] [--graphics auto|sixel|kitty|blocks] [--look sharp|crt]
//
// Plays for SECONDS (default 6): rings turning by colour table changes
// alone, then hue bands with a moving square (a few cells a frame), then a
// flicker of the pixel mask. Esc or 'q' ends it (exit code 0), Ctrl+C too
// (130). With --report a run-time error ends it after ten frames, with the
// report line and exit code 1, as the show's own report does.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "pc/signals.hpp"
#include "hosts/terminal.hpp"
#include "tests/support/colours.hpp"
#include "runtime/error.hpp"

using namespace talvemor;

namespace {

using test::set_colour;

void draw(Adapter& a, std::uint64_t frame, double t) {
  auto& v = a.vram();
  int scene = static_cast<int>(t / 2.0) % 3;
  if (scene == 0) {
    // Rings of indexes 0..63, turned by rewriting the table.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        double d = std::hypot(x - 160.0, (y - 100.0) * 1.2);
        v[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(static_cast<int>(d / 2) & 63);
      }
    for (int i = 0; i < 64; ++i) {
      int k = static_cast<int>((static_cast<std::uint64_t>(i) + frame) & 63);
      set_colour(a, i, k, k / 2, 63 - k);
    }
    a.out(port::kPixelMask, 0xFF);
  } else if (scene == 1) {
    // Hue bands of the mode's default palette and a white square moving over them.
    a.set_mode();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) v[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(32 + (x * 72 / kWidth));
    int sx = static_cast<int>(frame * 4 % (kWidth - 40)), sy = 80;
    for (int y = sy; y < sy + 40; ++y)
      for (int x = sx; x < sx + 40; ++x) v[static_cast<std::size_t>(y * kWidth + x)] = 15;
  } else {
    // The mask blanks the picture every other frame.
    a.out(port::kPixelMask, frame % 8 < 4 ? 0xFF : 0x00);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 6;
  bool report = false;
  GraphicsChoice graphics = GraphicsChoice::Blocks;
  Look look = Look::Sharp;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report") == 0) {
      report = true;
    } else if (std::strcmp(argv[i], "--graphics") == 0 && i + 1 < argc && kGraphicsChoices.find(argv[i + 1])) {
      graphics = *kGraphicsChoices.find(argv[++i]);
    } else if (std::strcmp(argv[i], "--look") == 0 && i + 1 < argc && kLooks.find(argv[i + 1])) {
      look = *kLooks.find(argv[++i]);
    } else {
      char* end = nullptr;
      seconds = std::strtod(argv[i], &end);
      if (*end != '\0' || seconds <= 0) {
        std::cerr << "usage: terminal_demo [SECONDS] [--report] [--graphics auto|sixel|kitty|blocks] [--look sharp|crt]\n";
        return 2;
      }
    }
  }

  install_signal_handlers();
  Adapter a;
  a.set_mode();
  TerminalViewer viewer(STDOUT_FILENO, STDIN_FILENO, "", graphics, TermEnv::current(), look);
  const auto period = std::chrono::nanoseconds(viewer.refresh_period_ns());
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  try {
    for (std::uint64_t frame = 0;; ++frame) {
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (t >= seconds) break;
      draw(a, frame, t);
      if (!viewer.poll()) request_stop(0);
      check_interrupt();
      viewer.refresh(a, frame * viewer.refresh_period_ns());
      if (report && frame == 10) throw RunError(msg::kDivisionByZero, at::kShow);
      std::this_thread::sleep_until(start + period * (frame + 1));
    }
    viewer.close(true);
  } catch (const RunError& e) {
    std::string line = report_line(e);
    ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    (void)written;
    viewer.report(line);
    viewer.close(false);
    code = 1;
  } catch (const Interrupted& i) {
    viewer.close(false);
    code = i.exit_code();
  } catch (const TerminalGone& e) {
    viewer.close(false);
    std::cerr << "terminal_demo: " << e.what() << "\n";
    code = 1;
  }
  return code;
}
