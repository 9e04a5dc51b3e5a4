#include "hosts/png_dump.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace talvemor {

std::string write_screen_png(const std::string& path, const Adapter& a) {
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return std::strerror(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(tmp.c_str());
    return "out of memory";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(tmp.c_str());
    return "cannot encode the PNG";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color plte[256];
  const Rgb8Table colours = a.colours_rgb();
  for (int i = 0; i < 256; ++i) plte[i] = {colours[i].r, colours[i].g, colours[i].b};
  png_set_PLTE(png, info, plte, 256);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y)
    png_write_row(png, const_cast<png_bytep>(a.vram().data() + kWidth * y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fflush(f) == 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return std::strerror(errno);
  }
  return {};
}

}  // namespace talvemor
