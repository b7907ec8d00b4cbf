// The broadphase filter that keeps a braced-against car out of the legs.
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "ragdoll/ragdoll.h"

namespace vok {

bool CarLegFilter::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
  if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) ||
      !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
    return false;
  if (!owner || !owner->carBody || !owner->legFilterOn) return true;
  const void* car = owner->carBody;
  const void* other;
  if (a->m_clientObject == car)
    other = b->m_clientObject;
  else if (b->m_clientObject == car)
    other = a->m_clientObject;
  else
    return true;
  if (!other) return true;
  // The car pushes the bracing body at the trunk and the hands; the legs step away.
  const int legs[4] = {kBodyLThigh, kBodyLCalf, kBodyRThigh, kBodyRCalf};
  for (int i : legs)
    if (other == static_cast<const void*>(static_cast<btCollisionObject*>(owner->bodies[i]))) return false;
  return true;
}

}  // namespace vok
