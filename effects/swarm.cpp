#include "effects/swarm.hpp"

#include "effects/heading.hpp"

#include <cstdlib>


namespace talvemor {

Real random_angle(Random& rng) {
  return store_real(rfloor(static_cast<Ext>(rng.next()) * Ext{10000.0}) / Ext{100.0});
}

void fill_particles(Particles& ps, Random& rng, Meter& meter) {
  // The step's table is made here, before the first swarm phase, whose
  // time it would take from the first frame otherwise.
  Headings::get();
  for (auto& p : ps) {
    p.angle = random_angle(rng);
    p.x = store_real(rfloor(static_cast<Ext>(rng.next()) * Ext{320.0}));
    p.y = store_real(rfloor(static_cast<Ext>(rng.next()) * Ext{200.0}));
  }
  meter.charge(Work::RandomDraw, 3 * kParticles);
}

Int outside(Int column, Int row) { return (column < 0 || column > 319 || row < 0 || row > 199) ? 1 : 0; }

Int particle_value(Int column, Int row) {
  Int a = static_cast<Int>(std::abs(column - 160));
  Int b = static_cast<Int>(std::abs(row - 100));
  Int v = idiv(mul16(a, b), 64);
  return v == 0 ? Int{1} : v;
}

void particle_plot(Canvas& canvas, Int& column, Int& row) {
  if (column < 0) column = 0;
  if (column > 319) column = 319;
  if (row < 0) row = 0;
  if (row > 199) row = 199;
  canvas.write(column, row, particle_value(column, row));
}

namespace {

// One particle as the step defines it; returns 1 when it turned (one draw).
std::uint32_t step_plain(Particle& p, Canvas& canvas, Random& rng, const Direction& d) {
  std::uint32_t turned = 0;
  Int column = to_int(static_cast<Ext>(p.x) + d.dx);
  Int row = to_int(static_cast<Ext>(p.y) + d.dy);
  if (outside(column, row) == 0) {
    p.x = store_real(static_cast<Ext>(p.x) + d.half_dx);
    p.y = store_real(static_cast<Ext>(p.y) + d.half_dy);
  } else {
    p.angle = random_angle(rng);
    turned = 1;
  }
  Int pc = to_int(rfloor(p.x));
  Int pr = to_int(rfloor(p.y));
  particle_plot(canvas, pc, pr);
  return turned;
}

// Where no conversion of the step can overflow, |p| <= 1024 (NaN is not):
// the fast form's compares stand for the conversions only there.
bool in_reach(Real p) { return (bits_as<std::uint32_t>(p) & 0x7FFFFFFFu) <= 0x44800000u; }

// The plot clamps the floor of a coordinate to the canvas; for any p in
// reach the clamp gives the same from p truncated, which differs from the
// floor only below 0.
Int truncated(Real p) { return static_cast<Int>(static_cast<int>(p)); }

// The particle plot of a position already on the canvas (a clamped floor):
// the product is at most 160 x 100, so it neither wraps nor is negative,
// and the division by 64 is a shift.
class Plots {
 public:
  explicit Plots(Canvas& canvas) : canvas_(canvas) {}
  // A moved position on the canvas (1/2 or more, below its size): its
  // truncation is the clamped floor.
  void add_inside(Int column, Int row) { at_[n_++] = {column, row}; }
  void add(Int column, Int row) {
    if (column < 0) column = 0;
    if (column > 319) column = 319;
    if (row < 0) row = 0;
    if (row > 199) row = 199;
    at_[n_++] = {column, row};
  }
  // A mark depends only on its pixel, so marks may wait and go in together;
  // before anything else touches the canvas, and at the end.
  void flush() {
    for (int i = 0; i < n_; ++i) {
      const int a = std::abs(at_[i].column - 160), b = std::abs(at_[i].row - 100);
      const int v = (a * b) >> 6;
      canvas_.write(at_[i].column, at_[i].row, static_cast<Int>(v == 0 ? 1 : v));
    }
    n_ = 0;
  }

 private:
  struct At {
    Int column, row;
  };
  Canvas& canvas_;
  At at_[kParticles];
  int n_ = 0;
};

}  // namespace

void particle_step_plain(Particles& ps, Canvas& canvas, Random& rng) {
  for (auto& p : ps) step_plain(p, canvas, rng, direction_of(p.angle));
}

void particle_step(Particles& ps, Canvas& canvas, Random& rng, Meter& meter) {
  const Headings& t = Headings::get();
  std::uint32_t turned = 0;
  Plots plots(canvas);
  for (auto& p : ps) {
    const int k = t.find(p.angle);
    if (k < 0) {
      plots.flush();
      turned += step_plain(p, canvas, rng, direction_of(p.angle));
      continue;
    }
    const Heading& h = t.heading(k);
    Real sx = p.x, sy = p.y;
    if (h.steps(sx, sy)) {
      p.x = sx;
      p.y = sy;
      plots.add_inside(static_cast<Int>(static_cast<int>(sx)), static_cast<Int>(static_cast<int>(sy)));
      continue;
    }
    if (h.on_canvas(p.x, p.y)) {  // on the canvas implies in reach
      Real x, y;
      if (!h.moved(Heading::X, p.x, x)) x = store_real(static_cast<Ext>(p.x) + t.direction(k).half_dx);
      if (!h.moved(Heading::Y, p.y, y)) y = store_real(static_cast<Ext>(p.y) + t.direction(k).half_dy);
      p.x = x;
      p.y = y;
    } else if (in_reach(p.x) && in_reach(p.y)) {
      p.angle = t.turn(rng);
      ++turned;
    } else {
      plots.flush();
      turned += step_plain(p, canvas, rng, t.direction(k));
      continue;
    }
    plots.add(truncated(p.x), truncated(p.y));
  }
  plots.flush();
  meter.charge(Work::Particle, kParticles);
  meter.charge(Work::RandomDraw, turned);
}

}  // namespace talvemor
