// Corrections on top of the solver after every physics sub-step. The solver's soft joint
// limits let fast or heavily loaded limbs drift: a child pulls away from its pivot, a
// shoulder or hip twists past its limit, an arm swings out of its cone. These act on
// positions and spins directly; 85 % of each spin change goes to the child, 15 % the
// other way to the parent.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

namespace {

// Gaps outside this band are left to the solver: below it the joint is fine, above it
// something tore that a nudge cannot mend.
constexpr float kGapMin = 0.035f;           // m
constexpr float kGapMax = 0.6f;             // m
constexpr float kGapKeep = 0.015f;          // m
constexpr float kGapPull = 0.35f;           // no unit, a share of the gap closed a call
constexpr float kGapStepMax = 0.05f;        // m
constexpr float kSeparationRemoved = 0.5f;  // no unit, a share of the separating speed
constexpr float kChildSpeedMax = 40.f;      // m/s

constexpr float kChildShare = 0.85f;      // no unit, the child's share of the spin change
constexpr float kParentShare = 0.15f;     // no unit, the parent's share of the spin change
constexpr float kSpinGain = 0.3f;         // no unit, a share of the excess angle turned back a call
constexpr float kTurnBack = 0.5f;         // no unit, a share of the excess angle
constexpr float kSwingAxisMin = 0.0001f;  // no unit, the length of a cross product of unit axes

const btTypedConstraint* typedIf(const btTypedConstraint* c, btTypedConstraintType type) {
  return c && c->getConstraintType() == type ? c : nullptr;
}

// World joint frames of a constraint on its two bodies.
void jointFrames(const btTypedConstraint* c, btTransform& inA, btTransform& inB) {
  if (c->getConstraintType() == CONETWIST_CONSTRAINT_TYPE) {
    auto* cone = static_cast<const btConeTwistConstraint*>(c);
    inA = cone->getAFrame();
    inB = cone->getBFrame();
  } else {
    auto* hinge = static_cast<const btHingeConstraint*>(c);
    inA = hinge->getAFrame();
    inB = hinge->getBFrame();
  }
}

// Turns the body by q about a world pivot; the interpolation transform follows, so the
// physics sees no motion that did not happen.
btTransform turnedAbout(const btTransform& t, const btQuaternion& q, const btVector3& pivot) {
  btMatrix3x3 r(q);
  return btTransform(r * t.getBasis(), pivot + r * (t.getOrigin() - pivot));
}

}  // namespace

void Ragdoll::jointGuard(float dt) {
  static const int order[kBodyCount] = {0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  if (!(dt > 0.f) || carNear) return;
  for (int i : order) {
    const btTypedConstraint* J = joints[i];
    const int parentIndex = g_bodyDefs[i].parent;
    if (!J || parentIndex < 0) continue;
    if (!typedIf(J, CONETWIST_CONSTRAINT_TYPE) && !typedIf(J, HINGE_CONSTRAINT_TYPE)) continue;
    btRigidBody& P = const_cast<btRigidBody&>(J->getRigidBodyA());
    btRigidBody& C = const_cast<btRigidBody&>(J->getRigidBodyB());

    btTransform inA, inB;
    jointFrames(J, inA, inB);
    btVector3 pA = P.getCenterOfMassTransform() * inA.getOrigin();
    btVector3 pB = C.getCenterOfMassTransform() * inB.getOrigin();
    btVector3 d = pA - pB;
    float g = d.length();
    if (!(g >= kGapMin && g <= kGapMax)) continue;  // also drops a non-finite gap

    float s = std::min((g - kGapKeep) * kGapPull, kGapStepMax);
    btTransform t = C.getCenterOfMassTransform();
    t.setOrigin(t.getOrigin() + d * (s / g));
    C.setCenterOfMassTransform(t);
    if (C.getMotionState()) C.getMotionState()->setWorldTransform(t);
    pB += d * (s / g);

    btVector3 dn = d / g;
    btVector3 oC = C.getCenterOfMassPosition(), oP = P.getCenterOfMassPosition();
    btVector3 u = (C.getLinearVelocity() + C.getAngularVelocity().cross(pB - oC)) -
                  (P.getLinearVelocity() + P.getAngularVelocity().cross(pA - oP));
    float sep = u.dot(dn);
    if (sep < 0.f) {
      btVector3 v = C.getLinearVelocity() - dn * (kSeparationRemoved * sep);
      if (v.length() < kChildSpeedMax) C.setLinearVelocity(v);
    }
  }
}

void Ragdoll::twistGuard(float dt) {
  static const int js[5] = {3, 5, 7, 9, 2};
  if (!(dt > 0.f)) return;
  for (int j : js) {
    const btTypedConstraint* J = joints[j];
    if (!J || !(twistLimit[j] > 0.f) || J->getConstraintType() != CONETWIST_CONSTRAINT_TYPE) continue;
    btRigidBody& P = const_cast<btRigidBody&>(J->getRigidBodyA());
    btRigidBody& C = const_cast<btRigidBody&>(J->getRigidBodyB());
    btTransform inA, inB;
    jointFrames(J, inA, inB);

    const btTransform WA = P.getCenterOfMassTransform() * inA;
    btTransform WB = C.getCenterOfMassTransform() * inB;
    const btVector3 xA = WA.getBasis().getColumn(0);

    if (swingLimit[j] > 0.f) {
      btVector3 xB = WB.getBasis().getColumn(0);
      float c = xA.dot(xB);
      if (c < 1.f) {
        float angle = std::acos(std::max(c, -1.f));
        btVector3 n = xB.cross(xA);
        if (angle > swingLimit[j] && n.length() > kSwingAxisMin) {
          n.normalize();
          float excess = angle - swingLimit[j];
          float target = excess * kSpinGain / dt;
          float rel = (C.getAngularVelocity() - P.getAngularVelocity()).dot(n);
          if (rel < target) {
            float delta = target - rel;
            C.setAngularVelocity(C.getAngularVelocity() + n * (kChildShare * delta));
            P.setAngularVelocity(P.getAngularVelocity() - n * (kParentShare * delta));
          }
          btTransform t =
              turnedAbout(C.getCenterOfMassTransform(), btQuaternion(n, excess * kTurnBack), WB.getOrigin());
          C.setCenterOfMassTransform(t);
          WB = t * inB;
        }
      }
    }

    btQuaternion r;
    (WA.getBasis().transpose() * WB.getBasis()).getRotation(r);
    float w = r.w(), x = r.x();
    if (w < 0.f) {
      w = -w;
      x = -x;
    }
    float twist = 2.f * std::atan2(x, w);
    if (!(std::fabs(twist) > twistLimit[j])) continue;

    float excess = twist - std::copysign(twistLimit[j], twist);
    const btVector3 xB = WB.getBasis().getColumn(0);
    float target = -excess * kSpinGain / dt;
    float rel = (C.getAngularVelocity() - P.getAngularVelocity()).dot(xB);
    if ((excess > 0.f && rel > target) || (excess < 0.f && rel < target)) {
      float delta = target - rel;
      C.setAngularVelocity(C.getAngularVelocity() + xB * (kChildShare * delta));
      P.setAngularVelocity(P.getAngularVelocity() - xB * (kParentShare * delta));
    }
    btTransform t =
        turnedAbout(C.getCenterOfMassTransform(), btQuaternion(xB, -excess * kTurnBack), WB.getOrigin());
    C.setCenterOfMassTransform(t);
    if (C.getMotionState()) C.getMotionState()->setWorldTransform(t);
  }
}

}  // namespace vok
