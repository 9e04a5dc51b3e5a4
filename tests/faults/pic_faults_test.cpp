// talvemor-pic under hostile conditions: outputs that are not regular
// files, existing files, inputs that never end or are far too large.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "child.hpp"

using namespace talvemor::faults;

namespace {

// Each test gets its own sandbox and runs the picture tool there as a child process through pic.
// Whatever the body checks, TearDown then fails the test if temporary files remain or the folder
// outside the run folder was touched.
struct PicTest : ::testing::Test {
  // A parameterised test's name holds a slash, as in IsRefusedEvenWithForce/fifo, so it goes
  // through flat before it reaches the sandbox.
  Sandbox box{flat(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  void TearDown() override {
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(box.outside_untouched());
  }
  // The optional in_child hook is handed on to the launch; the huge-input test uses it to set a
  // memory limit on the tool without limiting the test process.
  Outcome pic(std::vector<std::string> args, std::function<void()> in_child = {}) {
    return Child(box.run, Launch(std::move(args)).program(TALVEMOR_PIC).child(std::move(in_child)))
        .wait(std::chrono::seconds(20));
  }
};

// What stands at the output's name before the run.
struct Output {
  const char* name;
  std::function<void(const fs::path& out, const fs::path& victim)> make;
  // What it is afterwards: the same, unchanged.
  std::function<bool(const fs::path& out)> unchanged;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Output& c, std::ostream* os) { *os << c.name; }

// symlink_status looks at the link itself, not its target, and the check comes first because
// read_symlink throws on anything but a link. The stored target is compared as written, so a
// dangling link can match too.
bool is_link_to(const fs::path& p, const fs::path& to) {
  return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == to;
}

class NotAFileOutput : public PicTest, public ::testing::WithParamInterface<Output> {};

TEST_P(NotAFileOutput, IsRefusedEvenWithForce) {
  const fs::path out = box.run / "out.png";
  const fs::path victim = box.outside / "victim";
  GetParam().make(out, victim);
  // The output is made once and faces both rounds, so the forced run also meets whatever the plain
  // run left.
  for (bool force : {false, true}) {
    std::vector<std::string> args{"decode", "dat/presents.dat", "out.png"};
    if (force) args.push_back("--force");
    Outcome o = pic(args);
    ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
    EXPECT_EQ(o.code, 1) << o.out;
    auto lines = lines_of(o.err);
    // Fatal, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_NE(lines[0].find("out.png"), std::string::npos) << lines[0];
    EXPECT_TRUE(GetParam().unchanged(out)) << "force " << force;
  }
}

// The check for the outside link gets only the output's path, so it climbs from run/out.png two
// levels up and down to outside/victim. This relies on the run and outside folders being siblings.
INSTANTIATE_TEST_SUITE_P(
    Faults, NotAFileOutput,
    ::testing::Values(
        Output{"fifo", [](const fs::path& o, const fs::path&) { ::mkfifo(o.c_str(), 0666); },
               [](const fs::path& o) { return fs::is_fifo(fs::symlink_status(o)); }},
        Output{"link_to_a_file_outside", [](const fs::path& o, const fs::path& v) { fs::create_symlink(v, o); },
               [](const fs::path& o) { return is_link_to(o, fs::path(o).parent_path().parent_path() / "outside/victim"); }},
        Output{"link_to_a_device", [](const fs::path& o, const fs::path&) { fs::create_symlink("/dev/null", o); },
               [](const fs::path& o) { return is_link_to(o, "/dev/null"); }},
        Output{"folder",
               [](const fs::path& o, const fs::path&) {
                 fs::create_directory(o);
                 // The file inside shows that the folder was not emptied or replaced by a new one
                 // of the same name.
                 std::ofstream(o / "inside") << "x";
               },
               [](const fs::path& o) { return fs::is_directory(o) && slurp(o / "inside") == "x"; }}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(PicTest, AnExistingFileIsReplacedOnlyWithForce) {
  for (const char* cmd : {"decode", "encode"}) {
    SCOPED_TRACE(cmd);
    const bool dec = std::string(cmd) == "decode";
    // Encoding needs a PNG to start from, so one is decoded first. The output is then presents.dat
    // in the run folder itself, not the source in dat.
    if (!dec) {
      Outcome made = pic({"decode", "dat/presents.dat", "in.png"});
      ASSERT_EQ(made.code, 0) << made.err;
    }
    const fs::path out = box.run / (dec ? "out.png" : "presents.dat");
    std::ofstream(out) << "mine";
    std::vector<std::string> args = dec ? std::vector<std::string>{"decode", "dat/presents.dat", "out.png"}
                                        : std::vector<std::string>{"encode", "in.png", "presents.dat"};
    Outcome refused = pic(args);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(lines_of(refused.err), std::vector<std::string>{"talvemor-pic: " + out.filename().string() +
                                                               " already exists (use --force to replace it)"});
    EXPECT_EQ(slurp(out), "mine");
    args.push_back("--force");
    Outcome forced = pic(args);
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(slurp(out), "mine");
  }
}

// Inputs that are not files: refused before any read, without blocking.
struct Input {
  const char* name;
  std::function<void(const fs::path&)> make;
};

void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

class NotAFileInput : public PicTest, public ::testing::WithParamInterface<Input> {};

TEST_P(NotAFileInput, IsRefusedAtOnce) {
  const fs::path in = box.run / "in";
  GetParam().make(in);
  // Opening for both reading and writing does not block on Linux and leaves the FIFO with a writer
  // that sends nothing. A tool that tried to read it would hang until the timeout instead of
  // seeing end of file.
  int writer = fs::is_fifo(in) ? ::open(in.c_str(), O_RDWR | O_NONBLOCK) : -1;
  for (const char* cmd : {"info", "decode", "encode"}) {
    std::vector<std::string> args{cmd, "in"};
    if (std::string(cmd) != "info") args.push_back("out");
    // Started directly rather than through pic, since the elapsed time is read from the child
    // afterwards.
    Child c(box.run, Launch(args).program(TALVEMOR_PIC));
    Outcome o = c.wait(std::chrono::seconds(5));
    ASSERT_FALSE(o.timed_out) << cmd << " hung";
    EXPECT_EQ(o.code, 1) << cmd;
    EXPECT_EQ(lines_of(o.err),
              std::vector<std::string>{"talvemor-pic: cannot read in: not a regular file (a FIFO, a device or a socket)"})
        << cmd;
    EXPECT_LT(c.seconds(), 1.0) << cmd;
  }
  if (writer >= 0) ::close(writer);
  // No "out" may appear, though decode and encode both named it.
  EXPECT_EQ(box.files(), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NotAFileInput,
    ::testing::Values(Input{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); }},
                      Input{"endless_device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }}),
    [](const auto& c) { return std::string(c.param.name); });

// A 2 GB file (sparse: it costs no disk) is read only as far as a picture
// can reach, under a memory limit far below its size.
TEST_F(PicTest, HugeInputsAreReadOnlyAsFarAsTheyCanMatter) {
  const std::uint64_t huge = 2'000'000'000ull;
  {
    // The inner scope closes the stream, so the picture's bytes are written before the file is
    // stretched with zeros.
    std::ofstream f(box.run / "big.dat", std::ios::binary);
    f.write(slurp(box.run / "dat/presents.dat").data(), 64007);
  }
  fs::resize_file(box.run / "big.dat", huge);
  // Just the eight-byte PNG signature; zeros follow it.
  std::ofstream(box.run / "big.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  fs::resize_file(box.run / "big.png", huge);
  auto limited = [] {
#ifndef TALVEMOR_SLOW_BUILD  // the sanitizers reserve far more address space than this
    // 512 shifted by 20 is 536,870,912 bytes, about a quarter of the file, so loading or mapping
    // it whole would fail.
    rlimit r{512u << 20, 512u << 20};
    if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(125);
#endif
  };
  Outcome info = pic({"info", "big.dat", "--role", "presents"}, limited);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("big.dat: 2000000000 bytes"), std::string::npos) << info.out;
  Outcome dec = pic({"decode", "big.dat", "big-out.png", "--role", "presents"}, limited);
  EXPECT_EQ(dec.code, 0) << dec.err;
  // Removed so that the last check can expect the two inputs alone.
  fs::remove(box.run / "big-out.png");

  Outcome enc = pic({"encode", "big.png", "x.dat"}, limited);
  EXPECT_EQ(enc.code, 1);
  EXPECT_EQ(lines_of(enc.err), std::vector<std::string>{
                                   "talvemor-pic: big.png: 2000000000 bytes; talvemor-pic takes PNGs of at most 16 MiB"});
  EXPECT_EQ(box.files(), (std::vector<std::string>{"big.dat", "big.png"}));
}

}  // namespace
