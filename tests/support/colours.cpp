/*
 * Computes the picture a display should show, as a flat RGB buffer, from the adapter's state.
 * Colour registers, pixel mask and video memory come from the adapter; each pixel is masked,
 * looked up and widened to 8 bits. The result can be enlarged by whole factors and compared pixel
 * by pixel with another picture.
 */
#include "tests/support/colours.hpp"

namespace talvemor::test {

// The index is written once, then red, green and blue go to the same data port; only their order
// tells them apart.
void set_colour(Adapter& a, int index, int r, int g, int b) {
  a.out(port::kWriteIndex, static_cast<std::uint8_t>(index));
  a.out(port::kData, static_cast<std::uint8_t>(r));
  a.out(port::kData, static_cast<std::uint8_t>(g));
  a.out(port::kData, static_cast<std::uint8_t>(b));
}

// Adding 31, just under half of 63, rounds to nearest: 32 gives 8191 / 63 = 130, where 8160 / 63
// alone would truncate to 129.
std::uint8_t widened(int v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

std::array<std::uint8_t, 3> shown_colour(const std::uint8_t* colour_table, std::uint8_t mask, std::uint8_t v) {
  const std::uint8_t* c = colour_table + 3 * (v & mask);
  return {widened(c[0]), widened(c[1]), widened(c[2])};
}

std::uint32_t shown_hex(const std::uint8_t* colour_table, std::uint8_t mask, std::uint8_t v) {
  auto c = shown_colour(colour_table, mask, v);
  return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
}

RgbImage screen_rgb(const Adapter& a) {
  RgbImage out(static_cast<std::size_t>(kScreenBytes) * 3, 0);
  if (!a.in_graphics_mode()) return out;
  std::array<std::uint8_t, 768> table{};
  for (int i = 0; i < 256; ++i) {
    table[3 * i] = a.colours()[i].r;
    table[3 * i + 1] = a.colours()[i].g;
    table[3 * i + 2] = a.colours()[i].b;
  }
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    auto c = shown_colour(table.data(), a.pixel_mask(), a.vram()[i]);
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
  return out;
}

RgbImage enlarge(const RgbImage& screen, int fx, int fy) {
  const std::size_t w = static_cast<std::size_t>(kWidth * fx), h = static_cast<std::size_t>(kHeight * fy);
  RgbImage out(w * h * 3);
  // Dividing by the factor finds the source pixel: with fx = 2, columns 4 and 5 both read column
  // 2.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < 3; ++k)
        out[(y * w + x) * 3 + k] =
            screen[((y / static_cast<std::size_t>(fy)) * kWidth + x / static_cast<std::size_t>(fx)) * 3 + k];
  return out;
}

std::string describe_difference(const RgbImage& got, const RgbImage& want, int width) {
  if (got.size() != want.size())
    return "sizes differ: " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size());
  // An offset of got.size() means no difference found yet, since no pixel starts there.
  std::size_t diff = 0, first = got.size();
  for (std::size_t i = 0; i < got.size(); i += 3)
    if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) {
      if (first == got.size()) first = i;
      ++diff;
    }
  if (diff == 0) return "equal";
  // A byte offset of 963 at width 320 is pixel 321, so (1, 1).
  const std::size_t px = first / 3, w = static_cast<std::size_t>(width);
  auto rgb = [&](const RgbImage& im) {
    return std::to_string(im[first]) + "," + std::to_string(im[first + 1]) + "," + std::to_string(im[first + 2]);
  };
  return std::to_string(diff) + " pixels differ, first at (" + std::to_string(px % w) + ", " + std::to_string(px / w) +
         "): got " + rgb(got) + " want " + rgb(want);
}

}  // namespace talvemor::test
