// Whole-body scenarios on plain data: what a person watching would call plausible, and
// the same inputs giving the same motion.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::Pose;
using vok::testing::shifted;
using vok::testing::standingPose;

namespace {

constexpr float kDt = 1.f / 60.f;

std::unique_ptr<Ragdoll> built(const Pose& p = standingPose()) {
  auto rd = std::make_unique<Ragdoll>();
  rd->groundZ = 0.f;
  rd->initFrom(p.data(), kFacingY);
  return rd;
}

bool finite(const Ragdoll& rd) {
  for (const V3& p : rd.points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  for (const btRigidBody* b : rd.bodies)
    if (!std::isfinite(b->getLinearVelocity().length2()) || !std::isfinite(b->getAngularVelocity().length2()))
      return false;
  return true;
}

float lowestClearance(const Ragdoll& rd) {
  float c = 1e9f;
  for (int i = 0; i < kBodyCount; ++i)
    c = std::min(c, rd.bodies[i]->getCenterOfMassPosition().z() - rd.groundZ - g_bodyDefs[i].radius);
  return c;
}

float highestPoint(const Ragdoll& rd) {
  float z = -1e9f;
  for (const V3& p : rd.points) z = std::max(z, p.z);
  return z;
}

float fastestBody(const Ragdoll& rd) {
  float v = 0.f;
  for (const btRigidBody* b : rd.bodies) v = std::max(v, b->getLinearVelocity().length());
  return v;
}

// Steps for the given time; returns the lowest clearance seen and fails on a non-finite state.
float run(Ragdoll& rd, float seconds) {
  float lowest = 1e9f;
  for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) {
    rd.step(kDt);
    EXPECT_TRUE(finite(rd)) << "after step " << i;
    if (!finite(rd)) break;
    lowest = std::min(lowest, lowestClearance(rd));
  }
  return lowest;
}

}  // namespace

TEST(Scenario, DeadBodyDroppedFromStandingCollapsesGoesLimpAndComesToRest) {
  auto rd = built();
  rd->die(-1.f);
  const float startPelvis = rd->points[kPelvis].z;
  float lowest = run(*rd, 1.f);
  EXPECT_LT(rd->points[kPelvis].z, startPelvis - 0.4f) << "it falls";
  EXPECT_LT(rd->points[kPelvis].z, 0.45f);
  lowest = std::min(lowest, run(*rd, 3.f));
  EXPECT_EQ(rd->mode, kModeLimp) << "down and dead: the mode machine lays it limp";
  EXPECT_GT(lowest, -0.02f) << "no body sinks more than 2 cm into the ground";
  EXPECT_LT(rd->points[kPelvis].z, 0.35f);
  EXPECT_LT(highestPoint(*rd), 0.6f) << "it lies down";
  EXPECT_LT(fastestBody(*rd), 0.05f) << "and lies still";
  // Still there a few seconds on: no creeping, no sinking.
  const V3 pelvis = rd->points[kPelvis];
  lowest = std::min(lowest, run(*rd, 2.f));
  EXPECT_LT(vecLength(rd->points[kPelvis] - pelvis), 0.02f);
  EXPECT_GT(lowest, -0.02f);
}

TEST(Scenario, TenMetreDropLandsOnceAtFreeFallSpeed) {
  auto rd = built(shifted(standingPose(), {0.f, 0.f, 10.f}));
  rd->fallStart({0.f, 0.5f, 0.f});
  int landings = 0;
  float prev = rd->landingTime, lowest = 1e9f;
  for (int i = 0; i < int(5.f / kDt); ++i) {
    rd->step(kDt);
    ASSERT_TRUE(finite(*rd)) << "after step " << i;
    if (rd->landingTime < prev) ++landings;
    prev = rd->landingTime;
    lowest = std::min(lowest, lowestClearance(*rd));
  }
  EXPECT_EQ(landings, 1);
  // sqrt(2 g h) over the ten metres, a little less for the air's damping.
  EXPECT_GT(rd->landingSpeed, 12.5f);
  EXPECT_LT(rd->landingSpeed, 14.6f);
  EXPECT_GT(lowest, -0.02f);
  EXPECT_LT(rd->points[kPelvis].z, 0.35f);
  // At rest on the ground; the living body's limbs still stir there once its head guard is down.
  EXPECT_LT(vecLength(rd->meanVelocity()), 0.05f);
  EXPECT_LT(fastestBody(*rd), 0.3f);
}

TEST(Scenario, BlastThrowsTheBodyAwayFromItsCentre) {
  struct Case {
    const char* name;
    V3 centre;
    V3 away;
  } cases[] = {
      {"from the left", {-2.f, 0.f, 0.3f}, {1.f, 0.f, 0.f}},
      {"from behind", {0.f, -2.f, 0.3f}, {0.f, 1.f, 0.f}},
      {"from the front right", {1.5f, 1.5f, 0.3f}, normalize(V3{-1.f, -1.f, 0.f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = built();
    rd->die(-1.f);
    rd->blast(c.centre, 8.f, 0.6f, 0.4f);
    float lowest = run(*rd, 4.f);
    const V3 moved = rd->points[kPelvis] - standingPose()[kPelvis];
    const V3 flat = {moved.x, moved.y, 0.f};
    EXPECT_GT(dot(flat, c.away), 3.f);
    EXPECT_GT(dot(normalize(flat), c.away), 0.9f);
    EXPECT_GT(lowest, -0.03f);
    EXPECT_LT(fastestBody(*rd), 0.1f);
  }
}

TEST(Scenario, AWallStopsABodyThrownAtIt) {
  auto rd = built();
  rd->die(-1.f);
  // A big blocker whose face is the plane x = 0.9, facing the body.
  rd->setBlocker(2, {0.9f, 0.f, 0.8f}, {-1.f, 0.f, 0.f}, true);
  rd->blast({-2.f, 0.f, 0.9f}, 6.f, 0.f, 0.f);
  float furthest = -1e9f;
  for (int i = 0; i < int(3.f / kDt); ++i) {
    rd->step(kDt);
    ASSERT_TRUE(finite(*rd));
    for (int b = 0; b < kBodyCount; ++b)
      furthest = std::max(furthest, rd->bodies[b]->getCenterOfMassPosition().x() + g_bodyDefs[b].radius);
  }
  EXPECT_LT(furthest, 0.95f) << "no body passes through the wall";
  EXPECT_GT(furthest, 0.8f) << "it did reach the wall";
}

TEST(Scenario, ViolentInputsStayFinite) {
  struct Case {
    const char* name;
    int kind;
  } cases[] = {{"huge blast", 0}, {"fast bail", 1}, {"drop from a tower", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rd = built(c.kind == 2 ? shifted(standingPose(), {0.f, 0.f, 120.f}) : standingPose());
    if (c.kind == 0) rd->blast({-0.5f, 0.f, 0.5f}, 60.f, 2.f, 8.f);
    if (c.kind == 1) rd->bail({45.f, 0.f, 0.f}, {0.f, 0.f, 3.f}, 12.f);
    if (c.kind == 2) rd->fallStart({0.f, 0.f, -20.f});
    run(*rd, 8.f);
    EXPECT_GT(lowestClearance(*rd), -0.05f);
  }
}

namespace {

// One scripted reaction: a hit, a blast, a ped walking past, fire, a frame split in three.
void script(Ragdoll& rd) {
  const Pose p = standingPose();
  rd.seed = 0.61f;
  rd.groundZ = 0.f;
  rd.initFrom(p.data(), kFacingY);
  V3 vel[kPointCount];
  for (V3& v : vel) v = {0.4f, 1.1f, 0.f};
  rd.setPointVelocities(vel);
  rd.setBlocker(0, {0.f, 1.2f, 0.5f}, {0.f, -1.f, 0.f}, true);
  for (int i = 0; i < 300; ++i) {
    if (i == 20) rd.blast({-1.5f, -1.f, 0.2f}, 6.5f, 0.7f, 0.6f);
    if (i == 25) rd.die(-1.f);
    if (i == 90) rd.setBurning(true);
    rd.setPedObstacle(1, {-1.f + 0.02f * i, -0.5f, 0.1f}, {-1.f + 0.02f * i, -0.5f, 1.7f}, true);
    if (i % 50 == 7) {
      for (int k = 0; k < 3; ++k) rd.step(kDt / 3.f);
    } else {
      rd.step(kDt);
    }
  }
}

}  // namespace

TEST(Determinism, SameSeedAndInputsGiveBitIdenticalPoints) {
  auto a = std::make_unique<Ragdoll>();
  auto b = std::make_unique<Ragdoll>();
  script(*a);
  script(*b);
  ASSERT_TRUE(finite(*a));
  EXPECT_EQ(std::memcmp(a->points, b->points, sizeof a->points), 0);
  EXPECT_EQ(a->seed, b->seed);
  // The same object rebuilt for a new reaction repeats it too.
  const V3 first = a->points[kHead];
  script(*a);
  EXPECT_EQ(std::memcmp(a->points, b->points, sizeof a->points), 0);
  EXPECT_EQ(std::memcmp(&a->points[kHead], &first, sizeof first), 0);
}

TEST(Scenario, ANumericalFailureShowsInThePointsAndNothingElseBreaks) {
  // The reaction code watches the points for this; the world must survive it and go.
  struct Case {
    const char* name;
    int kind;
  } cases[] = {{"a point of the pose is not a number", 0}, {"a body's velocity is not a number", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pose p = standingPose();
    if (c.kind == 0) p[kLElbow].x = std::nanf("");
    auto rd = built(p);
    if (c.kind == 1) rd->bodies[kBodyLUpperArm]->setLinearVelocity(btVector3(std::nanf(""), 0.f, 0.f));
    for (int i = 0; i < 30; ++i) rd->step(kDt);
    EXPECT_FALSE(finite(*rd));
    rd->release();
    EXPECT_FALSE(rd->built);
    // The same ragdoll takes the next reaction as if nothing happened.
    rd->initFrom(standingPose().data(), kFacingY);
    run(*rd, 0.5f);
    EXPECT_TRUE(finite(*rd));
  }
}
