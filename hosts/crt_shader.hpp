#pragma once
// What the look's shader (hosts/crt_look.glsl) is given for crt at one
// output size, made from the CPU form's own setup, so that the window
// (hosts/gl_look.cpp) and the page (hosts/web/page_look.cpp) upload the
// very numbers the CPU form draws with.
#include <array>
#include <cstdint>
#include <vector>

#include "hosts/crt_look.hpp"

namespace talvemor {

struct CrtShaderTables {
  CrtLayout layout;  // the picture; beams() false: sharp, with no beam lines
  // uCols: layout.w texels (RGBA16UI) of the two source columns and the
  // second's weight.
  std::vector<std::uint16_t> cols;
  // uRows: layout.h texels; with beams the line and the row's c0 and c1,
  // else the two source lines and the second's weight.
  std::vector<std::uint16_t> rows;
  // uMaskEven and uMaskOdd: mask and gain, r, g, b, in 1/32768.
  std::array<std::uint16_t, 3> mask_even{}, mask_odd{};
};
CrtShaderTables crt_shader_tables(int out_w, int out_h);

}  // namespace talvemor
