// The show under hostile conditions: pictures that are not regular files,
// signals wherever the program waits, closed pipes and hung-up terminals,
// links planted where dumps are written, a disk that fills up, recordings
// stopped by Ctrl+C, a window asked for with no display. After every case:
// no temporary file left, nothing outside the run folder touched, the
// terminal given back where one was used.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "tests/support/stages.hpp"
#include "../terminal/vt.hpp"
#include "child.hpp"
#include "on_terminal.hpp"
#ifdef TALVEMOR_HAVE_RECORDER
#include "../recorder/video_check.hpp"
#endif

using namespace talvemor::faults;
using talvemor::test::Pty;
using talvemor::test::Vt;

namespace {

#ifdef TALVEMOR_SLOW_BUILD
constexpr double kSignalMs = 400;
#else
constexpr double kSignalMs = 100;
#endif

// How long the program takes to end after a signal: the best of up to three
// runs of `once`, which sets the figure of its run, so that a moment the
// machine was busy elsewhere is no fault of the program's.
template <class F>
double fastest_end(F&& once) {
  double best = 1e9;
  for (int attempt = 0; attempt < 3 && best >= kSignalMs; ++attempt) {
    double ms = 1e9;
    once(ms);
    if (::testing::Test::HasFatalFailure()) break;
    best = std::min(best, ms);
  }
  return best;
}

// A show that stays in its first phase until it is stopped.
const std::vector<std::string> kEndless = {"--frames", "100000000,1,1,1,1,1,1"};
// A show that stays in the credits until it is stopped, dumping the first
// two stages into out/: a dump appearing is the event that says how far it
// got (played, paced, recorded where a recorder is on), where a sleep would
// guess and a loaded machine would prove it wrong.
const std::vector<std::string> kEndlessCredits = {"--frames", "1,100000000,1,1,1,1,1", "--dump", "out"};
// The whole show in a moment.
const std::vector<std::string> kShort = {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FaultTest : ::testing::Test {
  Sandbox box{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // What every case must leave behind.
  void TearDown() override {
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(box.outside_untouched());
  }
  // The show has written the dump of `stage` into out/, or has ended.
  bool reached(Child& c, const char* stage) {
    const fs::path dump = box.run / "out" / (std::string(stage) + ".png");
    return eventually([&] { return fs::exists(dump) || !c.running(); }, std::chrono::seconds(60)) && c.running();
  }
  // Bytes of the temporary file in `dir` (0 when there is none).
  std::uintmax_t part_bytes(const fs::path& dir) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".part") != std::string::npos) return e.file_size(ec);
    return 0;
  }
  bool part_file_in(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".part") != std::string::npos) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------
// Pictures that are not regular files.

struct NotAFile {
  const char* name;
  const char* picture;
  std::function<void(const fs::path&)> make;
};

void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class PictureNotAFile : public FaultTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(PictureNotAFile, IsRefusedAtOnceWithTheAccessError) {
  const fs::path pic = box.run / "dat" / GetParam().picture;
  fs::remove(pic);
  GetParam().make(pic);
  // A writer that never writes keeps a FIFO open.
  int writer = fs::is_fifo(pic) ? ::open(pic.c_str(), O_RDWR | O_NONBLOCK) : -1;
  Child c(box.run, Launch(kShort + std::vector<std::string>{"--headless"}));
  Outcome o = c.wait(std::chrono::seconds(5));
  if (writer >= 0) ::close(writer);
  ASSERT_FALSE(o.timed_out) << "the show hung on the picture";
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.out.find("Path/File access error in module TALVEMOR at address"), std::string::npos) << o.out;
  EXPECT_LT(c.seconds(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PictureNotAFile,
    ::testing::Values(NotAFile{"fifo_sheet", "urvo.dat", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); }},
                      NotAFile{"fifo_canvas", "credits.dat", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); }},
                      NotAFile{"device", "presents.dat",
                               [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
                      NotAFile{"folder", "tv.dat", [](const fs::path& p) { fs::create_directory(p); }}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(FaultTest, AFolderThatMayNotBeReadGivesTheAccessError) {
  fs::permissions(box.run / "dat", fs::perms::none);
  // The user nobody runs a copy of the program: the build folder may be
  // one that only its owner can enter (a clone in a private temporary
  // folder, say).
  const fs::path program = box.base / "talvemor";
  fs::copy_file(TALVEMOR_BINARY, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  Child c(box.run, Launch(kShort + std::vector<std::string>{"--headless"}).program(program.string()).child([] {
                      // As root every folder is readable: run as nobody.
                      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
                    }));
  Outcome o = c.wait(std::chrono::seconds(10));
  ASSERT_NE(o.code, 125) << "cannot run as another user";
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.out.find("Path/File access error in module TALVEMOR"), std::string::npos) << o.out;
}

// ---------------------------------------------------------------------------
// Signals.

struct SignalCase {
  const char* name;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndingSignal : public FaultTest, public ::testing::WithParamInterface<SignalCase> {};

#ifdef TALVEMOR_HAVE_WINDOW
// Paced to wall time, in a window of SDL's stand-in driver.
TEST_P(EndingSignal, EndsAPacedShowAtOnce) {
  double ms = fastest_end([&](double& took) {
    fs::remove_all(box.run / "out");
    Child c(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--window"}).env("SDL_VIDEODRIVER", "dummy"));
    ASSERT_TRUE(reached(c, "01-presents")) << c.wait().err;
    c.kill(GetParam().sig);
    Outcome o = c.wait(std::chrono::seconds(5));
    EXPECT_EQ(o.code, 128 + GetParam().sig) << o.err;
    took = c.ms_after_signal();
  });
  EXPECT_LT(ms, kSignalMs);
}
#endif

#ifdef TALVEMOR_HAVE_RECORDER
TEST_P(EndingSignal, LeavesNothingOfARecordingButForOneCtrlC) {
  Child c(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--record", "show.mkv"}));
  ASSERT_TRUE(reached(c, "01-presents")) << c.wait().err;
  c.kill(GetParam().sig);
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(o.code, 128 + GetParam().sig) << o.err;
  if (GetParam().sig == SIGINT)
    EXPECT_EQ(box.files(), (std::vector<std::string>{"out", "show.mkv"}));
  else
    EXPECT_EQ(box.files(), std::vector<std::string>{"out"});
}
#endif

INSTANTIATE_TEST_SUITE_P(Faults, EndingSignal,
                         ::testing::Values(SignalCase{"int", SIGINT}, SignalCase{"term", SIGTERM},
                                           SignalCase{"hup", SIGHUP}, SignalCase{"usr1", SIGUSR1},
                                           SignalCase{"alrm", SIGALRM}),
                         [](const auto& c) { return std::string(c.param.name); });

// A run-time error report written to a pipe nobody reads still ends with 1,
// and the signal of such a write is no reason to die.
TEST_F(FaultTest, AReportToAClosedPipeExitsOne) {
  fs::remove(box.run / "dat/urvo.dat");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Child c(box.run, Launch(kShort + std::vector<std::string>{"--headless"}).child([&] { ::dup2(fds[1], 1); }));
  ::close(fds[1]);
  Outcome o = c.wait(std::chrono::seconds(10));
  EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 1);
}

// The terminal host writing into a pipe whose reader has gone.
TEST_F(FaultTest, ATerminalThatGoesAwayEndsTheRunWithOneLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Child c(box.run, Launch(kEndless + std::vector<std::string>{"--terminal"}).child([&] {
                      ::dup2(fds[1], 1);
                      ::close(fds[0]);
                    }));
  ::close(fds[1]);
  char first[64];
  ASSERT_GT(::read(fds[0], first, sizeof first), 0) << "nothing came";
  ::close(fds[0]);
  Outcome o = c.wait(std::chrono::seconds(10));
  EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 1);
  auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_EQ(lines[0], "talvemor: cannot write to the terminal: Broken pipe");
}

// ---------------------------------------------------------------------------
// The terminal host under a pseudo-terminal that is its controlling terminal.

// When the signal goes, after the first sign of life (a frame, or the
// report's "Hit any key").
enum class Moment {
  kAtOnce,
  kNextFrame,  // another frame has come: the show plays on
  kInTheWait,  // the program sleeps in its key wait
};

struct TerminalCase {
  const char* name;
  bool report;  // a missing picture: the report and its key wait
  Moment moment;
  int sig;
  int exit_code;
};

// The program's main thread sleeps (state S of /proc/PID/stat).
bool sleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');  // the name in parentheses may hold anything
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignal : public FaultTest, public ::testing::WithParamInterface<TerminalCase> {
 protected:
  void run_once(double& took);
};

TEST_P(TerminalSignal, GivesTheTerminalBack) {
  const TerminalCase& tc = GetParam();
  if (tc.report) fs::remove(box.run / "dat/urvo.dat");
  double ms = fastest_end([&](double& took) { run_once(took); });
  if (tc.sig != SIGPIPE) {
    EXPECT_LT(ms, kSignalMs);
  }
}

void TerminalSignal::run_once(double& took) {
  const TerminalCase& tc = GetParam();
  Pty pty(80, 24);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  Child c(box.run, on_terminal(pty, kEndless + std::vector<std::string>{"--terminal"}));
  if (tc.report)
    ASSERT_TRUE(pty.wait_for("Hit any key", std::chrono::seconds(10))) << "no key wait";
  else
    ASSERT_TRUE(frame_came(pty));
  std::string seen;  // all of it goes to the terminal model at the end
  if (tc.moment == Moment::kNextFrame) {
    seen = pty.take();
    ASSERT_TRUE(pty.wait_for(kFrameEnd, std::chrono::seconds(10))) << "no second frame came";
  } else if (tc.moment == Moment::kInTheWait) {
    ASSERT_TRUE(eventually([&] { return sleeping(c.pid()) || !c.running(); }, std::chrono::seconds(10)));
  }
  c.kill(tc.sig);
  if (tc.sig == SIGPIPE) {
    // Taken and ignored: the run goes on to the key that ends it.
    ASSERT_TRUE(eventually([&] { return !c.pending(SIGPIPE) || !c.running(); }, std::chrono::seconds(10)));
    pty.type("q");
  }
  Outcome o = c.wait(std::chrono::seconds(10));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, tc.exit_code) << o.err;
  took = c.ms_after_signal();

  Vt vt(80, 24);
  vt.feed(seen + pty.take());
  EXPECT_FALSE(vt.alt) << "left on the alternate screen";
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_TRUE(vt.autowrap);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(talvemor::test::same_termios(after, before));
  if (tc.report) {
    EXPECT_NE(vt.main_text.find("File not found in module TALVEMOR"), std::string::npos) << vt.main_text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TerminalSignal,
    ::testing::Values(TerminalCase{"hup_while_playing", false, Moment::kNextFrame, SIGHUP, 129},
                      TerminalCase{"int_while_playing", false, Moment::kNextFrame, SIGINT, 130},
                      TerminalCase{"pipe_is_ignored", false, Moment::kNextFrame, SIGPIPE, 0},
                      TerminalCase{"hup_in_the_pause", true, Moment::kAtOnce, SIGHUP, 129},
                      TerminalCase{"hup_at_hit_any_key", true, Moment::kInTheWait, SIGHUP, 129},
                      TerminalCase{"int_at_hit_any_key", true, Moment::kInTheWait, SIGINT, 130},
                      TerminalCase{"term_at_hit_any_key", true, Moment::kInTheWait, SIGTERM, 143}),
    [](const auto& c) { return std::string(c.param.name); });

// The terminal stops reading while the credits roll (a hung link): an
// ending signal still ends the run at once, and the terminal's settings
// come back.
class StoppedTerminal : public FaultTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  void run_once(double& took);
};

TEST_P(StoppedTerminal, SignalDoesNotWaitForIt) {
  double ms = fastest_end([&](double& took) { run_once(took); });
  EXPECT_LT(ms, kSignalMs);
}

void StoppedTerminal::run_once(double& took) {
  Pty pty(200, 60);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  Child c(box.run,
          on_terminal(pty, kEndlessCredits + std::vector<std::string>{"--terminal", "--terminal-graphics", "blocks"}));
  ASSERT_TRUE(frame_came(pty));
  pty.hold();
  // Full: the terminal takes no more, so the next frame's write waits.
  ASSERT_TRUE(eventually(
      [&] {
        pollfd p{pty.slave(), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 0;
      },
      std::chrono::seconds(10)))
      << "the terminal never filled";
  c.kill(GetParam().sig);
  Outcome o = c.wait(std::chrono::seconds(10));
  took = c.ms_after_signal();
  pty.release();
  ASSERT_FALSE(o.timed_out) << "the run waited for the terminal";
  EXPECT_EQ(o.code, 128 + GetParam().sig) << o.err;
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(talvemor::test::same_termios(after, before));
  Vt vt(200, 60);
  vt.feed(pty.take());
  EXPECT_FALSE(vt.alt) << "left on the alternate screen";
}

INSTANTIATE_TEST_SUITE_P(Faults, StoppedTerminal,
                         ::testing::Values(SignalCase{"term", SIGTERM}, SignalCase{"int", SIGINT},
                                           SignalCase{"hup", SIGHUP}),
                         [](const auto& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// A window asked for by name.

#ifdef TALVEMOR_HAVE_WINDOW
TEST_F(FaultTest, AWindowWithNoDisplayIsAnErrorAtOnce) {
  // Of a show that never ends, so ending at all says it never played.
  Child c(box.run, Launch(kEndless + std::vector<std::string>{"--window"}));
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_FALSE(o.timed_out) << "it played with no display";
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(lines_of(o.err), std::vector<std::string>{"talvemor: cannot open a window: there is no display "
                                                      "(neither DISPLAY nor WAYLAND_DISPLAY is set)"});

  // A driver chosen by name is the user's choice, seen or not: the show
  // plays there.
  Child chosen(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--window"}).env("SDL_VIDEODRIVER", "dummy"));
  ASSERT_TRUE(reached(chosen, "01-presents")) << chosen.wait().err;
  chosen.kill(SIGTERM);
  EXPECT_EQ(chosen.wait(std::chrono::seconds(5)).code, 143);
}

// A display named but out of reach: the program's own line, and nothing a
// library writes before it (libwayland writes one when asked to connect
// without XDG_RUNTIME_DIR).
TEST_F(FaultTest, AnUnreachableDisplayGetsOnlyTheProgramsLine) {
  struct Case {
    const char *display, *wayland, *runtime_dir;
    bool window;  // asked for by name, else the host is chosen
    int code;
    const char* line;
  };
  const std::string reached = "talvemor: cannot open a window: the display ";
  const Case cases[] = {
      {":4711", nullptr, nullptr, true, 1, ":4711 cannot be reached"},
      {nullptr, "wayland-4711", nullptr, true, 1, "wayland-4711 cannot be reached (XDG_RUNTIME_DIR is not set)"},
      {nullptr, "wayland-4711", "/tmp", true, 1, "wayland-4711 cannot be reached"},
      {":4711", "wayland-4711", nullptr, true, 1, ":4711 cannot be reached"},
      {":4711", nullptr, nullptr, false, 0, nullptr},
  };
  for (const Case& k : cases) {
    Launch l(kShort + (k.window ? std::vector<std::string>{"--window"} : std::vector<std::string>{}));
    l.without("XDG_RUNTIME_DIR");
    // The display's system libraries (D-Bus among them) keep what they
    // allocated when SDL gives up on a display; the program's own leaks are
    // checked by every other run.
    l.env("ASAN_OPTIONS", "detect_leaks=0");
    if (k.display) l.env("DISPLAY", k.display);
    if (k.wayland) l.env("WAYLAND_DISPLAY", k.wayland);
    if (k.runtime_dir) l.env("XDG_RUNTIME_DIR", k.runtime_dir);
    const std::string what = std::string(k.display ? k.display : "-") + " " + (k.wayland ? k.wayland : "-") +
                             (k.runtime_dir ? " with XDG_RUNTIME_DIR" : "") + (k.window ? " --window" : "");
    Child c(box.run, l);
    Outcome o = c.wait(std::chrono::seconds(10));
    EXPECT_EQ(o.code, k.code) << what;
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << what << ":\n" << o.err;
    if (k.line) {
      EXPECT_EQ(lines[0], reached + k.line) << what;
    } else {
      EXPECT_EQ(lines[0].rfind("talvemor: no display to open", 0), 0u) << what << ": " << lines[0];
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Dumps.

const std::vector<std::string> kStageFiles = talvemor::test::stage_files();

TEST_F(FaultTest, LinksPlantedAtADumpTouchNothingOutside) {
  const fs::path out = box.run / "out";
  fs::create_directory(out);
  const fs::path victim = box.outside / "victim";
  // Where a fixed temporary name would be written, and the names themselves.
  std::vector<fs::path> planted;
  for (const std::string& stage : kStageFiles) planted.push_back(out / (stage + ".png.part"));
  for (const fs::path& p : planted) fs::create_symlink(victim, p);
  fs::create_symlink(victim, out / "01-presents.png");
  fs::create_symlink(victim, out / "08-final.png");

  Outcome o = Child(box.run, Launch(kShort + std::vector<std::string>{"--dump", "out"})).wait(std::chrono::seconds(20));
  EXPECT_EQ(o.code, 0) << o.err;
  for (const std::string& stage : kStageFiles) {
    const fs::path dump = out / (stage + ".png");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dump))) << dump;
    EXPECT_EQ(slurp(dump).substr(1, 3), "PNG") << dump;
  }
  for (const fs::path& p : planted) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p))) << p;
    fs::remove(p);
  }
  EXPECT_EQ(Sandbox::list(out).size(), kStageFiles.size());
}

// A disk that fills up, without root: a limit on the size of any file the
// program writes, with the signal of going past it ignored.
void file_size_limit(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(125);
}

struct FullDisk {
  const char* name;
  std::vector<std::string> args;
  rlim_t limit;
  const char* says;  // the start of the one line on standard error
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

class DiskFull : public FaultTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(DiskFull, OneLineWithTheSystemsReasonAndNothingLeft) {
  const FullDisk& fd = GetParam();
  const rlim_t limit = fd.limit;
  Outcome o = Child(box.run, Launch(fd.args).child([limit] { file_size_limit(limit); })).wait(std::chrono::seconds(60));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 1);
  auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_EQ(lines[0].rfind(fd.says, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(std::strerror(EFBIG)), std::string::npos) << lines[0];
  // Dumps written before the disk filled are whole.
  for (const std::string& f : box.files()) {
    if (!fs::is_directory(box.run / f)) continue;
    for (const std::string& g : Sandbox::list(box.run / f)) EXPECT_GT(fs::file_size(box.run / f / g), 0u) << g;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFull,
    ::testing::Values(FullDisk{"dump", kShort + std::vector<std::string>{"--dump", "out"}, 20000,
                               "talvemor: cannot write out/"}
#ifdef TALVEMOR_HAVE_RECORDER
                      ,
                      FullDisk{"recording", kShort + std::vector<std::string>{"--record", "show.mkv", "--size", "320x200"},
                               200000, "talvemor: cannot record to 'show.mkv'"}
#endif
                      ),
    [](const auto& c) { return std::string(c.param.name); });

#ifdef TALVEMOR_HAVE_RECORDER
// ---------------------------------------------------------------------------
// Recordings.

std::optional<double> ffprobe_duration(const fs::path& video) {
  Outcome o = talvemor::test::run(
      talvemor::test::Launch("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video.string()}));
  if (o.code != 0 || o.out.empty()) return std::nullopt;
  return std::strtod(o.out.c_str(), nullptr);
}

class KeptRecording : public FaultTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeptRecording, OneCtrlCKeepsWhatWasRecorded) {
  const std::string name = std::string("show.") + GetParam();
  // After the title the recording holds seconds of the show.
  Child c(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--record", name, "--size", "320x200"}));
  ASSERT_TRUE(reached(c, "02-title")) << c.wait().err;
  c.kill(SIGINT);
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(o.code, 130) << o.err;
  ASSERT_EQ(box.files(), (std::vector<std::string>{"out", name}));

  auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("talvemor: stopped; " + name +
                                                       " holds the first ([0-9.]+) s of the show \\(([0-9]+) frames\\)")))
      << lines[0];
  const double held = std::stod(m[1]);
  const std::size_t frames = std::stoul(m[2]);
  EXPECT_GT(held, 1.0);

  auto duration = ffprobe_duration(box.run / name);
  ASSERT_TRUE(duration) << "ffprobe cannot read it";
  EXPECT_NEAR(*duration, held, 0.1);
  // The lossless file has a frame every refresh; H.264 only the pictures that changed.
  const std::size_t packets = talvemor::testing::decode_video((box.run / name).string(), false).pts.size();
  if (name == "show.mkv")
    EXPECT_EQ(packets, frames);
  else
    EXPECT_LE(packets, frames);
}

INSTANTIATE_TEST_SUITE_P(Faults, KeptRecording, ::testing::Values("mp4", "mkv"),
                         [](const auto& c) { return std::string(c.param); });

TEST_F(FaultTest, OneCtrlCNeverReplacesAFileThatAppeared) {
  Child c(box.run, Launch({"--record", "show.mkv", "--size", "320x200"}));
  ASSERT_TRUE(eventually([&] { return part_file_in(box.run) || !c.running(); }, std::chrono::seconds(10)));
  std::ofstream(box.run / "show.mkv") << "mine";
  c.kill(SIGINT);
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(o.code, 130) << o.err;
  EXPECT_EQ(slurp(box.run / "show.mkv"), "mine");
  // The recording is whole and kept under its temporary name, as the line says.
  for (const std::string& f : box.files())
    if (f != "show.mkv") fs::remove(box.run / f);
}

class SecondSignal : public FaultTest, public ::testing::WithParamInterface<SignalCase> {};

// At twice the full size the encoder at its best quality takes a while to
// finish (the frames it looks ahead and those its threads hold), also when
// the machine is busy: a second signal meanwhile throws the recording away.
TEST_P(SecondSignal, WhileFinishingLeavesNothing) {
  // After the presents, and once packets come out (the encoder past its
  // start, whose first packet waits for all the frames it looks ahead),
  // the encoder holds frames it looks ahead.
  Child c(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--record", "show.mp4", "--quality", "best",
                                                                      "--size", "3200x2400"}));
  ASSERT_TRUE(reached(c, "01-presents")) << c.wait().err;
  ASSERT_TRUE(eventually([&] { return part_bytes(box.run) > 256 * 1024 || !c.running(); }, std::chrono::seconds(60)));
  c.kill(SIGINT);
  // The first has been taken (a second sent before it would be lost in it).
  ASSERT_TRUE(eventually([&] { return !c.pending(SIGINT) || !c.running(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(c.running()) << "finished before the second signal; the test proves nothing";
  c.kill(GetParam().sig);
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(o.code, 128 + GetParam().sig) << o.err;
  // Had the second signal waited for the finishing, show.mp4 would be
  // kept, and said so. How soon it ended depends on the machine's load (a
  // packet at this size may take seconds): a figure, not a test.
  EXPECT_EQ(box.files(), std::vector<std::string>{"out"});
  std::printf("the second signal ended the run in %.0f ms\n", c.ms_after_signal());
}

INSTANTIATE_TEST_SUITE_P(Faults, SecondSignal,
                         ::testing::Values(SignalCase{"int", SIGINT}, SignalCase{"term", SIGTERM},
                                           SignalCase{"hup", SIGHUP}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(FaultTest, SigpipeDuringARecordingIsIgnored) {
  Child c(box.run, Launch(kEndlessCredits + std::vector<std::string>{"--record", "show.mkv", "--size", "320x200"}));
  ASSERT_TRUE(reached(c, "01-presents")) << c.wait().err;
  c.kill(SIGPIPE);
  // Taken before the SIGTERM (the lower number goes first anyway): had it
  // ended the program, the program would have ended by it.
  ASSERT_TRUE(eventually([&] { return !c.pending(SIGPIPE) || !c.running(); }, std::chrono::seconds(10)));
  c.kill(SIGTERM);
  Outcome o = c.wait(std::chrono::seconds(30));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.code, 143);
  EXPECT_EQ(box.files(), std::vector<std::string>{"out"});
}

class RenamedFolder : public FaultTest, public ::testing::WithParamInterface<SignalCase> {};

// The recording's folder is renamed while it runs: its temporary file is
// still removed, or the kept recording lands in the folder under its new name.
TEST_P(RenamedFolder, StillGetsItsTemporaryFile) {
  fs::create_directory(box.run / "videos");
  Child c(box.run,
          Launch(kEndlessCredits + std::vector<std::string>{"--record", "videos/show.mp4", "--size", "320x200"}));
  ASSERT_TRUE(reached(c, "01-presents")) << c.wait().err;
  fs::rename(box.run / "videos", box.run / "moved");
  c.kill(GetParam().sig);
  Outcome o = c.wait(std::chrono::seconds(30));
  EXPECT_EQ(o.code, 128 + GetParam().sig) << o.err;
  EXPECT_EQ(box.files(), (std::vector<std::string>{"moved", "out"}));
  if (GetParam().sig == SIGINT) {
    ASSERT_EQ(Sandbox::list(box.run / "moved"), std::vector<std::string>{"show.mp4"});
    EXPECT_TRUE(ffprobe_duration(box.run / "moved/show.mp4"));
  } else {
    EXPECT_EQ(Sandbox::list(box.run / "moved"), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RenamedFolder,
                         ::testing::Values(SignalCase{"int", SIGINT}, SignalCase{"term", SIGTERM}),
                         [](const auto& c) { return std::string(c.param.name); });
#endif  // TALVEMOR_HAVE_RECORDER

}  // namespace
