// The picture tools' answers to a bad command line: one line naming the
// problem, where the help is, exit code 2, and nothing written.
#include <gtest/gtest.h>

#include "support.hpp"

namespace talvemor::test {
namespace {

// Runs two command-line programs with wrong arguments and checks the complete answer: exit code,
// both output streams and what is left in the folder. Each table row supplies the arguments and
// the message expected after the program's name. The shared fixture method prepares a fresh
// folder, runs the program there and compares the results. Each program has a fixture class of its
// own, which ties its table to its test.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // run in a folder holding in.png and in.dat
  std::string line;               // after "PROGRAM: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase. A failure then shows the case's name instead of a dump of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within one instantiation.
std::string case_name(const ::testing::TestParamInfo<UsageCase>& i) { return i.param.name; }

// A folder with a picture each tool would take, so that an option it let
// through would show as a file written.
class UsageError : public ::testing::TestWithParam<UsageCase> {
 protected:
  // This must return void, because ASSERT_EQ leaves the method with a plain return. Both tests
  // make this call their last step, so nothing runs on after a failed setup.
  void expect_one_line(const std::string& program, const std::string& name) {
    const UsageCase& c = GetParam();
    TempDir dir(std::string("usage-") + c.name);
    write_grey_png(dir / "in.png", 320, 200, std::vector<std::uint8_t>(320 * 200, 7));
    // The encoder makes in.dat even when the other program is under test, so a broken encode stops
    // the case here with its own error text.
    Result made = run(Launch(TALVEMOR_PIC, {"encode", "in.png", "in.dat"}).in(dir.path()));
    ASSERT_EQ(made.code, 0) << made.err;
    // Read before the bad command runs: a file overwritten in place would not change the folder
    // listing, but its bytes would differ.
    std::vector<std::uint8_t> picture = read_bytes(dir / "in.dat");

    Result r = run(Launch(program, c.args).in(dir.path()));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, name + ": " + c.line + "\nRun with --help for more information.\n");
    EXPECT_EQ(r.out, "");
    // An out.dat, out.png or output folder left behind adds an entry and fails here.
    EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"in.dat", "in.png"}));
    EXPECT_EQ(read_bytes(dir / "in.dat"), picture);
  }
};

// INSTANTIATE_TEST_SUITE_P feeds every TEST_P of its fixture, so sharing one class would run each
// program against both tables.
class PicUsage : public UsageError {};

TEST_P(PicUsage, SaysOneLineAndExitsTwo) { expect_one_line(TALVEMOR_PIC, "talvemor-pic"); }

// The texts are compared whole, including the order of listed arguments: command_typo expects them
// last to first. The range cases sit one past the limit: 64000 against 63999, which is 320 x 200 -
// 1, and 256 against 255.
INSTANTIATE_TEST_SUITE_P(
    Pic, PicUsage,
    ::testing::Values(
        UsageCase{"no_command", {}, "A subcommand is required"},
        UsageCase{"unknown_command", {"frobnicate"}, "The following argument was not expected: frobnicate"},
        UsageCase{"command_typo", {"encod", "in.png", "out.dat"},
                  "The following arguments were not expected: out.dat in.png encod; did you mean encode?"},
        UsageCase{"unknown_option", {"--bogus"}, "The following argument was not expected: --bogus"},
        UsageCase{"encode_without_output", {"encode", "in.png"}, "output is required"},
        UsageCase{"decode_option_to_encode", {"encode", "in.png", "out.dat", "--full"},
                  "The following argument was not expected: --full"},
        UsageCase{"info_without_file", {"info"}, "input is required"},
        UsageCase{"info_two_files", {"info", "in.dat", "in.png"}, "The following argument was not expected: in.png"},
        UsageCase{"unknown_role", {"info", "in.dat", "--role", "floor"},
                  "--role: floor not in {presents,credits,pic,tv,urvo}"},
        UsageCase{"unknown_place", {"encode", "in.png", "out.dat", "--place", "floor"},
                  "--place: floor not in {canvas,screen}"},
        UsageCase{"place_typo", {"encode", "in.png", "out.dat", "--place", "scren"},
                  "--place: scren not in {canvas,screen}; did you mean screen?"},
        UsageCase{"option_typo", {"decode", "in.dat", "out.png", "--ful"},
                  "The following argument was not expected: --ful; did you mean --full?"},
        UsageCase{"role_and_place", {"encode", "in.png", "out.dat", "--role", "tv", "--place", "screen"},
                  "--role excludes --place"},
        UsageCase{"offset_past_the_screen", {"encode", "in.png", "out.dat", "--place", "screen", "--offset", "64000"},
                  "--offset: Value 64000 not in range 0 to 63999"},
        UsageCase{"unknown_ramp", {"decode", "in.dat", "out.png", "--ramp", "sepia"},
                  "--ramp: sepia not in {grey,gray,tv,tv-start}"},
        UsageCase{"fill_past_255", {"decode", "in.dat", "out.png", "--fill", "256"},
                  "--fill: Value 256 not in range 0 to 255"}),
    case_name);

class MakePicturesUsage : public UsageError {};

TEST_P(MakePicturesUsage, SaysOneLineAndExitsTwo) {
  expect_one_line(TALVEMOR_MAKE_PICTURES, "talvemor-make-pictures");
}

// The names out, more and icons do not exist in the folder beforehand, so a program that went
// ahead and created one would fail the listing check.
INSTANTIATE_TEST_SUITE_P(
    MakePictures, MakePicturesUsage,
    ::testing::Values(
        UsageCase{"no_folder", {}, "folder (or --icons DIR) is required"},
        UsageCase{"unknown_option", {"out", "--no-such-option"},
                  "The following argument was not expected: --no-such-option"},
        UsageCase{"two_folders", {"out", "more"}, "The following argument was not expected: more"},
        UsageCase{"folder_and_icons", {"out", "--icons", "icons"}, "folder excludes --icons"},
        UsageCase{"icons_without_its_folder", {"--icons"}, "--icons: 1 required DIR missing"},
        UsageCase{"font_dir_without_its_folder", {"out", "--font-dir"}, "--font-dir: 1 required TEXT missing"}),
    case_name);

}  // namespace
}  // namespace talvemor::test
