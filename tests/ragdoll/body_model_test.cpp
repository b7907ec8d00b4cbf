// The body model tables, a ragdoll that was never built, the torso frame, the random
// generator and the car leg filter.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::standingPose;

TEST(BodyModel, TablesFormOneTreeOfTwelveBodies) {
  float total = 0.f;
  for (int i = 0; i < kBodyCount; ++i) {
    const BodyDef& b = g_bodyDefs[i];
    total += b.mass;
    ASSERT_GE(b.pointA, 0);
    ASSERT_LT(b.pointB, kPointCount);
    // Every body hangs off the root through parents whose chain ends there.
    int steps = 0;
    for (int p = b.parent; p >= 0; p = g_bodyDefs[p].parent)
      ASSERT_LT(++steps, kBodyCount) << "cycle at " << i;
    if (i == kBodyPelvis)
      EXPECT_EQ(b.parent, -1);
    else
      EXPECT_GE(b.parent, 0);
  }
  EXPECT_NEAR(total, 73.6f, 1e-4f);
  EXPECT_EQ(g_ragdollBoneIds[kHead], 8);
  EXPECT_EQ(g_ragdollBoneIds[kRAnkle], 53);
  EXPECT_STREQ(g_ragdollModeNames[kModeGround], "ground");
}

TEST(BodyModel, FreshRagdollHasItsDefaultsAndIgnoresWorldCalls) {
  auto rd = std::make_unique<Ragdoll>();
  EXPECT_FALSE(rd->built);
  EXPECT_EQ(rd->strength, 1.f);
  EXPECT_EQ(rd->seed, 0.37f);
  EXPECT_EQ(rd->waterZ, -1e9f);
  EXPECT_EQ(rd->bonnetTop, -1e9f);
  EXPECT_EQ(rd->groundBoxZ, -1e9f);
  EXPECT_EQ(rd->thrownTime, 9.f);
  EXPECT_EQ(rd->landingTime, 9.f);
  EXPECT_EQ(rd->knockKind, -1);
  EXPECT_EQ(rd->stepFoot, -1);
  EXPECT_EQ(rd->hitTime, -1.f);
  EXPECT_EQ(rd->giveUpTime, 1e9f);
  EXPECT_EQ(rd->headFwd.z, 1.f);
  EXPECT_EQ(rd->carAxisY.y, 1.f);
  EXPECT_EQ(rd->legFilter.owner, nullptr);

  // Nothing that needs the world may act or crash on an unbuilt ragdoll.
  const V3 v[kPointCount] = {};
  rd->step(1.f / 60.f);
  rd->setBlocker(0, {0, 0, 0}, {0, 0, 1}, true);
  rd->setPedObstacle(0, {0, 0, 0}, {0, 0, 1}, true);
  rd->bail({5, 0, 0}, {0, 0, 0}, 1.f);
  rd->blast({0, 0, 0}, 8.f, 1.f, 1.f);
  rd->fallStart({0, 0, -3});
  rd->setPointVelocities(v);
  rd->drive(3, {1, 0, 0}, 100.f, 10.f, 1.f);
  rd->applyWater();
  rd->liftOut();
  rd->readBack();
  rd->release();
  EXPECT_FALSE(rd->built);
  EXPECT_EQ(rd->modeTime, 0.f);
  EXPECT_EQ(rd->pedBodies[0], nullptr);
  EXPECT_EQ(rd->mode, kModeStand);
  EXPECT_EQ(rd->seed, 0.37f) << "no event drew from the generator";
}

TEST(BodyModel, RandomGeneratorFollowsItsSinglePrecisionSequence) {
  auto rd = std::make_unique<Ragdoll>();
  // The first draw agrees with the exact formula; later ones are the single-precision
  // sequence both builds share, pinned here.
  const float golden[8] = {0.226073265f, 0.918792844f, 0.903429329f, 0.00740740728f,
                           0.107617453f, 0.161248282f, 0.981755853f, 0.522085071f};
  for (int i = 0; i < 8; ++i) {
    float r = rd->rnd();
    if (i == 0) {
      EXPECT_NEAR(r, std::fmod(0.37 * 9301 + 49297, 233280) / 233280, 1e-6);
    }
    EXPECT_EQ(r, golden[i]) << "draw " << i;
    EXPECT_GE(r, 0.f);
    EXPECT_LT(r, 1.f);
  }
  Ragdoll& a = *rd;
  a.seed = 1234.f;
  const float first = a.rnd();
  a.seed = 1234.f;
  EXPECT_EQ(a.rnd(), first) << "the same seed always gives the same draw";
}

TEST(TorsoFrame, FollowsFacingAndKeepsThreeAxesWhenDegenerate) {
  auto rd = std::make_unique<Ragdoll>();
  auto pose = standingPose();
  rd->initFrom(pose.data(), kFacingY);
  TorsoFrame f = rd->frame();
  EXPECT_GT(f.forward.y, 0.99f) << "forward follows the facing";
  EXPECT_LT(f.side.x, -0.99f) << "side points to the left hip";
  EXPECT_GT(f.up.z, 0.99f);

  // Facing the other way flips the sign so that forward still agrees.
  rd->initFrom(pose.data(), {0, -1, 0});
  EXPECT_EQ(rd->sideSign, -1.f);
  EXPECT_LT(rd->frame().forward.y, -0.99f);

  // Hips on the spine line: the side axis falls back to +x, forward still exists.
  Ragdoll& r = *rd;
  for (V3& p : r.points) p = {0, 0, p.z};
  r.points[kLHip] = r.points[kRHip] = {0, 0, 0.9f};
  f = r.frame();
  EXPECT_EQ(f.side.x, 1.f);
  EXPECT_NEAR(vecLength(f.forward), 1.f, 1e-6f);
  EXPECT_NEAR(dot(f.forward, f.up), 0.f, 1e-6f);
  // Every point in one place: all fallbacks.
  for (V3& p : r.points) p = {1, 1, 1};
  f = r.frame();
  EXPECT_EQ(f.up.x, 1.f);
  EXPECT_EQ(f.side.x, 1.f);
  EXPECT_EQ(f.forward.x, r.sideSign);
}

namespace {

struct FilterFixture {
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  btRigidBody* car = nullptr;
  FilterFixture() {
    auto pose = standingPose();
    rd->initFrom(pose.data(), kFacingY);
    // A stand-in car: the filter only looks at which object a proxy belongs to.
    car = rd->groundBody;
    rd->carBody = car;
  }
  ~FilterFixture() { rd->carBody = nullptr; }
  static btBroadphaseProxy proxy(void* object, int group, int mask) {
    btBroadphaseProxy p;
    p.m_clientObject = object;
    p.m_collisionFilterGroup = group;
    p.m_collisionFilterMask = mask;
    return p;
  }
};

}  // namespace

TEST(CarLegFilter, KeepsTheCarOffTheLegsOnlyWhileBracing) {
  FilterFixture fx;
  const CarLegFilter& filter = fx.rd->legFilter;
  EXPECT_EQ(filter.owner, fx.rd.get());
  btBroadphaseProxy car = FilterFixture::proxy(fx.car, 1, 2);
  struct Case {
    int body;
    bool bracing;
    bool meets;
  } cases[] = {
      {kBodyLCalf, false, true},  {kBodyLCalf, true, false},   {kBodyRThigh, true, false},
      {kBodyLThigh, true, false}, {kBodyRCalf, true, false},   {kBodyPelvis, true, true},
      {kBodyPelvis, false, true}, {kBodyLForearm, true, true},
  };
  for (const Case& c : cases) {
    fx.rd->legFilterOn = c.bracing;
    btBroadphaseProxy body = FilterFixture::proxy(fx.rd->bodies[c.body], 2, 3);
    EXPECT_EQ(filter.needBroadphaseCollision(&car, &body), c.meets) << "body " << c.body;
    EXPECT_EQ(filter.needBroadphaseCollision(&body, &car), c.meets) << "body " << c.body << " swapped";
  }
  // Obstacles never meet each other, bracing or not; two ragdoll bodies always can.
  fx.rd->legFilterOn = 1;
  btBroadphaseProxy wall = FilterFixture::proxy(fx.rd->blockerBodies[0], 1, 2);
  EXPECT_FALSE(filter.needBroadphaseCollision(&car, &wall));
  btBroadphaseProxy a = FilterFixture::proxy(fx.rd->bodies[kBodyLCalf], 2, 3);
  btBroadphaseProxy b = FilterFixture::proxy(fx.rd->bodies[kBodyRCalf], 2, 3);
  EXPECT_TRUE(filter.needBroadphaseCollision(&a, &b));
  // The car against an object of no body still meets.
  btBroadphaseProxy none = FilterFixture::proxy(nullptr, 2, 3);
  EXPECT_TRUE(filter.needBroadphaseCollision(&car, &none));
  // Without an owner the filter is the plain group test.
  CarLegFilter bare;
  btBroadphaseProxy calf = FilterFixture::proxy(fx.rd->bodies[kBodyLCalf], 2, 3);
  EXPECT_TRUE(bare.needBroadphaseCollision(&car, &calf));
  EXPECT_FALSE(bare.needBroadphaseCollision(&car, &wall));
}
