// The eleven joints of the body, each at rest in the pose the reaction started from:
// cone-twist joints for spine, neck, shoulders and hips, hinges for elbows and knees.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

namespace {

constexpr float kLimitSoftness = 0.9f;      // no unit, the physics' limit softness
constexpr float kLimitRelaxation = 1.f;     // no unit, the physics' limit relaxation
constexpr float kHingeBias = 0.3f;          // no unit, the physics' limit bias
constexpr float kTwistGuardMargin = 0.08f;  // rad
constexpr float kSwingGuardMargin = 0.06f;  // rad
constexpr float kElbowRange = 2.6f;         // rad
constexpr float kKneeRange = 2.5f;          // rad
// A hinge may open this far past the straight limb.
constexpr float kHingeOverextension = 0.02f;  // rad
// Below this the bend has no usable plane.
constexpr float kBendPlaneMin = 0.001f;     // no unit, the length of a cross product of unit directions
constexpr float kBendForPlaneAxis = 0.35f;  // rad
// An elbow axis from the skeleton shorter than this once the upper arm's direction is
// taken out of it lies too close to the bone to mean anything.
constexpr float kElbowAxisMin = 0.5f;  // no unit, the length left of a unit axis
// The shoulder's cone, widened for an arm that starts beyond its edge so that the start pose lies
// this far inside: neither the cone nor the swing guard then pulls the arm on the first frame.
constexpr float kShoulderSwing = 0.98f;       // rad
constexpr float kShoulderStartMargin = 0.1f;  // rad

struct ConeLimits {
  float swing1, swing2, twist, bias;
};

// By joint (= child body) index; entries for hinges and the root are unused.
const ConeLimits kCone[kBodyCount] = {
    {0, 0, 0, 0},
    {0.3f, 0.2f, 0.24f, 0.6f},                      // chest on abdomen
    {0.5f, 0.3f, 0.6f, 0.6f},                       // head on chest
    {kShoulderSwing, kShoulderSwing, 0.75f, 0.6f},  // left shoulder
    {0, 0, 0, 0},
    {kShoulderSwing, kShoulderSwing, 0.75f, 0.6f},  // right shoulder
    {0, 0, 0, 0},
    {1.3f, 0.6f, 0.4f, 0.3f},  // left hip
    {0, 0, 0, 0},
    {1.3f, 0.6f, 0.4f, 0.3f},  // right hip
    {0, 0, 0, 0},
    {0.3f, 0.2f, 0.24f, 0.6f},  // abdomen on pelvis
};

bool isHinge(int joint) {
  return joint == kBodyLForearm || joint == kBodyRForearm || joint == kBodyLCalf || joint == kBodyRCalf;
}
bool isElbow(int joint) { return joint == kBodyLForearm || joint == kBodyRForearm; }

V3 unitOr(V3 v, V3 fallback) {
  float len = vecLength(v);
  return len >= kMathDirEps ? v * (1.f / len) : fallback;
}

float safeAcos(float c) {
  if (c >= 1.f) return 0.f;
  if (c <= -1.f) return SIMD_PI;
  return std::acos(c);
}

// Rodrigues' rotation of v by t about the unit axis k.
V3 turn(V3 v, V3 k, float t) {
  float c = std::cos(t), s = std::sin(t);
  return v * c + cross(k, v) * s + k * (dot(k, v) * (1.f - c));
}

V3 boneAxis(const btRigidBody* body) {
  return fromBt(body->getCenterOfMassTransform().getBasis().getColumn(0));
}

}  // namespace

void Ragdoll::makeJoints() {
  const TorsoFrame F = frame();
  for (int i = 1; i < kBodyCount; ++i) {
    const BodyDef& def = g_bodyDefs[i];
    btRigidBody* child = bodies[i];
    btRigidBody* parent = bodies[def.parent];
    const btTransform& C = child->getCenterOfMassTransform();
    const btTransform& P = parent->getCenterOfMassTransform();
    const V3 pivot = points[def.pointA];
    btTypedConstraint* joint = nullptr;

    if (!isHinge(i)) {
      ConeLimits lim = kCone[i];
      V3 c = boneAxis(child);
      V3 a = c;
      if (i == kBodyChest || i == kBodyAbdomen || i == kBodyHead) {
        V3 k = cross(F.up, F.forward);
        if (vecLength(k) > 0.001f) a = turn(c, normalize(k), i == kBodyHead ? 0.3f : 0.11f);
      } else if (i == kBodyLUpperArm || i == kBodyRUpperArm) {
        float s = i == kBodyLUpperArm ? 1.f : -1.f;
        a = unitOr(F.forward * 0.6f - F.up * 0.55f + F.side * (0.55f * s * mirrorSign), {1.f, 0.f, 0.f});
        float t = safeAcos(dot(a, c));
        if (t > kShoulderSwing) lim.swing1 = lim.swing2 = t + kShoulderStartMargin;
      }

      // Child frame: X along the bone.
      c = normalize(c);
      V3 w = cross(c, F.forward);
      if (vecLength(w) < 0.001f) w = cross(c, {0.f, 0.f, 1.f});
      if (vecLength(w) < 0.001f) w = cross(c, {0.f, 1.f, 0.f});
      w = unitOr(w, {1.f, 0.f, 0.f});
      V3 v = cross(w, c);
      btMatrix3x3 B(c.x, v.x, w.x, c.y, v.y, w.y, c.z, v.z, w.z);
      // Parent frame: the child frame turned so that its X lies on the cone's axis.
      btQuaternion q = shortestArcQuat(toBt(c), toBt(normalize(a)));
      btMatrix3x3 A = btMatrix3x3(q) * B;

      btTransform frameInA = P.inverse() * btTransform(A, toBt(pivot));
      btTransform frameInB = C.inverse() * btTransform(B, toBt(pivot));
      auto* cone = new btConeTwistConstraint(*parent, *child, frameInA, frameInB);
      cone->setLimit(lim.swing1, lim.swing2, lim.twist, kLimitSoftness, lim.bias, kLimitRelaxation);
      twistLimit[i] = lim.twist + kTwistGuardMargin;
      swingLimit[i] = (i == kBodyLUpperArm || i == kBodyRUpperArm)
                          ? std::max(lim.swing1, lim.swing2) + kSwingGuardMargin
                          : 0.f;
      joint = cone;
    } else {
      const bool elbow = isElbow(i);
      const V3 h = F.side * (elbow ? -mirrorSign : mirrorSign);
      const BodyDef& pdef = g_bodyDefs[def.parent];
      V3 d1 = unitOr(points[pdef.pointB] - points[pdef.pointA], {1.f, 0.f, 0.f});
      V3 d2 = unitOr(points[def.pointB] - pivot, {1.f, 0.f, 0.f});
      float bend = safeAcos(dot(d1, d2));
      V3 bendNormal = cross(d1, d2);
      const bool hasPlane = vecLength(bendNormal) > kBendPlaneMin;

      V3 axis = -h;
      bool chosen = false;
      if (elbow && elbowAxesValid) {
        V3 e = elbowAxes[i == kBodyLForearm ? 0 : 1];
        e -= d1 * dot(e, d1);
        float elen = vecLength(e);
        if (elen > kElbowAxisMin) {
          axis = e * (-1.f / elen);
          if (hasPlane && dot(normalize(bendNormal), e) < 0.f) bend = -bend;
          chosen = true;
        }
      }
      if (!chosen && bend > kBendForPlaneAxis && hasPlane) {
        V3 n = normalize(bendNormal);
        axis = dot(h, n) > -0.2f ? -n : -h;
      }

      btVector3 pivotInA = P.invXform(toBt(pivot));
      btVector3 pivotInB = C.invXform(toBt(pivot));
      btVector3 axisInA = P.getBasis().transpose() * toBt(axis);
      btVector3 axisInB = C.getBasis().transpose() * toBt(axis);
      auto* hinge = new btHingeConstraint(*parent, *child, pivotInA, pivotInB, axisInA, axisInB, false);
      float a0 = hinge->getHingeAngle(P, C);
      float range = elbow ? kElbowRange : kKneeRange;
      hinge->setLimit(std::min(a0, a0 - bend) - kHingeOverextension, a0 - bend + range, kLimitSoftness,
                      kHingeBias, kLimitRelaxation);
      joint = hinge;
    }

    world->addConstraint(joint, true);
    joints[i] = joint;
  }
}

}  // namespace vok
