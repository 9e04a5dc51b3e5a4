// The command line, run as a user runs the program: the values each option
// takes and the one-line errors for the others, the help, the exit codes,
// the host chosen when none is named, and what a scripted run leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

#include "app/options.hpp"
#include "run_support.hpp"
#ifdef TALVEMOR_HAVE_RECORDER
#include "../recorder/video_check.hpp"
#endif
#include "runtime/numeric.hpp"
#include "tests/support/stages.hpp"

using namespace talvemor;
using namespace talvemor::hosts_test;

namespace {

// Seven counts of one, the least --frames takes, so a run passes through the whole show in the
// fewest frames. Tests use it when they need a complete run but do not care how long each phase
// lasts.
const std::vector<std::string> kOneFrameEach = {"--frames", "1,1,1,1,1,1,1"};

// The first list is taken by value, so appending never changes the caller's own, which is often
// the shared kOneFrameEach. The result keeps the order: all of the first list, then all of the
// second.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// ---- The values' parsers ----

TEST(OptionValues, SizesRatesAndFormats) {
  // Either case of the x separates the numbers, and both ends of the range, 1 and 8192, are
  // themselves allowed.
  EXPECT_EQ(parse_size("1600x1200"), (Size{1600, 1200}));
  EXPECT_EQ(parse_size("1X1"), (Size{1, 1}));
  EXPECT_EQ(parse_size("8192x8192"), (Size{8192, 8192}));
  // The whole text must be a size: a leading blank, a sign, a third part or another separator
  // refuses it. 8193 is tried on each side, so both numbers must be held to the bound.
  for (const char* bad : {"", "x", "1600", "1600x", "x1200", "0x10", "10x0", "-5x10", "16385x10", "8193x10", "10x8193",
                          "1600x1200x", " 1600x1200", "1600*1200"})
    EXPECT_EQ(parse_size(bad), std::nullopt) << bad;

  // A rate is kept as an exact fraction in lowest terms. 125875/1796 has no common factor and
  // stays as written, 70.0860 is 700860/10000 and divides by 20 to 35043/500, and 50/2 becomes
  // 25/1.
  EXPECT_EQ(parse_fps("125875/1796"), (Fps{125875, 1796}));
  EXPECT_EQ(parse_fps("30"), (Fps{30, 1}));
  EXPECT_EQ(parse_fps("29.97"), (Fps{2997, 100}));
  EXPECT_EQ(parse_fps("60000/1001"), (Fps{60000, 1001}));
  EXPECT_EQ(parse_fps("70.0860"), (Fps{35043, 500}));
  EXPECT_EQ(parse_fps("50/2"), (Fps{25, 1}));
  EXPECT_EQ(parse_fps(".5"), (Fps{1, 2}));
  // Zero is refused as a rate and as a divisor, and 1001 lies just past the upper bound of 1000.
  // Trailing digits count too: 29.9700001 is refused, not rounded to 29.97.
  for (const char* bad :
       {"", "0", "0/5", "5/0", "1001", "abc", "30fps", "1.2.3", ".", "-30", "30/", "/30", "29.9700001"})
    EXPECT_EQ(parse_fps(bad), std::nullopt) << bad;

  // The format comes from what follows the last dot of the file name itself, in either case. Dots
  // in folder names, as in ./.hidden/x.mkv, must not disturb it.
  for (const char* ok : {"show.mp4", "a/b.MKV", "x.webm", "y.gif", "z.mov", "w.avi", "./.hidden/x.mkv"})
    EXPECT_TRUE(known_record_format(ok)) << ok;
  // A name that is nothing but an extension, as .mkv or dir/.mp4, has no format, and neither does
  // show in a folder called dir.mp4.
  for (const char* bad : {"show", "show.", "show.xyz", "dir.mp4/show", ".mp4x", "show.png", ".mkv", "dir/.mp4"})
    EXPECT_FALSE(known_record_format(bad)) << bad;
}

TEST(OptionValues, FramesAreSevenCountsOfAtLeastOne) {
  EXPECT_EQ(parse_frames("1,2,3,4,5,6,7"), (ScriptedClock::Counts{1, 2, 3, 4, 5, 6, 7}));
  // 4294967295 is the largest 32-bit unsigned count. The list below tries one more, which has to
  // be refused; if it wrapped round it would become 0, a count that is not allowed.
  EXPECT_EQ(parse_frames("4294967295,1,1,1,1,1,1"), (ScriptedClock::Counts{4294967295u, 1, 1, 1, 1, 1, 1}));
  // Exactly seven counts are wanted: six, eight, or six with a trailing comma all fail, as does a
  // blank after a comma.
  for (const char* bad : {"", "1,1,1,1,1,1", "1,1,1,0,1,1,1", "1,1,1,1,1,1,1,1", "a,b,c,d,e,f,g", "1,1,1,1,1,1,",
                          "4294967296,1,1,1,1,1,1", "1, 1,1,1,1,1,1"})
    EXPECT_EQ(parse_frames(bad), std::nullopt) << bad;
}

// ---- What each option stores ----

ParseOutcome parse(std::vector<std::string> args, std::string* err = nullptr) {
  // The parser gets its arguments as main would, with the program's name in the first place, so
  // callers list only the options. The insertion has to come before the pointers are gathered.
  args.insert(args.begin(), "talvemor");
  std::vector<const char*> argv;
  // These pointers lead into the strings of args, so args must neither change nor go away until
  // the parser has returned.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, errors;
  // The parser is called directly, with string streams in place of the standard ones. No process
  // starts, and the stored options can be looked at field by field.
  ParseOutcome o = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, errors);
  if (err) *err = errors.str();
  return o;
}

TEST(OptionValues, EachOptionStoresItsValue) {
  ParseOutcome none = parse({});
  ASSERT_TRUE(none.options);
  // A reference into none, which therefore has to live to the end of the test: the defaults of
  // start_at and speed are checked through it further down.
  const Options& d = *none.options;
  EXPECT_EQ(d.machine, MachineKind::I486);
  EXPECT_EQ(d.host, HostChoice::Auto);
  EXPECT_EQ(d.scale, ScaleMode::Sharp);
  EXPECT_EQ(d.look, Look::Sharp);
  EXPECT_EQ(d.fps, std::nullopt);  // the recording picks its format's rate
  EXPECT_EQ(d.quality, RecordQuality::Default);
  EXPECT_EQ(d.size, (Size{1600, 1200}));
  EXPECT_FALSE(d.frames || d.window_size || d.fullscreen || d.force);
  EXPECT_TRUE(d.record.empty() && d.dump_dir.empty());

  std::string err;
  // Nearly every option at once, so this also shows which ones may stand together. The odd size
  // 641x401 passes because the file is an .MKV; the usage table below has .mp4, .mov and .webm
  // refusing odd sizes.
  ParseOutcome all = parse(
      {"--machine", "host", "--window", "--scale", "integer", "--fullscreen", "--window-size", "800x600", "--record",
       "a.MKV", "--fps", "29.97", "--size", "641x401", "--quality", "best", "--force", "--frames", "1,2,3,4,5,6,7", "--dump", "out"},
      &err);
  ASSERT_TRUE(all.options) << err;
  const Options& o = *all.options;
  EXPECT_EQ(o.machine, MachineKind::Host);
  EXPECT_EQ(o.host, HostChoice::Window);
  EXPECT_EQ(o.scale, ScaleMode::Integer);
  EXPECT_TRUE(o.fullscreen);
  EXPECT_EQ(o.window_size, (Size{800, 600}));
  // The name is stored as typed; the capitals matter only for telling the format.
  EXPECT_EQ(o.record, "a.MKV");
  EXPECT_EQ(o.fps, (Fps{2997, 100}));
  EXPECT_EQ(o.size, (Size{641, 401}));
  EXPECT_EQ(o.quality, RecordQuality::Best);
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.frames, (ScriptedClock::Counts{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(o.dump_dir, "out");

  // Only the first pair spells out its type; the braces after it are converted to the same one. A
  // flag added here needs no more than its name and its host.
  for (auto [flag, host] : {std::pair{"--terminal", HostChoice::Terminal}, {"--headless", HostChoice::Headless}}) {
    ParseOutcome h = parse({flag, "--machine", "pentium"});
    ASSERT_TRUE(h.options) << flag;
    EXPECT_EQ(h.options->host, host) << flag;
    EXPECT_EQ(h.options->machine, MachineKind::Pentium);
  }
  // Every stage's own title must be accepted by --start-at, so a stage added to the enum is
  // covered without touching this test. The folder given to --shots is the current one, because a
  // folder that does not exist is a usage error.
  for (int i = 0; i < kStageCount; ++i) {
    ParseOutcome at = parse({"--start-at", std::string(stage_title(static_cast<Stage>(i))), "--shots", "."});
    ASSERT_TRUE(at.options) << i;
    EXPECT_EQ(at.options->start_at, (Moment{static_cast<Stage>(i), 0, true}));
    EXPECT_EQ(at.options->shots_dir, ".");
  }
  EXPECT_FALSE(d.start_at);
  EXPECT_EQ(d.speed, 1.0);
  ParseOutcome timed = parse({"--start-at", "tv+2.5", "--speed", "0.25"});
  ASSERT_TRUE(timed.options);
  // The 2.5 after the stage's name is seconds and is stored as nanoseconds, 2'500'000'000. The
  // last member is true for a bare stage name, as in the loop above, and false once a time is
  // added.
  EXPECT_EQ(timed.options->start_at, (Moment{Stage::Tv, 2'500'000'000, false}));
  EXPECT_EQ(timed.options->speed, 0.25);
  ParseOutcome nearest = parse({"--scale", "nearest"});
  ASSERT_TRUE(nearest.options);
  EXPECT_EQ(nearest.options->scale, ScaleMode::Nearest);
  ParseOutcome crt = parse({"--look", "crt", "--record", "a.mp4"});
  ASSERT_TRUE(crt.options);
  EXPECT_EQ(crt.options->look, Look::Crt);
}

// ---- Usage errors: one line naming the option and what it takes, exit 2,
// nothing made ----

struct UsageCase {
  // Serves both as the test's name and as part of its work folder's name, so it must be unique in
  // the table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> args;
  std::string line;  // what follows "talvemor: "
};

// GoogleTest finds this by argument type and prints a failing case by its name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Each line is compared whole, so a change of wording in the program has to be made here too.
// Suggestions are part of it: swarm begins two stage names and gets both, Floor+2 is refused for
// its capital yet told of floor, and a newline in a value is shown as \n so that the error stays
// on one line. The cases with plain rely on the file of that name the test makes first.
const UsageCase kUsageCases[] = {
    {"unknown_machine", {"--machine", "386"}, "--machine: 386 not in {486,pentium,host}; did you mean 486?"},
    {"machine_without_value", {"--machine"}, "--machine: 1 required NAME:{486,pentium,host} missing"},
    {"unknown_scale", {"--scale", "blurry"}, "--scale: blurry not in {sharp,nearest,integer}"},
    {"unknown_look", {"--look", "tv"}, "--look: tv not in {sharp,crt}"},
    {"look_in_a_gif", {"--look", "crt", "--record", "a.gif"}, "--look: crt cannot be recorded to a GIF, whose colours are the palette's; record it to .mp4, .mkv or .webm"},
    {"window_and_terminal", {"--window", "--terminal"}, "--window excludes --terminal"},
    {"terminal_and_headless", {"--terminal", "--headless"}, "--terminal excludes --headless"},
    {"fullscreen_in_terminal", {"--terminal", "--fullscreen"}, "--terminal excludes --fullscreen"},
    {"scale_headless", {"--headless", "--scale", "nearest"}, "--headless excludes --scale"},
    {"window_size_zero",
     {"--window-size", "0x480"},
     "--window-size: wants WIDTHxHEIGHT, each from 1 to 8192, not '0x480'"},
    {"window_size_too_wide",
     {"--window-size", "8193x480"},
     "--window-size: wants WIDTHxHEIGHT, each from 1 to 8192, not '8193x480'"},
    {"window_size_word", {"--window-size", "big"}, "--window-size: wants WIDTHxHEIGHT, each from 1 to 8192, not 'big'"},
    {"record_unknown_extension",
     {"--record", "show.xyz"},
     "--record: cannot tell the format of 'show.xyz'; use a name ending in .mp4, .mov, .mkv, .avi, .webm or .gif"},
    {"record_extension_alone",
     {"--record", ".mkv"},
     "--record: cannot tell the format of '.mkv'; use a name ending in .mp4, .mov, .mkv, .avi, .webm or .gif"},
    {"record_empty", {"--record", ""}, "--record: wants a file name"},
    {"record_without_value", {"--record"}, "--record: 1 required FILE missing"},
    {"fps_without_record", {"--fps", "30"}, "--fps requires --record"},
    {"size_without_record", {"--size", "640x480"}, "--size requires --record"},
    {"quality_without_record", {"--quality", "fast"}, "--quality requires --record"},
    {"quality_unknown", {"--record", "a.mp4", "--quality", "quick"}, "--quality: quick not in {fast,default,best}"},
    {"force_without_a_file", {"--force"}, "--force: needs --record or --stats FILE, the files it lets be overwritten"},
    {"fps_zero",
     {"--record", "a.mp4", "--fps", "0"},
     "--fps: wants a rate above 0 and up to 1000, as 30, 29.97 or 125875/1796, not '0'"},
    {"size_one_number",
     {"--record", "a.mp4", "--size", "640"},
     "--size: wants WIDTHxHEIGHT, each from 1 to 8192, not '640'"},
    {"size_too_tall",
     {"--record", "a.mkv", "--size", "640x20000"},
     "--size: wants WIDTHxHEIGHT, each from 1 to 8192, not '640x20000'"},
    {"mp4_odd_width",
     {"--record", "a.mp4", "--size", "3x2"},
     "--size: .mp4 (H.264 in 4:2:0 colour) needs an even width and height, not 3x2"},
    {"mov_odd_height",
     {"--size", "640x401", "--record", "a.MOV"},
     "--size: .mov (H.264 in 4:2:0 colour) needs an even width and height, not 640x401"},
    {"webm_odd",
     {"--record", "a.webm", "--size", "5x5"},
     "--size: .webm (VP9 or VP8 in 4:2:0 colour) needs an even width and height, not 5x5"},
    {"ffv1_one_tall_column",
     {"--record", "a.avi", "--size", "1x300"},
     "--size: .avi (FFV1) takes a frame one pixel wide only up to 288 high, not 1x300"},
    {"frames_six",
     {"--frames", "1,1,1,1,1,1"},
     "--frames: wants seven counts of at least 1, as P,C,T,F,S1,S2,E, not '1,1,1,1,1,1'"},
    {"frames_zero",
     {"--frames", "1,1,1,0,1,1,1"},
     "--frames: wants seven counts of at least 1, as P,C,T,F,S1,S2,E, not '1,1,1,0,1,1,1'"},
    {"frames_without_value", {"--frames"}, "--frames: 1 required P,C,T,F,S1,S2,E missing"},
    {"dump_empty", {"--dump", ""}, "--dump: wants a folder name"},
    {"dump_onto_a_file", {"--dump", "plain"}, "--dump: 'plain' exists and is not a folder"},
    {"dump_below_a_file", {"--dump", "plain/out"}, "--dump: a part of 'plain/out' is a file, not a folder"},
    {"data_empty", {"--data", ""}, "--data: wants a folder name"},
    {"start_at_unknown", {"--start-at", "middle"},
     "--start-at: middle not in {presents,title,credits,tv,floor,swarm1,swarm2,final}, nor a time as 31.5, 1:02.25 or tv+2.5"},
    {"start_at_beginning_of_two", {"--start-at", "swarm"},
     "--start-at: swarm not in {presents,title,credits,tv,floor,swarm1,swarm2,final}, nor a time as 31.5, 1:02.25 or tv+2.5; did you mean swarm1 or swarm2?"},
    {"start_at_in_capitals", {"--start-at", "Floor+2"},
     "--start-at: Floor+2 not in {presents,title,credits,tv,floor,swarm1,swarm2,final}, nor a time as 31.5, 1:02.25 or tv+2.5; did you mean floor?"},
    {"start_at_with_a_newline", {"--start-at", "floor\n"},
     "--start-at: floor\\n not in {presents,title,credits,tv,floor,swarm1,swarm2,final}, nor a time as 31.5, 1:02.25 or tv+2.5; did you mean floor?"},
    {"start_at_negative", {"--start-at", "-3"}, "--start-at: -3 not in {presents,title,credits,tv,floor,swarm1,swarm2,final}, nor a time as 31.5, 1:02.25 or tv+2.5"},
    {"terminal_graphics_typo", {"--terminal-graphics", "sixle"},
     "--terminal-graphics: sixle not in {auto,sixel,kitty,blocks}; did you mean sixel?"},
    {"start_at_on_the_host", {"--machine", "host", "--start-at", "floor"},
     "--start-at: cannot be used with --machine host, whose frames follow its own clock"},
    {"start_past_the_end", {"--machine", "pentium", "--frames", "1,1,1,1,1,1,1", "--start-at", "final+20", "--dump", "d"},
     "--start-at: final+20 is past the show's end, at 0:05.0 on this run"},
    {"speed_too_fast", {"--speed", "9"}, "--speed: wants a speed from 0.25 to 8, not '9'"},
    {"speed_not_a_number", {"--speed", "1e0"}, "--speed: wants a speed from 0.25 to 8, not '1e0'"},
    {"speed_on_the_host", {"--machine", "host", "--speed", "2"},
     "--speed: does not apply to --machine host, which keeps its own clock"},
    {"shots_missing_folder", {"--shots", "no-such-folder"}, "--shots: Directory does not exist: no-such-folder"},
    {"shots_headless", {"--headless", "--shots", "."}, "--headless excludes --shots"},
    {"unknown_option", {"--no-such-option"}, "The following argument was not expected: --no-such-option"},
    {"option_typo", {"--windwo"}, "The following argument was not expected: --windwo; did you mean --window?"},
    {"option_typo_with_value", {"--scael=sharp"},
     "The following argument was not expected: --scael=sharp; did you mean --scale?"},
    {"stray_word", {"stray"}, "The following argument was not expected: stray"},
};

// Holds nothing of its own; it ties the suite's name to the parameter type so that the table can
// be attached below.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, SayOneLineAndExitTwo) {
  const UsageCase& c = GetParam();
  WorkDir dir(std::string("usage-") + c.name);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the program starts.
  std::ofstream(dir.path / "plain") << "not a folder";
  Result r = run(dir.path, c.args);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "talvemor: " + c.line + "\nRun with --help for more information.\n");
  EXPECT_EQ(r.out, "");
  // The file made above must be the only one left. A case such as start_past_the_end, which names
  // a dump folder, thus shows that the arguments are judged before anything is written.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"plain"});
}

// The last argument names each test after its case instead of its index, giving
// CommandLine/UsageErrors.SayOneLineAndExitTwo/unknown_scale, which can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(CommandLine, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const ::testing::TestParamInfo<UsageCase>& i) { return std::string(i.param.name); });

// ---- Help and version ----

TEST(Help, ShowsEveryOptionWithItsDefaultIn80Columns) {
  WorkDir dir("help");
  Result r = run(dir.path, {"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Each option's entry: its line and the indented lines after it.
  std::map<std::string, std::string> entries;
  // The option whose entry is being read, or empty between entries.
  std::string current;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    auto at = line.find("--");
    // An entry starts on a line indented by at least two blanks with its dashes no further in than
    // column 5. Dashes further right belong to running text that mentions another option, and must
    // not open an entry.
    if (at != std::string::npos && at <= 5 && line.compare(0, 2, "  ") == 0) {
      // The name ends at the first blank. If none follows, the length comes out larger than the
      // line and substr stops at the line's end.
      current = line.substr(at, line.find_first_of(" \t", at) - at);
      entries[current] = line;
    } else if (!current.empty() && line.compare(0, 10, "          ") == 0) {
      // Lines are joined with their indentation and no newline, so words do not run together. A
      // phrase looked for below is found only if the help does not break it across two lines.
      entries[current] += line;
    } else {
      // Any other line closes the entry, which keeps the text after the options out of the last
      // one.
      current.clear();
    }
  }
  for (const char* o : {"--machine", "--window", "--terminal", "--headless", "--scale", "--fullscreen", "--window-size",
                        "--record", "--fps", "--size", "--quality", "--force", "--frames", "--dump", "--data"}) {
    // An assertion that stops the test, because indexing the map with a missing name would quietly
    // add an empty entry.
    ASSERT_EQ(entries.count(o), 1u) << o;
    EXPECT_NE(entries[o].find("default"), std::string::npos) << entries[o];
  }
  EXPECT_NE(entries["--fps"].find("Needs --record."), std::string::npos) << entries["--fps"];
  EXPECT_NE(entries["--terminal"].find("Not with --window, --headless, --scale"), std::string::npos);
  // After the options: the keys, where the pictures come from, the exit codes.
  std::size_t options_end = r.out.find("--dump");
  for (const char* tail :
       {"Esc", " q ", "F11", "Alt+Enter", "dat/", "Exit codes: 0", " 2 for a bad command line", "129", "130", "143"})
    EXPECT_GT(r.out.find(tail, options_end), options_end) << tail;
}

TEST(Help, VersionIsTheProjects) {
  WorkDir dir("version");
  // Standard output must match the pattern from end to end: the version line, then the format
  // line, and nothing besides.
  Result v = run(dir.path, {"--version"});
  EXPECT_EQ(v.code, 0);
  // The format the reals are evaluated in, as this build chose it.
  EXPECT_TRUE(std::regex_match(
      v.out, std::regex(R"(talvemor [0-9]+\.[0-9]+\.[0-9]+\nextended format: )" + std::string(kExtendedFormat) + "\n")))
      << v.out;
}

// ---- Runs ----

struct CommandLineRun : ::testing::Test {
  // GoogleTest builds a new fixture for each test, and the running test is already known at that
  // point, so every test gets a work folder under its own name.
  WorkDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// The first group catches the message; the address may be any, for tests that care only about the
// reason. Used with regex_match, it also demands that nothing else was printed.
const std::regex kReport(R"(\r\n([^\r\n]+) in module TALVEMOR at address [0-9A-F]{4}:[0-9A-F]{4}\r\n)");

TEST_F(CommandLineRun, MissingDatFolderIsReportedAndFails) {
  // The work folder comes with a dat folder, so the failure has to be made by taking it away.
  fs::remove_all(dir.path / "dat");
  Result r = run(dir.path, kOneFrameEach);
  EXPECT_EQ(r.out, "\r\nPath not found in module TALVEMOR at address 0000:0360\r\n");
  EXPECT_EQ(r.code, 1);
  // With the folder but without the sprite sheet, the first load fails on the file.
  fs::create_directories(dir.path / "dat");
  Result f = run(dir.path, kOneFrameEach);
  EXPECT_EQ(f.out, "\r\nFile not found in module TALVEMOR at address 0000:0360\r\n");
  EXPECT_EQ(f.code, 1);
}

TEST_F(CommandLineRun, ShortPictureFileIsReportedAndFails) {
  // Keeps the 7-byte header whole and only 1000 bytes of the picture, so the header promises more
  // than the file holds.
  fs::resize_file(dir.path / "dat/credits.dat", 7 + 1000);
  Result r = run(dir.path, with(kOneFrameEach, {"--dump", "out"}));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kReport)) << r.out;
  EXPECT_EQ(m[1], "Bad file mode");
  EXPECT_EQ(r.code, 1);
  // The phases before the failure were still dumped; none after it.
  EXPECT_TRUE(fs::exists(dir.path / "out/02-title.png"));
  // The title's dump exists and this one does not, which shows that the credits picture is loaded
  // when its phase comes, not at the start.
  EXPECT_FALSE(fs::exists(dir.path / "out/03-credits.png"));
}

// A picture that fails: the system's own report line exactly as ever, and
// one line on standard error naming the file and what is wrong with it.
TEST_F(CommandLineRun, AFailingPictureIsNamedWithWhatIsWrongWithIt) {
  struct Case {
    const char* name;
    // Given the dat folder of a fresh work folder, it damages one file there; the others stay
    // whole, so the report can only be about that one.
    std::function<void(const fs::path& dat)> spoil;
    const char* report;
    std::string hint;  // how the line after "talvemor: " starts; PATH: the dat folder's full path
  };
  auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  // Built from single characters because a string literal would end at its first zero byte.
  // Numbers have their low byte first: 00 A0 is A000, and 00 FA is FA00, or 64000.
  const std::string tv_header{'\xFD', '\x00', '\xA0', '\x00', '\x00', '\x00', '\xFA'};  // 64000 bytes at A000:0000
  const Case cases[] = {
      {"missing", [](const fs::path& dat) { fs::remove(dat / "tv.dat"); }, "File not found",
       "dat/tv.dat is missing; the pictures were looked for in PATH; name the folder that holds dat/"},
      {"shorter_than_a_header", [&](const fs::path& dat) { write(dat / "tv.dat", "\xFD\x01"); }, "Bad file mode",
       "PATH/tv.dat is too short: 2 bytes, less than a picture's 7-byte header"},
      {"cut_short", [](const fs::path& dat) { fs::resize_file(dat / "credits.dat", 7 + 1000); }, "Bad file mode",
       "PATH/credits.dat is too short: its header promises 64000 bytes of picture, it holds 1000"},
      {"too_big_for_its_place", [&](const fs::path& dat) { write(dat / "tv.dat", tv_header + std::string(64000, '\0')); },
       "Bad file mode", "PATH/tv.dat is not a picture of that place: its header puts 64000 bytes at A000:0000"},
  };
  for (const Case& c : cases) {
    WorkDir work(std::string("picture-") + c.name);
    c.spoil(work.path / "dat");
    // Headless is asked for by name because a run left to choose it adds a line on how to watch,
    // and standard error must hold exactly one line here.
    Result r = run(work.path, with({"--headless"}, kOneFrameEach));
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, std::string("\r\n") + c.report + " in module TALVEMOR at address 0000:0360\r\n") << c.name;
    std::string hint = c.hint;
    // The 4 is the length of PATH. Every hint in the table must contain that word, since replace
    // throws when the search finds nothing.
    hint.replace(hint.find("PATH"), 4, fs::absolute(work.path / "dat").lexically_normal().string());
    const std::vector<std::string> lines = test::lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << r.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the hint; more text may follow it.
    EXPECT_EQ(lines[0].rfind("talvemor: " + hint, 0), 0u) << c.name << ": " << lines[0];
  }
}

TEST_F(CommandLineRun, ScriptedRunWritesEveryDumpAndEndsWithZero) {
  // Neither out nor deeper exists beforehand, so the run has to make both levels of the folder.
  Result r = run(dir.path, {"--frames", "2,2,3,2,2,2,2", "--dump", "out/deeper"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (const std::string& n : test::stage_files()) EXPECT_TRUE(fs::exists(dir.path / "out/deeper" / (n + ".png"))) << n;
}

TEST_F(CommandLineRun, WithNothingToShowOnItPlaysHeadlessAndSaysHowToWatch) {
  Result r = run(dir.path, kOneFrameEach);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  // One newline means one line, and all three ways of watching have to be named on it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const char* hint : {"--window", "--terminal", "--record FILE"})
    EXPECT_NE(r.err.find(hint), std::string::npos) << hint;
  // Asked for, headless says nothing.
  Result quiet = run(dir.path, with({"--headless"}, kOneFrameEach));
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CommandLineRun, FramesAndDumpsAreTheSameOnEveryMachine) {
  // The scripted clock decides the show; the machine only sets its pace.
  std::map<std::string, std::string> first;
  for (const char* machine : {"486", "pentium", "host"}) {
    std::string out = std::string("out-") + machine;
    Result r = run(dir.path, {"--headless", "--machine", machine, "--frames", "2,2,9,2,2,2,2", "--dump", out});
    ASSERT_EQ(r.code, 0) << machine << r.err;
    for (const char* stage : {"01-presents", "04-tv", "08-final"}) {
      std::string png = slurp(dir.path / out / (std::string(stage) + ".png"));
      // Without this, a dump missing on every machine would compare as equal empty strings and
      // pass.
      ASSERT_FALSE(png.empty()) << machine << " " << stage;
      // The first machine's picture is stored and nothing is compared; for the later ones emplace
      // leaves the stored picture alone and hands it back for the comparison.
      auto [it, fresh] = first.emplace(stage, png);
      if (!fresh) {
        EXPECT_EQ(png, it->second) << machine << " " << stage;
      }
    }
  }
}

TEST_F(CommandLineRun, SignalsEndTheRunAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    // So many frames in the first phase that the show cannot end by itself within the wait, which
    // leaves the signal as the only cause of the exit.
    Program p(dir.path, {"--frames", "100000000,1,1,1,1,1,1"});
    p.kill(sig);  // once the program has its handler
    // The shell's convention for a death by signal: 128 + 2 gives 130 for SIGINT, and 128 + 15
    // gives 143 for SIGTERM.
    EXPECT_EQ(p.wait(std::chrono::seconds(10)).code, 128 + sig) << sig;
  }
}

#ifdef TALVEMOR_HAVE_RECORDER

// Sizes the 4:2:0 formats refuse are fine for the others, down to one pixel.
struct SmallRecording {
  const char* name;
  std::string file;
  std::string size;
};

void PrintTo(const SmallRecording& c, std::ostream* os) { *os << c.name; }

class SmallRecordings : public ::testing::TestWithParam<SmallRecording> {};

TEST_P(SmallRecordings, AreMade) {
  const SmallRecording& c = GetParam();
  WorkDir dir(std::string("small-") + c.name);
  Result r = run(dir.path, with({"--machine", "pentium", "--record", c.file, "--size", c.size}, kOneFrameEach));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The recording alone may remain, so a working file left beside it would fail the test.
  EXPECT_EQ(dir.files(), std::vector<std::string>{c.file});
  EXPECT_GT(fs::file_size(dir.path / c.file), 0u);
}

// A GIF plays at 50 frames a second unless --fps says otherwise: every delay
// a whole number of frame periods (repeated pictures merge), the total the
// show's length. Any quality makes the same GIF.
TEST(GifRate, FiftyByDefaultAndFpsOverrides) {
  struct Case {
    std::vector<std::string> extra;
    // The time one frame lasts at the expected rate: 50 a second gives 100 / 50 = 2, and 25 a
    // second gives 4.
    int period;  // hundredths
  };
  for (const Case& c : {Case{{}, 2}, Case{{"--fps", "25"}, 4}, Case{{"--quality", "best"}, 2}}) {
    WorkDir dir("gif-rate");
    std::vector<std::string> args = {"--machine", "pentium", "--record", "a.gif", "--size", "320x200"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = run(dir.path, with(args, kOneFrameEach));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto v = talvemor::testing::decode_video((dir.path / "a.gif").string(), false);
    // Without any frames the loop below would check nothing and pass.
    ASSERT_FALSE(v.durations.empty());
    // The remainder is taken on whole numbers, with the time base's divisor moved to the other
    // side. With a base of 1/100, a delay of 6 gives 600 % 200 = 0 for a period of 2, three frames
    // merged, but 600 % 400 = 200 for a period of 4, which fails.
    for (std::size_t i = 0; i < v.durations.size(); ++i)
      EXPECT_EQ(v.durations[i] * v.time_base.num * 100 % (c.period * v.time_base.den), 0) << "frame " << i;
  }
}

// The sizes sit at the edges: 1x288 is the tallest frame one pixel wide that FFV1 is given, where
// the usage table has 1x300 refused, and 2x2 is the smallest even size for .mp4.
INSTANTIATE_TEST_SUITE_P(CommandLine, SmallRecordings,
                         ::testing::Values(SmallRecording{"ffv1_one_pixel", "a.mkv", "1x1"},
                                           SmallRecording{"ffv1_three_wide", "a.avi", "3x200"},
                                           SmallRecording{"ffv1_five_by_three", "a.mkv", "5x3"},
                                           SmallRecording{"ffv1_one_column", "a.mkv", "1x288"},
                                           SmallRecording{"ffv1_one_row", "a.mkv", "1000x1"},
                                           SmallRecording{"gif_odd", "a.gif", "3x3"},
                                           SmallRecording{"mp4_smallest", "a.mp4", "2x2"}),
                         [](const ::testing::TestParamInfo<SmallRecording>& i) { return std::string(i.param.name); });

#endif  // TALVEMOR_HAVE_RECORDER

}  // namespace
