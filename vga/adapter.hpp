#pragma once
// Stand-in for the VGA adapter in its 320 x 200 x 256 mode: 64,000 bytes of
// screen memory and the colour table (DAC) behind the ports 3C6h..3C9h.
// It is pure memory: hosts read it to show what a real display would.
#include <array>
#include <cstdint>

namespace talvemor {

struct Rgb6 {
  std::uint8_t r = 0, g = 0, b = 0;  // 0..63 each
  bool operator==(const Rgb6&) const = default;
};

using ColourTable = std::array<Rgb6, 256>;

// A colour as a display of today takes it, 0..255 a component.
struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};

using Rgb8Table = std::array<Rgb8, 256>;

// A 6-bit component as 8 bits: (v x 255 + 31) / 63, so 0 and 63 map to 0
// and 255 and everything between to the nearest level.
constexpr std::uint8_t to8(std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }
constexpr Rgb8 to8(Rgb6 c) { return {to8(c.r), to8(c.g), to8(c.b)}; }

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;
inline constexpr int kScreenBytes = kWidth * kHeight;

// The mode refreshes 125875/1796 times a second (about 70.086 Hz): the
// 25.175 MHz dot clock over 800 x 449 dots a frame.
inline constexpr std::int64_t kRefreshNum = 125875;
inline constexpr std::int64_t kRefreshDen = 1796;
// One refresh in whole nanoseconds (rounded down).
inline constexpr std::uint64_t kRefreshNs = kRefreshDen * 1'000'000'000ull / kRefreshNum;

namespace port {
inline constexpr std::uint16_t kPixelMask = 0x3C6;
inline constexpr std::uint16_t kReadIndex = 0x3C7;
inline constexpr std::uint16_t kWriteIndex = 0x3C8;
inline constexpr std::uint16_t kData = 0x3C9;
}  // namespace port

// The palette a mode set loads: 16 text colours, a 16-step grey scale, the
// 216 hue ramps (three brightnesses x three saturations x 24 hues), black.
ColourTable default_palette();

class Adapter {
 public:
  Adapter();

  // Mode 13h: screen memory cleared, default palette loaded, mask 0FFh.
  void set_mode();
  bool in_graphics_mode() const { return graphics_; }
  // Back to the text mode of the start (nothing of the picture remains).
  void set_text_mode();
  // As it was made, for a run of the show again; the colour generation
  // still moves on, so hosts see the change.
  void restart() {
    const std::uint64_t gen = colour_gen_;
    *this = Adapter();
    colour_gen_ = gen + 1;
  }

  void out(std::uint16_t port, std::uint8_t value);
  std::uint8_t in(std::uint16_t port);

  std::array<std::uint8_t, kScreenBytes>& vram() { return vram_; }
  const std::array<std::uint8_t, kScreenBytes>& vram() const { return vram_; }
  const ColourTable& colours() const { return dac_; }
  std::uint8_t pixel_mask() const { return mask_; }

  // Bumped whenever a colour or the mask changes, so hosts can tell.
  std::uint64_t colour_generation() const { return colour_gen_; }

  // What a display shows for one pixel value: the mask ANDed in, then the
  // colour table looked up.
  Rgb6 shown(std::uint8_t pixel) const { return dac_[pixel & mask_]; }

  // What the display shows for each pixel value, in 8 bits: the mask ANDed
  // in, then the colour table. All black in the text mode, where screen
  // memory is not the picture. Every host draws through this table.
  Rgb8Table shown_rgb() const;
  // The colour table itself in 8 bits, without the mask: what goes beside
  // screen memory where both are kept as they are (dumps, palettes).
  Rgb8Table colours_rgb() const;

 private:
  std::array<std::uint8_t, kScreenBytes> vram_{};
  ColourTable dac_{};
  std::uint8_t mask_ = 0xFF;
  bool graphics_ = false;
  std::uint8_t write_index_ = 0, read_index_ = 0;
  int write_step_ = 0, read_step_ = 0;
  std::array<std::uint8_t, 3> latch_{};
  std::uint64_t colour_gen_ = 0;
};

}  // namespace talvemor
