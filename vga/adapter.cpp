#include "vga/adapter.hpp"

namespace talvemor {

namespace {

// Round half down: the hue ramps' in-between levels fall on exact halves
// and the adapter's table takes the lower value there.
int round_half_down(int num, int den) { return (2 * num + den - 1) / (2 * den); }

}  // namespace

ColourTable default_palette() {
  ColourTable t{};
  // 0..15: the text colours, two-thirds intensity per colour bit plus a
  // third for the bright bit; brown (6) has its green halved.
  for (int i = 0; i < 16; ++i) {
    int hi = (i & 8) ? 21 : 0;
    auto c = [&](int bit) { return static_cast<std::uint8_t>(((i & bit) ? 42 : 0) + hi); };
    t[i] = {c(4), c(2), c(1)};
  }
  t[6].g = 21;
  // 16..31: the grey scale, evenly spaced in brightness as the eye sees it.
  static constexpr std::uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) t[16 + i] = {kGrey[i], kGrey[i], kGrey[i]};
  // 32..247: for full, dark and dim brightness (top level 63, 28, 16), high,
  // medium and low saturation; each group a 24-step hue circle from blue
  // through magenta, red, yellow, green and cyan back towards blue.
  int idx = 32;
  for (int top : {63, 28, 16}) {
    int floors[3] = {0, top / 2, top - round_half_down(2 * top, 7)};
    for (int low : floors) {
      int lv[5];
      for (int k = 0; k < 5; ++k) lv[k] = low + round_half_down((top - low) * k, 4);
      // Each hue is (r, g, b) as level indexes; 24 steps around the circle.
      for (int h = 0; h < 24; ++h) {
        int seg = h / 4, step = h % 4;
        int r = 0, g = 0, b = 0;
        switch (seg) {
          case 0: r = step; g = 0; b = 4; break;      // blue -> magenta
          case 1: r = 4; g = 0; b = 4 - step; break;  // magenta -> red
          case 2: r = 4; g = step; b = 0; break;      // red -> yellow
          case 3: r = 4 - step; g = 4; b = 0; break;  // yellow -> green
          case 4: r = 0; g = 4; b = step; break;      // green -> cyan
          default: r = 0; g = 4 - step; b = 4; break; // cyan -> blue
        }
        t[idx++] = {static_cast<std::uint8_t>(lv[r]), static_cast<std::uint8_t>(lv[g]),
                    static_cast<std::uint8_t>(lv[b])};
      }
    }
  }
  // 248..255 stay black.
  return t;
}

Adapter::Adapter() = default;

void Adapter::set_mode() {
  vram_.fill(0);
  dac_ = default_palette();
  mask_ = 0xFF;
  graphics_ = true;
  write_step_ = read_step_ = 0;
  ++colour_gen_;
}

void Adapter::set_text_mode() {
  vram_.fill(0);
  graphics_ = false;
  ++colour_gen_;
}

Rgb8Table Adapter::shown_rgb() const {
  Rgb8Table t{};
  if (!graphics_) return t;
  for (int i = 0; i < 256; ++i) t[i] = to8(dac_[i & mask_]);
  return t;
}

Rgb8Table Adapter::colours_rgb() const {
  Rgb8Table t{};
  for (int i = 0; i < 256; ++i) t[i] = to8(dac_[i]);
  return t;
}

void Adapter::out(std::uint16_t p, std::uint8_t v) {
  switch (p) {
    case port::kPixelMask:
      mask_ = v;
      ++colour_gen_;
      break;
    case port::kWriteIndex:
      write_index_ = v;
      write_step_ = 0;
      break;
    case port::kReadIndex:
      read_index_ = v;
      read_step_ = 0;
      break;
    case port::kData:
      latch_[write_step_] = v & 0x3F;  // the DAC keeps six bits
      if (++write_step_ == 3) {
        dac_[write_index_] = {latch_[0], latch_[1], latch_[2]};
        ++write_index_;
        write_step_ = 0;
        ++colour_gen_;
      }
      break;
    default:
      break;
  }
}

std::uint8_t Adapter::in(std::uint16_t p) {
  switch (p) {
    case port::kPixelMask:
      return mask_;
    case port::kData: {
      const Rgb6& e = dac_[read_index_];
      std::uint8_t v = read_step_ == 0 ? e.r : read_step_ == 1 ? e.g : e.b;
      if (++read_step_ == 3) {
        ++read_index_;
        read_step_ = 0;
      }
      return v;
    }
    default:
      return 0xFF;
  }
}

}  // namespace talvemor
