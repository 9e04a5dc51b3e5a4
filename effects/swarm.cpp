#include "effects/swarm.hpp"

#include <cstring>
#include <vector>

namespace talvemor {

Real random_angle(Random& rng) {
  return store_real(rfloor(static_cast<Ext>(rng.next()) * Ext{10000.0}) / Ext{100.0});
}

void fill_particles(Particles& ps, Random& rng, Meter& meter) {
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

// A turn's sine and cosine, and their halves for the move, each halved as
// the move's expression does it (once per angle, not per step).
struct Direction {
  Ext dx, dy, half_dx, half_dy;
};

Direction direction_of(Real angle) {
  const Ext dx = rsin(angle), dy = rcos(angle);
  return {dx, dy, dx / Ext{2.0}, dy / Ext{2.0}};
}

// Every angle the swarm sets is k / 100 stored as a real, k in 0..9999, so
// the sines and cosines come from a table of those 10,000 angles.
class DirectionTable {
 public:
  DirectionTable() : angle_(10000), dir_(10000) {
    for (int k = 0; k < 10000; ++k) {
      angle_[k] = store_real(static_cast<Ext>(k) / Ext{100.0});
      dir_[k] = direction_of(angle_[k]);
    }
  }
  Direction get(Real angle) const {
    // Only a guess at k: the table entry is used when its angle is this one.
    long k = std::lrint(static_cast<double>(angle) * 100.0);
    if (k >= 0 && k < 10000 && std::memcmp(&angle_[k], &angle, sizeof angle) == 0) return dir_[k];
    return direction_of(angle);  // not a swarm angle: compute it
  }

 private:
  std::vector<Real> angle_;
  std::vector<Direction> dir_;
};

const DirectionTable& directions() {
  static const DirectionTable t;
  return t;
}

// Returns how many particles turned (one random draw each).
template <class Dir>
std::uint32_t step(Particles& ps, Canvas& canvas, Random& rng, Dir&& dir) {
  std::uint32_t turned = 0;
  for (auto& p : ps) {
    Direction d = dir(p.angle);
    Int column = to_int(static_cast<Ext>(p.x) + d.dx);
    Int row = to_int(static_cast<Ext>(p.y) + d.dy);
    if (outside(column, row) == 0) {
      p.x = store_real(static_cast<Ext>(p.x) + d.half_dx);
      p.y = store_real(static_cast<Ext>(p.y) + d.half_dy);
    } else {
      p.angle = random_angle(rng);
      ++turned;
    }
    Int pc = to_int(rfloor(p.x));
    Int pr = to_int(rfloor(p.y));
    particle_plot(canvas, pc, pr);
  }
  return turned;
}

}  // namespace

void particle_step_plain(Particles& ps, Canvas& canvas, Random& rng) {
  step(ps, canvas, rng, [](Real a) { return direction_of(a); });
}

void particle_step(Particles& ps, Canvas& canvas, Random& rng, Meter& meter) {
  const auto& t = directions();
  std::uint32_t turned = step(ps, canvas, rng, [&](Real a) { return t.get(a); });
  meter.charge(Work::Particle, kParticles);
  meter.charge(Work::RandomDraw, turned);
}

}  // namespace talvemor
