/*
 * Starts the tools as processes, moves whole files between disk and byte vectors, and writes test
 * PNGs through libpng. The grey and RGB writers both go through write_png and differ in colour
 * type, depth and bytes per row. committed_data builds on committed_path and read_bytes and strips
 * the picture header. A file that cannot be opened for reading, or a PNG that cannot be written,
 * ends in a std::runtime_error.
 */
#include "support.hpp"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace talvemor::test {

// The Launch argument selects another overload of run, so this does not call itself.
Result run(const std::string& program, const std::vector<std::string>& args) {
  return run(Launch(program, args));
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string committed_path(const std::string& name) { return std::string(TALVEMOR_SOURCE_DIR) + "/dat/" + name; }

std::vector<std::uint8_t> committed_data(const std::string& name) {
  std::vector<std::uint8_t> all = read_bytes(committed_path(name));
  // The header takes seven bytes; a file of exactly that size gives an empty vector, and a shorter
  // one would put the start of the range past its end.
  if (all.size() < 7) throw std::runtime_error(name + " is too short");
  return {all.begin() + 7, all.end()};
}

namespace {

// row_stride is the distance in bytes between rows in rows_bytes, not in the file: w for grey at
// any depth, 3 * w for RGB.
void write_png(const std::string& path, int w, int h, int type, int depth, const std::vector<std::uint8_t>& rows_bytes,
               std::size_t row_stride) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value; the branch then frees its
  // structures and closes the file before throwing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed");
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The input keeps one byte per pixel even at low depths; this makes libpng pack them, eight to a
  // byte at depth 1.
  if (depth < 8) png_set_packing(png);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rows_bytes.data() + static_cast<std::size_t>(y) * row_stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

// Each pixel value has to fit bit_depth, so at depth 4 it may be 15 at most.
void write_grey_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels, int bit_depth) {
  write_png(path, w, h, PNG_COLOR_TYPE_GRAY, bit_depth, pixels, static_cast<std::size_t>(w));
}

void write_rgb_png(const std::string& path, int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 128);
  write_png(path, w, h, PNG_COLOR_TYPE_RGB, 8, rgb, static_cast<std::size_t>(w) * 3);
}

}  // namespace talvemor::test
