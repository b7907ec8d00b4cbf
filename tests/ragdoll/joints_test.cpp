// The joints: their types, limits and axes for a table of arm and leg poses, and that
// every start pose lies inside its own limits.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

using namespace vok;
using vok::testing::kFacingY;
using vok::testing::Pose;
using vok::testing::standingPose;

namespace {

constexpr float kTwoPi = 6.28318531f;

V3 v3(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// v turned by t about the unit axis k.
V3 turned(V3 v, V3 k, float t) {
  return v * std::cos(t) + cross(k, v) * std::sin(t) + k * (dot(k, v) * (1.f - std::cos(t)));
}

// Distance from a to b going up, in 0..2 pi.
float upFrom(float a, float b) {
  float d = std::fmod(b - a, kTwoPi);
  return d < 0.f ? d + kTwoPi : d;
}

// A hinge angle lies within the limit [low, high] taken modulo 2 pi.
bool insideHinge(float angle, float low, float high) {
  const float width = upFrom(low, high);
  return upFrom(low, angle) <= width + 1e-4f || upFrom(low, angle) >= kTwoPi - 1e-4f;
}

bool sameAngle(float a, float b) {
  float d = upFrom(a, b);
  return d < 2e-4f || d > kTwoPi - 2e-4f;
}

struct Built {
  std::unique_ptr<Ragdoll> rd = std::make_unique<Ragdoll>();
  explicit Built(const Pose& p, bool elbowAxes = false, V3 leftElbowAxis = {}) {
    rd->groundZ = 0.f;
    rd->elbowAxesValid = elbowAxes;
    rd->elbowAxes[0] = leftElbowAxis;
    rd->elbowAxes[1] = {-leftElbowAxis.x, leftElbowAxis.y, leftElbowAxis.z};
    rd->initFrom(p.data(), kFacingY);
  }
  Ragdoll* operator->() { return rd.get(); }
};

// Swing of a cone-twist joint at its current pose, measured in the parent's joint frame:
// the part about the frame's z axis (governed by swing span 1) and about its y axis (span 2).
struct Swing {
  float aboutZ, aboutY, total, twist;
};
Swing swingOf(const btConeTwistConstraint* c) {
  const btTransform WA = c->getRigidBodyA().getCenterOfMassTransform() * c->getAFrame();
  const btTransform WB = c->getRigidBodyB().getCenterOfMassTransform() * c->getBFrame();
  const btVector3 xA = WA.getBasis().getColumn(0), xB = WB.getBasis().getColumn(0);
  Swing s{};
  s.total = std::acos(std::max(-1.f, std::min(1.f, xA.dot(xB))));
  btVector3 axis = xA.cross(xB);
  if (axis.length() > 1e-7f) {
    axis.normalize();
    btVector3 local = WA.getBasis().transpose() * axis;
    s.aboutZ = s.total * local.z();
    s.aboutY = s.total * local.y();
  }
  btQuaternion r;
  (WA.getBasis().transpose() * WB.getBasis()).getRotation(r);
  float w = r.w(), x = r.x();
  if (w < 0.f) w = -w, x = -x;
  s.twist = 2.f * std::atan2(x, w);
  return s;
}

bool insideCone(const btConeTwistConstraint* c) {
  Swing s = swingOf(c);
  float e = (s.aboutZ / c->getSwingSpan1()) * (s.aboutZ / c->getSwingSpan1()) +
            (s.aboutY / c->getSwingSpan2()) * (s.aboutY / c->getSwingSpan2());
  return e <= 1.f + 1e-4f && std::fabs(s.twist) <= c->getTwistSpan() + 1e-4f;
}

}  // namespace

TEST(Joints, StandingPoseHasConeTwistAndHingeJointsWithTheirLimitsAndStartsInsideThem) {
  Built rd(standingPose());
  struct Row {
    int joint;
    bool hinge;
    float swing1, swing2, twist, bias, twistGuard, swingGuard;
  } rows[] = {
      {1, false, 0.3f, 0.2f, 0.24f, 0.6f, 0.32f, 0.f},     {2, false, 0.5f, 0.3f, 0.6f, 0.6f, 0.68f, 0.f},
      {3, false, 0.98f, 0.98f, 0.75f, 0.6f, 0.83f, 1.04f}, {4, true, 0, 0, 0, 0.3f, 0.f, 0.f},
      {5, false, 0.98f, 0.98f, 0.75f, 0.6f, 0.83f, 1.04f}, {6, true, 0, 0, 0, 0.3f, 0.f, 0.f},
      {7, false, 1.3f, 0.6f, 0.4f, 0.3f, 0.48f, 0.f},      {8, true, 0, 0, 0, 0.3f, 0.f, 0.f},
      {9, false, 1.3f, 0.6f, 0.4f, 0.3f, 0.48f, 0.f},      {10, true, 0, 0, 0, 0.3f, 0.f, 0.f},
      {11, false, 0.3f, 0.2f, 0.24f, 0.6f, 0.32f, 0.f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.joint);
    btTypedConstraint* j = rd->joints[r.joint];
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(&j->getRigidBodyA(), rd->bodies[g_bodyDefs[r.joint].parent]);
    EXPECT_EQ(&j->getRigidBodyB(), rd->bodies[r.joint]);
    // Joined bodies never collide.
    EXPECT_FALSE(rd->bodies[r.joint]->checkCollideWith(rd->bodies[g_bodyDefs[r.joint].parent]));
    EXPECT_NEAR(rd->twistLimit[r.joint], r.twistGuard, 1e-6f);
    EXPECT_NEAR(rd->swingLimit[r.joint], r.swingGuard, 1e-6f);
    // Both pivots sit on the child's first point.
    const V3 pivot = rd->points[g_bodyDefs[r.joint].pointA];
    if (r.hinge) {
      ASSERT_EQ(j->getConstraintType(), HINGE_CONSTRAINT_TYPE);
      auto* h = static_cast<btHingeConstraint*>(j);
      EXPECT_FLOAT_EQ(h->getLimitSoftness(), 0.9f);
      EXPECT_FLOAT_EQ(h->getLimitBiasFactor(), 0.3f);
      EXPECT_FLOAT_EQ(h->getLimitRelaxationFactor(), 1.f);
      EXPECT_TRUE(insideHinge(h->getHingeAngle(), h->getLowerLimit(), h->getUpperLimit()))
          << h->getHingeAngle() << " in " << h->getLowerLimit() << ".." << h->getUpperLimit();
      V3 pa = v3(h->getRigidBodyA().getCenterOfMassTransform() * h->getAFrame().getOrigin());
      EXPECT_LT(vecLength(pa - pivot), 1e-5f);
    } else {
      ASSERT_EQ(j->getConstraintType(), CONETWIST_CONSTRAINT_TYPE);
      auto* c = static_cast<btConeTwistConstraint*>(j);
      EXPECT_FLOAT_EQ(c->getSwingSpan1(), r.swing1);
      EXPECT_FLOAT_EQ(c->getSwingSpan2(), r.swing2);
      EXPECT_FLOAT_EQ(c->getTwistSpan(), r.twist);
      EXPECT_FLOAT_EQ(c->getLimitSoftness(), 0.9f);
      EXPECT_FLOAT_EQ(c->getBiasFactor(), r.bias);
      EXPECT_FLOAT_EQ(c->getRelaxationFactor(), 1.f);
      EXPECT_TRUE(insideCone(c));
      V3 pa = v3(c->getRigidBodyA().getCenterOfMassTransform() * c->getAFrame().getOrigin());
      V3 pb = v3(c->getRigidBodyB().getCenterOfMassTransform() * c->getBFrame().getOrigin());
      EXPECT_LT(vecLength(pa - pivot), 1e-5f);
      EXPECT_LT(vecLength(pb - pivot), 1e-5f);
    }
  }
  // Spine and neck start turned into their cones; the hips at the centre.
  EXPECT_NEAR(swingOf(static_cast<btConeTwistConstraint*>(rd->joints[1])).total, 0.11f, 1e-4f);
  EXPECT_NEAR(swingOf(static_cast<btConeTwistConstraint*>(rd->joints[11])).total, 0.11f, 1e-4f);
  EXPECT_NEAR(swingOf(static_cast<btConeTwistConstraint*>(rd->joints[2])).total, 0.3f, 1e-4f);
  EXPECT_LT(swingOf(static_cast<btConeTwistConstraint*>(rd->joints[7])).total, 1e-3f);
  EXPECT_LT(swingOf(static_cast<btConeTwistConstraint*>(rd->joints[9])).total, 1e-3f);
}

namespace {

// Left arm and leg poses, in the standing body (facing +y, left = -x). S shoulder, H hip.
const V3 kS = {-0.19f, 0.f, 1.45f};
const V3 kH = {-0.1f, 0.f, 0.9f};
const V3 kDown = {0, 0, -1}, kFwd = {0, 1, 0}, kBack = {0, -1, 0}, kOut = {-1, 0, 0};

struct LimbCase {
  const char* name;
  bool leg;
  V3 upper, lower;  // unit directions of the two segments
  bool skeletonAxis;
  V3 elbowAxis;
  V3 wantAxis;         // the hinge axis in the world
  bool flipped;        // a skeleton axis against the bend: the limit counts the bend negative
  bool checkStraight;  // the axis lies along the bend: straightening reaches a0 - bend
};

Pose withLimb(const LimbCase& c) {
  Pose p = standingPose();
  if (c.leg) {
    p[kLKnee] = kH + c.upper * 0.4f;
    p[kLAnkle] = p[kLKnee] + c.lower * 0.43f;
  } else {
    p[kLElbow] = kS + c.upper * 0.28f;
    p[kLWrist] = p[kLElbow] + c.lower * 0.25f;
  }
  return p;
}

V3 unitOf(V3 v) { return normalize(v); }

const V3 kRaised = unitOf({-0.3f, 0.2f, 1.f});
const V3 kBehindHead = unitOf({0.3f, -0.8f, 0.2f});
const V3 kCrouchThigh = unitOf({0, 0.94f, -0.34f});

const LimbCase kLimbs[] = {
    {"straight arm", false, kDown, kDown, false, {}, {-1, 0, 0}, false, false},
    {"elbow bent forward", false, kDown, kFwd, false, {}, {-1, 0, 0}, false, true},
    {"elbow bent backward keeps the side axis", false, kDown, kBack, false, {}, {-1, 0, 0}, false, false},
    {"elbow bent 0.3 outward keeps the side axis",
     false,
     kDown,
     unitOf({-std::sin(0.3f), 0, -std::cos(0.3f)}),
     false,
     {},
     {-1, 0, 0},
     false,
     false},
    {"elbow bent 0.8 outward takes the bend plane",
     false,
     kDown,
     unitOf({-std::sin(0.8f), 0, -std::cos(0.8f)}),
     false,
     {},
     {0, -1, 0},
     false,
     true},
    {"raised arm, hand behind the head",
     false,
     kRaised,
     kBehindHead,
     false,
     {},
     unitOf(cross(kBehindHead, kRaised)),
     false,
     true},
    {"skeleton axis along the bend", false, kDown, kFwd, true, {1, 0, 0}, {-1, 0, 0}, false, true},
    {"skeleton axis against the bend", false, kDown, kFwd, true, {-1, 0, 0}, {1, 0, 0}, true, true},
    {"skeleton axis off the bone is used as it is",
     false,
     kDown,
     kFwd,
     true,
     {0.8f, 0.2f, 0.6f},
     unitOf({-0.8f, -0.2f, 0.f}),
     false,
     false},
    {"skeleton axis along the upper arm is ignored",
     false,
     kDown,
     kFwd,
     true,
     {0, 0.4f, -1},
     {-1, 0, 0},
     false,
     true},
    {"skeleton axis on a straight arm", false, kDown, kDown, true, {0, 1, 0}, {0, -1, 0}, false, false},
    {"straight leg", true, kDown, kDown, false, {}, {1, 0, 0}, false, false},
    {"knee bent sitting", true, kFwd, kDown, false, {}, {1, 0, 0}, false, true},
    {"knee bent the wrong way keeps the side axis", true, kDown, kFwd, false, {}, {1, 0, 0}, false, false},
    {"deep crouch",
     true,
     kCrouchThigh,
     turned(kCrouchThigh, {-1, 0, 0}, 2.3f),
     false,
     {},
     {1, 0, 0},
     false,
     true},
    {"knee bent outward", true, kDown, unitOf({-0.7f, 0, -0.7f}), false, {}, {0, -1, 0}, false, true},
};

}  // namespace

TEST(Joints, HingeAxesAndLimitsFollowTheLimbPose) {
  for (const LimbCase& c : kLimbs) {
    SCOPED_TRACE(c.name);
    Built rd(withLimb(c), c.skeletonAxis, c.elbowAxis);
    const int j = c.leg ? kBodyLCalf : kBodyLForearm;
    auto* h = static_cast<btHingeConstraint*>(rd->joints[j]);
    ASSERT_EQ(h->getConstraintType(), HINGE_CONSTRAINT_TYPE);
    const btTransform& P = h->getRigidBodyA().getCenterOfMassTransform();
    const btTransform& C = h->getRigidBodyB().getCenterOfMassTransform();
    V3 axisA = v3(P.getBasis() * h->getAFrame().getBasis().getColumn(2));
    V3 axisB = v3(C.getBasis() * h->getBFrame().getBasis().getColumn(2));
    EXPECT_GT(dot(axisA, c.wantAxis), 0.9999f) << axisA.x << " " << axisA.y << " " << axisA.z;
    EXPECT_GT(dot(axisB, c.wantAxis), 0.9999f);

    const float bend = std::acos(std::max(-1.f, std::min(1.f, dot(c.upper, c.lower))));
    const float signedBend = c.flipped ? -bend : bend;
    const float a0 = h->getHingeAngle(P, C);
    const float range = c.leg ? 2.5f : 2.6f;
    EXPECT_TRUE(sameAngle(h->getLowerLimit(), std::min(a0, a0 - signedBend) - 0.02f));
    EXPECT_TRUE(sameAngle(h->getUpperLimit(), a0 - signedBend + range));
    EXPECT_TRUE(insideHinge(a0, h->getLowerLimit(), h->getUpperLimit()));

    if (c.checkStraight) {
      // Straightening the limb about the pivot brings the hinge to a0 - bend: the
      // limit opens 0.02 past straight and closes by the range.
      V3 n = normalize(cross(c.upper, c.lower));
      const V3 pivot = rd->points[g_bodyDefs[j].pointA];
      btQuaternion undo(btVector3(n.x, n.y, n.z), -bend);
      btMatrix3x3 r(undo);
      btTransform straight(r * C.getBasis(), btVector3(pivot.x, pivot.y, pivot.z) +
                                                 r * (C.getOrigin() - btVector3(pivot.x, pivot.y, pivot.z)));
      EXPECT_TRUE(sameAngle(h->getHingeAngle(P, straight), a0 - signedBend))
          << h->getHingeAngle(P, straight) << " vs " << a0 - signedBend;
    }
  }
}

TEST(Joints, RaisedArmWidensTheShoulderConeSoThatItStartsInside) {
  // The shoulder's rest axis, and an arm at an angle from it.
  const V3 a = normalize(V3{-0.55f, 0.6f, -0.55f});
  const V3 k = normalize(cross(a, {0, 0, 1}));
  struct Case {
    float angle;
    float wantSpan;
  } cases[] = {
      {1.5f, 1.6f},
      {2.6f, 2.7f},
      {0.4f, 0.98f},
      {0.95f, 0.98f},
      // Just past the cone's edge the cone widens too, keeping 0.1 rad beyond the arm.
      {1.0f, 1.1f},
      {1.3f, 1.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const V3 arm = turned(a, k, c.angle);
    Pose p = standingPose();
    p[kLElbow] = kS + arm * 0.28f;
    p[kLWrist] = p[kLElbow] + arm * 0.25f;
    Built rd(p);
    auto* cone = static_cast<btConeTwistConstraint*>(rd->joints[kBodyLUpperArm]);
    EXPECT_NEAR(cone->getSwingSpan1(), c.wantSpan, 1e-4f);
    EXPECT_NEAR(cone->getSwingSpan2(), c.wantSpan, 1e-4f);
    EXPECT_NEAR(rd->swingLimit[kBodyLUpperArm], c.wantSpan + 0.06f, 1e-4f);
    EXPECT_NEAR(swingOf(cone).total, c.angle, 1e-3f);
    EXPECT_TRUE(insideCone(cone));
    // The right shoulder is untouched.
    EXPECT_FLOAT_EQ(static_cast<btConeTwistConstraint*>(rd->joints[kBodyRUpperArm])->getSwingSpan1(), 0.98f);
    // Inside the swing guard's limit too, which would otherwise turn the arm inward at once.
    EXPECT_LT(swingOf(cone).total, rd->swingLimit[kBodyLUpperArm]);
  }
}
