// Contact with one vehicle at a time, as a kinematic body of convex hulls in the private
// world. Only the tear-down is in place yet: no car is ever set, so the rest does nothing.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

void Ragdoll::carSet(V3, V3, V3, V3, V3, V3, V3) {}

void Ragdoll::carHit(V3) {}

void Ragdoll::wheelsOver() {}

void Ragdoll::carAfterStep(float) {}

void Ragdoll::scanPedContacts() {}

btTransform Ragdoll::carTransform() const {
    btMatrix3x3 r(carAxisX.x, carAxisY.x, carAxisZ.x,
                  carAxisX.y, carAxisY.y, carAxisZ.y,
                  carAxisX.z, carAxisY.z, carAxisZ.z);
    return btTransform(r, toBt(carOrigin));
}

void Ragdoll::removeCarGrips() {
    for (btPoint2PointConstraint*& grip : carGrip) {
        dropConstraint(grip);
        grip = nullptr;
    }
}

void Ragdoll::carRemove() {
    removeCarGrips();
    if (carBody && world) world->removeRigidBody(carBody);
    delete carBody;
    carBody = nullptr;
    delete carMotion;
    carMotion = nullptr;
    delete carShape;
    carShape = nullptr;
    for (btConvexHullShape*& hull : carHulls) {
        delete hull;
        hull = nullptr;
    }
    onCar = 0;
    carNear = 0;
}

}  // namespace vok
