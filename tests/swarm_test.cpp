/*
 * Checks the particle swarm at three levels: the pure value and bounds functions, single steps of
 * one particle, and whole runs. The step tests place the first particle, call step() and look at
 * its stored position, its mark on the canvas and the random state. Where randomness matters, a
 * copy of the generator replays the expected draws. The last test runs two forms of the step side
 * by side and demands identical results.
 */
#include <gtest/gtest.h>

#include "effects/swarm.hpp"

using namespace talvemor;

namespace {

struct SwarmFixture : ::testing::Test {
  Canvas c;
  Random rng;
  Particles ps{};
  void SetUp() override {
    c.create();
    // Park every particle but the first in a corner, pointing inwards, so
    // the tests follow the first alone.
    for (auto& p : ps) p = {100.0f, 50.0f, 0.0f};
  }
  int px(int x, int y) const { return c.read(static_cast<Int>(x), static_cast<Int>(y)); }
  void step() { particle_step(ps, c, rng, null_meter()); }
};

}  // namespace

TEST(ParticleValue, KnownPositions) {
  struct Case {
    Int x, y, v;
  };
  // The four corners have different values, 250, 247, 248 and 245, so a mirrored axis would show.
  for (Case k : {Case{160, 0, 1}, {160, 199, 1}, {0, 100, 1}, {319, 100, 1}, {0, 0, 250}, {0, 199, 247},
                 {319, 0, 248}, {319, 199, 245}, {96, 36, 64}, {200, 110, 6}, {168, 108, 1}, {177, 104, 1}})
    EXPECT_EQ(particle_value(k.x, k.y), k.v) << k.x << "," << k.y;
}

TEST(OutsideTest, Edges) {
  // These are the first coordinates beyond each edge; the next loop takes the outermost ones still
  // inside.
  for (auto [x, y] : {std::pair<Int, Int>{-1, 0}, {320, 0}, {0, -1}, {0, 200}}) EXPECT_EQ(outside(x, y), 1);
  for (auto [x, y] : {std::pair<Int, Int>{0, 0}, {319, 199}}) EXPECT_EQ(outside(x, y), 0);
}

TEST(ParticlePlot, ClampsItsArgumentsInPlace) {
  Canvas c;
  c.create();
  // Named variables are needed because the call writes the clamped coordinates back to them.
  Int x = -1, y = 99;
  particle_plot(c, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(c.read(0, 99), 2);
}

TEST_F(SwarmFixture, StraightDownInHalfSteps) {
  ps[0] = {10.0f, 20.0f, 0.0f};
  step();
  EXPECT_EQ(ps[0].x, 10.0f);
  EXPECT_EQ(ps[0].y, 20.5f);
  // The mark follows the moved position with its fraction dropped: 20.5 marks row 20, and 21.0 in
  // the next step marks row 21.
  EXPECT_EQ(px(10, 20), 187);
  step();
  EXPECT_EQ(ps[0].y, 21.0f);
  EXPECT_EQ(px(10, 21), 185);
}

TEST_F(SwarmFixture, BlockedParticlesTurnAndStillMark) {
  struct Case {
    Particle p;
    int mark_x, mark_y;
  };
  // Both full steps leave the canvas: 199 + 1 is row 200, and 319.2 + sin(1.57) is about 320.2,
  // column 320.
  for (Case k : {Case{{50.0f, 199.0f, 0.0f}, 50, 199}, {{319.2f, 50.0f, 1.57f}, 319, 50}}) {
    ps[0] = k.p;
    Random before = rng;
    step();
    EXPECT_EQ(ps[0].x, k.p.x);
    EXPECT_EQ(ps[0].y, k.p.y);
    Random expect = before;
    EXPECT_EQ(ps[0].angle, random_angle(expect));  // one draw for the turn
    // Equal states also show that the parked particles drew nothing.
    EXPECT_EQ(rng.state(), expect.state());
    EXPECT_EQ(px(k.mark_x, k.mark_y), particle_value(static_cast<Int>(k.mark_x), static_cast<Int>(k.mark_y)));
  }
}

TEST_F(SwarmFixture, MovesPastTheLeftEdgeToMinusHalf) {
  // sin(3.79) is about -0.604: the full step reaches -0.404, which rounds to column 0 and is
  // allowed, and the stored half step gives 0.2 - 0.302 = -0.102.
  ps[0] = {0.2f, 100.0f, 3.79f};
  step();
  EXPECT_NEAR(ps[0].x, -0.10196f, 1e-5f);
  EXPECT_NEAR(ps[0].y, 99.60148f, 1e-4f);
  EXPECT_EQ(px(0, 99), 2);
}

TEST_F(SwarmFixture, ExactHalvesDecideInsideAndOutside) {
  // x + dx = -0.5 rounds to column 0 (inside); 319.5 rounds to 320 (outside).
  // Angle pi/2 as a real is not exact, so use angle 0 with y on the half.
  ps[0] = {5.0f, -1.5f, 0.0f};  // y + 1 = -0.5 -> row 0: moves
  step();
  // The bounds test uses the full step, -0.5, but only half of it is stored: -1.5 + 0.5 = -1.0.
  EXPECT_EQ(ps[0].y, -1.0f);
  ps[0] = {5.0f, 198.5f, 0.0f};  // y + 1 = 199.5 -> row 200: turns
  step();
  EXPECT_EQ(ps[0].y, 198.5f);
  EXPECT_EQ(ps[0].x, 5.0f);
}

TEST(FillParticles, DrawsThreeValuesEach) {
  Random rng;
  Particles ps{};
  fill_particles(ps, rng, null_meter());
  Random replay;
  for (const auto& p : ps) {
    // The replay must draw in the same order, angle, x, then y, or every later value shifts.
    Real a = random_angle(replay);
    Real x = store_real(rfloor(static_cast<Ext>(replay.next()) * Ext{320.0}));
    Real y = store_real(rfloor(static_cast<Ext>(replay.next()) * Ext{200.0}));
    ASSERT_EQ(p.angle, a);
    ASSERT_EQ(p.x, x);
    ASSERT_EQ(p.y, y);
    ASSERT_GE(p.x, 0.0f);
    ASSERT_LE(p.x, 319.0f);
  }
  EXPECT_EQ(rng.state(), replay.state());
  // The first particle from the start state: 0.7055475 -> angle 70.55.
  EXPECT_EQ(ps[0].angle, 70.55f);
}

TEST(ParticleFastForm, EqualsThePlainStep) {
  Random r1, r2;
  Particles a{}, b{};
  fill_particles(a, r1, null_meter());
  b = a;
  // Copied after the fill, so both runs start from the same particles and the same generator
  // state.
  r2 = r1;
  Canvas ca, cb;
  ca.create();
  cb.create();
  for (int frame = 0; frame < 400; ++frame) {
    particle_step(a, ca, r1, null_meter());
    particle_step_plain(b, cb, r2);
    // Comparing the generators first catches a turn taken in only one form, in the very frame it
    // happens.
    ASSERT_EQ(r1.state(), r2.state()) << frame;
    for (int i = 0; i < kParticles; ++i) {
      ASSERT_EQ(a[i].x, b[i].x);
      ASSERT_EQ(a[i].y, b[i].y);
      ASSERT_EQ(a[i].angle, b[i].angle);
    }
    ASSERT_TRUE(std::equal(ca.pixels().begin(), ca.pixels().end(), cb.pixels().begin()));
  }
}
