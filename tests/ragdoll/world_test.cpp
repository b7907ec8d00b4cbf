// Building the private world from a pose, the obstacles placed in it, and taking it down.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::Pose;
using vok::testing::standingPose;

namespace {

// The ragdoll lives on the heap and belongs to this struct, so every test gets its own world. The
// floor height is set before initFrom because the build reads it: the tests below find the ground
// box with its top at 0. Both operators forward to the ragdoll, so rd-> reaches its fields
// directly.
struct Built {
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  explicit Built(const Pose& p = standingPose(), V3 facing = kFacingY) {
    rd->groundZ = 0.f;
    rd->initFrom(p.data(), facing);
  }
  Ragdoll& operator*() { return *rd; }
  Ragdoll* operator->() { return rd.get(); }
};

// An object has a broadphase handle only once it is in a world, and the next two lines dereference
// it, hence the assertion first. A fatal failure here leaves just this helper; the calling test
// goes on.
void expectFilter(const btCollisionObject* o, int group, int mask, const char* what) {
  ASSERT_NE(o->getBroadphaseHandle(), nullptr) << what;
  EXPECT_EQ(o->getBroadphaseHandle()->m_collisionFilterGroup, group) << what;
  EXPECT_EQ(o->getBroadphaseHandle()->m_collisionFilterMask, mask) << what;
}

V3 v3(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

TEST(PrivateWorld, StandingPoseBuildsTheBodiesWithTheirPhysicalValues) {
  Built rd;
  ASSERT_TRUE(rd->built);
  btDiscreteDynamicsWorld* w = rd->world;
  ASSERT_NE(w, nullptr);
  // One ground box, all the blockers and the bodies are in the world from the start. Ped capsules
  // are not counted, since they are made on first use.
  EXPECT_EQ(w->getNumCollisionObjects(), 1 + kBlockerCount + kBodyCount);
  // Each body except the first is joined to another, so there is one constraint fewer than bodies,
  // and slot 0 of the joints stays null.
  EXPECT_EQ(w->getNumConstraints(), kBodyCount - 1);
  EXPECT_EQ(rd->joints[0], nullptr);
  EXPECT_FLOAT_EQ(w->getGravity().z(), -9.81f);
  EXPECT_EQ(w->getSolverInfo().m_numIterations, 24);
  EXPECT_TRUE(w->getSolverInfo().m_splitImpulse);
  EXPECT_EQ(w->getWorldUserInfo(), rd.rd.get());

  const Pose p = standingPose();
  for (int i = 0; i < kBodyCount; ++i) {
    SCOPED_TRACE(i);
    const BodyDef& def = g_bodyDefs[i];
    const btRigidBody* b = rd->bodies[i];
    ASSERT_NE(b, nullptr);
    // Bullet keeps the inverse mass, so the comparison turns it back into kilograms.
    EXPECT_NEAR(1.f / b->getInvMass(), def.mass, 1e-4f);
    ASSERT_EQ(b->getCollisionShape(), rd->shapes[i]);
    const btCapsuleShapeX* shape = rd->shapes[i];
    EXPECT_EQ(shape->getUpAxis(), 0);
    EXPECT_FLOAT_EQ(shape->getRadius(), def.radius);
    // The head's length is not measured between two points as the other segments are: it is a
    // fixed 0.22 m.
    float len = i == kBodyHead ? 0.22f : vecLength(p[def.pointB] - p[def.pointA]);
    EXPECT_NEAR(rd->segLen[i], len, 1e-6f);
    // Bullet's half height covers the cylinder without its round caps, so the caps' two radii come
    // off the segment length. The cylinder never gets shorter than 0.02 m, however short the bone
    // is.
    EXPECT_NEAR(shape->getHalfHeight() * 2.f, std::max(len - 2.f * def.radius, 0.02f), 1e-6f);
    const bool calf = i == kBodyLCalf || i == kBodyRCalf;
    EXPECT_FLOAT_EQ(b->getFriction(), calf ? 1.1f : 0.8f);
    EXPECT_FLOAT_EQ(b->getRollingFriction(), 0.06f);
    EXPECT_FLOAT_EQ(b->getSpinningFriction(), 0.04f);
    EXPECT_EQ(b->getRestitution(), 0.f);
    EXPECT_FLOAT_EQ(b->getLinearDamping(), 0.02f);
    EXPECT_FLOAT_EQ(b->getAngularDamping(), 0.25f);
    // Bullet must not put a slow body to sleep, or it would stop answering to whatever drives the
    // ragdoll.
    EXPECT_EQ(b->getActivationState(), DISABLE_DEACTIVATION);
    EXPECT_FLOAT_EQ(b->getCcdMotionThreshold(), 0.05f);
    EXPECT_FLOAT_EQ(b->getCcdSweptSphereRadius(), 0.8f * def.radius);
    EXPECT_EQ(b->getMotionState(), rd->motions[i]);
    // Bullet lets a pair touch only if each one's group is in the other's mask. Bodies are group 2
    // with mask 3, so they meet both obstacles (1) and each other (2). Obstacles are group 1 with
    // mask 2, so two obstacles never collide: 1 & 2 is 0.
    expectFilter(b, 2, 3, "body");
    // The capsule lies along its bone.
    V3 x = v3(b->getWorldTransform().getBasis().getColumn(0));
    // The head capsule takes its direction from the bone below it, chest to neck, and not from the
    // head point.
    V3 bone = normalize(i == kBodyHead ? p[kNeck] - p[kChest] : p[def.pointB] - p[def.pointA]);
    EXPECT_GT(dot(x, bone), 0.99999f);
  }

  const auto* ground = static_cast<const btBoxShape*>(rd->groundBody->getCollisionShape());
  EXPECT_EQ(ground, rd->groundShape);
  EXPECT_NEAR(ground->getHalfExtentsWithMargin().x(), 60.f, 1e-4f);
  EXPECT_NEAR(ground->getHalfExtentsWithMargin().z(), 1.f, 1e-5f);
  // The box is 1 m in half height and its centre is at -1, which puts the top face exactly at the
  // floor height of 0.
  EXPECT_NEAR(rd->groundBody->getWorldTransform().getOrigin().z(), -1.f, 1e-6f);
  EXPECT_FLOAT_EQ(rd->groundBody->getFriction(), 1.f);
  EXPECT_TRUE(rd->groundBody->isStaticObject());
  expectFilter(rd->groundBody, 1, 2, "ground");
  EXPECT_EQ(rd->groundBoxZ, 0.f);

  for (int i = 0; i < kBlockerCount; ++i) {
    const btRigidBody* b = rd->blockerBodies[i];
    ASSERT_NE(b, nullptr);
    const auto* box = static_cast<const btBoxShape*>(b->getCollisionShape());
    // Blockers share two shapes: indices 0 to 13 use the large one, the rest the small one.
    // Changing a shape therefore changes every blocker that uses it.
    EXPECT_EQ(box, i < 14 ? rd->bigBlockerShape : rd->smallBlockerShape);
    EXPECT_NEAR(box->getHalfExtentsWithMargin().x(), i < 14 ? 0.8f : 0.28f, 1e-5f);
    EXPECT_NEAR(box->getHalfExtentsWithMargin().z(), 0.5f, 1e-5f);
    // An unused blocker stays in the world and is parked 5000 m down, out of reach of the bodies.
    EXPECT_EQ(b->getWorldTransform().getOrigin().z(), -5000.f);
    EXPECT_FLOAT_EQ(b->getFriction(), 0.8f);
    expectFilter(b, 1, 2, "blocker");
  }
  for (int i = 0; i < kPedObstacleCount; ++i) EXPECT_EQ(rd->pedBodies[i], nullptr) << "made on first use";
}

TEST(PrivateWorld, PointsReadBackEqualTheInputAndTheDerivedValuesFollowThePose) {
  Built rd;
  const Pose p = standingPose();
  for (int k = 0; k < kPointCount; ++k) {
    EXPECT_NEAR(rd->points[k].x, p[k].x, 1e-5f) << k;
    EXPECT_NEAR(rd->points[k].y, p[k].y, 1e-5f) << k;
    EXPECT_NEAR(rd->points[k].z, p[k].z, 1e-5f) << k;
  }
  // 0.975 x mean leg length + 0.07 + pelvis above the hips.
  EXPECT_NEAR(rd->standHeight, 0.975f * (0.400125f + 0.430116f) + 0.07f + 0.05f, 1e-4f);
  EXPECT_EQ(rd->sideSign, 1.f);
  EXPECT_EQ(rd->mirrorSign, 1.f);
  // The head tip sits 0.05 m up the head capsule from its centre and 0.02 m forward.
  EXPECT_NEAR(rd->headTipLocal.x, 0.05f, 1e-5f);
  EXPECT_NEAR(rd->headTipLocal.y, 0.02f, 1e-5f);
  EXPECT_NEAR(rd->headTipLocal.z, 0.f, 1e-5f);
  // The animation's pose in torso coordinates: the head 0.02 forward, 0.73 up.
  EXPECT_NEAR(rd->animPose[kHead].x, 0.02f, 1e-5f);
  EXPECT_NEAR(rd->animPose[kHead].z, 0.73f, 1e-5f);
  EXPECT_NEAR(rd->animPose[kLHip].y, 0.1f, 1e-5f);
  EXPECT_NEAR(rd->headFwd.z, 1.f, 1e-6f);
}

TEST(PrivateWorld, StandHeightIsClampedAndSignsFollowTheBody) {
  struct Case {
    const char* name;
    float scale;
    bool mirrored;
    float wantHeight;  // < 0: not checked
    float wantMirror;
  } cases[] = {
      {"child-sized", 0.5f, false, 0.75f, 1.f},
      {"giant", 1.5f, false, 1.1f, 1.f},
      {"shoulders swapped", 1.f, true, -1.f, -1.f},
  };
  for (const Case& c : cases) {
    Pose p = standingPose();
    for (V3& v : p) v = v * c.scale;
    // Whole arms change sides, not just the shoulders, so each upper arm and forearm keeps its
    // length and only the handedness of the torso flips.
    if (c.mirrored) {
      std::swap(p[kLShoulder], p[kRShoulder]);
      std::swap(p[kLElbow], p[kRElbow]);
      std::swap(p[kLWrist], p[kRWrist]);
    }
    Built rd(p);
    if (c.wantHeight > 0.f) {
      EXPECT_FLOAT_EQ(rd->standHeight, c.wantHeight) << c.name;
    }
    EXPECT_EQ(rd->mirrorSign, c.wantMirror) << c.name;
  }
}

TEST(PrivateWorld, DegenerateSegmentsGetFixedFallbacks) {
  Pose p = standingPose();
  // With both points equal there is no chest-to-neck direction to normalise, so the head needs a
  // direction of its own.
  p[kNeck] = p[kChest];                        // chest and neck in one place
  p[kLWrist] = p[kLElbow] + V3{0, 0, -0.05f};  // a forearm shorter than twice its radius
  Built rd(p);
  // The head capsule runs 0.22 m along +x from the neck.
  const btTransform& head = rd->bodies[kBodyHead]->getWorldTransform();
  EXPECT_GT(head.getBasis().getColumn(0).x(), 0.99999f);
  // The body's origin is the middle of its capsule, so it sits half of 0.22 m from the neck.
  EXPECT_NEAR(head.getOrigin().x(), p[kNeck].x + 0.11f, 1e-5f);
  // The 0.05 m bone minus two radii would be negative, so the cylinder falls back to 0.02 m, a
  // half height of 0.01.
  EXPECT_NEAR(rd->shapes[kBodyLForearm]->getHalfHeight(), 0.01f, 1e-7f);
  // Dividing by a zero length would give NaN, which would spread through the solver to the other
  // points. Checking all of them catches it wherever it starts.
  for (const V3& v : rd->points) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

// The same object is built twice. Every field is first given a value different from the one
// expected afterwards, so a field that initFrom forgets to reset keeps its old value and fails its
// line.
TEST(PrivateWorld, InitFromResetsTheBehaviourStateOfThePreviousReaction) {
  Built rd;
  Ragdoll& r = *rd;
  // Leave a finished reaction's state behind.
  r.tiltTime = 0.25f;
  r.wallReachTime = 0.08f;
  r.mode = kModeGround;
  r.dead = r.thrown = r.burning = r.knockActive = r.ignoreAnim = r.carActive = 1;
  r.strength = r.strengthTarget = 0.1f;
  r.footSupport[1] = r.armSupport[0] = 0.2f;
  r.landingTime = 1.f;
  r.carHitTime = r.thrownTime = 0.f;
  r.giveUpTime = r.kneelTime = 2.f;
  r.stepFoot = r.knockKind = r.handPlantBody = 1;
  r.hitTime = 0.5f;
  r.settleTime = r.unbalancedTime = r.balancedTime = 3.f;
  r.startPhase = 0;
  r.stepCount = 5;
  r.wheelOnBody[2] = 1;

  const Pose p = standingPose();
  r.initFrom(p.data(), kFacingY);
  EXPECT_EQ(r.tiltTime, 0.f);
  EXPECT_EQ(r.wallReachTime, 0.f);
  EXPECT_EQ(r.mode, kModeStand);
  EXPECT_FALSE(r.dead || r.thrown || r.burning || r.knockActive || r.ignoreAnim || r.carActive);
  EXPECT_EQ(r.strength, 1.f);
  EXPECT_EQ(r.strengthTarget, 1.f);
  EXPECT_EQ(r.footSupport[1], 1.f);
  EXPECT_EQ(r.armSupport[0], 1.f);
  EXPECT_EQ(r.landingTime, 9.f);
  EXPECT_EQ(r.carHitTime, 9.f);
  EXPECT_EQ(r.thrownTime, 9.f);
  EXPECT_EQ(r.giveUpTime, 1e9f);
  EXPECT_EQ(r.kneelTime, 1e9f);
  EXPECT_EQ(r.stepFoot, -1);
  EXPECT_EQ(r.knockKind, -1);
  EXPECT_EQ(r.handPlantBody, -1);
  EXPECT_EQ(r.hitTime, -1.f);
  EXPECT_EQ(r.settleTime + r.unbalancedTime + r.balancedTime, 0.f);
  EXPECT_EQ(r.startPhase, 1);
  EXPECT_EQ(r.stepCount, 0);
  EXPECT_EQ(r.wheelOnBody[2], 0);
  EXPECT_EQ(r.handPlant, nullptr);
  // A second build replaced the first world completely.
  EXPECT_EQ(r.world->getNumCollisionObjects(), 1 + kBlockerCount + kBodyCount);
  EXPECT_EQ(r.world->getNumConstraints(), kBodyCount - 1);
}

TEST(Obstacles, BlockersFaceTheirNormalWithTheTopFaceOnThePoint) {
  Built rd;
  const float h = float(M_SQRT1_2);
  struct Case {
    const char* name;
    V3 normal;
    V3 wantUp;  // the box's local +z in the world
  } cases[] = {
      {"floor", {0, 0, 2}, {0, 0, 1}},
      {"ceiling: half turn", {0, 0, -1}, {0, 0, -1}},
      {"wall", {0, -1, 0}, {0, -1, 0}},
      {"slanted", {1, 0, 1}, {h, 0, h}},
      {"no normal: faces +x", {0, 0, 0}, {1, 0, 0}},
  };
  const V3 point = {1.f, 2.f, 0.5f};
  for (const Case& c : cases) {
    btRigidBody* b = rd->blockerBodies[3];
    // Bullet raises this number whenever a body's world transform is set. Reading it before the
    // call lets the test see that the move went through the body and was not merely written into
    // its memory.
    int revision = b->getUpdateRevisionInternal();
    rd->setBlocker(3, point, c.normal, true);
    const btTransform& t = b->getWorldTransform();
    V3 up = v3(t.getBasis().getColumn(2));
    EXPECT_NEAR(dot(up, c.wantUp), 1.f, 1e-5f) << c.name;
    V3 o = v3(t.getOrigin());
    // The point is on the top face, so the centre lies 0.5 m behind it along the normal. For the
    // wall facing -y, the point's y of 2 gives a centre at y = 2.5.
    V3 want = point - c.wantUp * 0.5f;
    EXPECT_NEAR(vecLength(o - want), 0.f, 1e-5f) << c.name;
    EXPECT_GT(b->getUpdateRevisionInternal(), revision) << c.name;
  }
  rd->setBlocker(3, point, {0, 0, 1}, false);
  EXPECT_EQ(rd->blockerBodies[3]->getWorldTransform().getOrigin().z(), -5000.f);
  // Out-of-range indices are ignored.
  rd->setBlocker(-1, point, {0, 0, 1}, true);
  rd->setBlocker(kBlockerCount, point, {0, 0, 1}, true);
}

TEST(Obstacles, PedCapsulesAreMadeOnFirstUseAndLieAlongTheirSegment) {
  Built rd;
  // Both ends are equal on the very first use, so creation and the segment without a direction are
  // met in the same call. Only slot 2 is filled; slot 0 stays null.
  rd->setPedObstacle(2, {3, 0, 0}, {3, 0, 0}, true);
  btRigidBody* b = rd->pedBodies[2];
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(rd->pedBodies[0], nullptr);
  EXPECT_TRUE(b->isKinematicObject());
  EXPECT_EQ(b->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_FLOAT_EQ(b->getFriction(), 0.5f);
  expectFilter(b, 1, 2, "ped capsule");
  ASSERT_EQ(b->getCollisionShape(), rd->pedShape);
  EXPECT_EQ(rd->pedShape->getUpAxis(), 2);
  EXPECT_FLOAT_EQ(rd->pedShape->getRadius(), 0.21f);
  // The half height leaves out the caps, so a capsule is 2 x (0.6 + 0.21) = 1.62 m from tip to
  // tip.
  EXPECT_FLOAT_EQ(rd->pedShape->getHalfHeight(), 0.6f);

  struct Case {
    const char* name;
    V3 a, b;
    V3 wantAxis;
  } cases[] = {
      {"a = b: upright", {3, 0, 0.5f}, {3, 0, 0.5f}, {0, 0, 1}},
      {"upright", {3, 0, 0}, {3, 0, 1.5f}, {0, 0, 1}},
      {"pointing down: still upright", {3, 0, 1.5f}, {3, 0, 0}, {0, 0, 1}},
      {"lying along y", {3, 0, 0.2f}, {3, 1.6f, 0.2f}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    rd->setPedObstacle(2, c.a, c.b, true);
    const btTransform& t = b->getWorldTransform();
    EXPECT_NEAR(dot(v3(t.getBasis().getColumn(2)), c.wantAxis), 1.f, 1e-5f) << c.name;
    EXPECT_NEAR(vecLength(v3(t.getOrigin()) - (c.a + c.b) * 0.5f), 0.f, 1e-6f) << c.name;
    btTransform fromMotion;
    // At each step Bullet reads a kinematic body's transform from its motion state. If only the
    // body were moved, the next step would put it back where the motion state says.
    rd->pedMotions[2]->getWorldTransform(fromMotion);
    EXPECT_EQ(fromMotion.getOrigin(), t.getOrigin()) << c.name;
  }
  EXPECT_FLOAT_EQ(rd->pedShape->getHalfHeight(), 0.6f) << "the capsule keeps its height";
  // Indices 4 and -1 are out of range and must add nothing. The one extra object counted below is
  // the capsule in slot 2.
  rd->setPedObstacle(4, {0, 0, 0}, {0, 0, 1}, true);
  rd->setPedObstacle(-1, {0, 0, 0}, {0, 0, 1}, true);
  EXPECT_EQ(rd->world->getNumCollisionObjects(), 1 + kBlockerCount + kBodyCount + 1);
}

TEST(Obstacles, PedCapsuleJumpingIntoPlaceCarriesNoVelocity) {
  Built rd;
  // Switched on from its parking place right against the chest.
  rd->setPedObstacle(0, {0.3f, 0, 0.9f}, {0.3f, 0, 1.7f}, true);
  btRigidBody* cap = rd->pedBodies[0];
  // Bullet derives a kinematic body's velocity from the distance between its interpolation
  // transform and its world transform. Left alone, the jump up from -5000 would count as 5000 m in
  // 1/60 s, or 300000 m/s, and would be passed on to the chest. Setting both equal makes the jump
  // free of velocity.
  EXPECT_EQ(cap->getInterpolationWorldTransform().getOrigin(), cap->getWorldTransform().getOrigin());
  rd->step(1.f / 60.f);
  EXPECT_LT(cap->getLinearVelocity().length(), 1e-3f);
  float fastest = 0.f;
  for (const btRigidBody* b : rd->bodies) fastest = std::max(fastest, b->getLinearVelocity().length());
  EXPECT_LT(fastest, 3.f) << "a body touching the capsule was launched";

  // An ordinary move keeps its velocity: the capsule pushes like a walking ped.
  rd->setPedObstacle(0, {0.4f, 0, 0.9f}, {0.4f, 0, 1.7f}, true);
  // On an ordinary move the interpolation transform stays at the old place. The step then sees 0.1
  // m in 1/60 s, which is the 6 m/s expected below.
  EXPECT_NEAR(cap->getInterpolationWorldTransform().getOrigin().x(), 0.3f, 1e-6f);
  rd->step(1.f / 60.f);
  EXPECT_NEAR(cap->getLinearVelocity().x(), 0.1f * 60.f, 0.1f);

  // Switched off: back to its parking place without a velocity either.
  rd->setPedObstacle(0, {}, {}, false);
  EXPECT_EQ(cap->getInterpolationWorldTransform().getOrigin(), cap->getWorldTransform().getOrigin());
  EXPECT_EQ(cap->getWorldTransform().getOrigin().z(), -5000.f);
  rd->step(1.f / 60.f);
  EXPECT_LT(cap->getLinearVelocity().length(), 1e-3f);
}
