// One slice of game time for one ragdoll, and the small operations around it: water,
// lifting a sunken body out of the ground, reading the points back, the animation's pose
// and motion handed to the bodies, and the muscle torque of one body.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/ragdoll.h"

namespace vok {

namespace {

constexpr float kGravity = 9.81f;  // m/s2
// Half-length sub-steps go with half the iterations, so a 1/60 s slice costs the same either way:
// 2 x 24 = 48 solver passes when calm, 4 x 12 = 48 when fast.
constexpr int kIterationsFull = 24;
constexpr int kIterationsShort = 12;

// Calm body: sub-steps of 1/120 s; thrown or fast: 1/240 s.
constexpr float kCalmStep = 1.f / 120.f;  // s
// 8 x 1/120 s covers a slice of up to 0.067 s, and the fast pair below covers 24 x 1/240 = 0.1 s.
// Bullet drops game time beyond its sub-step limit, so a longer slice moves the body less than dt.
constexpr int kCalmMaxSteps = 8;
constexpr float kFastStep = 1.f / 240.f;  // s
constexpr int kFastMaxSteps = 24;
constexpr float kThrownFastWindow = 0.6f;  // s
constexpr float kFastSpeed = 14.f;         // m/s

// With a car: sub-steps per second, finer for a fast car.
constexpr float kCarRate = 240.f;      // sub-steps a second
constexpr float kCarRateFast = 360.f;  // sub-steps a second
constexpr float kCarFastSpeed = 8.f;   // m/s
constexpr int kCarMinSteps = 2;
constexpr int kCarMaxSteps = 24;
constexpr int kCarFullIterationsUpTo = 6;
// rate x dt lands a hair above a whole number in single precision (360 x 1/60 is
// 6.0000005): the ceiling must not turn that into one more sub-step.
constexpr float kSubStepTolerance = 1e-3f;  // sub-steps

constexpr float kGroundBoxDrift = 0.03f;  // m
constexpr float kGroundBoxRange = 30.f;   // m

constexpr float kKnockExpiry = 12.f;  // s

constexpr float kCarBoxGrow = 0.06f;      // m
constexpr float kCarActiveFloor = 0.36f;  // m
constexpr float kCarImpactQuiet = 6.f;    // s
constexpr float kUnderCarGrow = 0.1f;     // m
constexpr float kUnderCarHeight = 0.5f;   // m

constexpr float kLandingFastFall = -7.f;   // m/s, falling
constexpr float kLandingLookAhead = 2.5f;  // sub-steps of the fall ahead
constexpr float kLandingMargin = 0.06f;    // m
constexpr float kLandingFallCap = -5.f;    // m/s, falling
constexpr float kLandingSpinCap = 6.f;     // rad/s
constexpr float kLandingNone = 9.f;        // s
constexpr float kLandingWatch = 8.f;       // s

constexpr float kSettleLength = 2.f;    // s
constexpr float kSettleSpinLate = 4.f;  // rad/s
constexpr float kSettleRiseCap = 1.2f;  // m/s

constexpr float kSlideAfter = 0.25f;         // s
constexpr float kSlideClearance = 0.08f;     // m
constexpr float kSlideMinSpeed = 0.05f;      // m/s
constexpr float kSlideBaseFriction = 0.55f;  // friction coefficient (no unit)

constexpr float kLyingClearance = 0.07f;  // m
constexpr float kLyingSlowSpeed = 0.5f;   // m/s
constexpr float kLyingSlowSpin = 2.f;     // rad/s
constexpr float kLyingDamp = 0.8f;        // share kept a sub-step (no unit)

constexpr float kSunkDepth = -0.06f;     // m
constexpr float kLiftMargin = 0.01f;     // m
constexpr float kLiftFallMin = -0.5f;    // m/s
constexpr float kLiftRiseMax = 1.f;      // m/s
constexpr float kLaunchHeight = 0.6f;    // m
constexpr float kLaunchSpeed = 7.f;      // m/s
constexpr float kLaunchCut = 3.f;        // m/s
constexpr float kLaunchCarQuiet = 0.5f;  // s

constexpr float kNoWater = -1e8f;          // m
constexpr float kWaterWeight = 9810.f;     // N/m3: water density x gravity
constexpr float kWaterDrag = 3.5f;         // 1/s, times the mass
constexpr float kWaterVerticalDrag = 2.f;  // 1/s, times the mass
constexpr float kWaterSpinDrag = 0.15f;    // 1/s, times the mass

constexpr float kPointSpeedMax = 12.f;  // m/s
constexpr float kPointSpinMax = 20.f;   // rad/s

// A NaN length fails the comparison too, so it ends in the fallback just as a zero vector does.
V3 unitOr(V3 v, V3 fallback) {
  float len = vecLength(v);
  return len >= kMathDirEps ? v * (1.f / len) : fallback;
}

btVector3 capped(const btVector3& v, float cap) {
  float len = v.length();
  return len > cap ? v * (cap / len) : v;
}

}  // namespace

// At dt = 1/60 s a slow car gets 4 sub-steps and a fast one 6, both with full iterations; at 1/30
// s a fast car gets 12 with the short count. The sub-steps add up to dt in each case.
CarSubSteps carSubSteps(float carSpeed, float dt) {
  const float rate = carSpeed > kCarFastSpeed ? kCarRateFast : kCarRate;
  const float want = std::ceil(rate * dt - kSubStepTolerance);
  // Written as a negation so that NaN lands here too, and tested before the cast so that a huge
  // value is not converted to int. Past the limit the sub-step grows longer instead of time being
  // lost.
  if (!(want < kCarMaxSteps)) return {kCarMaxSteps, dt / kCarMaxSteps, kIterationsShort};
  int n = static_cast<int>(want);
  if (n < 3) return {kCarMinSteps, dt / kCarMinSteps, kIterationsFull};
  return {n, dt / n, n <= kCarFullIterationsUpTo ? kIterationsFull : kIterationsShort};
}

// Measures from each body's centre less its radius, so the lower end of a tilted segment is not
// counted. With no bodies it returns 1e30, which fails the "too low" tests of the callers.
float Ragdoll::smallestClearance() const {
  float c = 1e30f;
  for (int i = 0; i < kBodyCount; ++i) {
    if (!bodies[i]) continue;
    c = std::min(c, bodies[i]->getCenterOfMassPosition().z() - groundZ - g_bodyDefs[i].radius);
  }
  return c;
}

// The order matters: car hits and the landing cut change velocities before control() and the
// solver, the corrections after the solver work on its result, and the points are read last.
void Ragdoll::step(float dt) {
  // The negated test refuses NaN as well as zero and negative time; infinity needs the separate
  // check.
  if (!built || !(dt > 0.f) || !std::isfinite(dt)) return;

  modeTime += dt;
  if (knockActive) {
    knockTime += dt;
    if (knockTime > kKnockExpiry) knockActive = 0;
  }

  // Keep the ground box under the body.
  {
    const V3 p0 = points[kPelvis];
    float hx = p0.x - groundBoxX, hy = p0.y - groundBoxY;
    // The stored box position changes only when the box moves, so small ground changes add up: two
    // rises of 0.02 m make 0.04 m and trigger the move.
    if (std::fabs(groundZ - groundBoxZ) > kGroundBoxDrift ||
        hx * hx + hy * hy > kGroundBoxRange * kGroundBoxRange) {
      btTransform t = groundBody->getWorldTransform();
      t.setOrigin(btVector3(p0.x, p0.y, groundZ - 1.f));
      groundBody->setWorldTransform(t);
      groundBoxZ = groundZ;
      groundBoxX = p0.x;
      groundBoxY = p0.y;
    }
  }

  // Watch a touching car.
  if (carNear && carBody) {
    // carHit() sets carHitTime to zero, which closes this test for the next 6 s of car contact; a
    // braced or gripping body is left out as well.
    if (carHitTime > kCarImpactQuiet && !legFilterOn && !carGrip[0] && !carGrip[1]) {
      // While the car is passing over the body, only parts more than 0.36 m above the box's bottom
      // count as hit, so those lying beneath it do not set off a new impact.
      const float z0 = carActive ? kCarActiveFloor : 0.f;
      for (int i = 0; i < kBodyCount; ++i) {
        if (!bodies[i]) continue;
        const float g = g_bodyDefs[i].radius + kCarBoxGrow;
        V3 q = fromBt(bodies[i]->getCenterOfMassPosition()) - carOrigin;
        float qx = dot(q, carAxisX), qy = dot(q, carAxisY), qz = dot(q, carAxisZ);
        if (carBoxMin.x - g < qx && qx < carBoxMax.x + g && carBoxMin.y - g < qy && qy < carBoxMax.y + g &&
            carBoxMin.z + z0 < qz && qz < carBoxMax.z + g) {
          carHit(carVelocity - meanVelocity());
          // Read after carHit() on purpose: that call sets carActive for a body lying flat, and
          // then this is no impact.
          carImpact = !carActive;
          break;
        }
      }
    }
    // Tracks how long the body has been out from under the car: one part beneath it restarts the
    // count, and without a car the count simply runs on.
    bool under = false;
    for (int i = 0; i < kBodyCount && !under; ++i) {
      if (!bodies[i]) continue;
      V3 q = fromBt(bodies[i]->getCenterOfMassPosition()) - carOrigin;
      float qx = dot(q, carAxisX), qy = dot(q, carAxisY), qz = dot(q, carAxisZ);
      under = std::fabs(qx) < carBoxMax.x + kUnderCarGrow && carBoxMin.y - kUnderCarGrow < qy &&
              qy < carBoxMax.y + kUnderCarGrow && qz < carBoxMin.z + kUnderCarHeight;
    }
    if (under)
      carClearTime = 0.f;
    else
      carClearTime += dt;
  } else {
    carClearTime += dt;
  }

  // Landing of a high fall: cut the impact before the solver meets it.
  if (highFall && landingTime > kLandingWatch) {
    const float vz = meanVelocity().z;
    const float c = smallestClearance();
    // The look-ahead grows with speed and slice: at 10 m/s and 1/60 s it is 10 / 60 x 2.5 + 0.06 =
    // 0.48 m, so the fall is cut before the ground is reached.
    if (vz < kLandingFastFall && c < dt * std::fabs(vz) * kLandingLookAhead + kLandingMargin) {
      landingTime = 0.f;
      highFall = 0;
      // Taken from the mean before the cap below, so it keeps the true speed of the fall.
      landingSpeed = std::fabs(vz);
      for (btRigidBody* b : bodies) {
        if (!b) continue;
        btVector3 v = b->getLinearVelocity();
        // Only the fall is limited; a body already rising or falling slower than 5 m/s keeps its
        // vertical speed.
        v.setZ(std::max(v.z(), kLandingFallCap));
        b->setLinearVelocity(v);
        b->setAngularVelocity(capped(b->getAngularVelocity(), kLandingSpinCap));
      }
    }
  }

  control(dt);
  // The reaction code and the controller switch the leg filter by its field.
  syncLegFilterPairs();

  if (carNear && carBody)
    stepPhysicsWithCar(dt);
  else
    stepPhysicsFree(dt);

  liftOut();

  // Settle after a landing.
  if (landingTime < kSettleLength) {
    landingTime += dt;
    // These shares apply once per call, not per second: k = 0.35 keeps 0.675 of the horizontal
    // speed, k = 0.7 keeps 0.85.
    const float k = landingTime < 0.15f ? 0.35f : 0.7f;
    const float spinCap = landingTime < 0.4f ? kLandingSpinCap : kSettleSpinLate;
    for (btRigidBody* b : bodies) {
      if (!b) continue;
      btVector3 v = b->getLinearVelocity();
      const float keep = (1.f + k) / 2.f;
      b->setLinearVelocity(btVector3(v.x() * keep, v.y() * keep, std::min(v.z(), kSettleRiseCap)));
      b->setAngularVelocity(capped(b->getAngularVelocity(), spinCap));
    }
  }

  // A thrown body slides to a stop.
  if (thrown && thrownTime > kSlideAfter) {
    // Coulomb friction as a speed loss: with groundFriction 0.45 a 1/60 s slice takes (0.45 +
    // 0.55) x 9.81 / 60 = 0.16 m/s.
    const float loss = (groundFriction + kSlideBaseFriction) * kGravity * dt;
    for (int i = 0; i < kBodyCount; ++i) {
      btRigidBody* b = bodies[i];
      if (!b) continue;
      if (b->getCenterOfMassPosition().z() - groundZ - g_bodyDefs[i].radius > kSlideClearance) continue;
      btVector3 v = b->getLinearVelocity();
      float s = std::sqrt(v.x() * v.x() + v.y() * v.y());
      if (s < kSlideMinSpeed) continue;
      // Taking no more than s stops the body at zero instead of sending it backwards; the minimum
      // speed above keeps the division away from zero.
      float keep = (s - std::min(s, loss)) / s;
      b->setLinearVelocity(btVector3(v.x() * keep, v.y() * keep, v.z()));
    }
  }

  // A body lying on the ground comes to rest.
  if (mode == kModeLimp || mode == kModeGround) {
    for (int i = 0; i < kBodyCount; ++i) {
      btRigidBody* b = bodies[i];
      if (!b) continue;
      if (b->getCenterOfMassPosition().z() - groundZ - g_bodyDefs[i].radius > kLyingClearance) continue;
      // Only slow motion is damped, so leftover jitter dies out while a body still rolling or
      // being dragged keeps its speed.
      if (b->getLinearVelocity().length() < kLyingSlowSpeed)
        b->setLinearVelocity(b->getLinearVelocity() * kLyingDamp);
      if (b->getAngularVelocity().length() < kLyingSlowSpin)
        b->setAngularVelocity(b->getAngularVelocity() * kLyingDamp);
    }
  }

  // Comes after all position and velocity corrections, so the points show the lifted body.
  readBack();
}

// Water forces are added once and act through all sub-steps of this call, because Bullet clears
// forces only at the end of stepSimulation.
void Ragdoll::stepPhysicsFree(float dt) {
  applyWater();
  if ((thrown && thrownTime < kThrownFastWindow) || vecLength(meanVelocity()) > kFastSpeed) {
    world->getSolverInfo().m_numIterations = kIterationsShort;
    world->stepSimulation(dt, kFastMaxSteps, kFastStep);
    // The full count is put back at once, since the calm branch relies on finding it set.
    world->getSolverInfo().m_numIterations = kIterationsFull;
  } else {
    world->stepSimulation(dt, kCalmMaxSteps, kCalmStep);
  }
  scanPedContacts();
}

// Each sub-step is its own stepSimulation call, so the car moves between solver passes, and push
// and water must be added again each time because Bullet clears them.
void Ragdoll::stepPhysicsWithCar(float dt) {
  carHitTime += dt;
  const CarSubSteps plan = carSubSteps(vecLength(carVelocity), dt);
  world->getSolverInfo().m_numIterations = plan.iterations;
  const bool pushing = carPush.x != 0.f || carPush.y != 0.f || carPush.z != 0.f;
  for (int k = 0; k < plan.n; ++k) {
    carOrigin += carVelocity * plan.h;
    const btTransform t = carTransform();
    // Bullet reads a kinematic body's pose from its motion state and derives its velocity from the
    // change, so without this the car would push as if standing still.
    if (carMotion) carMotion->setWorldTransform(t);
    carBody->setWorldTransform(t);
    if (pushing) {
      for (int i = 0; i < kBodyCount; ++i)
        if (bodies[i]) bodies[i]->applyCentralForce(toBt(carPush) * g_bodyDefs[i].mass);
      if (bodies[kBodyChest]) bodies[kBodyChest]->applyTorque(toBt(carTorque) * 1.1f);
      if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(carTorque) * 0.9f);
    }
    applyWater();
    world->stepSimulation(plan.h, 1, plan.h);
    scanPedContacts();
    wheelsOver();
  }
  world->getSolverInfo().m_numIterations = kIterationsFull;
  // Sets carPush and carTorque for the next slice; the loop above used those of the previous one.
  carAfterStep(dt);
  // step() calls this again, but a lift leaves the lowest body 0.01 m clear, so the second call
  // does not raise it twice.
  liftOut();
}

void Ragdoll::applyWater() {
  // Body densities in kg/m3, by body.
  static const float dens[kBodyCount] = {990, 560, 1040, 1050, 1060, 1050, 1060, 1030, 1050, 1030, 1050, 940};
  if (waterZ < kNoWater) return;
  for (int i = 0; i < kBodyCount; ++i) {
    btRigidBody* b = bodies[i];
    if (!b || limbOff[i]) continue;
    const float r = g_bodyDefs[i].radius, m = g_bodyDefs[i].mass;
    const float z = b->getCenterOfMassPosition().z();
    // Submerged share of the body: 0 with its underside at the surface, 0.5 with its centre there,
    // capped at 1.
    const float f = std::min((waterZ - (z - r)) / (2.f * r), 1.f);
    if (!(f > 0.f)) continue;
    const btVector3 v = b->getLinearVelocity();
    // m / dens is the volume. Fully under, a density of 560 gives 9810 / 560 = 17.5 m/s2 upwards
    // and floats against gravity; 1050 gives 9.3 and slowly sinks.
    btVector3 force(0.f, 0.f, kWaterWeight * m / dens[i] * f);
    force -= v * (kWaterDrag * m * f);
    force -= btVector3(0.f, 0.f, kWaterVerticalDrag * m * f * v.z());
    b->applyCentralForce(force);
    b->applyTorque(b->getAngularVelocity() * (-kWaterSpinDrag * m * f));
  }
  // From here on only a living body with enough strength left is helped to keep its head up.
  if (!inWater || dead || !(strength > 0.2f)) return;
  const float s = strength;
  if (btRigidBody* head = bodies[kBodyHead]) {
    const float a = (waterZ - (head->getCenterOfMassPosition().z() - 0.1f)) / 0.2f;
    // The ramp joins both ends without a jump: 0.6 x 49.05 = 29.43 N with the water 0.1 m below
    // the head's centre, 2 x 49.05 = 98.1 N at 0.1 m above it.
    const float lift = a <= 0.f ? 29.43f : (a >= 1.f ? 98.1f : (1.4f * a + 0.6f) * 49.05f);
    head->applyCentralForce(btVector3(0.f, 0.f, s * lift));
  }
  if (btRigidBody* chest = bodies[kBodyChest]) {
    chest->applyCentralForce(btVector3(0.f, 0.f, 29.43f * s));
    const TorsoFrame F = frame();
    // Close to zero when upright. In a lying body the torque about its up axis rolls the chest
    // until forward points to the sky, with full torque from a value of 0.5.
    float d = 2.f * cross(F.up, F.forward).z;
    d = std::max(-1.f, std::min(1.f, d));
    chest->applyTorque(toBt(F.up) * (25.f * d * s));
  }
}

void Ragdoll::liftOut() {
  const float c = smallestClearance();
  if (c < kSunkDepth) {
    // Every body rises by the same amount, so the joints are not stretched: a clearance of -0.08 m
    // gives a raise of 0.09 m and ends at 0.01 m.
    const float raise = kLiftMargin - c;
    for (btRigidBody* b : bodies) {
      if (!b) continue;
      btTransform t = b->getCenterOfMassTransform();
      t.setOrigin(t.getOrigin() + btVector3(0.f, 0.f, raise));
      b->setCenterOfMassTransform(t);
      if (b->getMotionState()) b->getMotionState()->setWorldTransform(t);
      btVector3 v = b->getLinearVelocity();
      // Leftover fall would sink the body again, and the solver's push out of the ground would
      // throw it up, so both are limited.
      v.setZ(std::max(kLiftFallMin, std::min(kLiftRiseMax, v.z())));
      b->setLinearVelocity(v);
    }
    for (V3& p : points) p.z += raise;
    return;
  }
  // A thrown or freshly hit body may rise fast for good reason; otherwise a low body shooting up
  // is cut back to 3 m/s.
  if (thrown || !(carHitTime > kLaunchCarQuiet)) return;
  for (btRigidBody* b : bodies) {
    if (!b) continue;
    if (b->getCenterOfMassPosition().z() - groundZ >= kLaunchHeight) continue;
    btVector3 v = b->getLinearVelocity();
    if (v.z() > kLaunchSpeed) {
      v.setZ(kLaunchCut);
      b->setLinearVelocity(v);
    }
  }
}

void Ragdoll::readBack() {
  for (int i = 0; i < kBodyCount; ++i) {
    const btRigidBody* b = bodies[i];
    if (!b) continue;
    const btTransform& t = b->getCenterOfMassTransform();
    const V3 o = fromBt(t.getOrigin());
    // Column 0 is the segment's long axis, running from pointA to pointB.
    const V3 x = fromBt(t.getBasis().getColumn(0));
    const float half = segLen[i] / 2.f;
    const V3 a = o - x * half, e = o + x * half;
    const BodyDef& def = g_bodyDefs[i];
    if (i == kBodyHead)
      points[kHead] = fromBt(t * toBt(headTipLocal));
    else
      points[def.pointB] = e;
    // Only these five write their start point; other bodies leave pointA alone, so it holds what
    // the body ending there wrote. A missing body leaves its own points unchanged.
    if (i == kBodyPelvis || i == kBodyLUpperArm || i == kBodyRUpperArm || i == kBodyLThigh ||
        i == kBodyRThigh)
      points[def.pointA] = a;
  }
}

void Ragdoll::setAnimPose(const V3* pts) {
  if (ignoreAnim) return;
  const V3 p0 = pts[kPelvis];
  const V3 up = unitOr(pts[kChest] - p0, {1.f, 0.f, 0.f});
  V3 side = pts[kLHip] - pts[kRHip];
  // Removing the part along up makes the hip line square to the spine, so the three axes form a
  // proper frame even in a tilted pose.
  side = unitOr(side - up * dot(side, up), {1.f, 0.f, 0.f});
  const V3 forward = cross(side, up) * sideSign;
  for (int k = 0; k < kPointCount; ++k) {
    // Stored as forward, side and up offsets from the pelvis, so the pose does not depend on where
    // the animation stands or which way it faces.
    const V3 d = pts[k] - p0;
    animPose[k] = {dot(d, forward), dot(d, side), dot(d, up)};
  }
  const V3 n = pts[kNeck] - pts[kChest];
  headFwd = unitOr({dot(n, forward), dot(n, side), dot(n, up)}, {0.f, 0.f, 1.f});
}

void Ragdoll::setPointVelocities(const V3* vel) {
  if (!built) return;
  for (int i = 0; i < kBodyCount; ++i) {
    btRigidBody* b = bodies[i];
    if (!b) continue;
    const int a = g_bodyDefs[i].pointA, e = g_bodyDefs[i].pointB;
    btVector3 v = capped(toBt((vel[a] + vel[e]) * 0.5f), kPointSpeedMax);
    const V3 d = points[e] - points[a];
    const float d2 = dot(d, d);
    btVector3 w(0.f, 0.f, 0.f);
    // The spin that explains the speed difference of the two ends: 2 m/s across a 0.5 m segment
    // gives 4 rad/s. Twist about the segment itself cannot be seen from two points and stays zero.
    if (d2 > 0.0001f) w = capped(toBt(cross(d, vel[e] - vel[a]) * (1.f / d2)), kPointSpinMax);
    b->setLinearVelocity(v);
    b->setAngularVelocity(w);
    // A sleeping body would otherwise ignore its new velocity.
    b->activate();
  }
}

// A spring and damper turning the body's long axis towards target. Scaling by inertia lets the
// same kp and kd suit a forearm and a thigh.
void Ragdoll::drive(int body, V3 target, float kp, float kd, float gain) {
  if (body < 0 || body >= kBodyCount || !bodies[body]) return;
  if (!(gain > 0.001f) || limbOff[body]) return;
  btRigidBody* b = bodies[body];
  const int parentIndex = g_bodyDefs[body].parent;
  btRigidBody* parent = parentIndex >= 0 ? bodies[parentIndex] : nullptr;

  const btVector3 x = b->getCenterOfMassTransform().getBasis().getColumn(0);
  const btVector3 t = toBt(unitOr(target, {1.f, 0.f, 0.f}));
  const float L = segLen[body], m = g_bodyDefs[body].mass;
  // A thin rod's inertia plus a small share of the mass, which keeps very short segments from
  // getting almost no torque.
  const float I = m * L * L / 12.f + 0.01f * m;
  btVector3 w = b->getAngularVelocity();
  // Damping against the parent's spin resists only movement in the joint, not the tumbling of the
  // whole body.
  if (parent) w -= parent->getAngularVelocity();
  btVector3 T = (x.cross(t) * kp - w * kd) * (gain * I);
  float cap = 400.f * I;
  if (kp > 120.f) cap *= kp / 120.f;
  T = capped(T, cap);
  b->applyTorque(T);
  // The opposite torque on the parent keeps the pair's total spin unchanged, as a real muscle
  // would.
  if (parent) parent->applyTorque(-T);
}

// Turns v by the shortest rotation that takes from onto to, using Rodrigues' formula; lengths of
// from and to do not matter, and one that is too short leaves v unchanged.
V3 Ragdoll::rotArc(V3 from, V3 to, V3 v) const {
  if (vecLength(from) < kMathDirEps || vecLength(to) < kMathDirEps) return v;
  const V3 a = normalize(from), b = normalize(to);
  const V3 n = cross(a, b);
  const float s = vecLength(n), c = dot(a, b);
  if (s >= kMathDirEps) {
    const V3 k = n * (1.f / s);
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1.f - c));
  }
  // With no cross product there is no axis: equal directions need no turn, and opposite ones
  // simply reverse v.
  return c <= 0.f ? -v : v;
}

}  // namespace vok
