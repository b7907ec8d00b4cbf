// Death, launch, blast, fall and fire events.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::standingPose;

namespace {

std::unique_ptr<Ragdoll> standing(float seed = 0.37f) {
  auto rd = std::make_unique<Ragdoll>();
  auto p = standingPose();
  rd->initFrom(p.data(), kFacingY);
  rd->seed = seed;
  return rd;
}

// The generator's next draws from a given state, for checking what an event drew.
float drawFrom(float& seed) {
  seed = std::fmod(seed * 9301.f + 49297.f, 233280.f);
  return seed / 233280.f;
}

void expectFallBookkeeping(const Ragdoll& rd) {
  EXPECT_TRUE(rd.knockFallDone);
  EXPECT_EQ(rd.mode, kModeFall);
  EXPECT_EQ(rd.modeTime, 0.f);
  EXPECT_EQ(rd.stepFoot, -1);
  EXPECT_TRUE(rd.ignoreAnim);
  EXPECT_EQ(rd.settleTime, 0.f);
}

}  // namespace

TEST(Death, ChoosesShortThroesOnceAndSetsTheFallOfStrength) {
  auto rd = standing();
  rd->modeTime = 1.f;
  rd->settleTime = 0.5f;
  rd->die(-1.f);
  EXPECT_TRUE(rd->dead);
  EXPECT_FALSE(rd->startPhase);
  EXPECT_GE(rd->throesLength, 0.3f);
  EXPECT_LE(rd->throesLength, 0.6f);
  EXPECT_NEAR(rd->deadStrengthRate, 1.f / rd->throesLength, 1e-6f);
  EXPECT_EQ(rd->strengthTarget, 0.f);
  EXPECT_FALSE(rd->throesOn || rd->dyingAct);
  float s = 0.37f;
  EXPECT_EQ(rd->throesLength, 0.3f + 0.3f * drawFrom(s));
  EXPECT_EQ(rd->deathFallForward, drawFrom(s) > 0.25f) << "no knock: threshold 0.25";
  EXPECT_EQ(rd->seed, s) << "two draws";

  // A second death changes nothing and draws nothing.
  const float length = rd->throesLength, seed = rd->seed;
  rd->deadTime = 2.f;
  rd->die(0.2f);
  EXPECT_EQ(rd->throesLength, length);
  EXPECT_EQ(rd->seed, seed);
  EXPECT_EQ(rd->deadTime, 2.f);
}

TEST(Death, BurningBodiesDieSlowlyInTheirDyingAct) {
  struct Case {
    const char* name;
    float throes;
    float wantLength;  // < 0: drawn
  } cases[] = {
      {"given throes lengthened", 0.5f, 1.8f}, {"given long throes", 2.5f, 2.5f}, {"chosen", -1.f, -1.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    rd->setBurning(true);
    const float seedBefore = rd->seed;
    rd->strength = 0.8f;
    rd->groundActLength = 1.3f;
    rd->die(c.throes);
    EXPECT_TRUE(rd->throesOn && rd->dyingAct);
    if (c.wantLength > 0.f) {
      EXPECT_FLOAT_EQ(rd->throesLength, c.wantLength);
    } else {
      float s = seedBefore;
      drawFrom(s);  // the short throes, replaced by the burning ones
      EXPECT_EQ(rd->throesLength, 2.2f + 1.8f * drawFrom(s));
    }
    EXPECT_FLOAT_EQ(rd->throesTime, -0.8f * rd->throesLength);
    EXPECT_EQ(rd->groundActTime, 1.3f);
    EXPECT_FLOAT_EQ(rd->deadStrengthRate, 0.8f / rd->throesLength);
  }
  // A very short given throe falls at the quick rate.
  auto rd = standing();
  rd->die(0.f);
  EXPECT_EQ(rd->deadStrengthRate, 20.f);
}

TEST(Death, AKnockAlongTheFacingMakesAForwardCollapseLessLikely) {
  // deathFallForward = draw > 0.25 + 0.45 k, k = |knock . facing|. Find a seed whose
  // draw falls between the two thresholds.
  float seed = 1.f;
  for (;; seed += 1.f) {
    float s = seed;
    float r = drawFrom(s);
    if (r > 0.3f && r < 0.65f) break;
  }
  auto across = standing(seed);
  across->knockActive = 1;
  across->knockDir = {1, 0, 0};  // across the facing: k = 0
  across->die(0.5f);
  EXPECT_TRUE(across->deathFallForward);
  auto along = standing(seed);
  along->knockActive = 1;
  along->knockDir = {0, -1, 0};  // along it: k = 1
  along->die(0.5f);
  EXPECT_FALSE(along->deathFallForward);
}

TEST(Launch, BailFlingsEveryBodyWithTheLiftAndMarksTheThrow) {
  auto rd = standing();
  rd->bail({15.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 0.f);
  for (const btRigidBody* b : rd->bodies) {
    EXPECT_NEAR((b->getLinearVelocity() - btVector3(15.f, 0.f, 1.f + 1.2f)).length(), 0.f, 1e-5f);
    EXPECT_EQ(b->getAngularVelocity().length(), 0.f);
  }
  EXPECT_TRUE(rd->thrown);
  EXPECT_EQ(rd->thrownTime, 0.f);
  EXPECT_EQ(rd->thrownSeverity, 1.f);
  EXPECT_EQ(rd->thrownDir.x, 1.f);
  EXPECT_FLOAT_EQ(rd->groundFriction, 0.35f);
  EXPECT_FLOAT_EQ(rd->strengthTarget, 0.75f);
  expectFallBookkeeping(*rd);

  // A weak body keeps at least 0.3; a slow bail tumbles over the facing.
  auto weak = standing();
  weak->strengthTarget = 0.1f;
  weak->bail({0.1f, 0.f, 0.f}, {}, 2.f);
  EXPECT_FLOAT_EQ(weak->strengthTarget, 0.3f);
  EXPECT_NEAR(weak->thrownDir.y, 1.f, 1e-6f);
  const btVector3 w = weak->bodies[kBodyPelvis]->getAngularVelocity();
  EXPECT_NEAR(w.x(), -2.f, 1e-5f) << "tumbles forward about the side axis";
  for (const btRigidBody* b : weak->bodies) EXPECT_EQ(b->getAngularVelocity(), w);
}

TEST(Blast, ThrowsTheBodyAwayAndForcesAFallOnlyWhenStrong) {
  struct Case {
    const char* name;
    float speed;
    bool falls;
    float wantSeverity;
  } cases[] = {{"weak", 3.f, false, 3.f / 7.f}, {"strong", 5.f, true, 5.f / 7.f}, {"huge", 20.f, true, 1.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    rd->blast({-2.f, 0.f, 0.5f}, c.speed, 0.5f, 0.f);
    EXPECT_EQ(rd->mode == kModeFall, c.falls);
    EXPECT_TRUE(rd->thrown);
    EXPECT_NEAR(rd->thrownSeverity, c.wantSeverity, 1e-6f);
    EXPECT_TRUE(rd->knockActive);
    EXPECT_EQ(rd->knockKind, kChest);
    EXPECT_NEAR(rd->knockSize, c.wantSeverity + 0.5f, 1e-6f);
    EXPECT_NEAR(rd->knockDir.x, 1.f, 1e-6f);
    EXPECT_NEAR(rd->strengthTarget, std::max(1.f - 0.35f * c.wantSeverity, 0.f), 1e-6f);
    // Away from the centre, about as fast as the blast, and up by the lift.
    const V3 v = rd->meanVelocity();
    EXPECT_GT(v.x, 0.7f * c.speed);
    EXPECT_GT(v.z, 0.f);
    EXPECT_NEAR(v.y, 0.f, 1e-4f);
  }
  // Severity and knock size only grow within a reaction.
  auto rd = standing();
  rd->blast({-2.f, 0.f, 0.5f}, 20.f, 0.5f, 0.f);
  rd->blast({-2.f, 0.f, 0.5f}, 1.f, 0.5f, 0.f);
  EXPECT_EQ(rd->thrownSeverity, 1.f);
  EXPECT_FLOAT_EQ(rd->knockSize, 1.5f);
}

// The seconds since the launch, whatever the body does after it: still on its feet after a weak
// blast, falling, or down on the ground after a bail. Its clock decides the thrown sub-steps, the
// sliding friction and the arms that guard the head, all of which must end.
TEST(Launch, TheThrownClockCountsTheSecondsSinceTheLaunchInEveryMode) {
  struct Case {
    const char* name;
    void (*launch)(Ragdoll&);
    int mustVisit;  // a mode the body passes through while the clock runs
  } cases[] = {
      {"a weak blast leaves it standing",
       [](Ragdoll& r) {
         r.blast({-2.f, 0.f, 0.5f}, 3.f, 0.5f, 0.f);
       },
       kModeStand},
      {"a strong blast throws it",
       [](Ragdoll& r) {
         r.blast({-2.f, 0.f, 0.5f}, 8.f, 0.5f, 0.f);
       },
       kModeFall},
      {"a bail lays it on the ground",
       [](Ragdoll& r) {
         r.bail({6.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 0.f);
       },
       kModeGround},
  };
  constexpr float kDt = 1.f / 60.f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standing();
    c.launch(*rd);
    ASSERT_TRUE(rd->thrown);
    bool visited = false;
    for (int i = 1; i <= 240; ++i) {
      rd->step(kDt);
      visited = visited || rd->mode == c.mustVisit;
      ASSERT_NEAR(rd->thrownTime, i * kDt, 1e-3f) << "step " << i << ", mode " << rd->mode;
    }
    EXPECT_TRUE(visited) << "mode " << c.mustVisit;
  }
}

TEST(Blast, SpinsTheBodyOverTheBlastDirection) {
  auto rd = standing();
  rd->blast({0.f, -3.f, 0.5f}, 6.f, 0.3f, 1.f);
  // Direction +y: the tumble is about -x, all bodies share one spin.
  const btVector3 w = rd->bodies[kBodyChest]->getAngularVelocity();
  EXPECT_LT(w.x(), -0.8f * 3.2f * 0.9f);
  for (const btRigidBody* b : rd->bodies) EXPECT_NEAR((b->getAngularVelocity() - w).length(), 0.f, 1e-4f);
}

TEST(Blast, RightOnTheCentreTakesItsDirectionFromTheGeneratorsState) {
  auto rd = standing(1234.f);
  const V3 pelvis = {rd->bodies[kBodyPelvis]->getCenterOfMassPosition().x(),
                     rd->bodies[kBodyPelvis]->getCenterOfMassPosition().y(), 0.f};
  rd->blast({pelvis.x + 0.01f, pelvis.y, 0.f}, 5.f, 0.f, 0.f);
  EXPECT_NEAR(rd->knockDir.x, std::cos(1234.f * 6.28f), 1e-5f);
  EXPECT_NEAR(rd->knockDir.y, std::sin(1234.f * 6.28f), 1e-5f);
  float s = 1234.f;
  drawFrom(s);
  drawFrom(s);
  EXPECT_EQ(rd->seed, s) << "only the spin's two draws";
}

TEST(FallStart, TumblesAndMarksAHighFall) {
  auto rd = standing();
  rd->die(-1.f);
  rd->startPhase = 0;
  rd->fallStart({0.f, 0.f, -4.f});
  EXPECT_TRUE(rd->highFall);
  EXPECT_TRUE(rd->thrown);
  EXPECT_TRUE(rd->startPhase);
  EXPECT_FLOAT_EQ(rd->thrownSeverity, 0.35f);
  EXPECT_NEAR(rd->thrownDir.y, 1.f, 1e-6f) << "a vertical drop uses the facing";
  EXPECT_EQ(rd->landingPose, 0);
  expectFallBookkeeping(*rd);
  EXPECT_TRUE(rd->flailSign == 1.f || rd->flailSign == -1.f);
  EXPECT_GE(rd->highFallTime, 0.f);
  EXPECT_LT(rd->highFallTime, 6.f);
  for (float r : rd->legFlailRate) {
    EXPECT_GE(r, 0.85f);
    EXPECT_LT(r, 1.15f);
  }
  // The whole body tumbles about the side axis (facing +y), plus the drop speed.
  const btVector3 w = rd->bodies[kBodyPelvis]->getAngularVelocity();
  EXPECT_GE(std::fabs(w.x()), 0.6f);
  EXPECT_EQ(w.x() > 0.f ? -1.f : 1.f, rd->flailSign) << "the tumble's sign, about the side axis";
  EXPECT_NEAR(rd->meanVelocity().z, -4.f, 1e-3f);
  // Seven draws in all.
  float s = 0.37f;
  for (int i = 0; i < 2 + 7; ++i) drawFrom(s);  // die's two, then the fall's seven
  EXPECT_EQ(rd->seed, s);

  // A fast horizontal knock-down tumbles over its own direction.
  auto side = standing();
  side->fallStart({3.f, 0.f, 0.f});
  EXPECT_NEAR(side->thrownDir.x, 1.f, 1e-6f);
  EXPECT_FLOAT_EQ(side->bodies[kBodyPelvis]->getAngularVelocity().z(),
                  side->bodies[kBodyChest]->getAngularVelocity().z());
}

TEST(Fire, BurningStartsAnActOnceAndStopsQuietly) {
  auto rd = standing();
  rd->setBurning(true);
  EXPECT_TRUE(rd->burning);
  EXPECT_TRUE(rd->ignoreAnim);
  EXPECT_GE(rd->burnAct, 0);
  EXPECT_LE(rd->burnAct, 5);
  EXPECT_TRUE(rd->rollSign == 1 || rd->rollSign == -1);
  EXPECT_GE(std::fabs(rd->burnTurnRate), 0.8f);
  EXPECT_LT(std::fabs(rd->burnTurnRate), 1.4f);
  EXPECT_NEAR(vecLength(rd->burnHeading), 1.f, 1e-5f);
  EXPECT_EQ(rd->groundActLength, 0.f);
  const float seed = rd->seed;
  const int act = rd->burnAct;
  rd->setBurning(true);
  EXPECT_EQ(rd->seed, seed) << "fire that goes on draws nothing";
  EXPECT_EQ(rd->burnAct, act);
  rd->setBurning(false);
  EXPECT_FALSE(rd->burning);
  EXPECT_EQ(rd->burnAct, act);
  EXPECT_EQ(rd->seed, seed);

  // Every act comes out of some seed, with a length in its range.
  struct Range {
    float lo, hi;
  } ranges[6] = {{1.6f, 3.2f}, {1.2f, 2.7f}, {0.3f, 0.7f}, {0.4f, 0.9f}, {1.6f, 3.2f}, {1.1f, 2.2f}};
  bool seen[6] = {};
  for (int i = 0; i < 200; ++i) {
    auto b = standing(float(i * 977 % 233280));
    b->setBurning(true);
    seen[b->burnAct] = true;
    EXPECT_GE(b->burnActLength, ranges[b->burnAct].lo);
    EXPECT_LE(b->burnActLength, ranges[b->burnAct].hi);
  }
  for (int a = 0; a < 6; ++a) EXPECT_TRUE(seen[a]) << "act " << a;
}

TEST(Fire, NeutralStanceStandsUprightWithTheBodysOwnLengths) {
  auto rd = standing();
  V3 before[kPointCount];
  for (int k = 0; k < kPointCount; ++k) before[k] = rd->animPose[k];
  rd->neutralStance();
  const V3* a = rd->animPose;
  EXPECT_EQ(a[kPelvis].z, 0.f);
  EXPECT_NEAR(a[kChest].z,
              vecLength(before[kSpine] - before[kPelvis]) + vecLength(before[kChest] - before[kSpine]),
              1e-5f);
  EXPECT_NEAR(a[kHead].x, 0.2f * vecLength(before[kHead] - before[kNeck]) + 0.03f, 1e-5f);
  EXPECT_FLOAT_EQ(rd->headFwd.z, 0.995f);
  for (int leg = 0; leg < 2; ++leg) {
    const int hip = leg ? kRHip : kLHip;
    EXPECT_EQ(a[hip].x, 0.f);
    EXPECT_EQ(a[hip].y, before[hip].y);
    EXPECT_FLOAT_EQ(a[hip + 1].y, 1.1f * before[hip].y);
    EXPECT_NEAR(a[hip].z - a[hip + 1].z, 0.995f * vecLength(before[hip + 1] - before[hip]), 1e-5f);
    EXPECT_NEAR(a[hip + 1].z - a[hip + 2].z, 0.995f * vecLength(before[hip + 2] - before[hip + 1]), 1e-5f);
  }
  for (int k = kLShoulder; k <= kRWrist; ++k) EXPECT_EQ(a[k].z, before[k].z) << "arms stay";
}
