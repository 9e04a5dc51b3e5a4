#pragma once
// The colours a display shows (Adapter::shown_rgb(), the one conversion)
// laid out as the 32-bit pixels a host draws with. Each host keeps one
// PackedColours, which packs the table again only when the adapter's
// colours, mask or mode changed since it last looked.
//
//   PackedColours colours(PixelLayout::Argb);
//   const PackedTable& t = colours.of(adapter);   // t[pixel value]
//   colours.fill(adapter, pixels);                // the whole screen
#include <array>
#include <cstdint>

#include "vga/adapter.hpp"

namespace talvemor {

enum class PixelLayout : std::uint8_t {
  Rgb,        // 0x00RRGGBB: the terminal's colours, which keep the top byte free
  Argb,       // 0xFFRRGGBB: SDL's ARGB8888, a GIF palette
  RgbaBytes,  // bytes r, g, b, 255 in memory: a canvas's ImageData
};

using PackedTable = std::array<std::uint32_t, 256>;

// One table of 8-bit colours packed as `layout` says.
PackedTable pack_colours(const Rgb8Table& colours, PixelLayout layout);

class PackedColours {
 public:
  explicit PackedColours(PixelLayout layout) : layout_(layout) {}

  // `a`'s shown colours, packed. The table stays valid until the next call.
  const PackedTable& of(const Adapter& a);
  // Screen memory through them: kScreenBytes pixels into `out`.
  void fill(const Adapter& a, std::uint32_t* out);

 private:
  PixelLayout layout_;
  PackedTable table_{};
  // What the table was packed from: another adapter, or the same one after
  // a change of colours, packs again.
  const Adapter* from_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace talvemor
