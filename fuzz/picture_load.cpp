// The picture loader at every place the show loads to: the sprite sheet to
// the place its header names, the three canvas pictures to canvas byte 4,
// the TV picture to screen byte 16,000. The input is the file. Each area
// lies between guard bytes, and after every load exactly the bytes the file
// names are written (all of them, or the ones it holds before it ends
// short), the rest of the area and of memory are as they were, and the
// error is the one the file calls for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "display/canvas.hpp"
#include "runtime/error.hpp"
#include "runtime/picture.hpp"
#include "show/layout.hpp"

using namespace talvemor;

namespace {

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "picture_load: %s\n", what);
  std::abort();
}

// An area with guard bytes on both sides, filled with a pattern no byte
// of which is its neighbour's.
struct Guarded {
  std::vector<std::uint8_t> mem, pattern, guard;
  std::size_t size;
  Guarded(std::size_t n, std::uint8_t seed) : mem(n + 2 * kGuard), pattern(n), guard(kGuard, kGuardByte), size(n) {
    for (std::size_t i = 0; i < n; ++i) pattern[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  std::span<std::uint8_t> area() { return {mem.data() + kGuard, size}; }
  void fill() {
    std::memcpy(mem.data(), guard.data(), kGuard);
    std::memcpy(mem.data() + kGuard, pattern.data(), size);
    std::memcpy(mem.data() + kGuard + size, guard.data(), kGuard);
  }
  bool guards_intact() const {
    return std::memcmp(mem.data(), guard.data(), kGuard) == 0 &&
           std::memcmp(mem.data() + kGuard + size, guard.data(), kGuard) == 0;
  }
  // Bytes [from, to) of the area hold the pattern still.
  bool untouched(std::size_t from, std::size_t to) const {
    return from >= to || std::memcmp(mem.data() + kGuard + from, pattern.data() + from, to - from) == 0;
  }
};

// The file, handed out in reads of at most `chunk` bytes.
class MemoryFile final : public OpenFile {
 public:
  MemoryFile(const std::uint8_t* d, std::size_t n, std::size_t chunk) : d_(d), n_(n), chunk_(chunk) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t k = std::min({out.size(), n_ - pos_, chunk_});
    if (k) std::memcpy(out.data(), d_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_, pos_ = 0, chunk_;
};

class MemoryFiles final : public FileServices {
 public:
  MemoryFiles(const std::uint8_t* d, std::size_t n, std::size_t chunk) : d_(d), n_(n), chunk_(chunk) {}
  std::unique_ptr<OpenFile> open_read(std::string_view) override {
    ++opens;
    return std::make_unique<MemoryFile>(d_, n_, chunk_);
  }
  int opens = 0;

 private:
  const std::uint8_t* d_;
  std::size_t n_, chunk_;
};

struct Load {
  std::string_view name;
  bool canvas;                        // to the canvas, else screen memory
  std::optional<std::size_t> offset;  // the place's offset; none: the header's
};

constexpr Load kLoads[] = {
    {layout::kSpriteSheetFile, false, std::nullopt},
    {layout::kPresentsFile, true, Canvas::kPixelOffset},
    {layout::kCreditsFile, true, Canvas::kPixelOffset},
    {layout::kTvFile, false, layout::kTvOffset},
    {layout::kFinalFile, true, Canvas::kPixelOffset},
};

void check_load(const Load& l, const std::uint8_t* data, std::size_t size, std::size_t chunk) {
  static Guarded screen(kScreenBytes, 3), canvas(Canvas::kElements * 2, 11);
  screen.fill();
  canvas.fill();

  MemoryFiles files(data, size, chunk);
  std::optional<Place> place;
  if (l.offset) place = Place{l.canvas ? canvas.area() : screen.area(), *l.offset};
  std::optional<std::string> error;
  try {
    load_picture(files, l.name, place, screen.area(), null_meter());
  } catch (const RunError& e) {
    error = e.what();
  }
  if (files.opens != 1) fault("the file was not opened exactly once");
  if (!screen.guards_intact() || !canvas.guards_intact()) fault("a guard byte changed");

  // What the file calls for.
  const char* want_error = nullptr;
  std::size_t from = 0, count = 0;  // bytes of the target written
  Guarded& target = l.canvas ? canvas : screen;
  if (size < 7) {
    want_error = msg::kBadFileMode;
  } else {
    const std::uint16_t segment = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    const std::uint16_t offset = static_cast<std::uint16_t>(data[3] | data[4] << 8);
    const std::size_t length = static_cast<std::uint16_t>(data[5] | data[6] << 8);
    const std::size_t at = l.offset.value_or(offset);
    if (!l.offset && segment != kScreenSegment) {
      want_error = msg::kBadFileMode;  // refused before anything is written
    } else if (at > target.size || length > target.size - at) {
      want_error = msg::kBadFileMode;
    } else {
      from = at;
      count = std::min(length, size - 7);
      if (count < length) want_error = msg::kBadFileMode;
    }
  }
  if (error.has_value() != (want_error != nullptr) || (error && *error != want_error)) fault("the wrong outcome");

  if (!target.untouched(0, from) || !target.untouched(from + count, target.size))
    fault("bytes outside the data changed");
  if (count && std::memcmp(target.area().data() + from, data + 7, count) != 0) fault("the data were not copied");
  const Guarded& other = l.canvas ? screen : canvas;
  if (!other.untouched(0, other.size)) fault("another area changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The loader asks for its bytes in one read, but must cope with fewer.
  const std::size_t chunk = size % 3 == 0 ? 1 + size % 977 : SIZE_MAX;
  for (const Load& l : kLoads) check_load(l, data, size, chunk);
  return 0;
}
