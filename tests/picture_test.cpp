/*
 * Writes small picture files into a temporary folder, loads them with load_picture and checks both
 * the error text and the bytes that arrived. A load either gets a place, the canvas pixels, or
 * none, and then the segment and offset in the file's own header say where in screen memory the
 * data go. The fixture shares one folder, one canvas and one screen array within a test, so files
 * put there and pixels set there stay for the later loads of that test. The last test swaps the
 * folder for an in-memory file that returns a few bytes at a time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "display/canvas.hpp"
#include "pc/dos_files.hpp"
#include "runtime/picture.hpp"
#include "tests/support/errors.hpp"
#include "tests/support/temp_dir.hpp"

using namespace talvemor;
using talvemor::test::error_of;
namespace fs = std::filesystem;

namespace {

// Builds a seven-byte header, the marker and then segment, offset and length with the low byte
// first, followed by the data. A declared length of 0 or more replaces the true one, so header and
// data can disagree. Segment 0xA000 with offset 1290 (0x050A) gives FD 00 A0 0A 05 and then the
// length.
std::vector<std::uint8_t> picture_bytes(std::uint16_t seg, std::uint16_t off, std::vector<std::uint8_t> data,
                                        std::uint8_t marker = 0xFD, int declared = -1) {
  // The length field has 16 bits, so data of 65536 bytes or more would wrap; the longest picture
  // built here, 64001 bytes, still fits.
  std::uint16_t len = static_cast<std::uint16_t>(declared < 0 ? data.size() : declared);
  std::vector<std::uint8_t> b = {marker,
                                 static_cast<std::uint8_t>(seg),
                                 static_cast<std::uint8_t>(seg >> 8),
                                 static_cast<std::uint8_t>(off),
                                 static_cast<std::uint8_t>(off >> 8),
                                 static_cast<std::uint8_t>(len),
                                 static_cast<std::uint8_t>(len >> 8)};
  b.resize(7 + data.size());
  std::copy(data.begin(), data.end(), b.begin() + 7);
  return b;
}

struct LoaderFixture : ::testing::Test {
  test::TempDir tmp{"load"};
  // Members are initialised in the order they are declared, so tmp has to stay above root.
  fs::path root = tmp.path();
  std::array<std::uint8_t, kScreenBytes> screen{};
  Canvas canvas;

  void SetUp() override { canvas.create(); }

  void put(const std::string& rel, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before a load opens it.
    std::ofstream(root / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Loads into the canvas pixels, as the picture phases do.
  std::string load_canvas(const std::string& name) {
    DosFiles files(root.string());
    return error_of([&] {
      // The place starts at kPixelOffset, past the array's header words, which makes the first
      // data byte pixel 0.
      load_picture(files, name, Place{canvas.array().bytes(), Canvas::kPixelOffset}, screen, null_meter());
    });
  }
  std::string load_sheet(const std::string& name) {
    DosFiles files(root.string());
    return error_of([&] { load_picture(files, name, std::nullopt, screen, null_meter()); });
  }
};

}  // namespace

TEST_F(LoaderFixture, MissingFolderAndMissingFile) {
  EXPECT_EQ(load_canvas("dat\\presents.dat"), "Path not found");
  fs::create_directories(root / "dat");
  EXPECT_EQ(load_canvas("dat\\presents.dat"), "File not found");
  put("dat/other", {1});  // a file where a folder is expected
  EXPECT_EQ(load_canvas("dat\\other\\x.dat"), "Path not found");
  fs::create_directories(root / "dat" / "adir");
  // The name is found, but it is a folder and not a file, which is a different error from a
  // missing name.
  EXPECT_EQ(load_canvas("dat\\adir"), "Path/File access error");
  EXPECT_EQ(load_canvas("dat\\pre*sents.dat"), "Bad file name");
  // Two separators in a row leave an empty folder name between them.
  EXPECT_EQ(load_canvas("dat\\\\presents.dat"), "Bad file name");
}

// Only a regular file is a picture: what could block a read for ever or
// never end is refused before a byte is read, without blocking in the open.
TEST_F(LoaderFixture, OnlyRegularFilesAreRead) {
  fs::create_directories(root / "dat");
  ASSERT_EQ(::mkfifo((root / "dat/presents.dat").c_str(), 0666), 0);
  // A writer that never writes keeps the FIFO open.
  int writer = ::open((root / "dat/presents.dat").c_str(), O_RDWR | O_NONBLOCK);
  // With a writer open, a blocking read of the empty FIFO would wait for ever instead of reporting
  // the end of the file, so a loader that read it would hang here.
  ASSERT_GE(writer, 0);
  // Read as a picture, the endless zeros would make a header of length 0, and neither a zero
  // marker nor a zero length is an error to the loader. Only the refusal itself shows that the
  // device was not read.
  fs::create_symlink("/dev/zero", root / "dat/credits.dat");
  const std::vector<std::uint8_t> before(canvas.array().bytes().begin(), canvas.array().bytes().end());
  EXPECT_EQ(load_canvas("dat\\presents.dat"), "Path/File access error");
  EXPECT_EQ(load_canvas("dat\\credits.dat"), "Path/File access error");
  ::close(writer);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), canvas.array().bytes().begin()));
}

TEST_F(LoaderFixture, NamesAreFoundWhateverTheirCase) {
  put("DaT/PreSENTS.Dat", picture_bytes(0, 0, {9, 8, 7}));
  EXPECT_EQ(load_canvas("dat\\presents.dat"), "");
  EXPECT_EQ(canvas.pixels()[0], 9);
  EXPECT_EQ(canvas.pixels()[2], 7);
}

TEST_F(LoaderFixture, CanvasHeaderIsNeverTouched) {
  put("dat/p.dat", picture_bytes(0, 0, std::vector<std::uint8_t>(64000, 5), 0x00));  // wrong marker loads too
  EXPECT_EQ(load_canvas("dat\\p.dat"), "");
  // The two words lie in front of the pixels. Data copied to the start of the array instead of to
  // kPixelOffset would turn both into 0x0505.
  EXPECT_EQ(canvas.array().word(0), 2560);
  EXPECT_EQ(canvas.array().word(1), 200);
  EXPECT_EQ(canvas.pixels()[63999], 5);
}

TEST_F(LoaderFixture, ShortFilesLeaveWhatWasRead) {
  // A value the files do not contain, so that a write by a failed load would show.
  canvas.pixels()[0] = 42;
  put("dat/empty.dat", {});
  EXPECT_EQ(load_canvas("dat\\empty.dat"), "Bad file mode");
  put("dat/head.dat", {0xFD, 0, 0});
  EXPECT_EQ(load_canvas("dat\\head.dat"), "Bad file mode");
  EXPECT_EQ(canvas.pixels()[0], 42);  // nothing written

  // The header promises 5 bytes and 4 follow. The load fails, yet it does not undo the bytes it
  // has already placed.
  put("dat/short.dat", picture_bytes(0, 0, {1, 2, 3, 4}, 0xFD, 5));
  EXPECT_EQ(load_canvas("dat\\short.dat"), "Bad file mode");
  EXPECT_EQ(canvas.pixels()[3], 4);  // all but the missing last byte are in
  EXPECT_EQ(canvas.pixels()[4], 0);
}

TEST_F(LoaderFixture, LengthZeroAndExtraBytes) {
  canvas.pixels()[0] = 42;
  put("dat/zero.dat", picture_bytes(0, 0, {}));
  EXPECT_EQ(load_canvas("dat\\zero.dat"), "");
  EXPECT_EQ(canvas.pixels()[0], 42);
  // The header's length rules, not the file's size: it says 1, so the second byte stays in the
  // file and pixel 1 keeps its 0.
  auto extra = picture_bytes(0, 0, {1, 2}, 0xFD, 1);
  put("dat/extra.dat", extra);
  EXPECT_EQ(load_canvas("dat\\extra.dat"), "");
  EXPECT_EQ(canvas.pixels()[0], 1);
  EXPECT_EQ(canvas.pixels()[1], 0);
}

TEST_F(LoaderFixture, SheetLandsAtItsStoredOffsetInScreenMemory) {
  // Offset 1290 is 4 * 320 + 10, the pixel at column 10 of row 4.
  put("dat/urvo.dat", picture_bytes(0xA000, 1290, {11, 12, 13}));
  EXPECT_EQ(load_sheet("dat\\urvo.dat"), "");
  EXPECT_EQ(screen[1290], 11);
  EXPECT_EQ(screen[1292], 13);
  EXPECT_EQ(screen[1289], 0);
}

TEST_F(LoaderFixture, NothingIsWrittenOutsideTheTarget) {
  // Another segment without a place, or data past the end of the area.
  put("dat/seg.dat", picture_bytes(0xB800, 0, {1}));
  EXPECT_EQ(load_sheet("dat\\seg.dat"), "Bad file mode");
  put("dat/over.dat", picture_bytes(0xA000, 63999, {1, 2}));
  // 63999 + 2 is one more than the 64000 bytes of the screen. The range is checked before the
  // copy, so even the first byte, which would have fitted, is not written.
  EXPECT_EQ(load_sheet("dat\\over.dat"), "Bad file mode");
  EXPECT_EQ(screen[63999], 0);
  put("dat/big.dat", picture_bytes(0, 0, std::vector<std::uint8_t>(64001, 3)));
  EXPECT_EQ(load_canvas("dat\\big.dat"), "Bad file mode");
  EXPECT_EQ(canvas.pixels()[0], 0);
  // Exactly filling the area is fine.
  put("dat/fit.dat", picture_bytes(0xA000, 63998, {1, 2}));
  EXPECT_EQ(load_sheet("dat\\fit.dat"), "");
  EXPECT_EQ(screen[63999], 2);
}

namespace {

// A file handed out a few bytes a read, as a pipe or a network file may.
class TrickleFiles final : public FileServices {
 public:
  // The chunk must be at least 1: a read that returns 0 means the end of the file.
  TrickleFiles(std::vector<std::uint8_t> bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::unique_ptr<OpenFile> open_read(std::string_view) override { return std::make_unique<File>(bytes_, chunk_); }

 private:
  class File final : public OpenFile {
   public:
    File(const std::vector<std::uint8_t>& b, std::size_t chunk) : b_(b), chunk_(chunk) {}
    std::size_t read(std::span<std::uint8_t> out) override {
      // The smallest of the room offered, the bytes left and the chunk. A 17-byte file with chunk
      // 7 and enough room gives 7, 7, 3 and then 0. As pos_ grows by k alone it cannot pass the
      // size, so the subtraction does not wrap.
      const std::size_t k = std::min({out.size(), b_.size() - pos_, chunk_});
      std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), k, out.begin());
      pos_ += k;
      return k;
    }

   private:
    // Refers to the bytes held by the TrickleFiles, which therefore has to outlive the files it
    // opens.
    const std::vector<std::uint8_t>& b_;
    std::size_t chunk_, pos_ = 0;
  };
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_;
};

}  // namespace

// Short reads are no end of file: the header and the data are read on
// until they are there, and only a file that really ends early is refused.
TEST(LoaderShortReads, TheWholePictureLoadsWhateverTheReadSize) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Sizes below 7 split the header over several reads, 6 leaving a single byte for the second; 100
  // is more than the whole 17-byte file.
  for (std::size_t chunk : {1, 2, 3, 6, 7, 8, 100}) {
    std::array<std::uint8_t, kScreenBytes> screen{};
    TrickleFiles files(picture_bytes(0xA000, 5, data), chunk);
    EXPECT_EQ(error_of([&] { load_picture(files, "p.dat", std::nullopt, screen, null_meter()); }), "")
        << "chunk " << chunk;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), screen.begin() + 5)) << "chunk " << chunk;

    TrickleFiles header_only(picture_bytes(0xA000, 5, {}, 0xFD, 10), chunk);
    EXPECT_EQ(error_of([&] { load_picture(header_only, "p.dat", std::nullopt, screen, null_meter()); }),
              "Bad file mode")
        << "chunk " << chunk;
    TrickleFiles cut({0xFD, 0, 0xA0, 5, 0, 10}, chunk);  // six of the header's seven bytes
    EXPECT_EQ(error_of([&] { load_picture(cut, "p.dat", std::nullopt, screen, null_meter()); }), "Bad file mode")
        << "chunk " << chunk;
  }
}
