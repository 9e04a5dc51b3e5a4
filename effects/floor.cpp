#include "effects/floor.hpp"

#include <cstdlib>

namespace talvemor {

void set_floor_palette(Screen& s) {
  set_inverted_grey_ramp(s);
  Real band = 0.0f;
  for (int i = 0; i <= 230; ++i) {
    band = store_real(static_cast<Ext>(band) + static_cast<Ext>(1.1086956f));
    Long v = ldiv32(to_long(band), 4);
    write_entry(s, static_cast<Int>(i), static_cast<Int>(v), static_cast<Int>(v), static_cast<Int>(v));
  }
  Int red = 0;
  for (int i = 255; i >= 230; --i) {
    red = add16(red, 3);
    if (red > 63) red = 63;
    Int green = to_int(static_cast<Ext>(2 * red + 63) / 2.0L);
    if (green > 63) green = 63;
    Int blue = to_int(static_cast<Ext>(red + 127) / 1.5L);
    if (blue > 63) blue = 63;
    write_entry(s, static_cast<Int>(i), red, green, blue);
  }
}

namespace {

inline Int saturate(Ext q) {
  Ext r = round_even(q);
  if (r > 32767.0L) return 32767;
  if (r < -32767.0L) return -32767;
  return static_cast<Int>(r);
}

// |v|, three quarters rounded up, capped at 255.
inline Int shade(Int v) {
  if (v < 0) v = static_cast<Int>(-v);
  v = static_cast<Int>(v - v / 4);
  return v > 255 ? Int{255} : v;
}

}  // namespace

Int floor_quotient(Int dx, Int zoom, Int d) {
  return saturate(static_cast<Ext>(dx) * static_cast<Ext>(zoom) / static_cast<Ext>(d));
}

void floor_frame_plain(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value) {
  for (Int x = 0; x <= 319; ++x) {
    for (Int y = 0; y <= 199; ++y) {
      Int d = sub16(sub16(y, horizon_offset), 100);
      if (d != 0 && x != 160) floor_value = floor_quotient(static_cast<Int>(x - 160), zoom, d);
      floor_value = shade(floor_value);
      canvas.write(x, y, floor_value);
    }
  }
}

namespace {

// n / d rounded halves to even, in integers, saturated like floor_quotient.
inline Int quotient_int(std::int32_t n, std::int32_t d) {
  std::int32_t q = n / d, r = n % d;
  std::int32_t twice = 2 * std::abs(r), ad = std::abs(d);
  if (twice > ad || (twice == ad && (q & 1))) q += ((n < 0) != (d < 0)) ? -1 : 1;
  if (q > 32767) return 32767;
  if (q < -32767) return -32767;
  return static_cast<Int>(q);
}

}  // namespace

void floor_frame(Canvas& canvas, Int horizon_offset, Int zoom, Int& floor_value, Meter& meter) {
  std::uint8_t* p = canvas.pixels().data();
  Int fv = floor_value;
  for (int x = 0; x <= 319; ++x) {
    std::int32_t n = (x - 160) * std::int32_t{zoom};
    for (int y = 0; y <= 199; ++y) {
      Int d = sub16(sub16(static_cast<Int>(y), horizon_offset), 100);
      if (d != 0 && x != 160) fv = quotient_int(n, d);
      fv = shade(fv);
      p[kWidth * y + x] = static_cast<std::uint8_t>(fv);
    }
  }
  floor_value = fv;
  meter.charge(Work::FloorPixel, kScreenBytes);
}

void horizon_step(Int& horizon_offset, Random& rng, Meter& meter) {
  Real r = rng.next();
  meter.charge(Work::RandomDraw, 1);
  horizon_offset = to_int(static_cast<Ext>(horizon_offset) + rfloor(static_cast<Ext>(r) * 15.0L) - 7.0L);
}

}  // namespace talvemor
