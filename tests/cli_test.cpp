// The built program, run as a user runs it, in a folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "runtime/numeric.hpp"

namespace fs = std::filesystem;

namespace {

// code keeps -1 when the shell did not exit normally, so it cannot be mistaken for an exit code.
struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs the program with `args` in `dir`, standard input from /dev/null.
RunResult run_in(const fs::path& dir, const std::string& args) {
  // The pipe from popen carries standard output only, so standard error goes through a file, which
  // is removed again once read.
  fs::path err_file = dir / ".stderr";
  // The single quotes keep paths with spaces whole, while args stays unquoted so that the shell
  // splits it into words. A path containing a single quote would break the command.
  std::string cmd = "cd '" + dir.string() + "' && '" TALVEMOR_BINARY "' " + args + " </dev/null 2>'" +
                    err_file.string() + "'";
  RunResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The loop above has read to end of file, so the program cannot be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream e(err_file);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  fs::remove(err_file);
  return r;
}

struct CliFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time out of each other's folders.
    // Removing the folder first clears what an earlier run with the same id may have left.
    dir = fs::temp_directory_path() /
          ("talvemor-cli-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Called only by tests that need the pictures; without it the folder has no dat at all, which
  // the missing folder test relies on.
  void copy_fixtures() {
    fs::copy(fs::path(TALVEMOR_SOURCE_DIR) / "tests/fixtures/dat", dir / "dat", fs::copy_options::recursive);
  }
};

// Used with regex_match, so the report must be the whole output with nothing before or after it.
// Group 1 is the message; the address may vary but must be two groups of four upper-case hex
// digits.
const std::regex kReport(R"(\r\n([^\r\n]+) in module TALVEMOR at address [0-9A-F]{4}:[0-9A-F]{4}\r\n)");

}  // namespace

TEST_F(CliFixture, MissingDatFolderIsReportedAndFails) {
  RunResult r = run_in(dir, "--frames 1,1,1,1,1,1,1");
  EXPECT_EQ(r.out, "\r\nPath not found in module TALVEMOR at address 0000:0360\r\n");
  EXPECT_EQ(r.code, 1);
  // With the folder but without the sprite sheet, the first load fails on the file.
  fs::create_directories(dir / "dat");
  RunResult f = run_in(dir, "--frames 1,1,1,1,1,1,1");
  EXPECT_EQ(f.out, "\r\nFile not found in module TALVEMOR at address 0000:0360\r\n");
  EXPECT_EQ(f.code, 1);
}

TEST_F(CliFixture, ShortPictureFileIsReportedAndFails) {
  copy_fixtures();
  // The file is still there but holds only 1007 bytes, so the load gets past finding it and fails
  // with a different message from the missing file case.
  fs::resize_file(dir / "dat/credits.dat", 7 + 1000);
  RunResult r = run_in(dir, "--frames 1,1,1,1,1,1,1 --dump out");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kReport)) << r.out;
  EXPECT_EQ(m[1], "Bad file mode");
  EXPECT_EQ(r.code, 1);
  // The phases before the failure were still dumped; none after it.
  EXPECT_TRUE(fs::exists(dir / "out/02-title.png"));
  EXPECT_FALSE(fs::exists(dir / "out/03-credits.png"));
}

TEST_F(CliFixture, ScriptedRunWritesEveryDumpAndEndsWithZero) {
  copy_fixtures();
  // Seven counts give eight dumps, so counts and pictures do not pair up one to one.
  RunResult r = run_in(dir, "--frames 2,2,3,2,2,2,2 --dump out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (const char* n : {"01-presents", "02-title", "03-credits", "04-tv", "05-floor", "06-swarm1", "07-swarm2",
                        "08-final"})
    EXPECT_TRUE(fs::exists(dir / "out" / (std::string(n) + ".png"))) << n;
}

TEST_F(CliFixture, BadOptionsAreUsageErrors) {
  // In order: six counts, a zero count, eight counts, counts that are not numbers, a missing
  // value, an unknown option and a stray word. Usage errors exit with 2, which sets them apart
  // from the 1 of a failed run.
  for (const char* args : {"--frames 1,1,1,1,1,1", "--frames 1,1,1,0,1,1,1", "--frames 1,1,1,1,1,1,1,1",
                           "--frames a,b,c,d,e,f,g", "--frames", "--no-such-option", "stray"}) {
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST_F(CliFixture, HelpAndVersion) {
  RunResult h = run_in(dir, "--help");
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("--frames"), std::string::npos);
  EXPECT_NE(h.out.find("--dump"), std::string::npos);
  RunResult v = run_in(dir, "--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_NE(v.out.find("talvemor"), std::string::npos);
  // The format the reals are evaluated in, as this build chose it.
  EXPECT_NE(v.out.find(std::string("\nextended format: ") + talvemor::kExtendedFormat + "\n"), std::string::npos)
      << v.out;
}

namespace {

// Starts the program in `dir`, sends `sig` after a moment, returns the exit code.
int interrupted_exit_code(const fs::path& dir, int sig) {
  // The child turns into the program through execl, with no shell between, so pid is the program
  // itself and kill reaches it directly. The huge first count keeps it running well past the 400
  // ms wait.
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit leaves without flushing the stdio buffers copied from the test process. 99 and 98 mark
    // a failed chdir or execl, so neither passes for an expected code.
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    // No display and no terminal: the headless host.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(TALVEMOR_BINARY, TALVEMOR_BINARY, "--frames", "100000000,1,1,1,1,1,1", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::usleep(400 * 1000);
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by the signal itself comes back negative, for example -2 for SIGINT, and so differs from
  // a program that handles the signal and exits.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST_F(CliFixture, SignalsEndTheRunAtOnce) {
  copy_fixtures();
  // 130 is 128 + 2 (SIGINT) and 143 is 128 + 15 (SIGTERM), returned as ordinary exit codes.
  EXPECT_EQ(interrupted_exit_code(dir, SIGINT), 130);
  EXPECT_EQ(interrupted_exit_code(dir, SIGTERM), 143);
}
