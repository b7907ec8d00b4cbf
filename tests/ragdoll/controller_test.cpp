// The controller's measures of the body, its strength and clocks, and what one call
// leaves behind, on a built ragdoll with no physics step in between.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

constexpr float kDt = 1.f / 60.f;

// Giving all bodies one velocity makes the centre of mass move at exactly that velocity, whatever
// the masses.
void setAllVelocities(Ragdoll& rd, btVector3 v) {
  for (btRigidBody* b : rd.bodies) b->setLinearVelocity(v);
}

}  // namespace

TEST(Measures, PendulumRateCapturePointAndError) {
  auto rd = standingRagdoll();
  setAllVelocities(*rd, btVector3(0.f, -0.2f, 0.f));
  ControlMeasures m = rd->measure();
  const V3 C = rd->centreOfMass();
  EXPECT_NEAR(m.h, C.z, 1e-6f);
  EXPECT_NEAR(m.w, std::sqrt(9.81f / C.z), 1e-5f);
  EXPECT_NEAR(m.P.x, C.x, 1e-5f);
  EXPECT_NEAR(m.P.y, C.y - 0.2f / m.w, 1e-5f);
  EXPECT_NEAR(m.v, 0.2f, 1e-5f);
  // Forward is +y here: the capture point lies 0.2 / w behind the ankle line.
  EXPECT_NEAR(m.E, std::fabs(C.y - 0.2f / m.w) - 0.06f, 1e-5f);
  EXPECT_NEAR(m.Uz, 1.f, 1e-6f);
  EXPECT_NEAR(m.fh.y, 1.f, 1e-6f);
  EXPECT_NEAR(m.sh.x, -1.f, 1e-6f) << "side points to the left hip";
  EXPECT_NEAR(m.a, 0.07f, 1e-5f);

  // Low down the rate stops growing.
  rd->groundZ = C.z - 0.4f;
  EXPECT_FLOAT_EQ(rd->measure().w, 4.9522724f);
  rd->groundZ = C.z - 0.1f;
  EXPECT_FLOAT_EQ(rd->measure().w, 4.9522724f);
  rd->groundZ = C.z - 0.41f;
  EXPECT_NEAR(rd->measure().w, std::sqrt(9.81f / 0.41f), 1e-4f);
}

TEST(Measures, AnklesAtOnePointMeasureTheErrorFromThatPoint) {
  auto rd = standingRagdoll();
  // Coinciding ankles leave no line to measure from, and normalising its zero length would spoil
  // the result, so the plain distance to the point is expected.
  rd->points[kLAnkle] = rd->points[kRAnkle] = {0.3f, 0.4f, 0.07f};
  const ControlMeasures m = rd->measure();
  const float d = std::hypot(m.P.x - 0.3f, m.P.y - 0.4f);
  EXPECT_NEAR(m.E, d - 0.06f, 1e-5f);
  EXPECT_NEAR(m.ankleMid.x, 0.3f, 1e-6f);
}

TEST(Controller, StrengthFollowsItsTargetAtItsRates) {
  // Each case is one call of 1/60 s. From 0.505 a fall of 0.01 would reach 0.495 and is held at
  // the target 0.5; from 0.798 a rise of 0.005 would reach 0.803 and is held at 0.8. A decay of 3
  // takes 0.05 off the target, so 0.01 stops at zero.
  struct Case {
    const char* name;
    float strength, target, decay;
    bool dead;
    float wantStrength, wantTarget;
  } cases[] = {
      {"falls at 0.6 per second", 1.f, 0.5f, 0.f, false, 1.f - 0.6f * kDt, 0.5f},
      {"never below the target", 0.505f, 0.5f, 0.f, false, 0.5f, 0.5f},
      {"rises at 0.3 per second", 0.2f, 0.8f, 0.f, false, 0.2f + 0.3f * kDt, 0.8f},
      {"never above the target", 0.798f, 0.8f, 0.f, false, 0.8f, 0.8f},
      {"dead bodies fall at their own rate", 1.f, 0.f, 0.f, true, 1.f - 2.f * kDt, 0.f},
      {"the target decays", 0.5f, 0.5f, 3.f, false, 0.5f - 0.6f * kDt, 0.5f - 3.f * kDt},
      {"but not below zero", 0.01f, 0.01f, 3.f, false, 0.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    rd->strength = c.strength;
    rd->strengthTarget = c.target;
    rd->strengthDecay = c.decay;
    // The flag is set directly because die would also pick a throes length and replace the rate at
    // which strength falls.
    rd->dead = c.dead;
    rd->control(kDt);
    EXPECT_NEAR(rd->strength, c.wantStrength, 1e-6f);
    EXPECT_NEAR(rd->strengthTarget, c.wantTarget, 1e-6f);
  }
}

TEST(Controller, ClocksRunAndPerCallValuesStartAfresh) {
  auto rd = standingRagdoll();
  // Half a frame short of the limit, so this single call carries the clock past 1.8 s.
  rd->hitTime = 1.8f - kDt / 2.f;
  rd->hitShock = 0.5f;
  rd->pushTime = 0.f;
  // Stale values from an earlier call, which control must reset before it decides anew.
  rd->running = 1;
  rd->runLead = 0.5f;
  rd->carPushing = 1;
  rd->control(kDt);
  EXPECT_EQ(rd->hitTime, -1.f) << "a hit is forgotten 1.8 s on";
  EXPECT_NEAR(rd->hitShock, 0.5f - 3.f * kDt, 1e-6f);
  EXPECT_NEAR(rd->pushTime, kDt, 1e-7f);
  EXPECT_FALSE(rd->running);
  EXPECT_FLOAT_EQ(rd->runLead, 0.22f);
  EXPECT_FALSE(rd->carPushing);
  // -1 stands for no hit and must not be counted up like a running clock, or it would climb back
  // to zero and look like a fresh hit.
  rd->control(kDt);
  EXPECT_EQ(rd->hitTime, -1.f) << "and stays forgotten";

  rd->hitTime = 0.f;
  rd->dead = 1;
  rd->deadTime = 0.f;
  rd->control(kDt);
  EXPECT_NEAR(rd->hitTime, kDt, 1e-7f);
  EXPECT_NEAR(rd->deadTime, kDt, 1e-7f);
}

TEST(Controller, StiffnessFollowsTheToneFasterDownThanUp) {
  auto rd = standingRagdoll();
  rd->stiffness = 0.2f;
  // With strength already at its target the call does not change it, so the tone below can be
  // worked out from 0.9.
  rd->strength = rd->strengthTarget = 0.9f;
  rd->control(kDt);
  const float tone = 0.9f + 0.04f;
  // The stiffness closes a share of the gap in each call: 0.74 * 4 / 60 = 0.049, giving about
  // 0.249.
  EXPECT_NEAR(rd->stiffness, 0.2f + (tone - 0.2f) * 4.f * kDt, 1e-5f);

  auto limp = standingRagdoll();
  limp->mode = kModeLimp;
  limp->strength = limp->strengthTarget = 0.1f;
  limp->stiffness = 0.8f;
  limp->control(kDt);
  ASSERT_EQ(limp->mode, kModeLimp);
  // A limp body heads for zero whatever strength it has left, and at twice the rate: 0.8 * 8 / 60
  // = 0.107 comes off, leaving about 0.693.
  EXPECT_NEAR(limp->stiffness, 0.8f - 0.8f * 8.f * kDt, 1e-5f);
  EXPECT_TRUE(limp->ignoreAnim);
}

TEST(Controller, DoesNothingOnAnUnbuiltRagdoll) {
  Ragdoll rd;
  // The push clock would move off 9 if the call got as far as the clocks, and the seed would
  // change if it drew anything.
  rd.control(kDt);
  EXPECT_EQ(rd.strength, 1.f);
  EXPECT_EQ(rd.pushTime, 9.f);
  EXPECT_EQ(rd.seed, 0.37f);
}
