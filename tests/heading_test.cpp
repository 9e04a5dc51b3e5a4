// The particle step's precomputed headings against the extended-format
// expressions they stand for: the candidate on the canvas, the move with
// its two roundings, the angle lookup and the turn's draw; then whole steps
// of the fast form against the plain one from hard places, errors included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "effects/heading.hpp"
#include "effects/swarm.hpp"
#include "soft_extended_support.hpp"

using namespace talvemor;
using talvemor::testing::Operands;

namespace {

// How many random positions a sweep takes: as for the software format's
// own tests, and as few where the extended form is software anyway (ARM64,
// the web) unless TALVEMOR_LONG=1.
std::uint64_t sweep_count() {
  const std::uint64_t n = talvemor::testing::random_count();
  return TALVEMOR_EXT_IS_SOFT && n < 1'000'000'000 ? std::min<std::uint64_t>(n, 200'000) : n;
}

bool same(Real a, Real b) { return bits_as<std::uint32_t>(a) == bits_as<std::uint32_t>(b); }

constexpr Real kInf = std::numeric_limits<Real>::infinity();

// The floats from n below p up to n above it.
template <class F>
void around(Real p, int n, F&& f) {
  for (int i = 0; i < n; ++i) p = std::nextafter(p, -kInf);
  for (int i = 0; i <= 2 * n; ++i, p = std::nextafter(p, kInf)) f(p);
}

// One coordinate of a heading against the plain expressions at any float a
// particle can hold (-16..1024 is the fast form's reach).
class AxisCheck {
 public:
  AxisCheck(const Heading& h, Heading::Axis axis, Ext d, Ext half)
      : h_(h), axis_(axis), d_(d), half_(half), cells_(axis == Heading::X ? 320 : 200) {}

  void at(Real p) {
    ++checked_;
    // The other coordinate where the candidate is on the canvas for any d.
    const bool on = axis_ == Heading::X ? h_.on_canvas(p, 100.0f) : h_.on_canvas(160.0f, p);
    const Int c = to_int(static_cast<Ext>(p) + d_);
    const bool plain_on = c >= 0 && c < cells_;
    Real fast = 0;
    const bool has = h_.moved(axis_, p, fast);
    const Real plain = store_real(static_cast<Ext>(p) + half_);
    // The usual case taken at once must be the same candidate and move,
    // and leave the coordinate on a pixel of the canvas.
    Real sx = axis_ == Heading::X ? p : 160.0f, sy = axis_ == Heading::X ? 100.0f : p;
    const bool steps = h_.steps(sx, sy);
    const Real stepped = axis_ == Heading::X ? sx : sy;
    if (on != plain_on || (has && !same(fast, plain)) || (steps && (!plain_on || !same(stepped, plain) || !(stepped >= 0.0f && stepped < static_cast<Real>(cells_))))) {
      if (++wrong_ <= 10)
        ADD_FAILURE() << (axis_ == Heading::X ? "x " : "y ") << p << ": on canvas " << on << " (plain " << plain_on
                      << "), moved " << fast << ", stepped " << steps << " to " << stepped << " (plain " << plain
                      << ")";
    }
  }

  // Where the results could part: next to the half-integers where the
  // candidate flips, the binade edges and the places where p + half leaves
  // p's binade, zeros and the ends of the reach.
  // width floats either side of each.
  void edges(bool every_candidate, int width) {
    for (int k = -1; k <= cells_; ++k) {
      if (!every_candidate && k > 0 && k < cells_ - 1) continue;
      around(to_single(static_cast<Ext>(k + 0.5) - d_), width, [&](Real p) { at(p); });
    }
    for (int e = -2; e <= 9; ++e) {
      const Real low = std::ldexp(1.0f, e);
      around(low, width, [&](Real p) { at(p); });
      around(to_single(static_cast<Ext>(low) - half_), width, [&](Real p) { at(p); });
      around(to_single(static_cast<Ext>(2 * low) - half_), width, [&](Real p) { at(p); });
    }
    // Where the move lands on the canvas's far edge.
    around(to_single(static_cast<Ext>(cells_) - half_), width, [&](Real p) { at(p); });
    for (Real p : {0.0f, -0.0f, -0.5f, -16.0f, 1024.0f, 319.5f, 199.5f}) around(p, 4, [&](Real q) { at(q); });
  }

  // Random floats: mostly where particles are, some anywhere in reach.
  void random(std::uint64_t n, Operands& gen) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t r = gen.next();
      const Real unit = static_cast<Real>(r >> 40) * 0x1p-24f;
      at((r & 7) == 0 ? unit * 1040.0f - 16.0f : unit * static_cast<Real>(cells_ + 1) - 0.5f);
    }
  }

  // Every float from lo up to hi.
  void every(Real lo, Real hi) {
    for (Real p = lo; p < hi; p = std::nextafter(p, kInf)) at(p);
  }

  std::uint64_t checked() const { return checked_; }
  std::uint64_t wrong() const { return wrong_; }

 private:
  const Heading& h_;
  Heading::Axis axis_;
  Ext d_, half_;
  int cells_;
  std::uint64_t checked_ = 0, wrong_ = 0;
};

// Directions made to reach the hard cases, beside real ones. The move of
// d / 2 = 2^-24 is exactly halfway between floats of 1..2, so the parity of
// p decides it there; with 2^-66 more it still rounds to that halfway point
// at 64 bits first (double rounding), and so on.
struct Made {
  const char* name;
  Ext d;
  // Binades (bit e: 2^e..2^(e+1)) that must take the extended form.
  std::uint32_t extended;
};

Ext power(int e) { return static_cast<Ext>(std::ldexp(1.0, e)); }

const std::vector<Made>& made_directions() {
  static const std::vector<Made> v = {
      {"Zero", Ext{0.0}, 0},
      {"One", Ext{1.0}, 0},
      {"MinusOne", Ext{-1.0}, 0},
      {"HalfwayInOneToTwo", power(-23), 1u << 0},
      {"MinusHalfwayInOneToTwo", -power(-23), 1u << 0},
      {"HalfwayAfterDoubleRounding", power(-23) + power(-65), 1u << 0},
      {"JustAboveHalfwayAtBothRoundings", power(-23) + power(-62), 0},
      {"HalfwayIn256To512", power(-15), 1u << 8},
      {"Tiny", power(-70), 0},
      {"AlmostOne", Ext{1.0} - power(-63), 0},
      {"AlmostMinusOne", power(-63) - Ext{1.0}, 0},
      {"Sine379", rsin(3.79f), 0},
      {"Cosine157", rcos(1.57f), 0},
  };
  return v;
}

class HeadingMadeDirection : public ::testing::TestWithParam<Made> {};

TEST_P(HeadingMadeDirection, EqualsTheExtendedForm) {
  const Made& m = GetParam();
  // Both coordinates move along the same d, each against its own canvas size.
  const Direction dir{m.d, m.d, m.d / Ext{2.0}, m.d / Ext{2.0}};
  const Heading h(1.0f, dir);
  Operands gen(23);
  const bool long_run = sweep_count() >= 1'000'000'000;
  for (Heading::Axis axis : {Heading::X, Heading::Y}) {
    AxisCheck check(h, axis, dir.dx, dir.half_dx);
    check.edges(true, 16);
    check.random(sweep_count() / 10, gen);
    // Every float of the first and the last binade of the canvas (and with
    // TALVEMOR_LONG=1 every float from -0.5 to 512).
    if (long_run) {
      check.every(-0.5f, 512.0f);
    } else if (sweep_count() >= 20'000'000) {
      check.every(1.0f, 2.0f);
      check.every(256.0f, 320.0f);
    }
    EXPECT_EQ(check.wrong(), 0u) << "of " << check.checked();
    // The binades that take the extended form are the ones where p's
    // parity decides; the rest have the fast form inside them.
    for (int e = 0; e < Heading::kBinades; ++e) {
      Real out = 0;
      const bool fast = h.moved(axis, std::ldexp(m.d < Ext{0.0} ? 1.75f : 1.25f, e), out);
      EXPECT_EQ(fast, (m.extended >> e & 1u) == 0) << "binade " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headings, HeadingMadeDirection, ::testing::ValuesIn(made_directions()),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Headings, EveryAngleEqualsTheExtendedForm) {
  const Headings& t = Headings::get();
  Operands gen(29);
  std::uint64_t checked = 0, wrong = 0;
  for (int k = 0; k < Headings::kAngles; ++k) {
    const Real angle = store_real(static_cast<Ext>(k) / Ext{100.0});
    ASSERT_TRUE(same(t.angle(k), angle)) << k;
    ASSERT_EQ(t.find(angle), k);
    const Direction d = direction_of(angle);
    const Direction& td = t.direction(k);
    ASSERT_TRUE(td.dx == d.dx && td.dy == d.dy && td.half_dx == d.half_dx && td.half_dy == d.half_dy) << k;
    for (Heading::Axis axis : {Heading::X, Heading::Y}) {
      AxisCheck check(t.heading(k), axis, axis == Heading::X ? d.dx : d.dy, axis == Heading::X ? d.half_dx : d.half_dy);
      check.edges(false, 4);
      check.random(64, gen);
      checked += check.checked();
      wrong += check.wrong();
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << checked;
}

// Random angles at random positions: 10^7 in the release build, more with
// TALVEMOR_LONG=1.
TEST(Headings, RandomPositionsEqualTheExtendedForm) {
  const Headings& t = Headings::get();
  Operands gen(31);
  const std::uint64_t n = sweep_count() / 2;
  std::uint64_t checked = 0, wrong = 0;
  for (std::uint64_t done = 0; done < n; done += 1000) {
    const int k = gen.below(Headings::kAngles);
    const Direction& d = t.direction(k);
    for (Heading::Axis axis : {Heading::X, Heading::Y}) {
      AxisCheck check(t.heading(k), axis, axis == Heading::X ? d.dx : d.dy, axis == Heading::X ? d.half_dx : d.half_dy);
      check.random(500, gen);
      checked += check.checked();
      wrong += check.wrong();
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << checked;
}

TEST(Headings, FindsOnlyTheSwarmsAngles) {
  const Headings& t = Headings::get();
  for (int k = 0; k < Headings::kAngles; ++k) {
    const Real a = t.angle(k);
    ASSERT_EQ(t.find(std::nextafter(a, -kInf)), -1) << k;
    ASSERT_EQ(t.find(std::nextafter(a, kInf)), -1) << k;
  }
  for (Real a : {-0.0f, -0.01f, 100.0f, 99.995f, 1e9f, kInf, -kInf, std::numeric_limits<Real>::quiet_NaN()})
    EXPECT_EQ(t.find(a), -1) << a;
}

// Every generator state (every 61st where the extended form is slow).
TEST(Headings, TurnDrawsAsTheSwarmDoes) {
  const Headings& t = Headings::get();
  const std::uint32_t stride = sweep_count() >= 20'000'000 ? 1 : 61;
  for (std::uint32_t s = 0; s < (1u << 24); s += stride) {
    Random a, b;
    a.set_state(s);
    b.set_state(s);
    const Real fast = t.turn(a), plain = random_angle(b);
    ASSERT_TRUE(same(fast, plain)) << "state " << s;
    ASSERT_EQ(a.state(), b.state());
  }
}

// Whole steps, fast against plain, from particle tables made to hit the
// edges: each frame both give the same table, draws and canvas, or both
// stop with the same error.
struct Start {
  const char* name;
  void (*make)(Particles&, Operands&);
  int frames;
  const char* error;  // the one both must stop with, or ""
};

Real swarm_angle(Operands& gen) { return Headings::get().angle(gen.below(Headings::kAngles)); }

Real near(Real p, Operands& gen) {
  const int n = gen.below(9) - 4;
  for (int i = 0; i < n; ++i) p = std::nextafter(p, kInf);
  for (int i = 0; i > n; --i) p = std::nextafter(p, -kInf);
  return p;
}

const std::vector<Start>& starts() {
  static const std::vector<Start> v = {
      {"Filled",
       [](Particles& ps, Operands&) {
         Random rng;
         fill_particles(ps, rng, null_meter());
       },
       300, ""},
      {"AtBinadeEdges",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = near(std::ldexp(1.0f, gen.below(9)), gen);
           p.y = near(std::ldexp(1.0f, gen.below(8)), gen);
         }
       },
       200, ""},
      {"AtCanvasEdges",
       [](Particles& ps, Operands& gen) {
         static const Real xs[] = {-0.5f, -0.25f, 0.0f, 0.5f, 318.5f, 319.0f, 319.5f};
         static const Real ys[] = {-0.5f, -0.25f, 0.0f, 0.5f, 198.5f, 199.0f, 199.5f};
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = near(xs[gen.below(7)], gen);
           p.y = near(ys[gen.below(7)], gen);
         }
       },
       200, ""},
      {"OnEveryPixel",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = static_cast<Real>(gen.below(320)) + 0.5f;
           p.y = static_cast<Real>(gen.below(200)) + 0.5f;
         }
       },
       500, ""},
      {"OtherAngles",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           const Real a = swarm_angle(gen);
           p.angle = gen.below(2) ? std::nextafter(a, kInf) : (gen.below(2) ? -a : a + 1000.0f);
           p.x = static_cast<Real>(gen.below(3200)) / 10.0f;
           p.y = static_cast<Real>(gen.below(2000)) / 10.0f;
         }
       },
       100, ""},
      {"OutOfReach",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = static_cast<Real>(gen.below(320));
           p.y = static_cast<Real>(gen.below(200));
         }
         ps[7].x = 5000.25f;   // turns, plotted at the edge
         ps[9].y = -3000.0f;
         ps[300].x = 40000.0f;
       },
       3, msg::kOverflow},
      {"BeyondTheSineRange",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = 100.0f;
           p.y = 100.0f;
         }
         ps[200].angle = 3e9f;
       },
       3, msg::kIllegalFunctionCall},
      {"NotANumber",
       [](Particles& ps, Operands& gen) {
         for (auto& p : ps) {
           p.angle = swarm_angle(gen);
           p.x = 10.0f;
           p.y = 10.0f;
         }
         ps[100].y = std::numeric_limits<Real>::quiet_NaN();
       },
       3, msg::kOverflow},
  };
  return v;
}

class ParticleStepFrom : public ::testing::TestWithParam<Start> {};

std::string run_step(bool fast, Particles& ps, Canvas& c, Random& rng) {
  try {
    if (fast)
      particle_step(ps, c, rng, null_meter());
    else
      particle_step_plain(ps, c, rng);
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

TEST_P(ParticleStepFrom, EqualsThePlainStep) {
  const Start& s = GetParam();
  Operands gen(37);
  Particles a{};
  s.make(a, gen);
  Particles b = a;
  Random ra, rb;
  Canvas ca, cb;
  ca.create();
  cb.create();
  std::string stopped;
  for (int frame = 0; frame < s.frames && stopped.empty(); ++frame) {
    const std::string ea = run_step(true, a, ca, ra), eb = run_step(false, b, cb, rb);
    ASSERT_EQ(ea, eb) << "frame " << frame;
    ASSERT_EQ(ra.state(), rb.state()) << "frame " << frame;
    for (int i = 0; i < kParticles; ++i) {
      ASSERT_TRUE(same(a[i].x, b[i].x) && same(a[i].y, b[i].y) && same(a[i].angle, b[i].angle))
          << "frame " << frame << " particle " << i << ": " << a[i].x << "," << a[i].y << " " << a[i].angle
          << ", plain " << b[i].x << "," << b[i].y << " " << b[i].angle;
    }
    ASSERT_TRUE(std::equal(ca.pixels().begin(), ca.pixels().end(), cb.pixels().begin())) << "frame " << frame;
    stopped = ea;
  }
  EXPECT_EQ(stopped, s.error);
}

INSTANTIATE_TEST_SUITE_P(Swarm, ParticleStepFrom, ::testing::ValuesIn(starts()),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
