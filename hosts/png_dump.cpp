/*
 * Encodes pixels as a PNG in memory through libpng, and writes a screen dump so that the target
 * name changes only by a final rename. The whole image is built in a vector before any file is
 * created, so a failed encoding leaves nothing on disk. Errors inside libpng jump back into
 * encode_png and become false; failed system calls come back as errno text.
 */
#include "hosts/png_dump.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvemor {

namespace {

// libpng's own handlers print to standard error; the caller says what went
// wrong in one line instead.
void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}
void flush_nothing(png_structp) {}

}  // namespace

bool encode_png(const std::uint8_t* pixels, int w, int h, const Rgb8Table* palette, bool quick,
                std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // An error in a later libpng call returns here with a nonzero value. The jump runs no
  // destructors, so keep locals that own anything out of the code below. On false, `out` may
  // already hold part of an image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  if (quick) {
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_color plte[256];
    for (int i = 0; i < 256; ++i) plte[i] = {(*palette)[i].r, (*palette)[i].g, (*palette)[i].b};
    png_set_PLTE(png, info, plte, 256);
  }
  png_write_info(png, info);
  // Bytes per row: 320 pixels take 320 with a palette, 960 as RGB.
  const std::size_t row = static_cast<std::size_t>(w) * (palette ? 1 : 3);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(pixels + row * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string write_screen_png(const std::string& path, const Adapter& a) {
  std::vector<std::uint8_t> bytes;
  const Rgb8Table colours = a.colours_rgb();
  if (!encode_png(a.vram().data(), kWidth, kHeight, &colours, false, bytes)) return "out of memory";

  // A temporary name nobody can guess or plant a link at, in the same
  // folder, renamed over the target once every byte is written.
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "shots/a.png" becomes "shots/.a.png.part-XXXXXX", whose X's mkstemp overwrites in place; a
  // bare name stays relative to the current folder.
  std::string tmp = dir + "." + name + ".part-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::strerror(errno);
  // mkstemp makes the file private; give it the mode a plain create would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  int err = 0;
  std::size_t done = 0;
  // A write may take only part of the bytes, so `done` advances by its result. EINTR leaves `err`
  // at 0 and tries again.
  while (done < bytes.size() && err == 0) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0)
      err = EIO;
    else if (errno != EINTR)
      err = errno;
  }
  // Closing can report a late write error, but an earlier one is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::strerror(err);
  }
  return {};
}

}  // namespace talvemor
