#include "effects/tv_screen.hpp"

#include <cfloat>
#include <cmath>

namespace talvemor {

void set_tv_palette(Screen& s) {
  for (int i = 0; i < 256; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 16), static_cast<Int>(i / 8), static_cast<Int>(i / 4));
}

void set_tv_blue_ramp(Screen& s) {
  for (int i = 0; i < 64; ++i)
    write_entry(s, static_cast<Int>(i), static_cast<Int>(i / 2), static_cast<Int>(i / 2), static_cast<Int>(i));
}

namespace {
Real wobble_position(Int row, Real wobble_phase) {
  Ext angle = static_cast<Ext>(row) / Ext{8.0} + static_cast<Ext>(wobble_phase) * Ext{320.0};
  return store_real(rsin(angle) + Ext{1.0});
}
}  // namespace

Int wobble_column_plain(Int row, Real wobble_phase) { return to_int(wobble_position(row, wobble_phase)); }

// The column is 2 where the sine is above 1/2, 0 where it is below -1/2
// and 1 between, so it follows from where the angle lies in its turn: above
// 1/2 on (pi/6, 5pi/6), below -1/2 on (-5pi/6, -pi/6). Within 2^24 radians
// the double reduction below is off by less than 2^-50 and the extended
// sine (either form) by less than 2^-40; an angle more than 2^-20 from
// those bounds puts the sine more than 0.27 x 2^-20 from +-1/2, far more
// than the roundings of sine + 1 to the extended and single formats can
// cross, and they are monotone, so +-1/2 themselves round as the plain
// form does (0.5 to column 0, 1.5 to 2). Anything else is undecided.
int wobble_column_fast(Int row, Real wobble_phase) {
#if FLT_EVAL_METHOD != 0
  // Doubles evaluated wider would spoil the exactness test below.
  return -1;
#endif
  // Both terms are exact in double (3 and 27 significant bits); when their
  // sum is exact too it is the extended angle bit for bit.
  const double x = static_cast<double>(row) / 8.0;
  const double y = static_cast<double>(wobble_phase) * 320.0;
  const double angle = x + y;
  const double yb = angle - x;
  const double lost = (x - (angle - yb)) + (y - yb);
  if (lost != 0.0 || !(std::fabs(angle) < 16777216.0)) return -1;
  // 2 pi = kTurnHi + kTurnLo; kTurnHi has 31 significant bits, so k kTurnHi
  // is exact for |k| < 2^22, and the difference from the angle is exact
  // (Sterbenz) or below 4.
  constexpr double kTurnHi = 0x1.921fb544p+2;
  constexpr double kTurnLo = 0x1.0b4611a626331p-32;
  constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to a whole number
  const double k = (angle * 0.15915494309189535 + kRound) - kRound;
  const double r = (angle - k * kTurnHi) - k * kTurnLo;
  constexpr double kSixth = 0.5235987755982989, kFiveSixths = 2.6179938779914944, kMargin = 0x1p-20;
  const double m = std::fabs(r);
  if (m < kSixth - kMargin || m > kFiveSixths + kMargin) return 1;
  if (m > kSixth + kMargin && m < kFiveSixths - kMargin) return r > 0 ? 2 : 0;
  return -1;
}

Int wobble_column(Int row, Real wobble_phase) {
  const int c = wobble_column_fast(row, wobble_phase);
  return c >= 0 ? static_cast<Int>(c) : wobble_column_plain(row, wobble_phase);
}

void tv_smooth_plain(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* p = mem + kWidth * i;
    for (int j = left; j <= right; ++j) {
      std::uint8_t* c = p + j;
      unsigned sum = c[-kWidth] + c[kWidth] + c[-1] + c[1] + 6u * c[0];
      *c = static_cast<std::uint8_t>(sum / 10);
    }
  }
}

namespace {

// Along a row, pixel j becomes x_j = (a_j + x_{j-1}) \ 10, where a_j, the
// sum of its other neighbours and six times itself, is known before the row
// starts: the row above is finished, the row below and the pixels on the
// right are not yet touched. Whole divisions nest, (a + (b \ n)) \ m =
// (a n + b) \ (n m), so
//   x_{j+k} = (a_{j+k} 10^k + ... + a_{j+1} 10 + a_j + x_{j-1}) \ 10^(k+1):
// a run of seven pixels hangs on the one before it by one division, and
// its pixels on that one by a division each, which need not wait for each
// other. The sums stay below 2295 x 1111111 + 255 < 2^32.
constexpr std::uint32_t kPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr int kRun = 7;

template <int K>
inline std::uint8_t run_of(const std::uint32_t* a, std::uint8_t* out, std::uint8_t x) {
  std::uint32_t t[K];
  std::uint32_t sum = 0;
  for (int k = 0; k < K; ++k) t[k] = sum += kPowers[k] * a[k];
  for (int k = 0; k < K; ++k) out[k] = static_cast<std::uint8_t>((t[k] + x) / kPowers[k + 1]);
  return out[K - 1];
}

}  // namespace

void tv_smooth(std::uint8_t* mem, Int left, Int top, Int right, Int bottom) {
  std::uint32_t a[kWidth];
  const int n = right - left + 1;
  if (n <= 0) return;
  for (int i = top; i <= bottom; ++i) {
    std::uint8_t* c = mem + kWidth * i + left;
    for (int j = 0; j < n; ++j) a[j] = c[j - kWidth] + c[j + kWidth] + c[j + 1] + 6u * c[j];
    std::uint8_t x = c[-1];
    int j = 0;
    for (; j + kRun <= n; j += kRun) x = run_of<kRun>(a + j, c + j, x);
    for (; j < n; ++j) c[j] = x = static_cast<std::uint8_t>((a[j] + x) / 10);
  }
}

void tv_pass(Screen& s, Array16& line_buffer, Real& wobble_phase, Int left, Int top, Int right, Int bottom) {
  wobble_phase = store_real(static_cast<Ext>(wobble_phase) + static_cast<Ext>(0.1f));
  for (int i = top; i <= bottom; i += 2) {
    Int row = static_cast<Int>(i);
    s.capture(1, row, 318, row, line_buffer);
    s.place(wobble_column(row, wobble_phase), row, line_buffer);
  }
  // Row by row, so a host can show the smoothing as it runs down the band.
  std::uint8_t* mem = s.mem().data();
  for (int i = top; i <= bottom; ++i) {
    tv_smooth(mem, left, static_cast<Int>(i), right, static_cast<Int>(i));
    s.charge(Work::TvSmoothPixel, static_cast<std::uint32_t>(right - left + 1));
  }
}

void flicker_iteration(Screen& s, const SavedPalette& saved, Random& rng, Int& level, Int& direction) {
  Real r = rng.next();
  s.charge(Work::RandomDraw, 1);
  if (rfloor(static_cast<Ext>(r) * Ext{100.0}) == Ext{1.0}) direction = direction == -1 ? Int{1} : Int{-1};
  if (direction == -1 && level == 0) direction = 1;
  if (direction == 1 && level == 63) direction = -1;
  level = add16(level, direction);
  scale_palette(s, saved, level);
}

}  // namespace talvemor
