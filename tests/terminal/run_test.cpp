// A program using the terminal host, run with a pseudo-terminal as its
// controlling terminal: Ctrl+C really raises SIGINT there, and every way
// of ending gives the terminal back.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/pty.hpp"
#include "vt.hpp"

namespace talvemor {
namespace {

using test::Pty;
using test::Vt;

// One way of ending the demo program: its arguments, the keys typed and what must be left behind.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  const char* keys;  // typed once the first frame is on the terminal
  int exit_code;
  const char* report;  // expected on the normal screen afterwards, or ""
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, EndsWithTheTerminalGivenBack) {
  const RunCase& rc = GetParam();
  Pty pty(80, 24);
  // Taken before the program starts, as the state it has to restore.
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);

  test::Child c(test::Launch(TERMINAL_DEMO, rc.args).on_terminal(pty.slave(), pty.master()));
  if (*rc.keys) {
    // The end of a synchronized update shows that a frame is out and the program has set up the
    // terminal; keys typed sooner could arrive before it is ready for them.
    ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
    pty.type(rc.keys);
  }
  test::Outcome o = c.wait(std::chrono::seconds(15));
  ASSERT_FALSE(o.timed_out) << "the program did not end";
  // Ctrl+C too must end in a normal exit, since death by the signal would skip the restoring.
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, rc.exit_code);

  Vt vt(80, 24);
  // The whole output is replayed at once, so the checks below see the state the terminal is left
  // in.
  vt.feed(pty.take());
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_GE(vt.sync_updates, 1);
  EXPECT_FALSE(vt.image_scrolled);
  EXPECT_TRUE(vt.kitty_placed.empty()) << "the image was left on the terminal";
  EXPECT_FALSE(vt.alt);
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_TRUE(vt.autowrap);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(test::same_termios(after, before));
  // Without a report the normal screen must stay empty: frames belong on the alternate one.
  if (*rc.report) {
    EXPECT_NE(vt.main_text.find(rc.report), std::string::npos) << vt.main_text;
  } else {
    EXPECT_TRUE(vt.main_text.empty()) << vt.main_text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunTest,
    ::testing::Values(RunCase{"to_the_end", {"0.5"}, "", 0, ""}, RunCase{"q", {"30"}, "q", 0, ""},
                      RunCase{"esc", {"30"}, "\x1b", 0, ""}, RunCase{"ctrl_c", {"30"}, "\x03", 130, ""},
                      RunCase{"report", {"30", "--report"}, "", 1,
                              "Division by zero in module TALVEMOR at address 0000:0580"},
                      RunCase{"sixel_to_the_end", {"0.5", "--graphics", "sixel"}, "", 0, ""},
                      RunCase{"sixel_q", {"30", "--graphics", "sixel"}, "q", 0, ""},
                      RunCase{"sixel_ctrl_c", {"30", "--graphics", "sixel"}, "\x03", 130, ""},
                      RunCase{"kitty_esc", {"30", "--graphics", "kitty"}, "\x1b", 0, ""},
                      RunCase{"kitty_report", {"30", "--report", "--graphics", "kitty"}, "", 1,
                              "Division by zero in module TALVEMOR at address 0000:0580"},
                      // 80 x 24 cells are too few pixels for the crt look's beam lines.
                      RunCase{"sixel_crt_too_small", {"0.5", "--graphics", "sixel", "--look", "crt"}, "", 0,
                              "the crt look needs at least 600 rows"},
                      RunCase{"kitty_crt_c_q", {"30", "--graphics", "kitty", "--look", "crt"}, "cq", 0,
                              "at 800x460 the picture is drawn sharp"}),
    [](const auto& c) { return std::string(c.param.name); });

// A terminal that stops reading (a hung link) while the picture changes
// every frame: an ending signal still ends the run at once, and the
// terminal is given back as far as it can be.
struct StoppedCase {
  const char* name;
  int sig;
  int exit_code;
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class StoppedTerminal : public ::testing::TestWithParam<StoppedCase> {
 protected:
  // One run; `took` is how long the end took after the signal.
  void run_once(double& took);
};

TEST_P(StoppedTerminal, SignalEndsTheRunAtOnce) {
  // The best of up to three runs: a moment the machine was busy elsewhere
  // is no fault of the program's.
  double best = 1e9;
  for (int attempt = 0; attempt < 3 && best >= 100; ++attempt) {
    double took = 1e9;
    run_once(took);
    if (HasFatalFailure()) return;
    best = std::min(best, took);
  }
  EXPECT_LT(best, 100) << "ms from the signal to the end";
}

void StoppedTerminal::run_once(double& took) {
  const StoppedCase& sc = GetParam();
  Pty pty(200, 60);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  test::Child c(test::Launch(TERMINAL_DEMO, {"30"}).on_terminal(pty.slave(), pty.master()));
  ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
  pty.hold();
  // Full: the terminal takes no more, so the next frame's write waits.
  ASSERT_TRUE(test::eventually(
      [&] {
        pollfd p{pty.slave(), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 0;
      },
      std::chrono::seconds(10)))
      << "the terminal never filled";
  c.kill(sc.sig);
  test::Outcome o = c.wait(std::chrono::seconds(10));
  took = c.ms_after_signal();
  pty.release();
  ASSERT_FALSE(o.timed_out) << "the run waited for the terminal";
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, sc.exit_code) << o.err;

  Vt vt(200, 60);
  vt.feed(pty.take());
  EXPECT_FALSE(vt.alt) << "left on the alternate screen";
  EXPECT_TRUE(vt.cursor_visible);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(test::same_termios(after, before));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedTerminal,
                         ::testing::Values(StoppedCase{"term", SIGTERM, 143}, StoppedCase{"int", SIGINT, 130},
                                           StoppedCase{"hup", SIGHUP, 129}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace talvemor
