/*
 * Encodes 8-bit pixels through libpng into a vector in memory. encode_png gives libpng two
 * pointers, the reason string for the error handler and the vector for the write callback. An
 * error stores its message and jumps back into encode_png, which frees the structs and returns
 * false.
 */
#include "hosts/png_write.hpp"

#include <png.h>

#include <csetjmp>

namespace talvemor {

namespace {

// libpng's own handlers print to standard error; the caller says what went
// wrong in one line instead.
void on_png_error(png_structp png, png_const_charp msg) {
  if (auto* why = static_cast<std::string*>(png_get_error_ptr(png))) *why = msg;
  // libpng does not allow its error handler to return, so this jumps to the setjmp in encode_png.
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}
// Needed although it does nothing: given a null flush function, libpng falls back on its stdio
// one, which takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

int colour_type(PngPixels kind) {
  switch (kind) {
    case PngPixels::Indexed: return PNG_COLOR_TYPE_PALETTE;
    case PngPixels::Rgb: return PNG_COLOR_TYPE_RGB;
    case PngPixels::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB;
}

}  // namespace

bool encode_png(const PngImage& img, bool quick, std::vector<std::uint8_t>& out, std::string* why) {
  std::string reason;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    if (why) *why = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (why) *why = reason;
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  if (quick) {
    png_set_compression_level(png, 1);
    // Up stores each row as its difference from the one above, so the repeated rows of an
    // enlargement become zeros.
    png_set_filter(png, 0, PNG_FILTER_UP);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               colour_type(img.kind), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (img.kind == PngPixels::Indexed && img.palette) {
    png_color plte[256];
    for (int i = 0; i < 256; ++i) plte[i] = {(*img.palette)[i].r, (*img.palette)[i].g, (*img.palette)[i].b};
    png_set_PLTE(png, info, plte, 256);
  }
  // Writes the header and the palette, so both must be set by now.
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pixels + img.stride * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace talvemor
