/*
 * Packs 256 colours into 32-bit pixels and keeps the table, so drawing a screen costs one lookup
 * per byte.
 */
#include "hosts/packed_colours.hpp"

#include <bit>

namespace talvemor {

PackedTable pack_colours(const Rgb8Table& colours, PixelLayout layout) {
  PackedTable t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::uint32_t r = colours[i].r, g = colours[i].g, b = colours[i].b;
    switch (layout) {
      case PixelLayout::Rgb:
        t[i] = r << 16 | g << 8 | b;
        break;
      case PixelLayout::Argb:
        t[i] = 0xFF000000u | r << 16 | g << 8 | b;
        break;
      case PixelLayout::RgbaBytes:
        // The order of bytes in memory is fixed, so the shifts follow the host: r=1, g=2, b=3
        // gives 0xFF030201 on little endian, 0x010203FF on big.
        if constexpr (std::endian::native == std::endian::little)
          t[i] = 0xFF000000u | b << 16 | g << 8 | r;
        else
          t[i] = r << 24 | g << 16 | b << 8 | 0xFFu;
        break;
    }
  }
  return t;
}

const PackedTable& PackedColours::of(const Adapter& a) {
  // Two adapters may stand at the same generation, so the address counts too; the null from_ makes
  // the first call pack.
  if (from_ != &a || generation_ != a.colour_generation()) {
    table_ = pack_colours(a.shown_rgb(), layout_);
    from_ = &a;
    generation_ = a.colour_generation();
  }
  return table_;
}

void PackedColours::fill(const Adapter& a, std::uint32_t* out) {
  const PackedTable& t = of(a);
  const auto& vram = a.vram();
  for (std::size_t i = 0; i < vram.size(); ++i) out[i] = t[vram[i]];
}

}  // namespace talvemor
