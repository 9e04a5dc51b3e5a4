/*
 * Turns PNG bytes into one byte per pixel, and pixel arrays back into PNG bytes. Decoding runs
 * through libpng's callbacks: one Reader holds the input, the read position, the error text and
 * the growing image, and the callbacks reach it or its fields through pointers handed to libpng. A
 * libpng error jumps back into decode_png, which frees the structures and throws Error. Encoding
 * goes through encode_png, whose failures become Error too.
 */
#include "tools/pic/png_io.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "hosts/png_write.hpp"
#include "tools/pic/picfile.hpp"

namespace talvemor::pictool {

namespace {

// Everything the read changes after setjmp lives here, behind a pointer
// that libpng holds, so a longjmp cannot leave it stale in a register.
struct Reader {
  std::span<const std::uint8_t> bytes;
  // Stays at or below bytes.size(), because read_bytes checks before it advances.
  std::size_t pos = 0;
  std::string error;
  // Stays empty while the image can be used; otherwise it completes the sentence "the PNG is ...".
  std::string unsupported;
  Image img;
  // One pointer per image row into img.pixels, so that buffer must not be resized once these are
  // set.
  std::vector<png_bytep> rows;
  std::size_t alloc_limit = 0;
};

// libpng requires that an error handler does not return, so this saves the message first and then
// jumps to the setjmp in decode_png.
void on_error(png_structp png, png_const_charp msg) {
  auto* r = static_cast<std::string*>(png_get_error_ptr(png));
  if (r) *r = msg;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Refuses a block over the limit by returning null, which libpng treats as a failed allocation.
png_voidp bounded_malloc(png_structp png, png_alloc_size_t n) {
  const auto* limit = static_cast<const std::size_t*>(png_get_mem_ptr(png));
  return n > *limit ? nullptr : std::malloc(n);
}
void plain_free(png_structp, png_voidp p) { std::free(p); }

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Comparing with what is left avoids the overflow that pos + n could have. png_error does not
  // return, so the copy below runs only with enough input.
  if (n > r->bytes.size() - r->pos) png_error(png, "the file ends early");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

const char* colour_type_name(int t) {
  switch (t) {
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGB with alpha";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
    default: return "of an unknown colour type";
  }
}

}  // namespace

Image decode_png(std::span<const std::uint8_t> bytes, const std::string& name) {
  // The length test comes first because the signature check reads eight bytes.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw Error(name + ": not a PNG file");

  Reader reader;
  reader.bytes = bytes;
  // No chunk is longer than the file it is in, and the pixels go to memory
  // of our own: libpng never needs a block much larger than the file, and a
  // chunk length that claims otherwise must not make it set one aside.
  reader.alloc_limit = bytes.size() + 65536;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader.error, on_error, on_warning,
                                             &reader.alloc_limit, bounded_malloc, plain_free);
  if (!png) throw Error(name + ": out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Error(name + ": out of memory");
  }
  // Errors raised from here on land in this branch. png and info got their values before setjmp
  // and are not changed until they are destroyed, so they are still valid after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw Error(name + ": broken PNG (" + reader.error + ")");
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_set_user_limits(png, 4096, 4096);  // far beyond any picture; keeps memory in bounds
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  std::string& unsupported = reader.unsupported;
  Image& img = reader.img;
  if (type == PNG_COLOR_TYPE_GRAY) {
    // Scales levels to the full range: a 1-bit 1 becomes 255, a 2-bit 2 becomes 170.
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
  } else if (type == PNG_COLOR_TYPE_PALETTE) {
    if (depth < 8) png_set_packing(png);  // one index per byte, not expanded to colours
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n) == PNG_INFO_PLTE) {
      // The palette exists even for short tables; entries from n on keep their initial value.
      img.palette.emplace();
      for (int i = 0; i < std::min(n, 256); ++i)
        (*img.palette)[static_cast<std::size_t>(i)] = {plte[i].red, plte[i].green, plte[i].blue};
    }
  } else {
    unsupported = colour_type_name(type);
  }
  if (unsupported.empty()) {
    // Interlace handling and the conversions above must be requested before png_read_update_info,
    // which makes the row size below describe the converted rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    // The row pointers are set width bytes apart, so a longer row would run into the next one and,
    // at the last, past the buffer.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(img.width)) {
      unsupported = "of an unexpected layout";
    } else {
      img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height), 0);
      reader.rows.resize(static_cast<std::size_t>(img.height));
      for (std::size_t y = 0; y < reader.rows.size(); ++y)
        reader.rows[y] = img.pixels.data() + y * static_cast<std::size_t>(img.width);
      png_read_image(png, reader.rows.data());
      // Reads on to the end chunk, so a file cut off after its pixels is rejected as well.
      png_read_end(png, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!reader.unsupported.empty())
    throw Error(name + ": the PNG is " + reader.unsupported +
                "; give a greyscale or indexed PNG, whose values are the pixel values");
  // A member is not moved implicitly on return, so without the move the pixels would be copied.
  return std::move(reader.img);
}

namespace {

std::vector<std::uint8_t> encode_or_throw(const PngImage& img) {
  std::vector<std::uint8_t> out;
  std::string why;
  if (!encode_png(img, false, out, &why)) throw Error("cannot encode the PNG (" + why + ")");
  return out;
}

}  // namespace

// Rows lie width bytes apart, so img.pixels must hold width x height indexes. The colours come
// from the argument; img.palette is ignored.
std::vector<std::uint8_t> encode_indexed_png(const Image& img, const Palette8& palette) {
  return encode_or_throw({img.pixels.data(), img.width, img.height, static_cast<std::size_t>(img.width),
                          PngPixels::Indexed, &palette});
}

std::vector<std::uint8_t> encode_rgba_png(int width, int height, std::span<const std::uint8_t> rgba) {
  // The signs are tested before the casts, which would turn a negative size into a huge one. A 16
  // x 16 picture needs exactly 1,024 bytes.
  if (width < 1 || height < 1 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    throw Error("an RGBA picture needs four bytes for each pixel");
  return encode_or_throw(
      {rgba.data(), width, height, static_cast<std::size_t>(width) * 4, PngPixels::Rgba, nullptr});
}

}  // namespace talvemor::pictool
