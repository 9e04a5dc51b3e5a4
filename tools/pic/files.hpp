#pragma once
// Bounded reads and all-or-nothing writes for the picture tools.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvemor::pictool {

// The most of a picture file anything reads: the header, the most data a
// header can name, and one byte more to tell that trailing bytes follow.
inline constexpr std::size_t kPictureReadLimit = 7 + 65535 + 1;
// The largest PNG talvemor-pic takes in: far more than any 320-wide picture
// of at most 4,096 rows needs, however it is stored.
inline constexpr std::size_t kMaxPngBytes = 16u << 20;

// The first bytes of a file, at most a limit, and the size of the whole.
struct FileStart {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
};

// Reads at most `limit` bytes of a regular file; anything else (a folder,
// a FIFO, a device, a socket) is refused without reading or blocking.
// Throws Error ("cannot read PATH: reason").
FileStart read_file(const std::string& path, std::size_t limit);

// Writes a temporary file beside `path` and renames it over `path` only
// when every byte is on disk, so a failure never leaves a partial file.
// An existing `path` is replaced only when it is a regular file and
// `replace` is set; anything else there (a folder, a link, a device, a
// FIFO) is never replaced. Throws Error.
void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// Creates a folder and its parents; throws Error.
void make_folders(const std::string& dir);

}  // namespace talvemor::pictool
