// The committed pictures are what the generator makes, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "show/layout.hpp"
#include "support.hpp"

namespace talvemor::test {
namespace {

// Runs the generator into a fresh folder and compares each listed picture with its committed twin,
// then checks that the folder holds nothing else.
TEST(Generator, ReproducesTheCommittedPictures) {
  TempDir dir;
  Result r = run(TALVEMOR_MAKE_PICTURES, {dir / "dat"});
  ASSERT_EQ(r.code, 0) << r.err;
  // A warning leaves the exit code at 0, so the error output is checked on its own.
  EXPECT_EQ(r.err, "") << "the generator warns: the committed files were made with other FreeType or fonts";
  std::vector<std::string> names;
  for (std::string_view file : layout::kPictureFiles) names.emplace_back(layout::base_name(file));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> made = read_bytes(dir / "dat" + "/" + name);
    std::vector<std::uint8_t> committed = read_bytes(committed_path(name));
    // Must stop the test on a mismatch, because the loop below indexes both files up to the size
    // of the first.
    ASSERT_EQ(made.size(), committed.size());
    std::size_t differ = 0, first = made.size();
    for (std::size_t i = 0; i < made.size(); ++i)
      if (made[i] != committed[i]) {
        // The old count is tested before it goes up, so only the first difference sets the
        // position.
        if (differ++ == 0) first = i;
      }
    EXPECT_EQ(differ, 0u) << "first difference at byte " << first << "; run talvemor-make-pictures dat";
  }
  // Nothing but the five files: no temporary files left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_folder(dir / "dat"), names);
}

TEST(Generator, MissingFontsAreNamedWithTheirPackage) {
  TempDir dir;
  Result r = run(TALVEMOR_MAKE_PICTURES, {dir / "out", "--font-dir", dir / "nowhere"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("fonts-dejavu-core"), std::string::npos) << r.err;
  // Lists the parent folder, so even an empty "out" would fail the test.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{}) << "nothing is written when a font is missing";
}

}  // namespace
}  // namespace talvemor::test
