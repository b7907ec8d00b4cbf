// A living body on its feet in the physics: it stands, steps to catch a push, falls when
// too weak, knocked or given up, goes down in deep water, and plants a hand on a wall.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>

#include "scenes.h"

using namespace vok;
using namespace vok::testing;

namespace {

// Both modes count as being on its feet, so a body in the middle of a catching step still passes
// the checks that use this.
bool upright(const Ragdoll& rd) { return rd.mode == kModeStand || rd.mode == kModeStep; }

// Every body gets the same change of velocity, added to what it already has. The ragdoll is shoved
// as a whole, so the push itself does not pull at the joints.
void push(Ragdoll& rd, V3 by) {
  for (btRigidBody* b : rd.bodies) b->setLinearVelocity(b->getLinearVelocity() + btVector3(by.x, by.y, by.z));
}

float flatDistance(V3 a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

}  // namespace

TEST(Standing, AFullStrengthBodyOnItsOwnPoseStandsForFiveSeconds) {
  auto rd = standingRagdoll();
  const float standHeight = rd->standHeight;
  float lowestPelvis = 1e9f;
  for (int i = 0; i < 300; ++i) {
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd)) << "frame " << i;
    ASSERT_TRUE(upright(*rd)) << "frame " << i;
    // Frames 0 to 30 are left out, so the dip while the body first settles onto its feet does not
    // count against the height it holds.
    if (i > 30) lowestPelvis = std::min(lowestPelvis, rd->points[kPelvis].z);
  }
  EXPECT_GT(lowestPelvis, 0.9f * standHeight);
  EXPECT_GT(rd->balancedTime, 4.f) << "balanced nearly all along";
  EXPECT_LT(std::hypot(rd->points[kPelvis].x, rd->points[kPelvis].y), 0.15f) << "and where it stood";
  EXPECT_GT(rd->measure().Uz, 0.95f);
  EXPECT_LT(widestJointGap(*rd), 0.03f);
}

TEST(Standing, ATooWeakBodyFallsAfterItsBalanceIsLost) {
  auto rd = standingRagdoll();
  // The current strength and its target are set together, so both agree from the first step.
  rd->strength = rd->strengthTarget = 0.15f;  // below 0.22: it cannot hold itself
  int fellAt = -1;
  for (int i = 0; i < 240; ++i) {
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd));
    // The first fall is latched as a number of steps done, hence i + 1. 0.28 s is 16.8 frames,
    // which the cast cuts to 16. Step 17, at 0.283 s, is the first past the limit.
    if (fellAt < 0 && rd->mode == kModeFall) fellAt = i + 1;
  }
  // Balance lost from the first call, the fall once that lasted past 0.28 s.
  EXPECT_EQ(fellAt, static_cast<int>(0.28f / kFrame) + 1);
  EXPECT_TRUE(rd->mode == kModeGround || rd->mode == kModeFall);
  EXPECT_LT(rd->points[kPelvis].z, 0.45f);
}

TEST(Standing, APushItCanTakeIsCaughtWithStepsWithinReach) {
  struct Case {
    const char* name;
    V3 push;
  } cases[] = {
      {"forward", {0.f, 0.8f, 0.f}},
      {"hard forward", {0.f, 1.5f, 0.f}},
      {"backward", {0.f, -1.2f, 0.f}},
      {"to the right", {1.2f, 0.f, 0.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = standingRagdoll();
    // Half a second to settle first, so that the steps counted below come after the push.
    for (int i = 0; i < 30; ++i) rd->step(kFrame);
    push(*rd, c.push);
    int steps = 0;
    for (int i = 0; i < 240; ++i) {
      // Both values must be read before the step, because a newly chosen step shows only as a
      // change: the other foot, or the same foot with its clock set back.
      const int footBefore = rd->stepFoot;
      const float timeBefore = rd->stepTime;
      rd->step(kFrame);
      ASSERT_TRUE(finiteState(*rd));
      ASSERT_TRUE(upright(*rd)) << "frame " << i;
      const bool chosen =
          rd->mode == kModeStep && !rd->animStep && (rd->stepFoot != footBefore || rd->stepTime < timeBefore);
      if (chosen) {
        ++steps;
        // The target is clamped to 0.55 m from the standing foot at the moment it is chosen.
        const V3 standing = rd->points[rd->stepFoot == 0 ? kRAnkle : kLAnkle];
        // The ankle is read after the physics has moved it, while the target was chosen inside the
        // step. The extra 3 cm covers that movement.
        EXPECT_LT(flatDistance(standing, rd->stepTarget[0], rd->stepTarget[1]), 0.55f + 0.03f);
      }
    }
    EXPECT_GE(steps, 1);
    const V3 moved = rd->points[kPelvis];
    // A dot product with the push, as the body started near the origin: for the backward push of
    // -1.2 the pelvis must end at a negative y.
    EXPECT_GT(moved.x * c.push.x + moved.y * c.push.y, 0.f) << "it stepped the way it was pushed";
    EXPECT_GT(rd->balancedTime, 1.f) << "and caught itself";
    EXPECT_LT(widestJointGap(*rd), 0.03f);
  }
}

TEST(Standing, ABigKnockFellsTheBodyAtItsMomentAndAGivenUpOneFalls) {
  {
    SCOPED_TRACE("a knock of 1.4");
    auto rd = standingRagdoll();
    for (int i = 0; i < 20; ++i) rd->step(kFrame);
    // The knock is written straight into the fields that step() reads, and its clock starts at
    // zero so that the fall can be timed from it.
    rd->knockActive = 1;
    rd->knockSize = 1.4f;
    rd->knockTime = 0.f;
    rd->knockKind = kChest;
    rd->knockDir = {0.f, -1.f, 0.f};
    float fellAt = -1.f;
    for (int i = 0; i < 30 && fellAt < 0.f; ++i) {
      // The clock is taken before the step, so the time of the fall does not depend on what the
      // step leaves in knockTime. Three frames (0.05 s) would be too early; four to six (0.067 to
      // 0.1 s) pass.
      const float before = rd->knockTime;
      rd->step(kFrame);
      if (rd->mode == kModeFall) fellAt = before + kFrame;
    }
    EXPECT_GT(fellAt, 0.06f);
    EXPECT_LT(fellAt, 0.1f + kFrame);
    EXPECT_TRUE(rd->knockFallDone);
  }
  {
    SCOPED_TRACE("a small knock does not fell");
    auto rd = standingRagdoll();
    rd->knockActive = 1;
    // Just under the 1.4 of the block above: the two sizes bracket the limit at which a knock
    // fells a full-strength body.
    rd->knockSize = 1.3f;
    rd->knockKind = kChest;
    for (int i = 0; i < 60; ++i) rd->step(kFrame);
    EXPECT_TRUE(upright(*rd));
  }
  {
    SCOPED_TRACE("giving up");
    auto rd = standingRagdoll();
    rd->knockActive = 1;
    rd->knockSize = 0.6f;
    rd->knockKind = kChest;
    rd->giveUpTime = 0.5f;
    int frames = 0;
    // The frame limit ends the loop for a body that never falls, which then fails the mode check
    // instead of hanging the test.
    while (upright(*rd) && frames < 120) {
      rd->step(kFrame);
      ++frames;
    }
    EXPECT_EQ(rd->mode, kModeFall);
    EXPECT_NEAR(rd->knockTime, 0.5f, kFrame + 1e-4f);
    EXPECT_LE(rd->strengthTarget, 0.3f);
  }
}

TEST(Standing, DeepWaterPutsTheBodyDownAndKeepsItsHeadUp) {
  auto rd = standingRagdoll();
  rd->waterZ = 1.4f;
  rd->step(kFrame);
  EXPECT_EQ(rd->mode, kModeGround);
  EXPECT_TRUE(rd->inWater);
  // The flag for the step before lags by one: it is still false after the first wet step and true
  // after the second.
  EXPECT_FALSE(rd->inWaterBefore);
  rd->step(kFrame);
  EXPECT_TRUE(rd->inWaterBefore);
  for (int i = 0; i < 240; ++i) {
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd));
  }
  EXPECT_TRUE(rd->inWater);
  // Two single steps and the 240 of the loop make 242. The tolerance absorbs the rounding of that
  // many additions.
  EXPECT_NEAR(rd->waterTime, 242 * kFrame, 1e-3f);
  // Buoyant and helped to keep its head up: it floats at the surface.
  EXPECT_GT(rd->points[kHead].z, 1.4f - 0.1f);
  EXPECT_LT(rd->points[kPelvis].z, 1.6f);

  rd->waterZ = -1e9f;
  rd->step(kFrame);
  EXPECT_FALSE(rd->inWater);
  EXPECT_EQ(rd->waterTime, 0.f);
}

namespace {

// A wall 0.45 m in front of a standing body facing +y, and a knock from behind.
std::unique_ptr<Ragdoll> beforeAWall() {
  auto rd = standingRagdoll();
  rd->wallNear = 1;
  rd->wallPoint = {0.f, 0.45f, 1.2f};
  rd->wallNormal = {0.f, -1.f, 0.f};
  // The wall is given twice: the fields above describe it to the hand's reach, and the blocker is
  // the solid surface in the physics.
  rd->setBlocker(0, rd->wallPoint, rd->wallNormal, true);
  rd->knockActive = 1;
  rd->knockSize = 0.6f;
  rd->knockKind = kChest;
  rd->knockDir = {0.f, 1.f, 0.f};
  return rd;
}

}  // namespace

TEST(WallPlant, AHandGoesToTheWallOnceAfterItsReachAndLetsGoAfterItsHold) {
  auto rd = beforeAWall();
  // Counted before the first step, as the baseline: a planted hand adds one constraint to the
  // world, and letting go must remove it again.
  const int joints = rd->world->getNumConstraints();
  int plants = 0;
  bool wasPlanted = false;
  float reachAtPlant = -1.f, heldFor = 0.f, hold = 0.f;
  // Six seconds, well beyond the longest reach and hold together (about 0.13 s and 2.6 s), so a
  // second plant would have time to show.
  for (int i = 0; i < 360; ++i) {
    rd->step(kFrame);
    ASSERT_TRUE(finiteState(*rd));
    ASSERT_LE(rd->world->getNumConstraints(), joints + 1) << "one hand at most";
    const bool planted = rd->handPlant != nullptr;
    if (planted && !wasPlanted) {
      ++plants;
      reachAtPlant = rd->wallReachTime;
      hold = rd->handPlantHold;
      EXPECT_EQ(rd->world->getNumConstraints(), joints + 1);
      EXPECT_TRUE(rd->handPlantBody == 0 || rd->handPlantBody == 1);
    }
    // Updated only while planted, so after the release it still holds the last time seen, at most
    // a frame short of the hold.
    if (planted) heldFor = rd->handPlantTime;
    if (!planted && wasPlanted) {
      EXPECT_TRUE(rd->handPlantUsed);
      EXPECT_EQ(rd->handPlantBody, -1);
      EXPECT_EQ(rd->world->getNumConstraints(), joints);
    }
    wasPlanted = planted;
  }
  EXPECT_EQ(plants, 1) << "never a second plant in the reaction";
  EXPECT_GT(reachAtPlant, 0.1f);
  EXPECT_LT(reachAtPlant, 0.1f + 2.f * kFrame);
  EXPECT_GE(hold, 1.f);
  EXPECT_LE(hold, 1.f + 1.6f);
  EXPECT_GT(heldFor, std::min(hold, 0.5f)) << "it held on";
  EXPECT_LE(heldFor, hold + 1e-4f) << "and let go after its hold";
  EXPECT_FALSE(rd->handPlant);
  // Let go with the hand still in reach (the body stands): released by its hold.
  EXPECT_LE(std::fabs(heldFor - hold), kFrame + 1e-4f);
}

TEST(WallPlant, NoPlantWithoutAKnockOrAStrongEnoughBody) {
  struct Case {
    const char* name;
    bool knock;
    float strength;
  } cases[] = {{"no knock", false, 1.f}, {"too weak", true, 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = beforeAWall();
    rd->knockActive = c.knock;
    rd->strength = rd->strengthTarget = c.strength;
    for (int i = 0; i < 60; ++i) {
      rd->step(kFrame);
      ASSERT_FALSE(rd->handPlant);
    }
    // The reach clock must not even have started, which says more than that no hand arrived within
    // the second.
    EXPECT_EQ(rd->wallReachTime, 0.f);
  }
}

TEST(WallPlant, ADeadBodyLetsGoAtOnce) {
  auto rd = beforeAWall();
  // Waits up to half a second for the plant. The assertion after it keeps the test from passing
  // with no hand on the wall.
  for (int i = 0; i < 30 && !rd->handPlant; ++i) rd->step(kFrame);
  ASSERT_TRUE(rd->handPlant);
  rd->die(-1.f);
  rd->step(kFrame);
  EXPECT_FALSE(rd->handPlant);
  EXPECT_TRUE(rd->handPlantUsed);
}
