#pragma once
// What the particle step needs of each of the swarm's 10,000 angles, worked
// out once in the extended format so that a step is float compares and one
// float add per coordinate, with the same results.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/numeric.hpp"
#include "runtime/random.hpp"

namespace talvemor {

// A turn's sine and cosine, and their halves for the move, each halved as
// the move's expression does it.
struct Direction {
  Ext dx, dy, half_dx, half_dy;
};
Direction direction_of(Real angle);

// A particle heading along a fixed direction, for each coordinate p with d
// its sine or cosine and half = d / 2:
// - the candidate to_int(p + d) lies on the canvas exactly when
//   lo <= p < hi: p + d rounds monotonically, so two floats bound it;
// - the move store_real(p + half). Within a binade [2^e, 2^(e+1)) a float
//   is a multiple of u = 2^(e-23), and so long as p + half stays in that
//   binade, rounding it to 64 bits and then to 24 adds to p the same
//   multiple of u for every p of one parity (ties at 24 bits are decided by
//   p's last bit). Where both parities agree that multiple is kept with the
//   floats of the binade whose move stays in it, for the binades of 1..512;
//   anywhere else the move takes the extended form.
class alignas(64) Heading {
 public:
  static constexpr int kBinades = 9;
  enum Axis : int { X = 0, Y = 1 };

  Heading() = default;
  Heading(Real angle, const Direction& d);

  Real angle() const { return angle_; }

  bool on_canvas(Real x, Real y) const {
    return (x >= bound_[0]) & (x < bound_[1]) & (y >= bound_[2]) & (y < bound_[3]);
  }

  // The usual case at once: both candidates on the canvas and both moves
  // inside their binades and on the canvas, then x and y moved; false: see
  // on_canvas and moved.
  bool steps(Real& x, Real& y) const {
    const std::uint32_t ex = (bits_as<std::uint32_t>(x) >> 23) - 127u, ey = (bits_as<std::uint32_t>(y) >> 23) - 127u;
    if ((ex >= kBinades) | (ey >= kBinades)) return false;
    const Binade& bx = binade_[X][ex];
    const Binade& by = binade_[Y][ey];
    if (!((x >= bx.step_first) & (x <= bx.step_last) & (y >= by.step_first) & (y <= by.step_last))) return false;
    x += bx.delta;
    y += by.delta;
    return true;
  }

  // The move of one coordinate when p's binade has it; false: use the
  // extended form.
  bool moved(Axis axis, Real p, Real& out) const {
    const std::uint32_t e = (bits_as<std::uint32_t>(p) >> 23) - 127u;  // p < 1 or negative: huge
    if (e >= kBinades) return false;
    const Binade& b = binade_[axis][e];
    if (!((p >= b.first) & (p <= b.last))) return false;
    out = p + b.delta;  // exact: a multiple of u inside the binade
    return true;
  }

 private:
  void set_axis(Axis axis, Ext d, Ext half, int cells);

  // The floats first..last of the binade move by delta (none: first is
  // infinite); step_first..step_last are those whose candidate is also on
  // the canvas and whose move stays on it.
  struct Binade {
    Real first, last, delta, step_first, step_last;
  };

  Real angle_ = 0;
  Real bound_[4] = {};  // lo and hi of x, then of y
  Binade binade_[2][kBinades] = {};
};

// Every angle the swarm sets is k / 100 stored as a real, k in 0..9999.
class Headings {
 public:
  static constexpr int kAngles = 10000;
  static const Headings& get();

  // k for a swarm angle (the very bits), -1 for any other value.
  int find(Real angle) const {
    // Negative values (-0 too), 100 and above and NaN in one compare.
    if (bits_as<std::uint32_t>(angle) >= bits_as<std::uint32_t>(100.0f)) return -1;
    // A guess, checked next; up to kAngles, whose entry matches no angle.
    const int k = static_cast<int>(angle * 100.0f + 0.5f);
    return bits_as<std::uint32_t>(heading_[k].angle()) == bits_as<std::uint32_t>(angle) ? k : -1;
  }
  Real angle(int k) const { return heading_[k].angle(); }
  const Heading& heading(int k) const { return heading_[k]; }
  const Direction& direction(int k) const { return dir_[k]; }

  // A new angle as the swarm draws it: floor(r x 10000) / 100 with
  // r = state / 2^24, so floor(r x 10000) is (state x 10000) >> 24.
  Real turn(Random& rng) const {
    rng.next();
    return heading_[static_cast<std::size_t>((std::uint64_t{rng.state()} * 10000u) >> 24)].angle();
  }

 private:
  Headings();
  std::vector<Direction> dir_;
  std::vector<Heading> heading_;
};

}  // namespace talvemor
