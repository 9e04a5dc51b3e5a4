/*
 * Flattens the CPU form's taps and beam factors into groups of four 16-bit values, the fourth a 0
 * filler, one group for each output column and row.
 */
#include "hosts/crt_shader.hpp"

#include "vga/adapter.hpp"

namespace talvemor {

CrtShaderTables crt_shader_tables(int out_w, int out_h) {
  const CrtSetup setup = crt_setup(out_w, out_h);
  CrtShaderTables t;
  const CrtLayout& l = t.layout = setup.layout;
  for (const CrtTap& c : crt_taps(l.w, kWidth)) t.cols.insert(t.cols.end(), {c.i0, c.i1, c.w1, 0});
  if (l.beams()) {
    for (int y = 0; y < l.h; ++y) {
      const auto r = static_cast<std::size_t>(y % l.rows_per_line);
      t.rows.insert(t.rows.end(), {static_cast<std::uint16_t>(y / l.rows_per_line), setup.c0[r], setup.c1[r], 0});
    }
  } else {
    for (const CrtTap& c : crt_taps(l.h, kHeight)) t.rows.insert(t.rows.end(), {c.i0, c.i1, c.w1, 0});
  }
  // The CPU's lanes are b, g, r.
  t.mask_even = {setup.mask[2], setup.mask[1], setup.mask[0]};
  t.mask_odd = {setup.mask[6], setup.mask[5], setup.mask[4]};
  return t;
}

}  // namespace talvemor
