#pragma once
// The reactions' hand on the ragdoll's rigid bodies: their transforms as host matrices, and
// velocity changes that go through the physics library as the controller's own do.
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "core/math.h"

inline btVector3 btFrom(vok::V3 v) { return btVector3(v.x, v.y, v.z); }
inline vok::V3 fromBtVector(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// The body's world transform: the basis columns as the right, up and at rows, the origin as
// the position.
inline HostMatrix bodyTransform(const btRigidBody* body) {
  HostMatrix m{};
  const btTransform& t = body->getWorldTransform();
  const btMatrix3x3& b = t.getBasis();
  m.right = fromBtVector(b.getColumn(0));
  m.up = fromBtVector(b.getColumn(1));
  m.at = fromBtVector(b.getColumn(2));
  m.pos = fromBtVector(t.getOrigin());
  return m;
}

// A velocity change of the body's mass centre, as a central impulse of mass times the change:
// the body's linear factor applies, and a body of infinite mass does not move.
inline void addVelocity(btRigidBody* body, vok::V3 dv) {
  if (!body || body->getInvMass() == 0.0f) return;
  body->applyCentralImpulse(btFrom(dv) * (1.0f / body->getInvMass()));
}

inline void addTorqueImpulse(btRigidBody* body, vok::V3 torque) {
  if (body) body->applyTorqueImpulse(btFrom(torque));
}
