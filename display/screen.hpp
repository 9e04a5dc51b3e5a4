#pragma once
// The drawing surface: screen memory in the 320 x 200 x 256 mode, image
// blocks in arrays of 16-bit elements, and the screen operations the scenes
// call. Every operation reports its work to the meter.
#include <cstdint>
#include <span>
#include <vector>

#include "vga/adapter.hpp"
#include "runtime/meter.hpp"
#include "runtime/numeric.hpp"

namespace talvemor {

// An array of 16-bit elements, kept as its bytes (element k at bytes 2k,
// 2k + 1, little-endian). Created all zero; at most 65,536 bytes.
class Array16 {
 public:
  bool exists() const { return exists_; }
  std::size_t elements() const { return bytes_.size() / 2; }
  std::span<std::uint8_t> bytes() { return bytes_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint16_t word(std::size_t k) const {
    return static_cast<std::uint16_t>(bytes_[2 * k] | bytes_[2 * k + 1] << 8);
  }
  void set_word(std::size_t k, std::uint16_t v) {
    bytes_[2 * k] = static_cast<std::uint8_t>(v);
    bytes_[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  // "Duplicate definition" if it exists already, "Subscript out of range"
  // above 65,536 bytes, "Out of memory" when no room is left.
  void create(std::size_t n);
  // Discards the old block and makes a new zero one of n elements.
  void recreate(std::size_t n);

 private:
  void allocate(std::size_t n);
  std::vector<std::uint8_t> bytes_;
  bool exists_ = false;
};

// The metered view of the adapter that the show draws through.
class Screen {
 public:
  Screen(Adapter& a, Meter& m) : adapter_(a), meter_(m) {}

  std::span<std::uint8_t, kScreenBytes> mem() { return adapter_.vram(); }
  std::uint8_t& px(int x, int y) { return adapter_.vram()[kWidth * y + x]; }
  Meter& meter() { return meter_; }
  void charge(Work w, std::uint32_t n) { meter_.charge(w, n); }

  void out(std::uint16_t port, std::uint8_t v) {
    meter_.charge(Work::PortAccess, 1);
    adapter_.out(port, v);
  }
  std::uint8_t in(std::uint16_t port) {
    meter_.charge(Work::PortAccess, 1);
    return adapter_.in(port);
  }

  // Mode 13h: every pixel 0, the default palette, pixel mask 255.
  void set_mode();
  // Every pixel 0; palette and mask unchanged.
  void clear();
  // Scan-line flood fill over 4-connected pixels that are not `colour`.
  void flood_fill(Int x, Int y, std::uint8_t colour);
  // Rectangle (corners in any order, both included) into `block` as an image
  // block. "Illegal function call" when the array is too small or the
  // rectangle leaves the screen.
  void capture(Int x1, Int y1, Int x2, Int y2, Array16& block);
  // The block with its top-left pixel at (x, y), copy action; the whole
  // block must lie on the screen ("Illegal function call" otherwise).
  void place(Int x, Int y, const Array16& block);
  // Rounds x and y halves to even, then places.
  void place_at(Real x, Real y, const Array16& block);

 private:
  Adapter& adapter_;
  Meter& meter_;
};

}  // namespace talvemor
