#pragma once
// The look of a VGA monitor of the time, drawn on the CPU: the reference
// form, used by recordings and terminals, and what the window's shader
// (hosts/crt_look.glsl) is checked against.
//
// The 320 x 200 picture is double-scanned as the mode was on a 31 kHz
// monitor: 400 beam lines, two for each line of screen memory. Each output
// row lies at some distance from the nearest beam's centre; the beam's
// profile is a blend of a narrow and a wide one, weighed by the light it
// carries, so bright lines grow into the gaps as a real beam does. An
// aperture grille (magenta and green columns at the output's own pixel
// grid, so it cannot beat with anything) and a little glow (a blur of the
// picture, added) follow, all in linear light; a gain then gives back the
// light the gaps and the mask took, so the picture keeps at least 85 % of
// the sharp picture's light. No curvature.
//
// The picture is as tall as a whole number of output rows per line of
// screen memory allows, at 4:3, black around it: every line then has the
// same rows, so the beam lines cannot beat with the output's rows. Below
// kCrtMinRowsPerLine rows a line the beam lines cannot be drawn and the
// picture is sharp instead (CrtLayout::beams() false; the viewer says so).
//
// All of it is in integers: linear light in 16 bits, gains in fixed point.
// The rows are drawn by a plain loop, SSE2 or AVX2 (equal to the bit) and
// by several threads at once, each taking a band of lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vga/adapter.hpp"

namespace talvemor {

inline constexpr int kCrtMinRowsPerLine = 3;
// More rows a line than any screen has: the row weights stay a small table.
inline constexpr int kCrtMaxRowsPerLine = 64;

// Where the look goes on an output of out_w x out_h.
struct CrtLayout {
  int x = 0, y = 0, w = 0, h = 0;  // the picture; black around it
  int rows_per_line = 0;           // output rows a line of screen memory
  bool beams() const { return rows_per_line >= kCrtMinRowsPerLine; }
  bool operator==(const CrtLayout&) const = default;
};
CrtLayout crt_layout(int out_w, int out_h);

// The constants of the look at one layout, shared by the CPU's rows and
// the shader.
struct CrtSetup {
  CrtLayout layout;
  // Beam weight of row phase r (0 .. rows_per_line - 1) for light v (0 ..
  // 65535): c0[r] + c1[r] * v / 65536, in 1/65536.
  std::vector<std::uint16_t> c0, c1;
  // Mask and gain of even and odd columns, as b, g, r, 0 in 1/32768.
  std::array<std::uint16_t, 8> mask{};
  double gain = 1;  // the light given back (part of mask)
};
CrtSetup crt_setup(int out_w, int out_h);

// Which two source columns (or lines) light each of n output columns
// spread over `src`, and the second's weight in 1/65536: the output
// pixel's footprint over the source pixels, so edges stay sharp (nearest:
// the one under its centre).
struct CrtTap {
  std::uint16_t i0 = 0, i1 = 0, w1 = 0;
};
std::vector<CrtTap> crt_taps(int n, int src, bool nearest = false);
// The encoding table (65,536 entries, linear light to 8 bits), as the
// shader is given it.
const std::uint8_t* crt_encode_table();

// The look's light: an 8-bit colour component in linear light (0 .. 65535)
// and back, both the sRGB curve.
std::uint16_t crt_linear(std::uint8_t v);
std::uint8_t crt_encode(std::uint16_t linear);
// The glow's strength, in 1/65536 of the blurred light.
inline constexpr std::uint32_t kCrtGlow = 7864;  // 0.12

// The picture in linear light and its glow, one 320 x 200 frame, each
// pixel as b, g, r, 0 (16 bits each): what the shader is given too.
void crt_source(const std::uint8_t* vram, const Rgb8Table& shown, std::uint16_t* linear, std::uint16_t* glow);

// Which code draws the rows (all give the same bytes).
enum class CrtKernel : std::uint8_t { Plain, Sse2, Avx2 };
bool crt_kernel_available(CrtKernel k);
CrtKernel crt_best_kernel();

class CrtRenderer {
 public:
  // threads 0: one a core this process may use.
  explicit CrtRenderer(unsigned threads = 0, CrtKernel kernel = crt_best_kernel());
  ~CrtRenderer();
  CrtRenderer(const CrtRenderer&) = delete;
  CrtRenderer& operator=(const CrtRenderer&) = delete;

  // Draws screen memory `vram` in the colours `shown` (Adapter::shown_rgb)
  // into out_w x out_h pixels 0xAARRGGBB, rows `stride` pixels apart, and
  // returns the layout it drew at. The first time it has to draw sharp,
  // `on_fallback` (when set) is told why, once.
  CrtLayout render(const std::uint8_t* vram, const Rgb8Table& shown, int out_w, int out_h, std::uint32_t* out,
                   std::ptrdiff_t stride);
  std::function<void(const std::string&)> on_fallback;
  // Square sharp pixels at 4:3 in linear light, at any size (the look
  // "sharp" for pictures made of a look); no note.
  bool sharp = false;

  unsigned threads() const;
  CrtKernel kernel() const { return kernel_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  CrtKernel kernel_;
  bool told_ = false;
};

// What the viewers say, once, when the output is too small for beam lines.
std::string crt_fallback_note(int out_w, int out_h);

// One row of the look, as the renderer's kernels draw it (for the test
// that they agree): `base` and `glow` are the row's linear light, 4 lanes a
// pixel; `x0` the column of the first pixel (the mask's phase).
void crt_row(CrtKernel k, const std::uint16_t* base, const std::uint16_t* glow, int w, int x0, std::uint16_t c0,
             std::uint16_t c1, const std::array<std::uint16_t, 8>& mask, std::uint32_t* out);

}  // namespace talvemor
