/*
 * Checks which folder is taken as the home of dat/ when several sources offer one, and what the
 * user is told when the pictures are not found. A table of cases drives the choice: each case
 * builds four folders in a temporary directory, passes some of their paths in a DataSources, and
 * compares the chosen root, the folders looked at and the source's name with the row. The
 * remaining tests build no folders and call the functions directly with paths, hints and errors
 * made by hand.
 */
#include "pc/data_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"

using namespace talvemor;
namespace fs = std::filesystem;

namespace {

// Four candidate folders; each case says which of them are given and which
// hold a dat entry.
enum Folder { Option, Environment, Current, Installed };

// installed_known says whether the installed path is passed in, installed_dat whether that folder
// holds a dat on disk. They are separate so that a row can have a dat there that the choice is
// never told about.
struct Case {
  const char* name;
  bool option, environment, installed_known;
  const char* current_dat;    // the current folder's entry: "dat", "DAT", "file" or "" for none
  bool installed_dat;
  Folder chosen;
  int looked_at;              // how many dat folders the hint names
};

// googletest finds this by argument lookup and prints the row's name in failures instead of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// looked_at is 2 only where neither option nor environment is given, the current folder has no
// entry and the installed path is known, whether or not a dat is found there.
const Case kCases[] = {
    {"OptionWinsOverAll", true, true, true, "dat", true, Option, 1},
    {"OptionWithoutDatIsStillUsed", true, false, true, "dat", true, Option, 1},
    {"EnvironmentWinsOverTheFolders", false, true, true, "dat", true, Environment, 1},
    {"CurrentWinsOverInstalled", false, false, true, "dat", true, Current, 1},
    {"CurrentDatInAnyCase", false, false, true, "DAT", true, Current, 1},
    {"CurrentDatThatIsNotAFolderStillCounts", false, false, true, "file", true, Current, 1},
    {"InstalledWhenCurrentHasNone", false, false, true, "", true, Installed, 2},
    {"NeitherKeepsCurrent", false, false, true, "", false, Current, 2},
    {"InstalledUnknownKeepsCurrent", false, false, false, "", true, Current, 1},
};

class DataFolderChoice : public ::testing::TestWithParam<Case> {
 protected:
  test::TempDir tmp{"data"};
  // Must stay below tmp, since members are initialised in order of declaration.
  fs::path base = tmp.path();
  void SetUp() override {
    // All four folders exist in every case, so rows differ only in the dat entries and in which
    // paths are passed.
    for (const char* d : {"option", "environment", "current", "installed"}) fs::create_directories(base / d);
  }
  std::string at(const char* d) const { return (base / d).string(); }
};

TEST_P(DataFolderChoice, TakesTheFirstSourceInOrder) {
  const Case& c = GetParam();
  // The option's folder never holds a dat: it is used as given.
  fs::create_directories(base / "environment" / "dat");
  // A regular file named dat, to show that the entry's name counts and not its kind.
  if (std::string(c.current_dat) == "file") {
    std::ofstream(base / "current" / "dat") << "x";
  } else if (*c.current_dat) {
    fs::create_directories(base / "current" / c.current_dat);
  }
  if (c.installed_dat) fs::create_directories(base / "installed" / "dat");

  DataSources s;
  if (c.option) s.option = at("option");
  if (c.environment) s.environment = at("environment");
  s.current = at("current");
  if (c.installed_known) s.installed = at("installed");
  DataFolder f = choose_data_folder(s);

  // Indexed by Folder, so the order must match the enum.
  const char* names[] = {"option", "environment", "current", "installed"};
  EXPECT_EQ(f.root, at(names[c.chosen]));
  ASSERT_EQ(f.looked_at.size(), static_cast<std::size_t>(c.looked_at));
  // Two: the current folder, then the installed one.
  EXPECT_EQ(f.looked_at.front(), at(names[c.looked_at == 2 ? Current : c.chosen]) + "/dat");
  // With one folder, front and back are the same element. NeitherKeepsCurrent has two: the root
  // stays current, yet the last folder looked at is installed/dat.
  EXPECT_EQ(f.looked_at.back(), at(names[c.looked_at == 2 ? Installed : c.chosen]) + "/dat");
  EXPECT_EQ(f.named_by, c.chosen == Option ? "--data" : c.chosen == Environment ? "TALVEMOR_DATA" : "");
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Sources, DataFolderChoice, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The current folder does not exist and is still returned, so the choice itself does not fail on a
// missing folder.
TEST(DataFolder, AnEmptyEnvironmentValueCountsAsUnset) {
  DataSources s;
  s.environment = "";
  s.current = "/nonexistent-talvemor-folder";
  EXPECT_EQ(choose_data_folder(s).root, "/nonexistent-talvemor-folder");
}

TEST(DataFolder, TheHintNamesTheFoldersAndTheWayToPointElsewhere) {
  // Fields are root, folders looked at and the naming source. Two folders are joined by "and
  // then"; a named source is added in brackets.
  DataFolder two{".", {"/home/u/dat", "/usr/share/talvemor/dat"}, ""};
  EXPECT_EQ(missing_pictures_hint(two),
            "talvemor: the pictures were looked for in /home/u/dat and then /usr/share/talvemor/dat; name the folder "
            "that holds dat/ with --data DIR or TALVEMOR_DATA=DIR\n");
  DataFolder named{"/p", {"/p/dat"}, "--data"};
  EXPECT_EQ(missing_pictures_hint(named),
            "talvemor: the pictures were looked for in /p/dat (named by --data); name the folder that holds dat/ "
            "with --data DIR or TALVEMOR_DATA=DIR\n");
}

// Both the message and the place must match: a bad file mode while loading a picture gets no hint,
// nor does a file not found at another place.
TEST(DataFolder, OnlyAPictureNotFoundGetsTheHint) {
  EXPECT_TRUE(is_missing_picture(RunError(msg::kPathNotFound, at::kLoadPicture)));
  EXPECT_TRUE(is_missing_picture(RunError(msg::kFileNotFound, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kBadFileMode, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kPermissionDenied, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kFileNotFound, at::kShow)));
}

}  // namespace
