// A program using the terminal host, run with a pseudo-terminal as its
// controlling terminal: Ctrl+C really raises SIGINT there, and every way
// of ending gives the terminal back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "pty.hpp"
#include "vt.hpp"

namespace talvemor {
namespace {

using test::Pty;
using test::Vt;

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  const char* keys;  // typed once the first frame is on the terminal
  int exit_code;
  const char* report;  // expected on the normal screen afterwards, or ""
};

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, EndsWithTheTerminalGivenBack) {
  const RunCase& rc = GetParam();
  Pty pty(80, 24);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);

  std::vector<std::string> args{TERMINAL_DEMO};
  args.insert(args.end(), rc.args.begin(), rc.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's own session, with the pseudo-terminal as its terminal.
    ::setsid();
    if (::ioctl(pty.slave(), TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(pty.slave(), STDIN_FILENO);
    ::dup2(pty.slave(), STDOUT_FILENO);
    ::close(pty.master());
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  if (*rc.keys) {
    ASSERT_TRUE(pty.wait_for("\x1b[?2026l", std::chrono::seconds(10))) << "no frame came";
    pty.type(rc.keys);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the program did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), rc.exit_code);

  Vt vt(80, 24);
  vt.feed(pty.take());
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  EXPECT_GE(vt.sync_updates, 1);
  EXPECT_FALSE(vt.alt);
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_TRUE(vt.autowrap);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(test::same_termios(after, before));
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
                              "Division by zero in module TALVEMOR at address 0000:0580"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvemor
