// The joint and twist guards on their edge values, called directly the way the world's
// tick callback calls them after a sub-step.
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

// Checks the two corrections a ragdoll makes to its own bodies: one closes a gap at a joint, the
// other undoes excess twist and, at the shoulders, excess swing. A case builds a fresh standing
// ragdoll, disturbs one body by hand, runs the guard once and compares pose and velocity with
// worked numbers. Only the last test steps the world, so elsewhere the solver cannot blur the
// result. The angle limits behind the expected values are set when the ragdoll is initialised,
// while the joint guard's switch is a global that outlives a case.
constexpr float kDt = 1.f / 120.f;

// Owns one freshly initialised standing ragdoll. The arrow operator reaches the Ragdoll itself,
// the dot reaches the helpers that disturb it.
struct Guarded {
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  Guarded() {
    auto p = standingPose();
    rd->initFrom(p.data(), kFacingY);
  }
  Ragdoll* operator->() { return rd.get(); }

  // Moves a body without turning it; the world and motion state both follow.
  void shift(int body, btVector3 by) {
    btRigidBody* b = rd->bodies[body];
    btTransform t = b->getCenterOfMassTransform();
    t.setOrigin(t.getOrigin() + by);
    b->setCenterOfMassTransform(t);
    // Bullet's setCenterOfMassTransform leaves the motion state alone, so without this write the
    // motion state would still report the old place.
    b->getMotionState()->setWorldTransform(t);
  }
  // Turns a body by angle about a world axis through its joint's pivot.
  void turn(int body, btVector3 axis, float angle) {
    btRigidBody* b = rd->bodies[body];
    // The joint's pivot sits on the child's first point. Neither helper here writes points back,
    // so a turn made after a shift would still use the unshifted pivot.
    const V3 pv = rd->points[g_bodyDefs[body].pointA];
    const btVector3 pivot(pv.x, pv.y, pv.z);
    btMatrix3x3 r(btQuaternion(axis.normalized(), angle));
    btTransform t = b->getCenterOfMassTransform();
    // Rotating the origin about the pivot as well as the basis keeps the joint closed: only its
    // angle changes, and no gap appears that the joint guard could react to.
    b->setCenterOfMassTransform(btTransform(r * t.getBasis(), pivot + r * (t.getOrigin() - pivot)));
  }
  // The body's local x axis in world space, which runs along the bone.
  btVector3 boneAxis(int body) const {
    return rd->bodies[body]->getCenterOfMassTransform().getBasis().getColumn(0);
  }
};

struct Decomposed {
  float swing, twist;
};
// Splits a joint's pose into swing, the angle between the x axes of its two frames, and twist, the
// turn about x. The cast is unchecked, so pass cone-twist joints only, not the hinges at elbows
// and knees.
Decomposed measure(const btTypedConstraint* j) {
  auto* c = static_cast<const btConeTwistConstraint*>(j);
  const btTransform WA = c->getRigidBodyA().getCenterOfMassTransform() * c->getAFrame();
  const btTransform WB = c->getRigidBodyB().getCenterOfMassTransform() * c->getBFrame();
  Decomposed d;
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN, hence
  // the clamp.
  d.swing =
      std::acos(std::max(-1.f, std::min(1.f, WA.getBasis().getColumn(0).dot(WB.getBasis().getColumn(0)))));
  btQuaternion r;
  (WA.getBasis().transpose() * WB.getBasis()).getRotation(r);
  float w = r.w(), x = r.x();
  // A quaternion and its negative are the same turn. Making w non-negative keeps twist within
  // -pi..pi, so a small negative twist does not read as nearly a full turn.
  if (w < 0.f) w = -w, x = -x;
  d.twist = 2.f * std::atan2(x, w);
  return d;
}

// 0.36 + 0.64 = 1, so a shift by kAway * gap opens the joint by exactly gap.
const btVector3 kAway = btVector3(0.6f, 0.8f, 0.f);  // unit

}  // namespace

// The guard acts on gaps between 0.035 and 0.6. It closes 0.35 of whatever exceeds 0.015, at most
// 0.05 per call: a gap of 0.1 gives 0.085 * 0.35 = 0.02975, while 0.5 would give about 0.17 and is
// cut to 0.05.
TEST(JointGuard, PullsADriftedChildBackOnlyInsideItsBand) {
  struct Case {
    float gap;
    float wantMove;
  } cases[] = {
      {0.03f, 0.f},
      {0.034f, 0.f},  // below the band: the solver's business
      {0.036f, (0.036f - 0.015f) * 0.35f},
      {0.1f, 0.02975f},
      {0.5f, 0.05f},
      {0.59f, 0.05f},  // the step is capped
      {0.61f, 0.f},
      {0.7f, 0.f},  // torn beyond mending
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    Guarded g;
    g.shift(kBodyLForearm, kAway * c.gap);
    // Taken after the shift, so the difference below is the guard's work alone.
    const btVector3 before = g->bodies[kBodyLForearm]->getCenterOfMassPosition();
    g->jointGuard(kDt);
    const btRigidBody* b = g->bodies[kBodyLForearm];
    const btVector3 move = b->getCenterOfMassPosition() - before;
    EXPECT_NEAR(move.length(), c.wantMove, 1e-5f);
    if (c.wantMove > 0.f) {
      EXPECT_LT(move.dot(kAway), 0.f) << "toward the parent's pivot";
      // Bullet derives the motion state from the interpolation transform when it synchronises, so
      // a stale one would bring the old pose back.
      EXPECT_EQ(b->getInterpolationWorldTransform().getOrigin(), b->getCenterOfMassPosition());
      btTransform m;
      b->getMotionState()->getWorldTransform(m);
      EXPECT_EQ(m.getOrigin(), b->getCenterOfMassPosition());
    }
    // No other body moved.
    EXPECT_LT(
        (g->bodies[kBodyLUpperArm]->getCenterOfMassPosition() - btVector3(-0.205f, 0.f, 1.31f)).length(),
        1e-5f);
  }
}

// Only speed that widens the gap is halved. 70 becomes 35 and is kept; 100 would become 50, which
// is over the 40 m/s bound, so the velocity stays as it was.
TEST(JointGuard, RemovesHalfTheSeparatingSpeedUnlessThatIsAbsurd) {
  struct Case {
    const char* name;
    float speedAway;  // child's speed along kAway; negative = toward the parent
    float wantAfter;
  } cases[] = {
      {"flying apart", 2.f, 1.f},
      {"closing in", -2.f, -2.f},
      {"fast but sane", 70.f, 35.f},
      {"result would be 40 m/s or more: dropped", 100.f, 100.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g;
    g.shift(kBodyLForearm, kAway * 0.1f);
    g->bodies[kBodyLForearm]->setLinearVelocity(kAway * c.speedAway);
    g->jointGuard(kDt);
    const btVector3 v = g->bodies[kBodyLForearm]->getLinearVelocity();
    EXPECT_NEAR(v.dot(kAway), c.wantAfter, 1e-4f);
    EXPECT_NEAR((v - kAway * v.dot(kAway)).length(), 0.f, 1e-5f);
  }
}

// The first three rows call the guard directly, with the switch on, to show that it stops by
// itself for a car or a time step that is not positive. The last two go through the tick callback,
// where the switch is honoured.
TEST(JointGuard, PausesWithACarOrWithoutTimeAndFollowsItsSwitch) {
  struct Case {
    const char* name;
    bool carNear;
    float dt;
    unsigned char setting;
    bool viaTick;
    bool wantMove;
  } cases[] = {
      {"a car is set", true, kDt, 1, false, false},
      {"no time", false, 0.f, 1, false, false},
      {"negative time", false, -kDt, 1, false, false},
      {"tick callback, guard on", false, kDt, 1, true, true},
      {"tick callback, guard off", false, kDt, 0, true, false},
  };
  // The switch is global, so it is put back at the end for the tests that run afterwards.
  const unsigned char saved = g_jointGuard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g;
    g->carNear = c.carNear;
    g_jointGuard = c.setting;
    g.shift(kBodyLForearm, kAway * 0.1f);
    const btVector3 before = g->bodies[kBodyLForearm]->getCenterOfMassPosition();
    if (c.viaTick)
      Ragdoll::tickCB(g->world, c.dt);
    else
      g->jointGuard(c.dt);
    const float moved = (g->bodies[kBodyLForearm]->getCenterOfMassPosition() - before).length();
    if (c.wantMove)
      EXPECT_NEAR(moved, 0.02975f, 1e-5f);
    else
      EXPECT_EQ(moved, 0.f);
    g->carNear = 0;
  }
  g_jointGuard = saved;
}

// Half the excess over the joint's twist limit is removed in one call. The limits are 0.83 for a
// shoulder, 0.48 for a hip and 0.68 for the neck, so a shoulder at 1.0 has 0.17 too much and comes
// back by 0.085.
TEST(TwistGuard, TurnsAWatchedJointBackByHalfItsExcess) {
  struct Case {
    const char* name;
    int joint;
    float twist;
    float wantTwist;
  } cases[] = {
      {"shoulder past its limit", kBodyLUpperArm, 1.0f, 1.0f - 0.085f},
      {"shoulder the other way", kBodyRUpperArm, -1.0f, -1.0f + 0.085f},
      {"shoulder inside its limit", kBodyLUpperArm, 0.8f, 0.8f},
      {"hip", kBodyRThigh, 0.6f, 0.6f - 0.06f},
      {"neck", kBodyHead, -0.8f, -0.8f + 0.06f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g;
    // Turning the child about its own bone changes the twist one for one and leaves the swing
    // alone.
    g.turn(c.joint, g.boneAxis(c.joint), c.twist);
    ASSERT_NEAR(measure(g->joints[c.joint]).twist, c.twist, 1e-4f);
    const float swingBefore = measure(g->joints[c.joint]).swing;
    g->twistGuard(kDt);
    EXPECT_NEAR(measure(g->joints[c.joint]).twist, c.wantTwist, 2e-4f);
    EXPECT_NEAR(measure(g->joints[c.joint]).swing, swingBefore, 1e-4f);

    const btRigidBody* child = g->bodies[c.joint];
    const btRigidBody* parent = g->bodies[g_bodyDefs[c.joint].parent];
    const btVector3 x = g.boneAxis(c.joint);
    // The pose takes back half the excess, so doubling that change recovers the whole of it.
    const float excess = c.twist - c.wantTwist == 0.f ? 0.f : (c.twist - c.wantTwist) * 2.f;
    // The spin aims at 0.3 x excess / dt the other way, 85 % on the child, 15 % on the parent.
    const float target = -excess * 0.3f / kDt;
    // For the shoulder at 1.0 the target is -0.17 * 0.3 * 120 = -6.12 rad/s: about -5.2 on the
    // child and +0.92 on the parent.
    EXPECT_NEAR(child->getAngularVelocity().dot(x), 0.85f * target, 1e-2f);
    EXPECT_NEAR(parent->getAngularVelocity().dot(x), -0.15f * target, 1e-2f);
    if (excess != 0.f) {
      btTransform m;
      child->getMotionState()->getWorldTransform(m);
      EXPECT_EQ(m.getOrigin(), child->getCenterOfMassPosition());
    }
  }
}

TEST(TwistGuard, SwingsOnlyTheShouldersBackIntoTheirCone) {
  // A left arm swung 0.16 rad beyond its 1.04 guard cone is turned back by 0.08.
  Guarded g;
  auto* cone = static_cast<btConeTwistConstraint*>(g->joints[kBodyLUpperArm]);
  const btTransform WA = cone->getRigidBodyA().getCenterOfMassTransform() * cone->getAFrame();
  const btVector3 xA = WA.getBasis().getColumn(0);
  // A positive turn about bone x cone axis carries the bone towards the cone axis, so the negative
  // angle below swings it outwards. The cross product needs the two axes apart, as they are in the
  // standing pose.
  btVector3 n = g.boneAxis(kBodyLUpperArm).cross(xA).normalized();
  const float start = measure(cone).swing;
  g.turn(kBodyLUpperArm, n, -(1.2f - start));
  ASSERT_NEAR(measure(cone).swing, 1.2f, 1e-4f);
  g->twistGuard(kDt);
  EXPECT_NEAR(measure(cone).swing, 1.2f - 0.08f, 2e-4f);
  // The child's and parent's shares add up to the full target: 0.16 * 0.3 * 120 = 5.76 rad/s,
  // positive about n and so back towards the cone.
  const float rel =
      (g->bodies[kBodyLUpperArm]->getAngularVelocity() - g->bodies[kBodyChest]->getAngularVelocity()).dot(n);
  EXPECT_NEAR(rel, 0.16f * 0.3f / kDt, 1e-2f);

  // A hip has no swing guard, an elbow and the spine are not watched at all.
  struct Case {
    const char* name;
    int body;
    // True twists the body about its bone; false swings it about the world's x axis.
    bool alongBone;
    float angle;
  } untouched[] = {
      {"hip swung far", kBodyLThigh, false, 1.0f},
      {"elbow twisted", kBodyLForearm, true, 1.5f},
      {"chest twisted", kBodyChest, true, 0.6f},
      {"abdomen twisted", kBodyAbdomen, true, 0.6f},
  };
  for (const Case& c : untouched) {
    SCOPED_TRACE(c.name);
    Guarded h;
    btVector3 axis = c.alongBone ? h.boneAxis(c.body) : btVector3(1, 0, 0);
    h.turn(c.body, axis, c.angle);
    const btTransform before = h->bodies[c.body]->getCenterOfMassTransform();
    // The spine joints are built with a twist limit of 0.32, which 0.6 exceeds, so having a limit
    // is not enough to be watched.
    h->twistGuard(kDt);
    const btTransform after = h->bodies[c.body]->getCenterOfMassTransform();
    EXPECT_EQ(before.getOrigin(), after.getOrigin());
    EXPECT_EQ(h->bodies[c.body]->getAngularVelocity().length(), 0.f);
  }
  // Nothing happens without time.
  Guarded z;
  // 1.2 is well past the shoulder's 0.83, so only the zero time step can keep the pose unchanged.
  z.turn(kBodyLUpperArm, z.boneAxis(kBodyLUpperArm), 1.2f);
  const float twisted = measure(z->joints[kBodyLUpperArm]).twist;
  z->twistGuard(0.f);
  EXPECT_EQ(measure(z->joints[kBodyLUpperArm]).twist, twisted);
}

TEST(TwistGuard, PassesOverACutLimb) {
  Guarded g;
  // The gore code removes and nulls the joint of a limb that comes off.
  g->world->removeConstraint(g->joints[kBodyLUpperArm]);
  // The world must let go of the constraint before it is deleted, or it would keep a dangling
  // pointer and use it in the next step.
  delete g->joints[kBodyLUpperArm];
  g->joints[kBodyLUpperArm] = nullptr;
  g->limbOff[kBodyLUpperArm] = 1;
  g.turn(kBodyLUpperArm, g.boneAxis(kBodyLUpperArm), 1.2f);
  // With its joint in place, this twist and this gap would each set off a guard, so both guards
  // have to cope with the null pointer.
  g.shift(kBodyLUpperArm, kAway * 0.2f);
  g->twistGuard(kDt);
  g->jointGuard(kDt);
  // One second of stepping lets any NaN left in a body spread to the points checked below.
  for (int i = 0; i < 60; ++i) g->step(1.f / 60.f);
  for (const V3& p : g->points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}
