#pragma once
// The particle swarm: 501 particles wandering in straight lines, turning at
// random where their next step would leave the screen, each marking the
// canvas with a value that grows towards the corners.
#include "display/canvas.hpp"
#include "runtime/random.hpp"
#include "effects/particle.hpp"

namespace talvemor {

// floor(r x 10000) / 100 as a single-precision real.
Real random_angle(Random& rng);

// Three draws per particle: angle, x, y.
void fill_particles(Particles& ps, Random& rng, Meter& meter);

// 1 when the position is off the 320 x 200 canvas.
Int outside(Int column, Int row);
// (|column - 160| x |row - 100|) \ 64, at least 1.
Int particle_value(Int column, Int row);
// Clamps both in place, then writes the particle value.
void particle_plot(Canvas& canvas, Int& column, Int& row);

// Every particle moved half a step or turned, then plotted.
void particle_step(Particles& ps, Canvas& canvas, Random& rng, Meter& meter);
// The same step with sine and cosine evaluated for every particle.
void particle_step_plain(Particles& ps, Canvas& canvas, Random& rng);

}  // namespace talvemor
