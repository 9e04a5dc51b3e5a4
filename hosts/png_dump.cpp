#include "hosts/png_dump.hpp"

#include "hosts/png_write.hpp"
#include "hosts/temp_file.hpp"

namespace talvemor {

std::string write_screen_png(const std::string& path, const Adapter& a) {
  std::vector<std::uint8_t> bytes;
  const Rgb8Table colours = a.colours_rgb();
  if (!encode_png(a.vram().data(), kWidth, kHeight, &colours, false, bytes)) return "out of memory";
  // Dumps of a new run replace those of the last.
  return write_file_whole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
}

}  // namespace talvemor
