// The PNG input of talvemor-pic. The input is the PNG: it is refused with
// an Error or read into an image whose size matches its pixels, within the
// limits the tool sets; written back as an indexed PNG and read again, it
// gives the same pixels.
#include <cstdio>
#include <cstdlib>

#include "tools/pic/files.hpp"
#include "tools/pic/picfile.hpp"
#include "tools/pic/png_io.hpp"

using namespace talvemor::pictool;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "png_input: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxPngBytes) return 0;  // the tool refuses these before decoding
  Image img;
  try {
    img = decode_png({data, size}, "fuzz.png");
  } catch (const Error&) {
    return 0;
  }
  if (img.width < 1 || img.height < 1 || img.width > 4096 || img.height > 4096) fault("a size past the limits");
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height))
    fault("the pixels do not match the size");

  Palette8 grey{};
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
  Image again = decode_png(encode_indexed_png(img, grey), "again.png");
  if (again.width != img.width || again.height != img.height || again.pixels != img.pixels)
    fault("written back and read again, the pixels differ");
  return 0;
}
