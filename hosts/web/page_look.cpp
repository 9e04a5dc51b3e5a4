// The monitor's look for the page: the numbers its WebGL2 drawing uploads
// (web/look.js, with the window's shader) and the CPU form it is checked
// against, all the program's own. Run in the page's look worker
// (web/look_worker.js), which never plays the show.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "hosts/crt_look.hpp"
#include "hosts/crt_shader.hpp"

using namespace talvemor;

extern "C" {

// The tables of crt at out_w x out_h, as 16 int32: the picture's x, y, w,
// h, rows a line (below kCrtMinRowsPerLine: sharp), the addresses of the
// columns' and the rows' RGBA16UI texels, the masks even r, g, b and odd
// r, g, b. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const std::int32_t* talvemor_crt_tables(int out_w, int out_h) {
  static CrtShaderTables t;
  static std::array<std::int32_t, 16> out;
  t = crt_shader_tables(out_w, out_h);
  const CrtLayout& l = t.layout;
  out = {l.x,
         l.y,
         l.w,
         l.h,
         l.rows_per_line,
         static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(t.cols.data())),
         static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(t.rows.data())),
         t.mask_even[0],
         t.mask_even[1],
         t.mask_even[2],
         t.mask_odd[0],
         t.mask_odd[1],
         t.mask_odd[2],
         0,
         0,
         0};
  return out.data();
}

// Linear light to 8 bits: 65,536 entries, the shader's uEncode.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* talvemor_crt_encode_table() { return crt_encode_table(); }

// Each 8-bit component in linear light (256 entries): the page's palette
// texture is the shown colours through it.
EMSCRIPTEN_KEEPALIVE const std::uint16_t* talvemor_crt_linear_table() {
  static const std::array<std::uint16_t, 256> t = [] {
    std::array<std::uint16_t, 256> a{};
    for (int i = 0; i < 256; ++i) a[static_cast<std::size_t>(i)] = crt_linear(static_cast<std::uint8_t>(i));
    return a;
  }();
  return t.data();
}

// What the page says, once, when its canvas is too small for beam lines.
EMSCRIPTEN_KEEPALIVE const char* talvemor_crt_fallback_note(int out_w, int out_h) {
  static std::string note;
  note = crt_fallback_note(out_w, out_h);
  return note.c_str();
}

// The CPU form of crt: screen memory `vram` in the colours `shown` (768
// bytes, Adapter::shown_rgb) drawn at out_w x out_h into `rgba` (4 bytes a
// pixel, R, G, B, A, rows from the top). Returns 1 when it drew beam lines.
EMSCRIPTEN_KEEPALIVE int talvemor_crt_render(const std::uint8_t* vram, const std::uint8_t* shown, int out_w, int out_h,
                                             std::uint8_t* rgba) {
  static CrtRenderer renderer(1, CrtKernel::Plain);
  Rgb8Table colours;
  static_assert(sizeof colours == 768, "the page hands 768 bytes of colours");
  std::memcpy(colours.data(), shown, sizeof colours);
  auto* argb = reinterpret_cast<std::uint32_t*>(rgba);
  const CrtLayout l = renderer.render(vram, colours, out_w, out_h, argb, out_w);
  // 0xAARRGGBB in place as R, G, B, A.
  const std::size_t n = static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = argb[i];
    rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
    rgba[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
  }
  return l.beams() ? 1 : 0;
}

}  // extern "C"
