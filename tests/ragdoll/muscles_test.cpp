// The muscle section on one controller call: the weight support of a body on its feet,
// the feet pressed down, damping per mode, and limbs the muscles leave alone.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <functional>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

constexpr float kDt = 1.f / 60.f;
constexpr float kMass = 73.6f;
constexpr float kWeight = 0.92f * 9.81f * kMass;  // what the legs carry of a body not on fire

float vertical(const btRigidBody* b) { return b->getTotalForce().z(); }

}  // namespace

TEST(Muscles, SupportCarriesTheWeightWithinItsBounds) {
  struct Case {
    const char* name;
    std::function<void(Ragdoll&)> set;
    float want;  // < 0: the formula with the case's own height error
    bool leftFoot, rightFoot;
  } cases[] = {
      {"at its standing height", [](Ragdoll&) {}, -1.f, true, true},
      {"pressed low: at most 1.6 times the weight", [](Ragdoll& rd) { rd.groundZ = 0.3f; }, 1.6f * kWeight,
       true, true},
      {"rising fast: never pulls down",
       [](Ragdoll& rd) {
         for (btRigidBody* b : rd.bodies) b->setLinearVelocity(btVector3(0.f, 0.f, 3.f));
       },
       0.f, true, true},
      {"both ankles over 0.16 m up: no support", [](Ragdoll& rd) { rd.groundZ = -0.1f; }, 0.f, false, false},
      {"one foot lifted: the other takes it all", [](Ragdoll& rd) { rd.points[kRAnkle].z = 0.21f; }, -1.f,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    c.set(*rd);
    rd->control(kDt);
    ASSERT_EQ(rd->mode, kModeStand);
    float want = c.want;
    if (want < 0.f) {
      const float e = rd->groundZ + rd->standHeight - rd->points[kPelvis].z;
      want = kWeight + kMass * 28.f * e;
    }
    const float F = vertical(rd->bodies[kBodyPelvis]);
    EXPECT_NEAR(F, want, 0.5f);
    EXPECT_GE(F, 0.f);
    EXPECT_LE(F, 1.6f * kWeight + 1e-3f);
    const int feet = c.leftFoot + c.rightFoot;
    EXPECT_NEAR(vertical(rd->bodies[kBodyLCalf]), c.leftFoot ? -F / feet : 0.f, 1e-3f);
    EXPECT_NEAR(vertical(rd->bodies[kBodyRCalf]), c.rightFoot ? -F / feet : 0.f, 1e-3f);
  }
}

TEST(Muscles, DampingAndCalfFrictionFollowTheMode) {
  struct Case {
    const char* name;
    int mode;
    bool dead;
    float linear, angular, calfFriction;
  } cases[] = {
      {"standing", kModeStand, false, 0.02f, 0.25f, 1.3f},
      {"falling", kModeFall, false, 0.05f, 0.35f, 1.1f},
      {"on the ground", kModeGround, false, 0.25f, 0.6f, 1.1f},
      {"limp", kModeLimp, true, 0.25f, 0.9f, 1.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    rd->mode = c.mode;
    rd->dead = c.dead;
    rd->control(kDt);
    ASSERT_EQ(rd->mode, c.mode);
    for (const btRigidBody* b : rd->bodies) {
      EXPECT_FLOAT_EQ(b->getLinearDamping(), c.linear);
      EXPECT_FLOAT_EQ(b->getAngularDamping(), c.angular);
    }
    EXPECT_FLOAT_EQ(rd->bodies[kBodyLCalf]->getFriction(), c.calfFriction);
    EXPECT_FLOAT_EQ(rd->bodies[kBodyRCalf]->getFriction(), c.calfFriction);
  }
}

TEST(Muscles, LimpLimbsOffTheGroundAreLeftAlone) {
  struct Case {
    const char* name;
    float lift;       // the whole body raised off the ground
    bool legsDriven;  // ankles within 0.18 m of the ground
  } cases[] = {{"lying low", 0.f, true}, {"hanging 0.3 m up", 0.3f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll(shifted(standingPose(), {0.f, 0.f, c.lift}));
    rd->die(-1.f);
    rd->mode = kModeLimp;
    rd->control(kDt);
    ASSERT_EQ(rd->mode, kModeLimp);
    // The wrists hang far above 0.16 m: the arms get no torque at all.
    for (int b : {kBodyLUpperArm, kBodyLForearm, kBodyRUpperArm, kBodyRForearm})
      EXPECT_EQ(rd->bodies[b]->getTotalTorque().length(), 0.f) << "body " << b;
    for (int b : {kBodyLThigh, kBodyLCalf, kBodyRThigh, kBodyRCalf}) {
      const float T = rd->bodies[b]->getTotalTorque().length();
      if (c.legsDriven) {
        EXPECT_GT(T, 0.f) << "body " << b;
      } else {
        EXPECT_EQ(T, 0.f) << "body " << b;
      }
    }
  }
}
// The relaxed curl of a dead body in the fall lays the chest and neck from the current spine point,
// and leaves the spine's own target, toward which the pelvis is driven, where the animation has it.
// A body kinked at the spine: its pelvis is driven back toward the animation's straight spine. The
// abdomen's drive pushes back on the pelvis as much as it turns the abdomen, so the two torques
// together are the pelvis's own drive.
TEST(Muscles, TheRelaxedCurlLeavesThePelvisAimedAtTheAnimationsSpine) {
  for (float kink : {0.06f, -0.06f}) {
    SCOPED_TRACE(kink);
    Pose p = standingPose();
    const Pose upright = p;
    p[kSpine].x += kink;
    auto rd = standingRagdoll(p);
    rd->die(-1.f);
    rd->mode = kModeFall;
    rd->setAnimPose(upright.data());
    rd->control(kDt);
    ASSERT_EQ(rd->mode, kModeFall);
    const btVector3 own =
        rd->bodies[kBodyPelvis]->getTotalTorque() + rd->bodies[kBodyAbdomen]->getTotalTorque();
    // Leaning toward +x, the pelvis turns back about -y; toward -x about +y.
    EXPECT_GT(-own.y() * (kink > 0.f ? 1.f : -1.f), 1.f) << "N m";
  }
}
