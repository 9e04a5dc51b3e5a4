#include "effects/blur.hpp"

#include <array>
#include <cstring>

namespace talvemor {

Int blur_value(Int sum, Real divisor) {
  Int v = to_int(static_cast<Ext>(sum) / static_cast<Ext>(divisor));
  return v > 255 ? Int{255} : v;
}

void blur_pass_plain(Canvas& canvas, Real divisor, Int& blur_result) {
  for (Int x = 1; x <= 318; ++x) {
    for (Int y = 1; y <= 198; ++y) {
      Int s = static_cast<Int>(canvas.read(x - 1, y) + canvas.read(x + 1, y) + canvas.read(x, y - 1) +
                               canvas.read(x, y + 1));
      blur_result = to_int(static_cast<Ext>(s) / static_cast<Ext>(divisor));
      if (blur_result > 255) blur_result = 255;
      canvas.write(x, y, blur_result);
    }
  }
}

namespace {

// The rounding depends only on the sum (0..1020), so each divisor gets a
// table of the 1,021 results, made with the plain formula.
struct Table {
  Real divisor = 0;
  std::array<std::uint8_t, 1024> value{};
};

const Table& table_for(Real divisor) {
  static std::array<Table, 4> cache;
  static int used = 0;
  for (int i = 0; i < used; ++i)
    if (std::memcmp(&cache[i].divisor, &divisor, sizeof divisor) == 0) return cache[i];
  int slot = used < 4 ? used++ : 3;
  Table& t = cache[slot];
  t.divisor = divisor;
  for (int s = 0; s <= 1020; ++s) t.value[s] = static_cast<std::uint8_t>(blur_value(static_cast<Int>(s), divisor));
  return t;
}

}  // namespace

void blur_pass(Canvas& canvas, Real divisor, Int& blur_result, Meter& meter) {
  const auto& t = table_for(divisor).value;
  std::uint8_t* p = canvas.pixels().data();
  // Column by column; the pixel above is carried from the previous step.
  std::uint8_t last = 0;
  for (int x = 1; x <= 318; ++x) {
    std::uint8_t* c = p + x;
    unsigned up = c[0];
    for (int y = 1; y <= 198; ++y) {
      std::uint8_t* q = c + kWidth * y;
      unsigned s = q[-1] + q[1] + up + q[kWidth];
      last = t[s];
      *q = last;
      up = last;
    }
  }
  blur_result = last;
  meter.charge(Work::BlurPixel, 318 * 198);
}

}  // namespace talvemor
