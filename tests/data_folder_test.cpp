/*
 * Checks how the root folder of the pictures is chosen and how a picture that cannot be loaded is
 * reported. The choice is table-driven: a fixture makes four sibling folders in a temporary
 * directory, the test adds dat entries as the case asks, fills a DataSources and compares the
 * DataFolder that comes back. The hint tests skip the choosing and build a DataFolder by hand,
 * then compare the whole text, so a change of wording shows here.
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

struct Case {
  const char* name;
  // These say whether a source is set in DataSources, not whether its folder holds a dat.
  bool option, environment, installed_known;
  const char* current_dat;    // the current folder's entry: "dat", "DAT", "file" or "" for none
  bool installed_dat;
  Folder chosen;
  // Two only when neither option nor environment is given, current has no dat entry and installed
  // is known.
  int looked_at;              // how many dat folders the hint names
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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
  // Must stay declared before base, whose initializer calls tmp.path().
  test::TempDir tmp{"data"};
  fs::path base = tmp.path();
  void SetUp() override {
    // All four folders exist even for sources the case leaves unset, so a missing folder never
    // decides the result.
    for (const char* d : {"option", "environment", "current", "installed"}) fs::create_directories(base / d);
  }
  std::string at(const char* d) const { return (base / d).string(); }
};

TEST_P(DataFolderChoice, TakesTheFirstSourceInOrder) {
  const Case& c = GetParam();
  // The option's folder never holds a dat: it is used as given.
  fs::create_directories(base / "environment" / "dat");
  // "file" makes a plain file called dat; any other non-empty text is itself the folder's name, so
  // "DAT" is created in capitals, and "" creates nothing.
  if (std::string(c.current_dat) == "file") {
    std::ofstream(base / "current" / "dat") << "x";
  } else if (*c.current_dat) {
    fs::create_directories(base / "current" / c.current_dat);
  }
  // Independent of installed_known: InstalledUnknownKeepsCurrent has this dat on disk but still
  // expects the current folder.
  if (c.installed_dat) fs::create_directories(base / "installed" / "dat");

  DataSources s;
  if (c.option) s.option = at("option");
  if (c.environment) s.environment = at("environment");
  s.current = at("current");
  if (c.installed_known) s.installed = at("installed");
  DataFolder f = choose_data_folder(s);

  // Indexed by Folder, so the order must match the enumerators.
  const char* names[] = {"option", "environment", "current", "installed"};
  EXPECT_EQ(f.root, at(names[c.chosen]));
  // Fatal on a mismatch, because front() and back() below are undefined on an empty vector.
  ASSERT_EQ(f.looked_at.size(), static_cast<std::size_t>(c.looked_at));
  // Two: the current folder, then the installed one.
  EXPECT_EQ(f.looked_at.front(), at(names[c.looked_at == 2 ? Current : c.chosen]) + "/dat");
  // With one entry, front and back are the same element and both name the chosen folder. With two,
  // the back is the installed folder whichever was chosen: NeitherKeepsCurrent has its root in
  // current, yet ends with installed/dat.
  EXPECT_EQ(f.looked_at.back(), at(names[c.looked_at == 2 ? Installed : c.chosen]) + "/dat");
  EXPECT_EQ(f.named_by, c.chosen == Option ? "--data" : c.chosen == Environment ? "TALVEMOR_DATA" : "");
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, DataFolderChoice, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The current folder is returned although it does not exist: the last resort is kept without an
// error.
TEST(DataFolder, AnEmptyEnvironmentValueCountsAsUnset) {
  DataSources s;
  s.environment = "";
  s.current = "/nonexistent-talvemor-folder";
  EXPECT_EQ(choose_data_folder(s).root, "/nonexistent-talvemor-folder");
}

TEST(PictureHint, AMissingPictureIsNamedWithTheFoldersAndTheWayToPointElsewhere) {
  const RunError missing(msg::kFileNotFound, at::kLoadPicture);
  DataFolder two{".", {"/home/u/dat", "/usr/share/talvemor/dat"}, ""};
  EXPECT_EQ(picture_hint(missing, two, "dat\\tv.dat", ""),
            "talvemor: dat/tv.dat is missing; the pictures were looked for in /home/u/dat and then "
            "/usr/share/talvemor/dat; name the folder that holds dat/ with --data DIR or TALVEMOR_DATA=DIR\n");
  DataFolder named{"/p", {"/p/dat"}, "--data"};
  // A non-empty named_by adds the "(named by ...)" part, and a single folder drops the "and then".
  EXPECT_EQ(picture_hint(RunError(msg::kPathNotFound, at::kLoadPicture), named, "dat\\presents.dat", ""),
            "talvemor: dat/presents.dat is missing; the pictures were looked for in /p/dat (named by --data); name "
            "the folder that holds dat/ with --data DIR or TALVEMOR_DATA=DIR\n");
  // Errors that are not a picture's get no line.
  EXPECT_EQ(picture_hint(RunError(msg::kFileNotFound, at::kShow), two, "dat\\tv.dat", ""), "");
  EXPECT_EQ(picture_hint(RunError(msg::kOverflow, at::kNumeric), two, "dat\\tv.dat", ""), "");
}

// What the loader refused, told from the file: its header (FDh, segment,
// offset, length) and how many bytes follow it.
TEST(PictureHint, ARefusedPictureIsNamedWithWhatIsWrongWithIt) {
  struct Refused {
    const char* name;
    std::string bytes;
    std::string says;  // after "talvemor: PATH "
  };
  // Words are stored low byte first: segment 0xA000 becomes 00 A0, and length 64000 (0xFA00)
  // becomes 00 FA.
  auto header = [](int segment, int offset, int length) {
    return std::string{'\xFD', static_cast<char>(segment & 255), static_cast<char>(segment >> 8),
                       static_cast<char>(offset & 255),  static_cast<char>(offset >> 8),
                       static_cast<char>(length & 255),  static_cast<char>(length >> 8)};
  };
  // The three-byte case passes its length explicitly, since the zero byte would otherwise end the
  // string. The last case carries all 4000 promised bytes, so only its place can be refused.
  const Refused cases[] = {
      {"empty", "", "is too short: 0 bytes, less than a picture's 7-byte header"},
      {"part_of_a_header", std::string("\xFD\x00\xA0", 3), "is too short: 3 bytes, less than a picture's 7-byte header"},
      {"short_data", header(0xA000, 0, 64000) + std::string(1000, 'x'),
       "is too short: its header promises 64000 bytes of picture, it holds 1000"},
      {"elsewhere", header(0xB800, 0x1F40, 4000) + std::string(4000, 'x'),
       "is not a picture of that place: its header puts 4000 bytes at B800:1F40"},
  };
  test::TempDir dir("picture-hint");
  const DataFolder folder{dir.path().string(), {(dir.path() / "dat").string()}, ""};
  for (const Refused& c : cases) {
    const fs::path file = dir.path() / (std::string(c.name) + ".dat");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // picture_hint reads them.
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(picture_hint(RunError(msg::kBadFileMode, at::kLoadPicture), folder, "dat\\tv.dat", file.string()),
              "talvemor: " + file.string() + " " + c.says + "\n")
        << c.name;
  }
  const fs::path gone = dir.path() / "gone.dat";
  EXPECT_EQ(picture_hint(RunError(msg::kBadFileMode, at::kLoadPicture), folder, "dat\\tv.dat", gone.string()),
            "talvemor: " + gone.string() + " cannot be read\n");
  // empty.dat is left from the loop, where kBadFileMode reported it as too short; with this error
  // the same file is reported as unreadable, so the error code matters as well as the contents.
  EXPECT_EQ(picture_hint(RunError(msg::kPathFileAccessError, at::kLoadPicture), folder, "dat\\tv.dat",
                         (dir.path() / "empty.dat").string()),
            "talvemor: " + (dir.path() / "empty.dat").string() + " cannot be read\n");
}

// Both the error and the place must match: kFileNotFound counts at kLoadPicture but not at kShow.
TEST(DataFolder, OnlyAPictureNotFoundGetsTheHint) {
  EXPECT_TRUE(is_missing_picture(RunError(msg::kPathNotFound, at::kLoadPicture)));
  EXPECT_TRUE(is_missing_picture(RunError(msg::kFileNotFound, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kBadFileMode, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kPermissionDenied, at::kLoadPicture)));
  EXPECT_FALSE(is_missing_picture(RunError(msg::kFileNotFound, at::kShow)));
}

}  // namespace
