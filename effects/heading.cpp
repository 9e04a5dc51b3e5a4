#include "effects/heading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvemor {

Direction direction_of(Real angle) {
  const Ext dx = rsin(angle), dy = rcos(angle);
  return {dx, dy, dx / Ext{2.0}, dy / Ext{2.0}};
}

namespace {

constexpr Real kInf = std::numeric_limits<Real>::infinity();

// The least float p where holds(p) does, for holds false below some float
// and true from it on; guess is within a few floats of it.
template <class Holds>
Real first_where(Holds&& holds, Real guess) {
  Real p = guess;
  if (holds(p)) {
    for (Real q = std::nextafter(p, -kInf); holds(q); q = std::nextafter(p, -kInf)) p = q;
    return p;
  }
  do p = std::nextafter(p, kInf);
  while (!holds(p));
  return p;
}

Real largest_not_above(Ext v) {
  Real f = to_single(v);
  if (static_cast<Ext>(f) > v) f = std::nextafter(f, -kInf);
  return f;
}

Real least_not_below(Ext v) {
  Real f = to_single(v);
  if (static_cast<Ext>(f) < v) f = std::nextafter(f, kInf);
  return f;
}

}  // namespace

Heading::Heading(Real angle, const Direction& d) : angle_(angle) {
  set_axis(X, d.dx, d.half_dx, 320);
  set_axis(Y, d.dy, d.half_dy, 200);
}

void Heading::set_axis(Axis axis, Ext d, Ext half, int cells) {
  const Ext below_first = Ext{-0.5} - d;
  const Ext past_last = static_cast<Ext>(static_cast<double>(cells) - 0.5) - d;
  bound_[2 * axis] = first_where([&](Real p) { return to_int(static_cast<Ext>(p) + d) >= 0; }, to_single(below_first));
  bound_[2 * axis + 1] =
      first_where([&](Real p) { return to_int(static_cast<Ext>(p) + d) >= cells; }, to_single(past_last));

  const bool up = !(half < Ext{0.0});
  // p + half stays in p's binade [low, 2 low) when p - low >= below and
  // 2 low - p > above; both differences are exact.
  const Real below = up ? 0.0f : least_not_below(-half);
  const Real above = up ? largest_not_above(half) : 0.0f;
  for (int e = 0; e < kBinades; ++e) {
    Binade& b = binade_[axis][e];
    b = {kInf, 0.0f, 0.0f, kInf, 0.0f};
    const Real low = std::ldexp(1.0f, e);
    const Real top = std::nextafter(low + low, 0.0f);
    const Real first = first_where([&](Real p) { return p - low >= below; }, low + below);
    const Real last = std::nextafter(first_where([&](Real p) { return low + low - p <= above; }, top - above), 0.0f);
    if (first > last || first < low || last > top) continue;
    // Two neighbours whose moves stay well inside the binade.
    const Real even = std::ldexp(up ? 1.25f : 1.75f, e);
    const Real odd = std::nextafter(even, kInf);
    const Real by_even = store_real(static_cast<Ext>(even) + half) - even;  // exact (Sterbenz)
    const Real by_odd = store_real(static_cast<Ext>(odd) + half) - odd;
    if (bits_as<std::uint32_t>(by_even) == bits_as<std::uint32_t>(by_odd)) {
      // Also where the moved coordinate stays below cells, so that it
      // is a pixel of the canvas as it is (above 1 it is at least 1/2).
      const Real lo = bound_[2 * axis], before_hi = std::nextafter(bound_[2 * axis + 1], -kInf);
      const Real stays = std::nextafter(
          first_where([&](Real p) { return p + by_even >= static_cast<Real>(cells); }, static_cast<Real>(cells) - by_even),
          -kInf);
      b = {first, last, by_even, std::max(first, lo), std::min({last, before_hi, stays})};
    }
  }
}

Headings::Headings() : dir_(kAngles), heading_(kAngles + 1) {
  heading_[kAngles] = Heading(std::numeric_limits<Real>::quiet_NaN(), Direction{});
  for (int k = 0; k < kAngles; ++k) {
    const Real angle = store_real(static_cast<Ext>(k) / Ext{100.0});
    dir_[k] = direction_of(angle);
    heading_[k] = Heading(angle, dir_[k]);
  }
}

const Headings& Headings::get() {
  static const Headings t;
  return t;
}

}  // namespace talvemor
