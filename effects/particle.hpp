#pragma once
// One wandering particle of the swarm, and how many there are.
#include <array>

#include "runtime/numeric.hpp"

namespace talvemor {

struct Particle {
  Real x = 0, y = 0, angle = 0;
};

inline constexpr int kParticles = 501;
using Particles = std::array<Particle, kParticles>;

}  // namespace talvemor
