// Contact with one vehicle at a time: the car as a kinematic body of convex hulls in the
// private world, moved along in every car sub-step; what a collision does to the body;
// the wheels rolling over a lying body; sliding off a car's top; and the contacts with
// the ped capsules.
//
// The car's hulls are made only when its box, bonnet or run-over state changes; a moving
// car only updates one transform per sub-step.
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

constexpr int kGroupObstacle = 1;
constexpr int kMaskObstacle = 2;
constexpr float kCarFriction = 0.55f;     // no unit, friction coefficient
constexpr float kCarRestitution = 0.05f;  // no unit, share of the closing speed kept
constexpr float kHullMargin = 0.02f;      // m
constexpr float kBoxReuse = 0.05f;        // m
constexpr float kBonnetReuse = 0.02f;     // m
// Two axes closer to parallel than this do not span the car's plane.
constexpr float kAxisParallel = 1e-3f;  // no unit, the length of a cross product of unit axes

constexpr float kFlatBodyTop = 0.38f;      // m
constexpr float kWheelReachY = 0.28f;      // m
constexpr float kWheelReachX = 0.12f;      // m
constexpr float kWheelReachZ = 0.3f;       // m
constexpr float kWheelMovingSpeed = 0.5f;  // m/s
constexpr float kOnCarGrow = 0.12f;        // m
constexpr float kLaunchDecayAbove = 6.f;   // m/s
constexpr float kHitAftercare = 3.f;       // s

bool finite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A right-handed orthonormal basis from the car's right, forward and up axes as given.
// An axis that is missing, not finite or parallel to a better one is rebuilt from the
// other two; fewer than two independent axes give no basis.
bool carBasis(V3 x, V3 y, V3 z, V3& ox, V3& oy, V3& oz) {
  auto usable = [](V3& a) {
    const float len = vecLength(a);
    if (!finite(a) || !(len > kMathDirEps)) return false;
    a = a * (1.f / len);
    return true;
  };
  const bool hx = usable(x), hy = usable(y), hz = usable(z);
  auto apart = [](V3 a, V3 b) { return vecLength(cross(a, b)) > kAxisParallel; };
  // Forward matters most (the car's travel and faces), then right.
  if (hy && hx && apart(y, x)) {
    oy = y;
    ox = normalize(x - y * dot(x, y));
    oz = cross(ox, oy);
  } else if (hy && hz && apart(y, z)) {
    oy = y;
    oz = normalize(z - y * dot(z, y));
    ox = cross(oy, oz);
  } else if (hx && hz && apart(x, z)) {
    ox = x;
    oz = normalize(z - x * dot(z, x));
    oy = cross(oz, ox);
  } else {
    return false;
  }
  return true;
}

btConvexHullShape* hullOf(const V3* pts, int n) {
  auto* hull = new btConvexHullShape();
  for (int i = 0; i < n; ++i) hull->addPoint(toBt(pts[i]), false);
  hull->recalcLocalAabb();
  hull->setMargin(kHullMargin);
  return hull;
}

// The four corners of a block spanning +-x at two lengths and two heights, both sides.
int mirroredPoints(V3* out, float x, const float* ys, int ny, const float* zs, int nz) {
  int n = 0;
  for (int i = 0; i < ny; ++i)
    for (int k = 0; k < nz; ++k) {
      out[n++] = {x, ys[i], zs[k]};
      out[n++] = {-x, ys[i], zs[k]};
    }
  return n;
}

btVector3 carSpace(const Ragdoll& rd, const btVector3& p) {
  const V3 q = fromBt(p) - rd.carOrigin;
  return btVector3(dot(q, rd.carAxisX), dot(q, rd.carAxisY), dot(q, rd.carAxisZ));
}

}  // namespace

void Ragdoll::carSet(V3 origin, V3 axisX, V3 axisY, V3 axisZ, V3 velocity, V3 boxMin, V3 boxMax) {
  if (!built) return;
  V3 ax, ay, az;
  // A car whose pose does not make a rotation, or that is not a number, is not set: a
  // singular basis or a NaN in the world would spoil every body it touches.
  if (!carBasis(axisX, axisY, axisZ, ax, ay, az) || !finite(origin) || !finite(velocity) || !finite(boxMin) ||
      !finite(boxMax))
    return;
  carOrigin = origin;
  carAxisX = ax;
  carAxisY = ay;
  carAxisZ = az;
  carVelocity = velocity;

  // A body already down lets the car pass over it.
  if (!carActive && !legFilterOn) {
    const bool down =
        mode == kModeLimp || mode == kModeGround ||
        (mode == kModeFall && points[kPelvis].z - groundZ < 0.35f && points[kChest].z - groundZ < 0.4f);
    if (down) carActive = 1;
  }

  const float bz0 = boxMin.z, bz1 = boxMax.z;
  const bool bonnetSame =
      bonnetTop <= bz0 + 0.35f || bonnetTop >= bz1 - 0.15f || std::fabs(bonnetTop - carTopZ) <= kBonnetReuse;
  const bool reuse = carBody && vecLength(boxMin - carBoxMin) + vecLength(boxMax - carBoxMax) <= kBoxReuse &&
                     bonnetSame && hullCarActive == carActive && hullNotRoadCar == carNotRoadCar;
  if (!reuse) {
    hullCarActive = carActive;
    hullNotRoadCar = carNotRoadCar;
    carRemove();
    carBoxMin = boxMin;
    carBoxMax = boxMax;
    const float bx0 = boxMin.x, bx1 = boxMax.x, by0 = boxMin.y, by1 = boxMax.y;
    const float h = bz1 - bz0, L = by1 - by0;
    V3 pts[10];
    if (carNotRoadCar) {
      const float lo = bz0 + std::min(0.1f * h, 0.15f);
      int n = 0;
      for (float x : {bx0, bx1})
        for (float y : {by0, by1})
          for (float z : {lo, bz1}) pts[n++] = {x, y, z};
      carHulls[0] = hullOf(pts, n);
      carTopZ = bz0 + 0.6f * h;
    } else {
      const float lo = carActive ? bz0 + std::min(0.3f * h, 0.4f) : bz0 + std::min(0.2f * h, 0.28f);
      float b = bz0 + clampf(0.52f * h, 0.55f, 1.f);
      if (bonnetTop > bz0 + 0.35f && bonnetTop < bz1 - 0.15f) b = bonnetTop;
      carTopZ = b;
      const float xo = 0.98f * bx1, xi = 0.86f * bx1;
      const float yA = by1 - 0.3f * L, yB = by1 - 0.48f * L, yC = by0 + 0.12f * L;

      // Body block: the nose slopes from the bumper line to the bonnet.
      pts[0] = {xo, by1, lo}, pts[1] = {-xo, by1, lo};
      pts[2] = {xo, by1 - 0.06f, b - 0.06f}, pts[3] = {-xo, by1 - 0.06f, b - 0.06f};
      pts[4] = {xo, by1 - 0.2f, b}, pts[5] = {-xo, by1 - 0.2f, b};
      pts[6] = {xo, by0, lo}, pts[7] = {-xo, by0, lo};
      pts[8] = {xo, by0, b}, pts[9] = {-xo, by0, b};
      carHulls[0] = hullOf(pts, 10);

      // Cabin: narrower, its roof narrower still.
      pts[0] = {xi, yA, b}, pts[1] = {-xi, yA, b};
      pts[2] = {0.92f * xi, yB, bz1}, pts[3] = {-0.92f * xi, yB, bz1};
      pts[4] = {xi, yC, b}, pts[5] = {-xi, yC, b};
      pts[6] = {0.92f * xi, yC + 0.1f * L, bz1}, pts[7] = {-0.92f * xi, yC + 0.1f * L, bz1};
      carHulls[1] = hullOf(pts, 8);

      // Bumpers: low enough to sweep a standing body's legs unless the car runs over it.
      const float lb = carActive ? lo : bz0 + std::min(0.12f * h, 0.18f);
      const float zs[2] = {lb, carTopZ - 0.12f};
      const float front[2] = {by1, by1 - 0.3f}, rear[2] = {by0, by0 + 0.3f};
      carHulls[2] = hullOf(pts, mirroredPoints(pts, xo, front, 2, zs, 2));
      carHulls[3] = hullOf(pts, mirroredPoints(pts, xo, rear, 2, zs, 2));
    }

    carShape = new btCompoundShape(true);
    for (btConvexHullShape* hull : carHulls)
      if (hull) carShape->addChildShape(btTransform::getIdentity(), hull);
    carMotion = new btDefaultMotionState(carTransform());
    btRigidBody::btRigidBodyConstructionInfo info(0.f, carMotion, carShape, btVector3(0.f, 0.f, 0.f));
    info.m_friction = kCarFriction;
    info.m_restitution = kCarRestitution;
    info.m_rollingFriction = 0.f;
    info.m_spinningFriction = 0.f;
    carBody = new btRigidBody(info);
    carBody->setCollisionFlags(carBody->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    carBody->setActivationState(DISABLE_DEACTIVATION);
    world->addRigidBody(carBody, kGroupObstacle, kMaskObstacle);
    // The new car's pairs were made through the filter as it stands now.
    legPairsFiltered = legFilterOn;
  }

  const btTransform t = carTransform();
  carBody->setWorldTransform(t);
  carMotion->setWorldTransform(t);
  carNear = 1;
  syncLegFilterPairs();
}

void Ragdoll::syncLegFilterPairs() {
  if (!carBody || !world || !broadphase) {
    legPairsFiltered = legFilterOn;
    return;
  }
  if (legPairsFiltered == legFilterOn) return;
  legPairsFiltered = legFilterOn;
  // The pair cache asks its filter only when a pair is made: a pair of the car and a leg
  // made before the filter went on would keep pushing the leg, and one refused while it
  // was on would not come back before the car's or the leg's box moves on.
  btOverlappingPairCache* cache = broadphase->getOverlappingPairCache();
  btBroadphaseProxy* car = carBody->getBroadphaseHandle();
  if (!car) return;
  const int legs[4] = {kBodyLThigh, kBodyLCalf, kBodyRThigh, kBodyRCalf};
  for (int i : legs) {
    if (!bodies[i]) continue;
    btBroadphaseProxy* leg = bodies[i]->getBroadphaseHandle();
    if (!leg) continue;
    if (legFilterOn) {
      cache->removeOverlappingPair(car, leg, dispatcher);
    } else {
      const btDbvtProxy* a = static_cast<const btDbvtProxy*>(car);
      const btDbvtProxy* b = static_cast<const btDbvtProxy*>(leg);
      if (a->leaf && b->leaf && Intersect(a->leaf->volume, b->leaf->volume) && !cache->findPair(car, leg))
        cache->addOverlappingPair(car, leg);
    }
  }
}

void Ragdoll::carHit(V3 relVel) {
  if (!built || !carBody) return;
  carHitTime = 0.f;
  const float s = vecLength(relVel);
  impactSpeed = s;
  const float side =
      clampf(dot(points[kPelvis] - carOrigin, carAxisX) / std::max(carBoxMax.x, 0.3f), -1.f, 1.f);
  const float m = std::max(carGrabMaxSpeed, carPushMaxSpeed);
  if (legFilterOn && s < m + 0.3f) return;

  float top = -1e30f;
  for (int i = 0; i < kBodyCount; ++i)
    if (bodies[i]) top = std::max(top, bodies[i]->getCenterOfMassPosition().z() + g_bodyDefs[i].radius);
  bool knock;
  if (mode == kModeFall || mode == kModeLimp || mode == kModeGround) {
    if (top - groundZ < kFlatBodyTop) {
      carActive = 1;
      return;
    }
    knock = s >= m || mode == kModeLimp || mode == kModeGround || dead;
  } else {
    knock = s >= m || dead;
  }
  bool grab = false;
  if (!knock) {
    const float r = rnd();
    grab = r < carGrabChance && s < carGrabMaxSpeed;
    knock = !grab && s >= carPushMaxSpeed;
  }

  if (!knock) {
    // Brace against it, with the hands on the car or holding it.
    if (!legFilterOn) {
      carPushTime = carSlowTime = carAwayTime = 0.f;
      const float r1 = rnd(), r2 = rnd();
      const int first = r2 >= 0.5f ? 0 : 1;
      handReachDelay[first] = 0.1f + 0.2f * r1;
      handReachDelay[1 - first] = 0.f;
      rnd();
      carGripTime = 0.f;
      legTrackValid = 0;
    }
    legFilterOn = 1;
    braceTime = 9.f;
    carGrabbing = grab;
    syncLegFilterPairs();
    return;
  }

  legFilterOn = 0;
  removeCarGrips();
  syncLegFilterPairs();
  // A hit near a corner keeps less of the car's speed and spins the body about itself.
  const float e = std::fabs(side) - 0.55f;
  const float f = e > 0.f ? e / 0.45f : 0.f;
  const float keep = e > 0.f ? 1.f - 0.4f * f : 1.f;
  float spin = 0.f;
  if (f > 0.f) {
    spin = std::min(0.6f * s, 9.f) * f;
    if (side > 0.f) spin = -spin;
    if (dot(unitOr(relVel, {1.f, 0.f, 0.f}), carAxisY) < 0.f) spin = -spin;
  }
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    const float zc = carSpace(*this, b->getCenterOfMassPosition()).z();
    float w = keep;
    if (zc >= carTopZ - 0.15f) {
      w = 1.f - 1.1f * (zc - (carTopZ - 0.15f));
      w = w <= 0.22f ? 0.22f * keep : w * keep;
    }
    const float lift = zc < carTopZ ? 0.08f * s : 0.f;
    const V3 v = fromBt(b->getLinearVelocity());
    b->setLinearVelocity(toBt(v * (1.f - w) + relVel * w + V3{0.f, 0.f, lift}));
    if (f > 0.f) b->setAngularVelocity(b->getAngularVelocity() + btVector3(0.f, 0.f, spin));
  }
  thrown = 1;
  thrownTime = 0.f;
  thrownDir = unitOr(flat(relVel), {1.f, 0.f, 0.f});
  const float severity = std::max(std::min(s / 10.f, 1.f), thrownSeverity);
  fallBookkeeping();
  strengthTarget = std::max(strengthTarget - 0.3f * severity, 0.f);
  thrownSeverity = severity;
  knockActive = 1;
  knockSize = std::max(severity + 0.6f, knockSize);
  knockDir = thrownDir;
  knockTime = 0.f;
  knockKind = kPelvis;
}

void Ragdoll::wheelsOver() {
  if (!carNear || !carActive || !carBody || carNotRoadCar) return;
  const float bx1 = carBoxMax.x, by0 = carBoxMin.y, by1 = carBoxMax.y, bz0 = carBoxMin.z;
  const float h = carBoxMax.z - bz0, L = by1 - by0;
  const float tyre = 0.24f * h;
  const float inset = tyre >= 0.4f ? 0.3f : tyre > 0.28f ? std::min(0.8f * tyre, 0.3f) : 0.224f;
  const float wx[4] = {-(bx1 - inset), bx1 - inset, -(bx1 - inset), bx1 - inset};
  const float front = by1 - std::max(0.19f * L, 0.55f), rear = by0 + std::max(0.2f * L, 0.55f);
  const float wy[4] = {front, front, rear, rear};
  unsigned char on[4] = {};
  for (int i = 0; i < kBodyCount; ++i) {
    btRigidBody* b = bodies[i];
    if (!b) continue;
    const float r = g_bodyDefs[i].radius;
    const btVector3 q = carSpace(*this, b->getCenterOfMassPosition());
    if (q.z() > bz0 + r + kWheelReachZ) continue;
    for (int w = 0; w < 4; ++w) {
      const float dy = std::fabs(q.y() - wy[w]);
      if (std::fabs(q.x() - wx[w]) > r + kWheelReachX || dy > kWheelReachY) continue;
      const float a = 1.f - dy / kWheelReachY;
      const float p = 0.6f * a;
      const V3 n = q.x() > wx[w] ? carAxisX : -carAxisX;
      const V3 v = fromBt(b->getLinearVelocity());
      const V3 out = {(1.f - p) * v.x + 0.25f * p * n.x + 0.08f * a * carVelocity.x,
                      (1.f - p) * v.y + 0.25f * p * n.y + 0.08f * a * carVelocity.y,
                      std::min(v.z, -p) + 0.25f * p * n.z + 0.08f * a * carVelocity.z};
      b->setLinearVelocity(toBt(out));
      b->setAngularVelocity(b->getAngularVelocity() * (1.f - 0.4f * a));
      const bool trunk = i == kBodyPelvis || i == kBodyAbdomen || i == kBodyChest || i == kBodyHead ||
                         i == kBodyLThigh || i == kBodyRThigh;
      if (a > 0.4f && trunk) on[w] = 1;
      break;
    }
  }
  const bool moving = vecLength(carVelocity) > kWheelMovingSpeed;
  for (int w = 0; w < 4; ++w) {
    if (on[w] && !wheelOnBody[w] && moving) {
      ++wheelOverCount;
      wheelOverVelocity = carVelocity;
    }
    wheelOnBody[w] = on[w];
  }
}

void Ragdoll::carAfterStep(float dt) {
  onCar = 0;
  const V3 vm = flat(meanVelocity());
  bool found = false;
  for (int i = 0; i < kBodyCount && !found; ++i) {
    if (!bodies[i]) continue;
    const float g = g_bodyDefs[i].radius + kOnCarGrow;
    const btVector3 q = carSpace(*this, bodies[i]->getCenterOfMassPosition());
    found = q.x() > carBoxMin.x - g && q.x() < carBoxMax.x + g && q.y() > carBoxMin.y - g &&
            q.y() < carBoxMax.y + g && q.z() > carBoxMin.z && q.z() < carBoxMax.z + g;
  }
  if (!found) {
    carPush = carTorque = {};
    carRestTime = 0.f;
    return;
  }
  onCar = 1;
  carPush = carTorque = {};
  const float v = vecLength(carVelocity);
  const btVector3 pq = bodies[kBodyPelvis] ? carSpace(*this, bodies[kBodyPelvis]->getCenterOfMassPosition())
                                           : carSpace(*this, toBt(points[kPelvis]));
  const float zp = pq.z();
  const float sgn = pq.x() >= 0.f ? 1.f : -1.f;
  if (v >= 1.5f) {
    carRestTime = 0.f;
    if (v > 5.f && zp > carTopZ - 0.25f) {
      carRideTime += dt;
      if (carRideTime > 0.8f) {
        const float k = std::min((carRideTime - 0.8f) * 1.5f, 1.f);
        const V3 back = dot(carVelocity, carAxisY) >= 0.f ? -carAxisY : carAxisY;
        carPush = (back * (0.12f * v) + carAxisX * ((0.3f * v + 5.f) * sgn) + V3{0.f, 0.f, 2.f}) * k;
        carTorque = unitOr(cross(kUp, back), {1.f, 0.f, 0.f}) * (10.f * k);
      }
    } else {
      carRideTime = 0.f;
    }
  } else {
    if (zp <= carTopZ - 0.2f) {
      carRestTime = 0.f;
    } else {
      carRestTime += dt;
      if (carRestTime > 0.5f) {
        const bool sideNearer = (carBoxMax.x - std::fabs(pq.x())) + 0.4f <= carBoxMax.y - pq.y();
        const V3 dir = sideNearer ? carAxisX * sgn : carAxisY;
        const float t2 = std::min((carRestTime - 0.5f) * 2.f, 1.f);
        const float mag = 12.f + 10.f * clampf((carRestTime - 1.f) * 0.8f, 0.f, 1.f);
        carPush = dir * (mag * t2);
        carTorque = unitOr(cross(kUp, dir), {1.f, 0.f, 0.f}) * (18.f * t2);
      }
    }
    carRideTime = 0.f;
  }

  if (carHitTime <= kHitAftercare) {
    const float decay = std::exp(-10.f * dt);
    for (btRigidBody* b : bodies) {
      if (!b) continue;
      btVector3 bv = b->getLinearVelocity();
      if (bv.z() > kLaunchDecayAbove) {
        bv.setZ(kLaunchDecayAbove + (bv.z() - kLaunchDecayAbove) * decay);
        b->setLinearVelocity(bv);
      }
    }
    const V3 rel = vm - flat(carVelocity);
    if (flatLength(rel) > 1.f && impactSpeed > 5.f && bodies[kBodyChest]) {
      const V3 d = rel * (1.f / flatLength(rel));
      const V3 k = unitOr(cross(kUp, d), {1.f, 0.f, 0.f});
      const float c =
          30.f * clampf((5.f - dot(fromBt(bodies[kBodyChest]->getAngularVelocity()), k)) / 3.f, 0.f, 1.f);
      bodies[kBodyChest]->applyTorque(toBt(k * c));
      if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(k * (0.8f * c)));
      if (bodies[kBodyAbdomen]) bodies[kBodyAbdomen]->applyTorque(toBt(k * (0.6f * c)));
    }
  }
}

void Ragdoll::scanPedContacts() {
  if (!dispatcher) return;
  bool anyPed = false;
  for (const btRigidBody* p : pedBodies) anyPed = anyPed || p;
  if (!anyPed) return;
  const int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* mf = dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* a = mf->getBody0();
    const btCollisionObject* b = mf->getBody1();
    int ped = -1, body = -1;
    for (int k = 0; k < kPedObstacleCount; ++k) {
      if (!pedBodies[k]) continue;
      if (a == pedBodies[k])
        ped = k;
      else if (b == pedBodies[k])
        ped = k;
    }
    if (ped < 0) continue;
    const btCollisionObject* other = a == pedBodies[ped] ? b : a;
    for (int k = 0; k < kBodyCount; ++k)
      if (other == bodies[k]) body = k;
    if (body < 0) continue;
    float sum = 0.f;
    for (int c = 0; c < mf->getNumContacts(); ++c) sum += mf->getContactPoint(c).getAppliedImpulse();
    if (!(sum > 0.f)) continue;
    pedImpulse[ped] += sum;
    const V3 d =
        flat(fromBt(pedBodies[ped]->getCenterOfMassPosition() - bodies[body]->getCenterOfMassPosition()));
    if (flatLength(d) >= 0.001f) pedPushDir[ped] = d * (1.f / flatLength(d));
    pedMaxSpeed[ped] = std::max(pedMaxSpeed[ped], bodies[body]->getLinearVelocity().length());
  }
}

btTransform Ragdoll::carTransform() const {
  btMatrix3x3 r(carAxisX.x, carAxisY.x, carAxisZ.x, carAxisX.y, carAxisY.y, carAxisZ.y, carAxisX.z,
                carAxisY.z, carAxisZ.z);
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
