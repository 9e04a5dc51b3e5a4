// The installed tree as a user gets it from cmake --install: the show
// plays from any folder, finds its pictures in the documented order, and
// its manual pages, completions and desktop files are in place and sound.
#include <gtest/gtest.h>

#include "tests/install/install_support.hpp"
#include "tests/support/stages.hpp"

using namespace talvemor::install_test;

namespace {

// Installs the build into a temporary prefix with cmake --install, then runs the installed
// programs from other folders and compares what they print and draw with the build's results and
// the source tree. The tests share the prefix and the install log through static members of one
// fixture, whose SetUp stops a test before its body when the install failed. Tests with parameters
// derive from that fixture and take a table row saying how the run is set up and what must come
// out. Pictures are compared by fingerprint, and a tool that is not installed leads to a skip or a
// note.
const fs::path kSource = TALVEMOR_SOURCE_DIR;
const fs::path kBuild = TALVEMOR_BUILD_DIR;
const std::vector<std::string> kFrames = {"--frames", "2,2,2,2,2,2,2"};


// The whole standard output expected of a run without its pictures. For "Path not found" it is CR
// LF, "Path not found in module TALVEMOR at address 0000:0360", CR LF; the caller compares for
// equality, so the line ends count too.
std::string report(const char* message) {
  return std::string("\r\n") + message + " in module TALVEMOR at address 0000:0360\r\n";
}

// A folder holding dat/ with the given pictures; `swap` exchanges the two
// canvas pictures presents.dat and credits.dat, so the first dump tells
// the sets apart.
void make_pictures(const fs::path& root, const fs::path& from, bool swap, const std::string& dat = "dat") {
  // An existing folder is no error here, and the copy below overwrites, so a call may repeat on
  // the same root.
  fs::create_directories(root / dat);
  for (const char* f : {"presents.dat", "credits.dat", "urvo.dat", "tv.dat", "pic.dat"}) {
    // `f` is the name read and `to` the name written. With `swap`, the bytes of presents.dat land
    // in credits.dat and the other way round; the other three keep their names. Swapping a swapped
    // set again would restore it.
    std::string to = f;
    if (swap && to == "presents.dat") to = "credits.dat";
    else if (swap && to == "credits.dat") to = "presents.dat";
    fs::copy_file(from / f, root / dat / to, fs::copy_options::overwrite_existing);
  }
}

class InstalledTree : public ::testing::Test {
 protected:
  // Owned by the suite: made in SetUpTestSuite, deleted and nulled in TearDownTestSuite. Derived
  // fixtures use this same static, which works because gtest finishes one suite before it starts
  // the next.
  static inline TempDir* prefix_ = nullptr;
  static inline std::string install_log_;

  // gtest calls this once for each suite, and a derived fixture makes a suite of its own, so each
  // suite works on a fresh install. A failure is kept as text here, and SetUp turns it into a
  // failure of the single tests.
  static void SetUpTestSuite() {
    prefix_ = new TempDir("prefix");
    // From an unrelated folder: the install needs nothing of the current one.
    Result r = run({TALVEMOR_CMAKE, "--install", kBuild.string(), "--prefix", prefix_->path().string()}, "/");
    install_log_ = r.out + r.err;
    // SetUp looks for these first words to know that the install failed, so the wording in both
    // places has to stay the same.
    if (r.code != 0) install_log_ = "cmake --install failed:\n" + install_log_;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  // rfind with position 0 matches at the start of the string or not at all, so npos means that the
  // log does not begin with the failure words. The same idiom serves as "starts with" in the tests
  // below.
  void SetUp() override { ASSERT_EQ(install_log_.rfind("cmake --install failed", 0), std::string::npos) << install_log_; }

  // Usable between SetUpTestSuite and TearDownTestSuite; outside them prefix_ is null.
  fs::path prefix() const { return prefix_->path(); }
  fs::path bin(const std::string& name) const { return prefix() / "bin" / name; }

  // The eight dumps of a run, by stage.
  static std::map<std::string, std::string> dumps(const fs::path& dir) {
    // Keyed by stage, so when two of these maps differ, gtest prints stage names with short
    // fingerprints rather than image bytes.
    std::map<std::string, std::string> out;
    for (const std::string& s : talvemor::test::stage_files()) out[s] = fingerprint(slurp(dir / (s + ".png")));
    return out;
  }
  // The first dump of a short run of `program` in `cwd`, or the run's
  // output when it fails.
  static std::string first_dump(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& extra,
                                const Env& env = {}) {
    // The dump goes to a folder apart from `cwd`, so the run's working folder can hold a picture
    // set or be empty as the test needs. The folder outlives the return expression, which still
    // reads from it.
    TempDir out("dump");
    std::vector<std::string> args = {program.string(), "--frames", "1,1,1,1,1,1,1", "--dump", out.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = run(args, cwd, env);
    // A fingerprint starts with a byte count and this text with "failed", so a failed run cannot
    // equal a good one. Two runs that fail alike do give equal strings, which is why
    // AMovedPrefixStillFindsItsPictures also looks for the word.
    if (r.code != 0) return "failed (" + std::to_string(r.code) + "): " + r.out + r.err;
    return fingerprint(slurp(out.path() / "01-presents.png"));
  }
};

TEST_F(InstalledTree, HoldsTheProgramsPicturesManualsCompletionsAndDesktopFiles) {
  for (const char* p : {"talvemor", "talvemor-pic", "talvemor-flash", "talvemor-make-pictures"})
    EXPECT_EQ(::access(bin(p).c_str(), X_OK), 0) << p;
  // Fingerprints keep a mismatch readable: two short lines instead of two binary files.
  for (const char* f : {"presents.dat", "credits.dat", "urvo.dat", "tv.dat", "pic.dat"})
    EXPECT_EQ(fingerprint(slurp(prefix() / "share/talvemor/dat" / f)), fingerprint(slurp(kSource / "dat" / f))) << f;
  for (const char* f : {"share/man/man6/talvemor.6.gz", "share/man/man1/talvemor-pic.1.gz",
                        "share/man/man1/talvemor-make-pictures.1.gz", "share/man/man1/talvemor-flash.1.gz",
                        "share/bash-completion/completions/talvemor-flash", "share/zsh/site-functions/_talvemor-flash",
                        "share/bash-completion/completions/talvemor", "share/bash-completion/completions/talvemor-pic",
                        "share/zsh/site-functions/_talvemor", "share/zsh/site-functions/_talvemor-pic",
                        "share/applications/talvemor.desktop", "share/metainfo/talvemor.metainfo.xml"})
    EXPECT_TRUE(fs::is_regular_file(prefix() / f)) << f;
  for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
    std::string s = std::to_string(n);
    std::string png = slurp(prefix() / ("share/icons/hicolor/" + s + "x" + s + "/apps/talvemor.png"));
    // The last read below touches bytes 20 to 23, so the size is asserted first; a shorter file
    // ends the test here instead of being read past its end.
    ASSERT_GT(png.size(), 24u) << n;
    // The PNG header's width and height.
    auto be32 = [&](std::size_t at) {
      // PNG stores numbers with the high byte first. The casts matter where char is signed: the
      // byte 0x80 of a width of 128 would otherwise become -128 and spread ones over the higher
      // bits. A width of 256 is 00 00 01 00, so 1 << 8.
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    // The eight-byte signature, the chunk length and the chunk type come first, which puts the
    // width at offset 16 and the height at 20.
    EXPECT_EQ(be32(16), n);
    EXPECT_EQ(be32(20), n);
  }
}

TEST_F(InstalledTree, PlaysFromAnUnrelatedFolderWithTheBuildsFrames) {
  TempDir ref("reference"), elsewhere("elsewhere");
  std::vector<std::string> args = {TALVEMOR_BINARY};
  args.insert(args.end(), kFrames.begin(), kFrames.end());
  args.insert(args.end(), {"--dump", (ref.path() / "out").string()});
  // The reference run comes first and has to succeed, since the installed program is measured
  // against its dumps.
  ASSERT_EQ(run(args, kSource).code, 0);  // the build, beside its dat/

  // Just the program and the last argument, the dump folder, are exchanged; the frames stay the
  // same, without which the dumps could not be compared. --dump's value must therefore remain last
  // in `args`.
  args[0] = bin("talvemor").string();
  args.back() = (elsewhere.path() / "out").string();
  Result r = run(args, elsewhere.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(dumps(elsewhere.path() / "out"), dumps(ref.path() / "out"));
}

TEST_F(InstalledTree, AMovedPrefixStillFindsItsPictures) {
  TempDir moved("moved"), cwd("cwd");
  fs::copy(prefix(), moved.path() / "opt", fs::copy_options::recursive);
  std::string from_moved = first_dump(moved.path() / "opt/bin/talvemor", cwd.path(), {});
  EXPECT_EQ(from_moved, first_dump(bin("talvemor"), cwd.path(), {}));
  // Needed beside the comparison above: if both runs failed in the same way, their texts would be
  // equal.
  EXPECT_EQ(from_moved.rfind("failed", 0), std::string::npos) << from_moved;
}

#if TALVEMOR_HOST_PLUGINS
// The window host and the recorder are plugins beside the installed tree's
// bin/: the program starts without SDL and FFmpeg, finds its plugins in a
// moved prefix, and one without them says which is missing.
TEST_F(InstalledTree, TheProgramStartsWithoutSdlOrFfmpegAndItsPluginsNeedThem) {
  if (!have("readelf")) GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
  // Returns readelf's listing of a file's dynamic section. The checks inside are EXPECTs because
  // gtest's ASSERTs return without a value and so do not compile in a lambda that returns one.
  auto needed = [&](const fs::path& file) {
    Result r = run({"readelf", "-d", file.string()}, prefix());
    EXPECT_EQ(r.code, 0) << file << ": " << r.err;
    // Without this, an empty or foreign listing would pass the "does not need libSDL2" checks
    // below for the wrong reason.
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    return r.out;
  };
  std::string program = needed(bin("talvemor"));
  // The names carry no version, so a find matches whichever version the program was linked with.
  for (const char* lib : {"libSDL2", "libavcodec", "libavformat", "libavutil", "libswscale"})
    EXPECT_EQ(program.find(lib), std::string::npos) << lib << " in:\n" << program;
  // TALVEMOR_PLUGIN_DIR has to be a relative path: with an absolute right side, the path operator
  // / drops the prefix on its left.
  EXPECT_NE(needed(prefix() / TALVEMOR_PLUGIN_DIR / "talvemor-window.so").find("libSDL2"), std::string::npos);
  EXPECT_NE(needed(prefix() / TALVEMOR_PLUGIN_DIR / "talvemor-recorder.so").find("libavcodec"), std::string::npos);
}

struct PluginCase {
  const char* name;
  // Moved is a copy of the whole prefix, Lone the program by itself in a bin/, and NotALibrary a
  // whole copy whose recorder plugin is overwritten with text.
  enum Tree { Moved, Lone, NotALibrary } tree;
  // The test takes front() to decide whether a recording is expected, so the list must not be
  // empty and --record has to come first.
  std::vector<std::string> args;  // after the frames; OUT is the recording's path
  int code;
  const char* err;  // the one line on standard error, "" for none
};

// gtest finds this through the parameter's namespace and prints the case name; otherwise it would
// show the struct's raw bytes.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one InstalledTree already has.
class HostPlugins : public InstalledTree, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(HostPlugins, AreFoundRelativeToTheProgramOrNamedWhenMissing) {
  const PluginCase& c = GetParam();
  TempDir t("plugins");
  fs::path program;
  if (c.tree == PluginCase::Lone) {
    fs::create_directories(t.path() / "lone/bin");
    fs::copy_file(bin("talvemor"), t.path() / "lone/bin/talvemor");
    program = t.path() / "lone/bin/talvemor";
  } else {
    fs::copy(prefix(), t.path() / "opt", fs::copy_options::recursive);
    program = t.path() / "opt/bin/talvemor";
    if (c.tree == PluginCase::NotALibrary) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the program is started.
      std::ofstream(t.path() / "opt" / TALVEMOR_PLUGIN_DIR / "talvemor-recorder.so", std::ios::trunc) << "not a library\n";
    }
  }
  const fs::path out = t.path() / "out.mkv";
  // --data names the source tree's pictures, because the lone program has none of its own; what
  // then goes wrong is down to the plugin and not to the pictures.
  std::vector<std::string> args = {program.string(), "--data", kSource.string(), "--frames", "1,1,1,1,1,1,1"};
  for (const std::string& a : c.args) args.push_back(a == "OUT" ? out.string() : a);
  Result r = run(args, t.path());
  EXPECT_EQ(r.code, c.code) << r.err;
  // Exactly one line is wanted, and only its beginning is compared, because what follows depends
  // on the temporary folder or on the loader's words. A case with "" demands complete silence.
  if (*c.err) {
    ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  // A recording that failed must leave no file behind, not even an empty one.
  EXPECT_EQ(fs::exists(out), c.code == 0 && c.args.front() == "--record");
  // The run's current folder is `t`, so stray output would show up here. One entry is the
  // program's tree, opt or lone; a successful recording makes it two.
  EXPECT_EQ(list_folder(t.path()).size(), 1u + (c.code == 0 && c.args.front() == "--record")) << "nothing else written";
}

// The last argument turns the case name into the test's name, which gtest wants unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Trees, HostPlugins,
    ::testing::Values(
        PluginCase{"MovedPrefixRecords", PluginCase::Moved, {"--record", "OUT", "--size", "320x200"}, 0, ""},
        PluginCase{"LoneProgramPlaysHeadless", PluginCase::Lone, {"--headless"}, 0, ""},
        PluginCase{"LoneProgramCannotRecord", PluginCase::Lone, {"--record", "OUT"}, 1,
                   "talvemor: cannot record: the recorder plugin talvemor-recorder.so is missing (looked for in "},
        PluginCase{"LoneProgramHasNoWindow", PluginCase::Lone, {"--window"}, 1,
                   "talvemor: cannot open a window: the window plugin talvemor-window.so is missing (looked for in "},
        PluginCase{"BrokenPluginSaysWhy", PluginCase::NotALibrary, {"--record", "OUT"}, 1,
                   "talvemor: cannot record: the recorder plugin "}),
    [](const auto& c) { return std::string(c.param.name); });
#endif

// Which source wins: each one over all that come after it.
struct LookupCase {
  // Also the end of the test's name, so letters and digits only.
  const char* name;
  bool option, environment, current;
  int winner;  // 0 --data, 1 TALVEMOR_DATA, 2 the current folder, 3 the installed pictures
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class PictureLookup : public InstalledTree, public ::testing::WithParamInterface<LookupCase> {};

// Sets up all the sources for each case but points the program at just those the case turns on,
// then finds out from the first dump which one was used.
TEST_P(PictureLookup, EachSourceWinsOverTheLaterOnes) {
  const LookupCase& c = GetParam();
  TempDir sets("sets");
  // Four sets that give four different first dumps: the installed
  // pictures, those swapped, the small test pictures, those swapped.
  fs::path option = sets.path() / "option", environment = sets.path() / "environment", current = sets.path() / "current";
  make_pictures(option, kSource / "dat", true, "DAT");  // found whatever the case
  make_pictures(environment, kSource / "tests/fixtures/dat", false);
  make_pictures(current, kSource / "tests/fixtures/dat", true);
  // The working folder when the case has no current source: without a dat/ in it, the program has
  // to go on to the installed pictures.
  fs::path empty = sets.path() / "empty";
  fs::create_directories(empty);
  // In the order of LookupCase::winner, which indexes this array; the two must change together.
  fs::path roots[] = {option, environment, current, prefix() / "share/talvemor"};

  std::vector<std::string> extra;
  if (c.option) extra = {"--data", option.string()};
  Env env;
  if (c.environment) env.set["TALVEMOR_DATA"] = environment.string();
  std::string got = first_dump(bin("talvemor"), c.current ? current : empty, extra, env);

  // What the build gives, run the old way in a folder beside the pictures.
  TempDir beside("beside");
  // Copied without a swap, since the sets under roots[0] and roots[2] are swapped already and a
  // second exchange would undo it. Source 0 is read from DAT, as it was written, because the name
  // must match exactly on a file system that tells case apart.
  make_pictures(beside.path(), roots[c.winner] / (c.winner == 0 ? "DAT" : "dat"), false);
  EXPECT_EQ(got, first_dump(TALVEMOR_BINARY, beside.path(), {}));
  // Shows that the match above means something: the other three sources must give a different
  // first dump. For DataOverAll, winner 0, these are sources 1, 2 and 3.
  for (int other = 0; other < 4; ++other) {
    if (other == c.winner) continue;
    TempDir o("other");
    make_pictures(o.path(), roots[other] / (other == 0 ? "DAT" : "dat"), false);
    EXPECT_NE(got, first_dump(TALVEMOR_BINARY, o.path(), {})) << "source " << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Order, PictureLookup,
                         ::testing::Values(LookupCase{"DataOverAll", true, true, true, 0},
                                           LookupCase{"DataAlone", true, false, false, 0},
                                           LookupCase{"EnvironmentOverTheFolders", false, true, true, 1},
                                           LookupCase{"CurrentFolderOverInstalled", false, false, true, 2},
                                           LookupCase{"InstalledLast", false, false, false, 3}),
                         [](const auto& c) { return std::string(c.param.name); });

// A picture that is not where the chosen source says: the report line as
// ever, one line more on standard error, no other source tried.
struct MissingCase {
  const char* name;
  // Nothing runs a lone program in an empty folder. EmptyData and EmptyEnvironment name a folder
  // without dat/, and Incomplete has a dat/ in the current folder that lacks pic.dat.
  enum Setup { Nothing, EmptyData, EmptyEnvironment, Incomplete } setup;
  // "Path not found" goes with a dat/ folder that is not there, "File not found" with one that
  // lacks a picture.
  const char* message;
  const char* named_by;  // in the hint, or "" for none
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingPictures : public InstalledTree, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPictures, TheReportStaysAndOneLineSaysWhereToLook) {
  const MissingCase& c = GetParam();
  TempDir t("missing");
  fs::path cwd = t.path() / "cwd", empty = t.path() / "empty";
  fs::create_directories(cwd);
  fs::create_directories(empty);
  // Installed pictures are there unless nothing should be found at all:
  // then a program alone in a bin/ of its own.
  fs::path program = bin("talvemor");
  // The copy stands in lone/bin with no share/ beside it, so the lookup relative to the program
  // comes up empty as well.
  if (c.setup == MissingCase::Nothing) {
    fs::create_directories(t.path() / "lone/bin");
    fs::copy_file(program, t.path() / "lone/bin/talvemor");
    program = t.path() / "lone/bin/talvemor";
  }
  // Here the program is the installed one, with a full set in its own prefix; it must still fail
  // rather than fill the gap from there.
  if (c.setup == MissingCase::Incomplete) {
    make_pictures(cwd, kSource / "dat", false);
    fs::remove(cwd / "dat/pic.dat");
  }
  std::vector<std::string> args = {program.string(), "--headless", "--frames", "1,1,1,1,1,1,1"};
  Env env;
  if (c.setup == MissingCase::EmptyData) args.insert(args.end(), {"--data", empty.string()});
  if (c.setup == MissingCase::EmptyEnvironment) env.set["TALVEMOR_DATA"] = empty.string();

  Result r = run(args, cwd, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, report(c.message));
  ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("talvemor: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("--data"), std::string::npos) << r.err;
  // The folder the hint has to name. For EmptyData and EmptyEnvironment it is the empty folder
  // given to the program, for the other two the current folder.
  std::string looked = (c.setup == MissingCase::EmptyData || c.setup == MissingCase::EmptyEnvironment ? empty : cwd).string();
  EXPECT_NE(r.err.find(looked + "/dat"), std::string::npos) << r.err;
  // With no source named, the hint lists the installed place too, worked out from the program's
  // own path: lone/bin/talvemor gives lone/share/talvemor/dat.
  if (c.setup == MissingCase::Nothing) {
    EXPECT_NE(r.err.find((t.path() / "lone/share/talvemor/dat").string()), std::string::npos) << r.err;
  }
  if (c.setup == MissingCase::Incomplete) {
    EXPECT_EQ(r.err.find("share/talvemor"), std::string::npos) << "only the chosen folder: " << r.err;
  }
  // For EmptyData this looks for "(named by --data)", which tells the user where the wrong folder
  // came from.
  if (*c.named_by) {
    EXPECT_NE(r.err.find(std::string("(named by ") + c.named_by + ")"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MissingPictures,
    ::testing::Values(MissingCase{"NowhereToBeFound", MissingCase::Nothing, "Path not found", ""},
                      MissingCase{"DataWithoutDat", MissingCase::EmptyData, "Path not found", "--data"},
                      MissingCase{"EnvironmentWithoutDat", MissingCase::EmptyEnvironment, "Path not found",
                                  "TALVEMOR_DATA"},
                      MissingCase{"CurrentFolderMissesOne", MissingCase::Incomplete, "File not found", ""}),
    [](const auto& c) { return std::string(c.param.name); });

// --- manual pages and completions ----------------------------------------

struct Documented {
  const char* program;
  const char* page;       // under share/man
  const char* subcommand; // "" for the program itself
};

void PrintTo(const Documented& c, std::ostream* os) { *os << c.program << (*c.subcommand ? " " : "") << c.subcommand; }

// A subcommand is a row of its own because it has a --help of its own, but it shares the manual
// page and the completion files of its program.
const Documented kDocumented[] = {
    {"talvemor", "man6/talvemor.6.gz", ""},
    {"talvemor-pic", "man1/talvemor-pic.1.gz", ""},
    {"talvemor-pic", "man1/talvemor-pic.1.gz", "encode"},
    {"talvemor-pic", "man1/talvemor-pic.1.gz", "decode"},
    {"talvemor-pic", "man1/talvemor-pic.1.gz", "info"},
    {"talvemor-make-pictures", "man1/talvemor-make-pictures.1.gz", ""},
    {"talvemor-flash", "man1/talvemor-flash.1.gz", ""},
};

// gtest allows no hyphen in a test name, so talvemor-pic with encode becomes talvemor_pic_encode.
std::string doc_name(const ::testing::TestParamInfo<Documented>& info) {
  std::string n = std::string(info.param.program) + (*info.param.subcommand ? "_" : "") + info.param.subcommand;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

class Documentation : public InstalledTree, public ::testing::WithParamInterface<Documented> {
 protected:
  std::set<std::string> help_options() {
    std::vector<std::string> args = {bin(GetParam().program).string()};
    if (*GetParam().subcommand) args.push_back(GetParam().subcommand);
    args.push_back("--help");
    Result r = run(args, prefix());
    EXPECT_EQ(r.code, 0) << r.err;
    std::set<std::string> names = options_in_help(r.out);
    // Guards the tests that loop over these names: if nothing could be read from the help text,
    // they would have nothing to check and pass.
    EXPECT_GT(names.size(), 1u) << r.out;
    return names;
  }
  // What bash offers for the words typed so far (the last one partial).
  std::set<std::string> bash_offers(const std::vector<std::string>& typed) {
    std::string words;
    // Each word goes between single quotes, so it may hold blanks or a dash but no single quote
    // itself.
    for (auto& w : typed) words += " '" + w + "'";
    // Plays the part of bash's completion: loads the file, sets the words and the index of the
    // last one, asks `complete -p` which function was registered after -F, calls it and prints its
    // replies. For talvemor-pic, encode and - the index is 2. Exit code 3 means the file did not
    // load, 4 that it registered nothing for this program.
    std::string script = "source '" + (prefix() / "share/bash-completion/completions" / GetParam().program).string() +
                         "' || exit 3\n"
                         "COMP_WORDS=(" + words + ")\n"
                         "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                         "complete -p " + GetParam().program + " >/dev/null || exit 4\n"
                         "fn=$(complete -p " + GetParam().program + " | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
                         "$fn\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    Result r = run({"bash", "--norc", "--noprofile", "-c", script}, prefix());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return words_of(r.out);
  }
};

TEST_P(Documentation, TheManualPageRendersAndListsEveryOption) {
  if (!have("man")) GTEST_SKIP() << "man is not installed (Debian package man-db)";
  std::set<std::string> options = help_options();
  fs::path page = prefix() / "share/man" / GetParam().page;
  Env env;
  // A fixed width and locale make the text independent of the machine, and cat as pager keeps man
  // from waiting for a key.
  env.set = {{"MANWIDTH", "100"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
  Result r = run({"man", "--warnings", "-l", page.string()}, prefix(), env);
  ASSERT_EQ(r.code, 0) << r.err;
  // --warnings sends the formatter's complaints to standard error while the exit code can still be
  // 0, so the text is checked as well.
  EXPECT_EQ(r.err, "") << "roff warnings";
  // man marks bold by overstriking when it writes to a pipe.
  std::string text;
  // Drops a character that a backspace follows, and the backspace, and keeps what was printed over
  // it. A bold "--" arrives as - BS - - BS - and leaves as "--", which the search for option names
  // needs.
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (i + 1 < r.out.size() && r.out[i + 1] == '\b') {
      ++i;
      continue;
    }
    text += r.out[i];
  }
  for (const std::string& o : options) EXPECT_NE(text.find(o), std::string::npos) << o << " missing from " << page;
  // What an option needs or excludes is a sentence of its own, not run on
  // from the description's last words.
  std::string flowing;
  // Folds a run of blanks and line ends into one blank, so "Needs", a line break, an indent and
  // "--x" become "Needs --x" and wrapping cannot hide a phrase.
  for (char ch : text) {
    bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank && !flowing.empty() && flowing.back() == ' ') continue;
    flowing += blank ? ' ' : ch;
  }
  // Each phrase begins with its blank, so the character before the match is the end of the
  // previous sentence and must be a full stop. The message shows up to 60 characters of what came
  // before.
  for (const char* lead : {" Needs --", " Not with --"})
    for (std::size_t at = flowing.find(lead); at != std::string::npos; at = flowing.find(lead, at + 1))
      EXPECT_EQ(flowing[at - 1], '.') << flowing.substr(at < 60 ? 0 : at - 60, 100);

  // And man finds it by name in the installed tree.
  Result where = run({"man", "-M", (prefix() / "share/man").string(), "-w", GetParam().program}, prefix(), env);
  // -M limits the search to the installed tree and -w prints the page's path instead of showing
  // it, so success means it was found by name.
  EXPECT_EQ(where.code, 0) << where.err;
}

TEST_P(Documentation, BashOffersEveryOption) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  std::vector<std::string> typed = {GetParam().program};
  if (*GetParam().subcommand) typed.push_back(GetParam().subcommand);
  typed.push_back("-");
  // The sets must be equal, so this fails on an option the completion lacks and on one it offers
  // that --help does not list.
  EXPECT_EQ(bash_offers(typed), help_options());
}

TEST_P(Documentation, ZshLoadsTheCompletion) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed (Debian package zsh)";
  fs::path file = prefix() / "share/zsh/site-functions" / (std::string("_") + GetParam().program);
  // -n parses the file without running it, so a syntax error is reported apart from a loading
  // problem.
  Result syntax = run({"zsh", "-n", file.string()}, prefix());
  EXPECT_EQ(syntax.code, 0) << syntax.err;
  // Loaded by the completion system from its folder, it names the program.
  std::string script = "fpath=('" + file.parent_path().string() + "' $fpath)\n"
                       "autoload -Uz compinit && compinit -u -D\n"
                       "print -r -- ${_comps[" + GetParam().program + "]}\n";
  // -f leaves out the user's startup files and HOME points into the prefix, so personal settings
  // have no part in this. In the script, compinit's -D writes no dump file and -u keeps it from
  // asking about folder ownership.
  Result r = run({"zsh", "-f", "-c", script}, prefix(), {{{"HOME", prefix().string()}}, {}});
  EXPECT_EQ(r.code, 0) << r.err;
  // _comps is the completion system's table from command to function; talvemor-pic must lead to
  // _talvemor-pic.
  EXPECT_EQ(r.out, std::string("_") + GetParam().program + "\n") << r.err;
  std::string text = slurp(file);
  // In a zsh completion the description follows an option in brackets, so "--size[" or "--size=["
  // is sought. The bracket keeps a longer option with the same beginning from counting.
  for (const std::string& o : help_options())
    EXPECT_TRUE(text.find(o + "[") != std::string::npos || text.find(o + "=[") != std::string::npos) << o;
}

INSTANTIATE_TEST_SUITE_P(Programs, Documentation, ::testing::ValuesIn(kDocumented), doc_name);

TEST_F(InstalledTree, BashCompletesValuesAndSubcommands) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  // Unlike bash_offers, `words` is pasted into the array unquoted, so a case can write '' for an
  // empty last word. The function's name is derived instead of asked for: talvemor-pic gives
  // _talvemor_pic.
  auto offers = [&](const std::string& program, const std::string& words) {
    std::string function = program;
    for (char& ch : function)
      if (ch == '-') ch = '_';
    std::string script = "source '" + (prefix() / "share/bash-completion/completions" / program).string() +
                         "'\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n_" +
                         function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return words_of(run({"bash", "--norc", "--noprofile", "-c", script}, prefix()).out);
  };
  EXPECT_EQ(offers("talvemor-pic", "talvemor-pic ''"),
            (std::set<std::string>{"encode", "decode", "look", "info", "-h", "--help"}));
  EXPECT_EQ(offers("talvemor-pic", "talvemor-pic info --role ''"),
            (std::set<std::string>{"presents", "credits", "pic", "tv", "urvo"}));
  // bash splits a command line at "=" too, so --ramp=t reaches a completion function as the three
  // words --ramp, = and t.
  EXPECT_EQ(offers("talvemor-pic", "talvemor-pic decode --ramp = t"), (std::set<std::string>{"tv", "tv-start"}));
  EXPECT_EQ(offers("talvemor-flash", "talvemor-flash --standard ''"), (std::set<std::string>{"wcag", "broadcast"}));
  EXPECT_EQ(offers("talvemor", "talvemor --machine p"), (std::set<std::string>{"pentium"}));
  // Folders for --dump and --data: the prefix holds bin and share.
  EXPECT_EQ(offers("talvemor", "talvemor --dump s"), (std::set<std::string>{"share"}));
  EXPECT_EQ(offers("talvemor", "talvemor --data b"), (std::set<std::string>{"bin"}));
}

TEST_F(InstalledTree, DesktopEntryAndAppStreamDataAreValid) {
  fs::path desktop = prefix() / "share/applications/talvemor.desktop";
  std::string text = slurp(desktop);
  // The line ends on both sides make this match a whole line, so extra arguments after --window
  // would fail.
  EXPECT_NE(text.find("\nExec=talvemor --window\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=talvemor\n"), std::string::npos);
  // A missing validator prints a note instead of skipping, because the checks above have already
  // run and should still count as a pass or a failure.
  if (have("desktop-file-validate")) {
    Result r = run({"desktop-file-validate", desktop.string()}, prefix());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  } else {
    std::cerr << "desktop-file-validate is not installed (Debian package desktop-file-utils): entry not validated\n";
  }
  if (have("appstreamcli")) {
    // The id is not in reverse-DNS form while the project has no public home.
    Result r = run({"appstreamcli", "validate", "--no-net", "--override=cid-desktopapp-is-not-rdns=info",
                    (prefix() / "share/metainfo/talvemor.metainfo.xml").string()},
                   prefix());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  } else {
    std::cerr << "appstreamcli is not installed (Debian package appstream): metainfo not validated\n";
  }
}

}  // namespace
