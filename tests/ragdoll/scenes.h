// Small helpers for the behaviour scenarios: building a standing ragdoll, checking that
// its state is finite and its joints hold together, and driving a car past it the way
// the reaction code does (one carSet per frame, the car advanced by its velocity).
#pragma once

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "poses.h"
#include "ragdoll/ragdoll.h"

namespace vok::testing {

constexpr float kFrame = 1.f / 60.f;

inline std::unique_ptr<Ragdoll> standingRagdoll(const Pose& p = standingPose(), float seed = 0.37f) {
  auto rd = std::make_unique<Ragdoll>();
  rd->seed = seed;
  rd->groundZ = 0.f;
  rd->initFrom(p.data(), kFacingY);
  return rd;
}

// The standing pose laid on its back along +y, its back on the ground at z = 0.
inline Pose lyingPose(float z = 0.13f) {
  Pose p = standingPose();
  for (V3& v : p) v = {v.x, v.z - 0.95f, z - v.y};
  return p;
}

inline bool finiteState(const Ragdoll& rd) {
  auto ok = [](float v) { return std::isfinite(v); };
  for (const V3& p : rd.points)
    if (!ok(p.x) || !ok(p.y) || !ok(p.z)) return false;
  for (const btRigidBody* b : rd.bodies) {
    if (!b) continue;
    if (!ok(b->getLinearVelocity().length2()) || !ok(b->getAngularVelocity().length2())) return false;
  }
  return true;
}

// The widest gap between the two sides' pivots of any joint.
inline float widestJointGap(const Ragdoll& rd) {
  float widest = 0.f;
  for (int i = 1; i < kBodyCount; ++i) {
    const btTypedConstraint* c = rd.joints[i];
    if (!c) continue;
    btTransform a, b;
    if (c->getConstraintType() == CONETWIST_CONSTRAINT_TYPE) {
      auto* cone = static_cast<const btConeTwistConstraint*>(c);
      a = cone->getAFrame();
      b = cone->getBFrame();
    } else {
      auto* hinge = static_cast<const btHingeConstraint*>(c);
      a = hinge->getAFrame();
      b = hinge->getBFrame();
    }
    const btVector3 pa = c->getRigidBodyA().getCenterOfMassTransform() * a.getOrigin();
    const btVector3 pb = c->getRigidBodyB().getCenterOfMassTransform() * b.getOrigin();
    widest = std::max(widest, (pa - pb).length());
  }
  return widest;
}

inline float fastestBodySpeed(const Ragdoll& rd) {
  float v = 0.f;
  for (const btRigidBody* b : rd.bodies)
    if (b) v = std::max(v, b->getLinearVelocity().length());
  return v;
}

inline V3 bodyCentre(const Ragdoll& rd, int body) {
  const btVector3 c = rd.bodies[body]->getCenterOfMassPosition();
  return {c.x(), c.y(), c.z()};
}

// A road car of 1.8 x 4.4 x 1.4 m driving straight along its forward axis.
struct Car {
  V3 origin;
  V3 velocity;
  V3 right, forward, up = {0.f, 0.f, 1.f};
  V3 boxMin = {-0.9f, -2.2f, 0.f};
  V3 boxMax = {0.9f, 2.2f, 1.4f};

  // Facing the way it drives, at the given speed.
  static Car driving(V3 origin, V3 forward, float speed) {
    Car c;
    c.origin = origin;
    c.forward = forward;
    c.right = cross(forward, {0.f, 0.f, 1.f});
    c.velocity = forward * speed;
    return c;
  }
  void setOn(Ragdoll& rd) const { rd.carSet(origin, right, forward, up, velocity, boxMin, boxMax); }
  // One frame: the reaction code sets the car, steps the ragdoll, the car moves on.
  void frame(Ragdoll& rd, float dt = kFrame) {
    setOn(rd);
    rd.step(dt);
    origin += velocity * dt;
  }
};

}  // namespace vok::testing
