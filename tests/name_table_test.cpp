// The table every set of names is kept in: lookups both ways, the joined
// list, and the stage names the dumps are written under.
#include <gtest/gtest.h>

#include "runtime/name_table.hpp"
#include "show/stage.hpp"

using namespace talvemor;

namespace {

// Unlisted has no row in the table below, which gives the lookups by value a miss to answer.
enum class Colour { Red, Green, Blue, Unlisted };
constexpr auto kColours = name_table<Colour>({{"red", Colour::Red}, {"green", Colour::Green}, {"blue", Colour::Blue}});

TEST(NameTable, FindsByNameAndByValue) {
  static_assert(kColours.find("green") == Colour::Green, "usable at compile time");
  for (const Named<Colour>& row : kColours) {
    EXPECT_EQ(kColours.find(row.name), row.value) << row.name;
    EXPECT_EQ(kColours.name(row.value), row.name);
  }
  // The exact lookup wants the same case and the same length: a prefix such as "gree" misses just
  // as "bluee" does.
  for (const char* stranger : {"", "Red", "red ", "gree", "bluee"}) EXPECT_EQ(kColours.find(stranger), std::nullopt);
  EXPECT_EQ(kColours.find_any_case("GrEEn"), Colour::Green);
  for (const char* stranger : {"", "red ", "gree", "bluee"}) EXPECT_EQ(kColours.find_any_case(stranger), std::nullopt);
  EXPECT_EQ(kColours.name(Colour::Unlisted), "?");
  EXPECT_EQ(kColours.index(Colour::Blue), 2u);
  // A value without a row gets the table's size, here 3, one past the last row, so a caller must
  // compare before using the index as a subscript.
  EXPECT_EQ(kColours.index(Colour::Unlisted), kColours.size());
}

TEST(NameTable, ListsItsNamesInOrder) {
  EXPECT_EQ(kColours.names(), (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(kColours.joined(), "red, green or blue");
  // The first argument goes before the last name and the second between the earlier ones; the
  // defaults above are " or " and ", ".
  EXPECT_EQ(kColours.joined(" and ", "; "), "red; green and blue");
  constexpr auto one = name_table<Colour>({{"red", Colour::Red}});
  EXPECT_EQ(one.joined(), "red");
}

TEST(StageNames, DumpsAreNumberedInShowOrder) {
  EXPECT_EQ(stage_name(Stage::Presents), "01-presents");
  // The two-digit prefix makes a plain sort by name follow the show.
  EXPECT_EQ(stage_name(Stage::Swarm1), "06-swarm1");
  EXPECT_EQ(stage_name(Stage::Final), "08-final");
  EXPECT_EQ(stage_title(Stage::Tv), "tv");
}

}  // namespace
