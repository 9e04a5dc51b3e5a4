// Recordings and the statistics file under hostile conditions: a disk that
// fills at the last bytes, a signal before the first frame, too little
// memory for the encoders, the quit keys of the terminal that is recorded,
// and statistics targets that are links, pipes or files already there.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>

#include "child.hpp"
#include "on_terminal.hpp"
#ifdef TALVEMOR_HAVE_RECORDER
#include "../recorder/video_check.hpp"
#endif

using namespace talvemor::faults;
using talvemor::test::Pty;

namespace {

// The whole show in a moment.
const std::vector<std::string> kShort = {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1"};
// A show that stays in its first phase until it is stopped.
const std::vector<std::string> kEndless = {"--frames", "100000000,1,1,1,1,1,1"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A disk that fills up, without root: a limit on the size of any file the
// program writes, with the signal of going past it ignored.
void file_size_limit(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(125);
}

#ifdef TALVEMOR_HAVE_RECORDER
// ---------------------------------------------------------------------------
// Recordings.

class FullAtTheEnd : public SandboxTest, public ::testing::WithParamInterface<const char*> {};

// The last bytes of the file go out with its trailer: the first failure
// is the trailer's, after which nothing may touch the file's state again.
TEST_P(FullAtTheEnd, OneLineAndNothingLeft) {
  const std::string name = std::string("show.") + GetParam();
  const std::vector<std::string> args = kShort + std::vector<std::string>{"--size", "320x200", "--record", name};
  Outcome whole = Child(box.run, Launch(args)).wait(std::chrono::seconds(60));
  ASSERT_EQ(whole.code, 0) << whole.err;
  const rlim_t size = fs::file_size(box.run / name);
  fs::remove(box.run / name);

  Outcome o = Child(box.run, Launch(args).child([size] { file_size_limit(size - 1); })).wait(std::chrono::seconds(60));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 1);
  auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_EQ(lines[0].rfind("talvemor: cannot record to '" + name + "': ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(std::strerror(EFBIG)), std::string::npos) << lines[0];
  EXPECT_EQ(box.files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, FullAtTheEnd, ::testing::Values("gif", "mkv", "mp4"),
                         [](const auto& c) { return std::string(c.param); });

class BeforeTheFirstFrame : public SandboxTest, public ::testing::WithParamInterface<const char*> {};

// Starting at the last scene, everything before it runs unseen: a Ctrl+C
// as soon as the recording's file is there comes before any frame.
TEST_P(BeforeTheFirstFrame, NothingIsKeptAndTheLineSaysSo) {
  const std::string name = std::string("show.") + GetParam();
  Child c(box.run, Launch({"--start-at", "final", "--size", "320x200", "--record", name}));
  ASSERT_TRUE(eventually([&] { return part_file_in(box.run) || !c.running(); }, std::chrono::seconds(10)));
  c.kill(SIGINT);
  Outcome o = c.wait(std::chrono::seconds(30));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 130);
  EXPECT_EQ(lines_of(o.err), std::vector<std::string>{"talvemor: stopped before the first frame; nothing was recorded"});
  EXPECT_EQ(box.files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, BeforeTheFirstFrame, ::testing::Values("mp4", "mkv", "webm", "avi", "gif"),
                         [](const auto& c) { return std::string(c.param); });

#ifndef TALVEMOR_SLOW_BUILD  // the sanitizers reserve far more address space than any limit here
// Too little memory for the encoders (the GIF lanes, x264, which writes a
// line of its own when an allocation fails), at every limit from one where
// nothing starts to one where the recording is made: each run ends with
// the recording, or with one line naming why not; never an abort or a
// leftover. When the show's own memory runs out first, its line is its
// run-time error report, on standard output, and the recording is kept up
// to the report as after any run-time error.
class LowMemory : public SandboxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LowMemory, EndsTheRecordingWithOneLine) {
  const std::string name = std::string("show.") + GetParam();
  const std::vector<std::string> args = kShort + std::vector<std::string>{"--record", name};
  bool recorded = false;
  for (rlim_t mb = 256; mb <= 4096 && !recorded; mb += 32) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    Outcome o = Child(box.run, Launch(args).child([mb] {
                  rlimit r{mb << 20, mb << 20};
                  if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(125);
                })).wait(std::chrono::seconds(60));
    ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
    if (o.code == 0) {
      recorded = true;
      EXPECT_EQ(box.files(), std::vector<std::string>{name});
      continue;
    }
    EXPECT_EQ(o.code, 1);
    auto lines = lines_of(o.err);
    const bool show_failed = !o.out.empty();
    if (show_failed) {
      EXPECT_TRUE(std::regex_match(o.out, std::regex("\r\nOut of memory in module TALVEMOR at address "
                                                     "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
          << o.out;
      if (lines.empty()) {
        ASSERT_EQ(box.files(), std::vector<std::string>{name});
        fs::remove(box.run / name);
        continue;
      }
    }
    ASSERT_EQ(lines.size(), 1u) << o.err;
    // The recording's own failure (after the show's report: it could not be
    // finished), or the program's when its memory ran out elsewhere.
    const bool recording = lines[0].rfind("talvemor: cannot record to '" + name + "': ", 0) == 0;
    EXPECT_TRUE(recording || (!show_failed && lines[0] == "talvemor: out of memory")) << lines[0];
    ASSERT_EQ(box.files(), std::vector<std::string>{});
  }
  EXPECT_TRUE(recorded) << "not even 4 GB were enough";
}

INSTANTIATE_TEST_SUITE_P(Faults, LowMemory, ::testing::Values("gif", "mp4"),
                         [](const auto& c) { return std::string(c.param); });
#endif

// The quit keys of the terminal that is recorded stop the show as the
// first Ctrl+C does: the recording is finished, kept, and said so.
struct QuitKey {
  const char* name;
  const char* keys;
};

void PrintTo(const QuitKey& k, std::ostream* os) { *os << k.name; }

class QuitWhileRecorded : public SandboxTest, public ::testing::WithParamInterface<QuitKey> {};

TEST_P(QuitWhileRecorded, KeepsTheRecording) {
  Pty pty(80, 24);
  Child c(box.run, on_terminal(pty, kEndless + std::vector<std::string>{"--terminal", "--terminal-graphics", "blocks",
                                                                        "--record", "show.mkv", "--size", "320x200"}));
  ASSERT_TRUE(frame_came(pty));
  pty.type(GetParam().keys);
  Outcome o = c.wait(std::chrono::seconds(30));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(box.files(), std::vector<std::string>{"show.mkv"});
  auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      lines[0], m, std::regex("talvemor: stopped; show.mkv holds the first [0-9.]+ s of the show \\(([0-9]+) frames\\)")))
      << lines[0];
  EXPECT_EQ(talvemor::testing::decode_video((box.run / "show.mkv").string(), false).pts.size(), std::stoul(m[1]));
}

INSTANTIATE_TEST_SUITE_P(Faults, QuitWhileRecorded,
                         ::testing::Values(QuitKey{"q", "q"}, QuitKey{"escape", "\x1b"}),
                         [](const auto& c) { return std::string(c.param.name); });

// On a terminal a finished recording says what it wrote; elsewhere (a
// script's log) it stays silent.
TEST_F(SandboxTest, AFinishedRecordingSaysWhatItWroteOnATerminal) {
  Pty pty(80, 24);
  const int slave = pty.slave();
  const std::vector<std::string> args = kShort + std::vector<std::string>{"--record", "show.mkv", "--size", "320x200"};
  Outcome o = Child(box.run, Launch(args).child([slave] { ::dup2(slave, 2); })).wait(std::chrono::seconds(60));
  EXPECT_EQ(o.code, 0);
  ASSERT_TRUE(pty.wait_for("MB", std::chrono::seconds(10))) << pty.take();
  const std::string said = pty.take();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("talvemor: wrote show.mkv: ([0-9.]+) s, ([0-9.]+) MB\r?\n")))
      << said;
  EXPECT_NEAR(std::stod(m[2]), static_cast<double>(fs::file_size(box.run / "show.mkv")) / 1e6, 0.05);
  EXPECT_GT(std::stod(m[1]), 1.0);

  fs::remove(box.run / "show.mkv");
  Outcome quiet = Child(box.run, Launch(args)).wait(std::chrono::seconds(60));
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
}
#endif  // TALVEMOR_HAVE_RECORDER

// ---------------------------------------------------------------------------
// The statistics file, written as the dumps are.

struct StatsTarget {
  const char* name;
  std::function<void(const fs::path& target, const fs::path& outside)> make;
  bool force;
  const char* says;  // the one line; "" when the file is written
};

void PrintTo(const StatsTarget& c, std::ostream* os) { *os << c.name; }

class StatsFileTarget : public SandboxTest, public ::testing::WithParamInterface<StatsTarget> {};

TEST_P(StatsFileTarget, WrittenWholeOrRefusedWithOneLine) {
  const StatsTarget& t = GetParam();
  const fs::path target = box.run / "run.json";
  t.make(target, box.outside / "victim");
  std::vector<std::string> args = kShort + std::vector<std::string>{"--headless", "--stats", "run.json"};
  if (t.force) args.push_back("--force");
  Outcome o = Child(box.run, Launch(args)).wait(std::chrono::seconds(20));
  ASSERT_FALSE(o.timed_out) << "hung";
  auto lines = lines_of(o.err);
  std::vector<std::string> own;
  for (const std::string& l : lines)
    if (l.find(" of show") == std::string::npos) own.push_back(l);  // the phases' lines are not ours to check
  if (std::string(t.says).empty()) {
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(own.empty()) << o.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(slurp(target).rfind("{\n", 0), 0u);
  } else {
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(own, std::vector<std::string>{t.says}) << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StatsFileTarget,
    ::testing::Values(
        StatsTarget{"new", [](const fs::path&, const fs::path&) {}, false, ""},
        StatsTarget{"there_already", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "mine"; }, false,
                    "talvemor: 'run.json' already exists (use --force to overwrite it)"},
        StatsTarget{"there_forced", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "mine"; }, true, ""},
        StatsTarget{"link_to_a_file", [](const fs::path& p, const fs::path& v) { fs::create_symlink(v, p); }, true,
                    "talvemor: cannot write run.json: it is a link"},
        StatsTarget{"dangling_link",
                    [](const fs::path& p, const fs::path& v) { fs::create_symlink(v.parent_path() / "none", p); },
                    false, "talvemor: cannot write run.json: it is a link"},
        StatsTarget{"fifo", [](const fs::path& p, const fs::path&) { ::mkfifo(p.c_str(), 0644); }, true,
                    "talvemor: cannot write run.json: it is not a plain file"},
        StatsTarget{"folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, true,
                    "talvemor: cannot write run.json: it is a folder"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(SandboxTest, AStatsFileOnAFullDiskLeavesNothing) {
  Outcome o = Child(box.run, Launch(kShort + std::vector<std::string>{"--headless", "--stats", "run.json"}).child([] {
                file_size_limit(600);  // the lines on standard error fit, the file does not
              })).wait(std::chrono::seconds(20));
  EXPECT_EQ(o.code, 1);
  auto lines = lines_of(o.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string("talvemor: cannot write run.json: ") + std::strerror(EFBIG));
  EXPECT_EQ(box.files(), std::vector<std::string>{});
}

}  // namespace
