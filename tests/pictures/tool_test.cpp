// talvemor-pic: role checks, encode/decode round trips, and its answers
// to bad input.
#include <gtest/gtest.h>

#include <sstream>

#include "vga/adapter.hpp"
#include "show/layout.hpp"
#include "support.hpp"
#include "tools/pic/commands.hpp"
#include "tools/pic/files.hpp"

namespace talvemor::test {
namespace {

using namespace talvemor::pictool;

// Repeatable test bytes. The step of 37 makes neighbours differ, and the row and i >> 7 terms make
// rows differ, so data shifted by a pixel or a row do not compare equal. With seed 3, byte 0 is 3,
// byte 1 is 40 and byte 320, the start of the next row, is 76.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 37 + i / 320 * 11 + seed) ^ (i >> 7));
  return v;
}

// --- committed files ------------------------------------------------------

class CommittedFile : public ::testing::TestWithParam<std::string_view> {};

TEST_P(CommittedFile, FitsItsRole) {
  // The tool runs as a program of its own and is given no role, so it has to take the role from
  // the file's name.
  Result r = run(TALVEMOR_PIC, {"info", committed_path(std::string(layout::base_name(GetParam())))});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  fits     yes\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("note"), std::string::npos) << "a committed file should be complete and exact: " << r.out;
}

// GoogleTest allows only letters, digits and underscores in these names, so the stem is used and
// not the full name with its dot.
INSTANTIATE_TEST_SUITE_P(Dat, CommittedFile, ::testing::ValuesIn(layout::kPictureFiles),
                         [](const auto& c) { return std::string(layout::stem(c.param)); });

// --- role checks ----------------------------------------------------------

struct RoleCase {
  const char* what;
  Role role;
  std::uint16_t segment, offset;
  std::size_t length;   // header length
  std::size_t holds;    // data bytes actually in the file
  bool fits;
  const char* says;     // part of the first problem, or of a note
};

// GoogleTest finds this function by its argument type and uses it when it prints a parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.what; }

class RoleCheck : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleCheck, Verdict) {
  const RoleCase& c = GetParam();
  PictureFile p = make_picture(c.segment, c.offset, pattern(c.holds, 1));
  // Set after the picture is built, so the header can promise more than the data hold, as in the
  // case with 64000 against 63999.
  p.header.length = static_cast<std::uint16_t>(c.length);
  Check k = check_role(p, c.role);
  EXPECT_EQ(k.fits, c.fits);
  // Problems and notes are searched as one text, because a picture that fits may still have
  // something said about it, such as the rows a short canvas fills.
  std::string all;
  for (const auto& s : k.problems) all += s + "\n";
  for (const auto& s : k.notes) all += s + "\n";
  EXPECT_NE(all.find(c.says), std::string::npos) << all;
}

// The sheet cases sit on the edges of the sprites. Offset 1290 is (10, 4), the first byte of
// sprite 1, and 34326 is 107 * 320 + 86, the last byte of sprite 4, so one byte less at either end
// leaves a sprite uncovered. 1000 + 63001 ends one byte past the screen. The full TV picture
// carries an odd address and still fits, since that role does not depend on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoleCheck,
    ::testing::Values(
        RoleCase{"full canvas", Role::Presents, 0, 0, 64000, 64000, true, ""},
        RoleCase{"canvas too long", Role::Credits, 0, 0, 64001, 64001, false, "more than the canvas holds"},
        RoleCase{"short canvas", Role::Pic, 0, 0, 32000, 32000, true, "fills canvas pixels (0, 0) to (319, 99)"},
        RoleCase{"data cut short", Role::Pic, 0, 0, 64000, 63999, false, "holds 63999 of the 64000"},
        RoleCase{"tv full", Role::Tv, 0x1234, 0x5678, 48000, 48000, true, ""},
        RoleCase{"tv too long", Role::Tv, 0, 0, 48001, 48001, false, "rows 50 to 199 hold"},
        RoleCase{"sheet exact", Role::Urvo, 0xA000, 1290, 34326 - 1290 + 1, 34326 - 1290 + 1, true, ""},
        RoleCase{"sheet misses sprite 4's last byte", Role::Urvo, 0xA000, 1290, 34326 - 1290, 34326 - 1290, false,
                 "sprite 4 (17, 84)-(86, 107) is not covered"},
        RoleCase{"sheet starts after sprite 1", Role::Urvo, 0xA000, 1291, 40000, 40000, false, "sprite 1"},
        RoleCase{"sheet not in screen memory", Role::Urvo, 0xB800, 0, 64000, 64000, false, "not screen memory"},
        RoleCase{"sheet past the screen", Role::Urvo, 0xA000, 1000, 63001, 63001, false, "runs past the end"}),
    [](const auto& c) {
      std::string n = c.param.what;
      // Spaces and the apostrophe are not allowed in a test name: "sprite 4's" becomes
      // "sprite_4_s". The cast is needed because isalnum is undefined for negative char values.
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The parameterised suite above is registered as Cases/RoleCheck, so this plain one can use the
// name RoleCheck without a clash of fixtures.
TEST(RoleCheck, WrongMarkerAndTrailingBytesAreOnlyNoted) {
  std::vector<std::uint8_t> bytes = serialize(make_picture(0, 0, pattern(64000, 2)));
  bytes[0] = 0x00;
  // The header still says 64000, so these two bytes lie behind the data it describes.
  bytes.push_back(1);
  bytes.push_back(2);
  PictureFile p = parse_picture(bytes, "x.dat");
  Check k = check_role(p, Role::Presents);
  EXPECT_TRUE(k.fits);
  ASSERT_EQ(k.notes.size(), 2u);
  EXPECT_NE(k.notes[0].find("marker is 00"), std::string::npos);
  EXPECT_NE(k.notes[1].find("2 bytes after the data"), std::string::npos);
}

TEST(Roles, FromFileNames) {
  // Letter case is ignored and both kinds of slash end a folder name, but the rest must match
  // whole: "my-tv.dat" has no role although it ends in "tv.dat", and neither has "tv.png".
  EXPECT_EQ(role_for_path("dat/PRESENTS.DAT"), Role::Presents);
  EXPECT_EQ(role_for_path("/x/y/urvo.dat"), Role::Urvo);
  EXPECT_EQ(role_for_path("dat\\tv.dat"), Role::Tv);
  EXPECT_EQ(role_for_path("my-tv.dat"), std::nullopt);
  EXPECT_EQ(role_for_path("tv.png"), std::nullopt);
}

// --- round trips ------------------------------------------------------------

struct TripCase {
  const char* what;
  int height;
  std::vector<std::string> place_args;  // for encode and decode
  std::string out_name;                 // names the role when no place is given
  std::uint16_t segment, offset;        // expected header
  int bit_depth;
};

void PrintTo(const TripCase& c, std::ostream* os) { *os << c.what; }

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

// Goes from PNG to picture file, back to PNG and into a picture file again. The first file is
// compared with values worked out here and not only with the tool's own decoding, so an encoder
// and a decoder that make the same mistake do not pass.
TEST_P(RoundTrip, EncodeThenDecodeKeepsEveryPixel) {
  const TripCase& c = GetParam();
  TempDir dir;
  std::size_t n = static_cast<std::size_t>(320 * c.height);
  std::vector<std::uint8_t> pixels = pattern(n, 3);
  // Keeps the samples within what the PNG can store: at 4 bits the mask is 15, at 1 bit it is 1.
  if (c.bit_depth < 8)
    for (auto& v : pixels) v = static_cast<std::uint8_t>(v & ((1 << c.bit_depth) - 1));
  write_grey_png(dir / "in.png", 320, c.height, pixels, c.bit_depth);

  std::vector<std::string> enc{"encode", dir / "in.png", dir / c.out_name};
  enc.insert(enc.end(), c.place_args.begin(), c.place_args.end());
  Result e = run(TALVEMOR_PIC, enc);
  ASSERT_EQ(e.code, 0) << e.err;

  PictureFile p = parse_picture(read_bytes(dir / c.out_name), c.out_name);
  EXPECT_EQ(p.header.marker, 0xFD);
  EXPECT_EQ(p.header.segment, c.segment);
  EXPECT_EQ(p.header.offset, c.offset);
  EXPECT_EQ(p.header.length, n);
  // Low bit depths come in scaled to 0..255, as a viewer shows them.
  std::vector<std::uint8_t> expected = pixels;
  // The largest sample has to become 255. At 4 bits each value is multiplied by 17, so 1 gives 17
  // and 15 gives 255; at 1 bit the results are 0 and 255.
  if (c.bit_depth < 8)
    for (auto& v : expected) v = static_cast<std::uint8_t>(v * 255 / ((1 << c.bit_depth) - 1));
  EXPECT_EQ(p.data, expected);

  std::vector<std::string> dec{"decode", dir / c.out_name, dir / "out.png"};
  // Decoding gets the same place arguments, as a name like "mine.dat" or "x.dat" gives the tool no
  // role to go by.
  dec.insert(dec.end(), c.place_args.begin(), c.place_args.end());
  Result d = run(TALVEMOR_PIC, dec);
  ASSERT_EQ(d.code, 0) << d.err;
  Image back = decode_png(read_bytes(dir / "out.png"), "out.png");
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.height, c.height);
  EXPECT_EQ(back.pixels, expected);

  // And the indexed PNG goes back in unchanged.
  make_folders(dir / "again");
  // The second file goes into its own folder so that it can keep its name, which decides the role
  // when there are no place arguments.
  std::vector<std::string> again{"encode", dir / "out.png", dir / "again" + "/" + c.out_name};
  again.insert(again.end(), c.place_args.begin(), c.place_args.end());
  ASSERT_EQ(run(TALVEMOR_PIC, again).code, 0);
  // Whole files are compared, so the header has to come out the same as well as the pixels.
  EXPECT_EQ(read_bytes(dir / "again" + "/" + c.out_name), read_bytes(dir / c.out_name));
}

// The offsets are whole rows. 1280 is row 4, and 104 rows from there end at row 107, the last row
// of sprite 4. 60800 is row 190, and 10 rows from there end exactly at byte 64000.
INSTANTIATE_TEST_SUITE_P(
    Places, RoundTrip,
    ::testing::Values(TripCase{"canvas", 200, {}, "presents.dat", 0, 0, 8},
                      TripCase{"canvas_short", 37, {"--place", "canvas"}, "mine.dat", 0, 0, 8},
                      TripCase{"tv", 150, {}, "tv.dat", 0xA000, static_cast<std::uint16_t>(layout::kTvOffset), 8},
                      TripCase{"sheet_at_offset", 104, {"--role", "urvo", "--offset", "1280"}, "s.dat", 0xA000, 1280, 8},
                      TripCase{"screen_to_the_end", 10, {"--place", "screen", "--offset", "60800"}, "x.dat", 0xA000, 60800, 8},
                      TripCase{"grey_4_bit", 200, {"--role", "pic"}, "p.dat", 0, 0, 4},
                      TripCase{"grey_1_bit", 20, {}, "credits.dat", 0, 0, 1}),
    [](const auto& c) { return std::string(c.param.what); });

TEST(Decode, FullScreenPlacesTheDataAndFillsTheRest) {
  TempDir dir;
  // 640 bytes are two rows. The header's address is 0:0, yet the rows belong at 50 and 51, because
  // the name tv.dat gives the role and the role gives the place.
  write_file_atomic(dir / "tv.dat", serialize(make_picture(0, 0, std::vector<std::uint8_t>(640, 77))), false);
  std::ostringstream out;
  decode(DecodeRequest{dir / "tv.dat", dir / "tv.png", {}, std::nullopt, true, 9}, out);
  Image img = decode_png(read_bytes(dir / "tv.png"), "tv.png");
  ASSERT_EQ(img.height, 200);
  // The last pixel before the data and the first one after them have the fill value 9, which
  // catches a placement that is off by a single pixel.
  EXPECT_EQ(img.pixels[320 * 49 + 319], 9);
  EXPECT_EQ(img.pixels[320 * 50], 77);
  EXPECT_EQ(img.pixels[320 * 51 + 319], 77);
  EXPECT_EQ(img.pixels[320 * 52], 9);
}

// A dump drawn with a look: an RGB PNG of the size asked for; input that
// is not an indexed 320 x 200 PNG is refused and nothing is written.
TEST(Look, DrawsADumpAtTheSizeAskedForAndRefusesOtherPictures) {
  TempDir dir;
  const std::string dump = source_dir() / "tests" / "fixtures" / "expected" / "02-title.png";
  // A PNG starts with an 8-byte signature and the length and type of its IHDR chunk, 4 bytes each.
  // Width is therefore at byte 16 and height at 20, high byte first, with the bit depth at 24 and
  // the colour type at 25.
  auto header = [](const std::vector<std::uint8_t>& b) {
    auto be32 = [&](std::size_t i) { return b[i] << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]; };
    return std::array<int, 3>{be32(16), be32(20), b[25]};  // width, height, colour type (2: RGB)
  };
  for (const char* look : {"crt", "sharp"}) {
    const std::string out = dir / (std::string(look) + ".png");
    Result r = run(TALVEMOR_PIC, {"look", "--look", look, "--size", "1000x700", dump, out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(header(read_bytes(out)), (std::array<int, 3>{1000, 700, 2})) << look;
  }
  // Without this, a tool that ignored --look would pass the checks on size and colour type.
  EXPECT_NE(read_bytes(dir / "crt.png"), read_bytes(dir / "sharp.png"));

  write_file_atomic(dir / "tv.dat", serialize(make_picture(0, 0, std::vector<std::uint8_t>(640, 77))), false);
  std::ostringstream quiet;
  decode(DecodeRequest{dir / "tv.dat", dir / "tv.png", {}, std::nullopt, false, 0}, quiet);  // 320 x 2
  // This input is indexed and 320 wide, so its 2 rows are the one thing wrong with it.
  Result small = run(TALVEMOR_PIC, {"look", dir / "tv.png", dir / "no.png"});
  EXPECT_EQ(small.code, 1);
  EXPECT_NE(small.err.find("wants an indexed 320 x 200 PNG"), std::string::npos) << small.err;
  Result size = run(TALVEMOR_PIC, {"look", "--size", "0x5", dump, dir / "no.png"});
  // A bad option value ends with code 2, while input that is refused ends with code 1.
  EXPECT_EQ(size.code, 2) << size.err;
  // Both failing runs were given this output name, so one check covers the two.
  EXPECT_FALSE(fs::exists(dir / "no.png"));
}

TEST(Decode, RampsAreTheShowsPalettes) {
  Palette8 grey = ramp_palette(Ramp::Grey);
  EXPECT_EQ(grey[255].r, 255);
  // The grey values checked here are a quarter of the index, rounded down: 3 gives level 0 and 128
  // gives level 32.
  EXPECT_EQ(grey[3].g, 0);
  EXPECT_EQ(grey[128].b, to8(32));
  Palette8 tv = ramp_palette(Ramp::Tv);
  // Entries 63 and 64 are the two sides of the border between the ramps, where an index off by one
  // would show.
  EXPECT_EQ(tv[63].r, to8(31));  // the blue ramp below 64
  EXPECT_EQ(tv[63].b, to8(63));
  EXPECT_EQ(tv[64].r, to8(4));   // the first TV palette above
  EXPECT_EQ(tv[64].g, to8(8));
  Palette8 start = ramp_palette(Ramp::TvStart);
  EXPECT_EQ(start[63].r, to8(3));
  EXPECT_EQ(start[63].b, to8(15));
}

// --- bad input --------------------------------------------------------------

struct BadCase {
  const char* what;
  std::vector<std::string> args;  // $ stands for the temporary folder
  const char* says;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Each case gets the full set of inputs, runs the tool on its own arguments and then compares the
// folder with its listing from before the run.
TEST_P(BadInput, OneLineErrorAndNoOutput) {
  TempDir dir;
  write_bytes(dir / "junk.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  write_grey_png(dir / "narrow.png", 319, 200, std::vector<std::uint8_t>(319 * 200, 5));
  write_grey_png(dir / "tall.png", 320, 201, std::vector<std::uint8_t>(320 * 201, 5));
  write_grey_png(dir / "tv-tall.png", 320, 151, std::vector<std::uint8_t>(320 * 151, 5));
  write_grey_png(dir / "strip.png", 320, 20, std::vector<std::uint8_t>(320 * 20, 5));
  write_rgb_png(dir / "rgb.png", 320, 200);
  // The first 100 bytes keep the PNG signature, so the file gets past the test that junk.png fails
  // and is refused later as broken.
  std::vector<std::uint8_t> png_start = read_bytes(dir / "narrow.png");
  png_start.resize(100);
  write_bytes(dir / "cut.png", png_start);
  // Four of the header's seven bytes.
  write_bytes(dir / "short.dat", {0xFD, 0x00, 0xA0, 0x00});
  std::vector<std::uint8_t> cut = serialize(make_picture(0, 0, pattern(64000, 4)));
  cut.pop_back();
  write_bytes(dir / "cut.dat", cut);
  // Several cases name this existing file as their output; a tool that opened it for writing
  // before checking the input would empty it.
  write_bytes(dir / "keep.dat", {'k', 'e', 'e', 'p'});
  // Has to come after all the inputs are written and before the run, or the comparison below would
  // count the inputs as new files.
  std::vector<std::string> before = list_folder(dir.path());

  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    // Only a leading "$/" is replaced, and on a copy, so the shared case keeps its text while each
    // run gets a folder of its own.
    if (a.rfind("$/", 0) == 0) a = dir / a.substr(2);
    args.push_back(a);
  }
  Result r = run(TALVEMOR_PIC, args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // message begins with the tool's name.
  EXPECT_EQ(r.err.rfind("talvemor-pic: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  // No new file, no temporary left over, and the file that was there is untouched.
  EXPECT_EQ(list_folder(dir.path()), before);
  EXPECT_EQ(read_bytes(dir / "keep.dat"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

// The inputs fail by small margins where they can: 319 columns for 320, 201 rows for 200, 151 for
// 150. The 20-row strip cannot hold sprite 1 at any offset, since that spans 22 rows, 4 to 25. The
// last case uses the same strip to get past the picture checks and fail on the missing folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"not_a_png", {"encode", "$/junk.png", "$/keep.dat"}, "junk.png: not a PNG file"},
        BadCase{"png_cut_short", {"encode", "$/cut.png", "$/keep.dat"}, "broken PNG"},
        BadCase{"rgb_png", {"encode", "$/rgb.png", "$/keep.dat"}, "the PNG is RGB"},
        BadCase{"wrong_width", {"encode", "$/narrow.png", "$/keep.dat"}, "pictures are 320 pixels wide"},
        BadCase{"too_tall_for_canvas", {"encode", "$/tall.png", "$/keep.dat"}, "has room for 200 rows"},
        BadCase{"too_tall_for_tv", {"encode", "$/tv-tall.png", "$/new.dat", "--role", "tv"}, "has room for 150 rows"},
        BadCase{"sheet_misses_sprites", {"encode", "$/strip.png", "$/urvo.dat"}, "sprite 1 (10, 4)-(65, 25) is not covered"},
        BadCase{"offset_on_canvas", {"encode", "$/strip.png", "$/new.dat", "--place", "canvas", "--offset", "320"},
                "drop --offset"},
        BadCase{"missing_png", {"encode", "$/none.png", "$/new.dat"}, "cannot read"},
        BadCase{"header_too_short_decode", {"decode", "$/short.dat", "$/new.png"}, "too short for a picture header"},
        BadCase{"header_too_short_info", {"info", "$/short.dat"}, "too short for a picture header"},
        BadCase{"data_cut_short", {"decode", "$/cut.dat", "$/new.png"}, "data are cut short"},
        BadCase{"unwritable_output", {"encode", "$/strip.png", "$/no/such/folder/x.dat"}, "cannot write"}),
    [](const auto& c) { return std::string(c.param.what); });

TEST(BadInput, InfoSaysWhyAFileDoesNotFit) {
  TempDir dir;
  // 80 rows from offset 0 cover rows 0 to 79: sprite 3 ends at row 69 and is in, sprite 4 starts
  // at row 84 and is not.
  write_bytes(dir / "urvo.dat", serialize(make_picture(0xA000, 0, pattern(320 * 80, 5))));
  Result r = run(TALVEMOR_PIC, {"info", dir / "urvo.dat"});
  // The code is 1 as for bad input, but the findings are expected on standard output, because a
  // file that does not fit is still one that info can describe.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("sprite 3 (12, 35)-(147, 69) covered"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sprite 4 (17, 84)-(86, 107) NOT covered"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  fits     no\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace talvemor::test
