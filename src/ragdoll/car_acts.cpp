// The controller's acts toward the one car the ragdoll knows: bracing when it comes, the
// hands on its top while lying on it, and the push: a standing body walking backward in
// front of a slow car with its hands on the bonnet, perhaps gripping it, until the car
// stops, the body gets out of its way or the car gets too fast and knocks it down.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

// Each call picks one line of behaviour from the car's nearness, the contact state and
// legFilterOn, which marks a push in progress and also makes CarLegFilter let the car pass through
// the legs. Bracing and lying on the car only write targets, while the push also applies forces,
// sets leg velocities and may tie the forearms to the car with constraints. Those grips may exist
// only during a push, so carActs removes them whenever the flag is off. Positions relative to the
// car are worked out in its own axes.
constexpr float kBraceLength = 0.8f;      // s
constexpr float kOnCarHitWindow = 3.f;    // s
constexpr float kOnCarReachTime = 0.35f;  // s
constexpr float kOnCarReach = 0.62f;      // m
constexpr float kCalfFriction = 1.1f;     // no unit, friction coefficient

constexpr float kPushSlow = 0.25f;     // m/s
constexpr float kPushStopped = 0.3f;   // s
constexpr float kPushAway = 0.4f;      // s
// Floor for the ungripped limit: a carPushMaxSpeed of 1 still allows 1.8.
constexpr float kPushMinLimit = 1.8f;  // m/s
// Letting go of a car faster than this throws the body off its feet.
constexpr float kLetGoFallSpeed = 1.8f;     // m/s
constexpr float kPushGripLimit = 6.f;       // m/s
constexpr float kPushGrabWindow = 0.6f;     // s
// With the 73.6 kg body this caps the push at about 1030 N.
constexpr float kPushForceMax = 14.f;       // m/s2, times the body's mass
constexpr float kHandReach = 0.64f;         // m
constexpr float kGripTau = 0.2f;            // no unit, a share of the grip's error mended a step
// Limits what the constraint may apply, so a grip gives way instead of dragging the body with
// unlimited force.
constexpr float kGripClamp = 30.f;          // N s
constexpr float kGripMinCarSpeed = 1.2f;    // m/s
constexpr float kGripReach = 0.2f;          // m
constexpr float kWalkTargetSpeedMax = 6.f;  // m/s
constexpr float kFootHeight = 0.07f;        // m

// Car-space coordinates of a world point.
struct CarSpace {
  // The axes must be perpendicular unit vectors; only then do to() and from() undo each other.
  V3 origin, x, y, z;
  V3 to(V3 p) const {
    const V3 q = p - origin;
    return {dot(q, x), dot(q, y), dot(q, z)};
  }
  V3 from(V3 q) const { return origin + x * q.x + y * q.y + z * q.z; }
};

// Knee of a two-segment leg from hip to ankle, bent toward bendDir.
V3 kneeBetween(V3 hip, V3 ankle, float thigh, float calf, V3 bendDir) {
  const V3 d = ankle - hip;
  const float len = std::max(vecLength(d), 1e-4f);
  const V3 along = d * (1.f / len);
  // Law of cosines: the distance from the hip to the point on the hip-ankle line beside the knee.
  // With both segments 0.45 and the ankle 0.8 away, x is 0.4 and the knee stands about 0.21 off
  // the line. The clamp covers ankles that are too far or too near.
  const float x = clampf((thigh * thigh - calf * calf + len * len) / (2.f * len), -thigh, thigh);
  const float h = std::sqrt(std::max(thigh * thigh - x * x, 0.f));
  // Only the part of bendDir across the leg counts. If there is none, the zero fallback leaves the
  // knee on the line.
  const V3 bend = unitOr(bendDir - along * dot(bendDir, along), {0.f, 0.f, 0.f});
  return hip + along * x + bend * h;
}

}  // namespace

// An act runs first and the clean-up after it, so a push that ends inside carPushAct has its
// collision flag and grips settled in the same call.
void Ragdoll::carActs(ControlCall& c) {
  const float S = c.m.S;
  if (carNear) {
    if (onCar && !dead && S > 0.2f && carHitTime < kOnCarHitWindow) {
      if (!legFilterOn) {
        // Bracing goes first because carOnTopAct then overwrites its arm targets; the brace's lean
        // of chest and neck remains.
        if (braceTime < kBraceLength) carBrace(c);
        carOnTopAct(c);
      } else {
        carPushAct(c);
      }
    } else if (legFilterOn) {
      carPushAct(c);
    } else if (braceTime < kBraceLength) {
      carBrace(c);
    }
  }

  // Brings calf friction back to the fixed value on each call, whatever changed it.
  for (int side = kLeft; side <= kRight; ++side) {
    btRigidBody* calf = bodies[kCalfBody[side]];
    if (calf && calf->getFriction() != kCalfFriction) calf->setFriction(kCalfFriction);
  }
  if (!legFilterOn) {
    // Reached on each call without a push, so removeCarGrips has to cope with there being no grip.
    removeCarGrips();
  } else if (dead || mode == kModeFall || mode == kModeLimp || mode == kModeKneel || mode == kModeGround) {
    // Leaving the standing modes ends the push, and the legs collide with the car again.
    legFilterOn = 0;
    removeCarGrips();
  }
}

// braceTime advances only here, while standing, and carActs stops calling once it reaches
// kBraceLength. Another brace therefore needs it to be reset.
void Ragdoll::carBrace(ControlCall& c) {
  if (dead || !(mode == kModeStand || mode == kModeStep)) return;
  c.carActed = true;
  braceTime += c.dt;
  const V3 f = c.f, s = c.s;
  const V3 toCar = flat(carOrigin - points[kPelvis]);
  // Too close to the car's origin the direction is meaningless, so the body's own forward is used.
  const V3 d = flatLength(toCar) > 0.1f ? toCar * (1.f / flatLength(toCar)) : f;
  const float r = std::min(4.f * braceTime, 1.f);
  for (int side = kLeft; side <= kRight; ++side) {
    const float ms = c.mirror(*this, side);
    const V3 sp = points[kArmShoulder[side]];
    // Blends the present arm with a raised-hands pose, both relative to the shoulder. r is full
    // after 0.25 s; at 0.125 s the two count equally.
    const V3 wrist = sp + (points[kArmWrist[side]] - sp) * (1.f - r) + (d * 0.42f + s * (0.12f * ms)) * r -
                     kUp * (0.12f * r);
    reachArm(*this, c, side, wrist, s * (0.12f * ms));
  }
  // Minus d leans the trunk away from the car, the neck more than the chest.
  c.target[kChest] -= d * (0.06f * r);
  c.target[kNeck] -= d * (0.1f * r);
  c.actTone = std::max(c.actTone, 0.8f * c.m.S);
}

// Until kOnCarReachTime after the hit the hands go for the car's top; after that they cover the
// head and the chin is tucked.
void Ragdoll::carOnTopAct(ControlCall& c) {
  c.carActed = true;
  const V3 f = c.f, s = c.s, u = c.u;
  const float S = c.m.S;
  if (carHitTime < kOnCarReachTime) {
    const CarSpace cs = {carOrigin, carAxisX, carAxisY, carAxisZ};
    for (int side = kLeft; side <= kRight; ++side) {
      const float ms = c.mirror(*this, side);
      const V3 sp = points[kArmShoulder[side]];
      V3 q = cs.to(sp);
      // The shoulder is moved to the nearest spot within the car's outline and then set to the
      // top's height, so each hand aims at the surface closest to it.
      q.x = clampf(q.x, carBoxMin.x, carBoxMax.x);
      q.y = clampf(q.y, carBoxMin.y, carBoxMax.y - 0.12f);
      q.z = carTopZ + 0.04f;
      reachArm(*this, c, side, withinReach(sp, cs.from(q), kOnCarReach), s * (0.1f * ms) - u * 0.05f);
    }
    c.actTone = std::max(c.actTone, 0.75f * S);
    return;
  }
  const V3 head = bodies[kBodyHead] ? fromBt(bodies[kBodyHead]->getCenterOfMassPosition()) : points[kHead];
  for (int side = kLeft; side <= kRight; ++side) {
    const float ms = c.mirror(*this, side);
    const V3 sp = points[kArmShoulder[side]];
    const V3 wrist = head + s * (0.12f * ms) + f * 0.06f;
    c.target[kArmWrist[side]] = wrist;
    c.target[kArmElbow[side]] = sp + (wrist - sp) * 0.45f + s * (0.16f * ms) + f * 0.12f;
  }
  pitchHead(*this, c, 0.4f);
  c.actTone = std::max(c.actTone, 0.6f * S);
}

// Holds the body ahead of the car's leading end with a capped spring force, while the legs are
// moved by setting velocities. z is the share of standing on its own feet and b the share of
// walking with the car; they add up to 1.
void Ragdoll::carPushAct(ControlCall& c) {
  if (dead || !(mode == kModeStand || mode == kModeStep)) return;
  c.carActed = true;
  const float dt = c.dt, S = c.m.S, T = c.m.T;
  const V3 f = c.f, s = c.s, u = c.u;
  V3* t = c.target;

  carPushTime += dt;
  if (mode == kModeStep) {
    // A step under way is dropped, because this act places both feet itself.
    mode = kModeStand;
    stepFoot = -1;
    animStep = 0;
  }
  carPushing = 1;

  const CarSpace cs = {carOrigin, carAxisX, carAxisY, carAxisZ};
  const float speed = flatLength(carVelocity);
  const float along = dot(carVelocity, carAxisY);
  // k and face select the end that leads, so the same formulas serve a reversing car. With k -1,
  // face -2 and the pelvis at y -2.5, ahead is 0.5.
  const float k = along >= 0.f ? 1.f : -1.f;
  const float face = along >= 0.f ? carBoxMax.y : carBoxMin.y;
  const V3 pelvis = points[kPelvis];
  const V3 pq = cs.to(pelvis);
  const float ahead = k * (pq.y - face);
  const bool inZone = ahead > -0.35f && ahead < 1.2f && std::fabs(pq.x) < carBoxMax.x + 0.35f;
  if (inZone) {
    carSlowTime = speed < kPushSlow ? carSlowTime + dt : 0.f;
    carAwayTime = 0.f;
  } else {
    carSlowTime = speed < kPushSlow ? carSlowTime + dt : 0.f;
    carAwayTime += dt;
  }
  const bool gripHeld = carGrip[0] || carGrip[1];
  const float limit = gripHeld ? kPushGripLimit : std::max(carPushMaxSpeed, kPushMinLimit);
  const bool heldStill = inZone && speed < kPushSlow && gripHeld;
  // Above the limit the push turns into a hit. A body trying to grab is spared for the first
  // kPushGrabWindow seconds, up to 0.5 m/s above carGrabMaxSpeed.
  if (!heldStill && speed > limit &&
      !(carGrabbing && speed < carGrabMaxSpeed + 0.5f && carPushTime < kPushGrabWindow)) {
    // The filter goes off and the grips go before carHit, so the body is no longer tied to the car
    // that strikes it.
    legFilterOn = 0;
    removeCarGrips();
    carHit(carVelocity);
    return;
  }

  // Where the body should be: just ahead of the car's face, or on its own feet when the
  // car is slow.
  const float slide = pq.x >= 0.f ? 0.3f : -0.3f;
  const V3 A = flat(carOrigin + carAxisX * pq.x + carAxisY * (face + 0.42f * k));
  // 0 from 0.5 m/s upward and 1 from 0.1 m/s downward; at 0.3 m/s walking and standing share
  // equally.
  float z = clampf((0.5f - speed) / 0.4f, 0.f, 1.f);
  float b;
  if (carAwayTime > 0.3f) {
    z = 1.f;
    b = 0.f;
  } else {
    b = 1.f - z;
  }
  // Fades the car's hold as the gap grows: g is 1 up to 0.45 m ahead and 0 from 0.7 m.
  const float e = clampf((ahead - 0.45f) * 4.f, 0.f, 1.f), g = 1.f - e;
  carStopped = carSlowTime > kPushStopped || carAwayTime > kPushAway;

  const V3 fy = unitOr(flat(carAxisY), {0.f, 1.f, 0.f});
  const V3 Q = A + (flat(c.m.ankleMid) - A) * z;
  V3 perr = flat(Q - pelvis);
  // Drops the error along the car's axis as the gap opens, so a body well ahead isn't pulled back
  // toward the car.
  perr -= fy * (e * dot(perr, fy));
  const V3 W = flat(carVelocity) * g + flat(carAxisX) * (g * slide * std::max(speed, 0.4f));
  // Spring and damper per kilogram: an error of 0.1 m with matching velocity asks for 3 m/s2,
  // about 221 N. The cap keeps a large error from launching the body.
  const V3 P = capped((perr * 30.f + (W - flat(c.m.V)) * 9.f) * kTotalMass, kPushForceMax * kTotalMass);
  const float r = std::min(carPushTime / 0.3f, 1.f);
  if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyCentralForce(toBt(P * (0.55f * r)));
  if (bodies[kBodyChest]) bodies[kBodyChest]->applyCentralForce(toBt(P * (0.45f * r)));

  // Trunk: lean into the car while walking, upright when still.
  V3 d;
  // A nearly still car has no reliable direction of travel, so the lean is taken from its position
  // instead.
  if (speed < 0.2f) {
    const V3 toCar = flat(carOrigin - pelvis);
    d = flatLength(toCar) > 0.1f ? toCar * (1.f / flatLength(toCar)) : f;
  } else {
    d = unitOr(-flat(carVelocity), f);
  }
  {
    const V3 n = unitOr(d * (0.15f * b) + kUp, kUp);
    const V3 o = unitOr(points[kNeck] - pelvis, kUp);
    // Turns the trunk's axis toward n. The torque shrinks with the angle and vanishes once they
    // line up.
    const V3 T3 = cross(o, n) * (6.f * kTotalMass * r);
    if (btRigidBody* chest = bodies[kBodyChest])
      chest->applyTorque(toBt(T3 + spinDamping(chest, 0.6f * kTotalMass * r, dt)));
    if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyTorque(toBt(T3 * 0.6f));
  }

  // Hands on the bonnet, perhaps gripping it.
  const bool facesTravel = dot(c.m.fh, flat(carAxisY) * k) > 0.3f;
  for (int side = kLeft; side <= kRight; ++side) {
    // Each hand waits for its own delay, and neither reaches while the body faces the way the car
    // travels, with its back to the bonnet.
    if (carPushTime < handReachDelay[side] || facesTravel) continue;
    const float ms = c.mirror(*this, side);
    const V3 sp = points[kArmShoulder[side]];
    const float x = clampf(cs.to(sp).x, carBoxMin.x + 0.1f, carBoxMax.x - 0.1f);
    const V3 hand = withinReach(sp, cs.from({x, face - 0.14f * k, carTopZ + 0.03f}), kHandReach);
    reachArm(*this, c, side, hand, s * (0.12f * ms) - u * 0.04f);
    btRigidBody* forearm = bodies[kForearmBody[side]];
    // The comparison of hold with time prevents a new grip once the hold has run out.
    if (carGrabbing && !carGrip[side] && carGripHold >= carGripTime && carPushTime > 0.18f &&
        speed > kGripMinCarSpeed && speed < carGrabMaxSpeed + 0.5f &&
        vecLength(points[kArmWrist[side]] - hand) < kGripReach && forearm && carBody && world) {
      const btVector3 wrist = toBt(points[kArmWrist[side]]);
      auto* grip =
          new btPoint2PointConstraint(*forearm, *carBody, forearm->getCenterOfMassTransform().invXform(wrist),
                                      carTransform().invXform(wrist));
      grip->m_setting.m_tau = kGripTau;
      grip->m_setting.m_impulseClamp = kGripClamp;
      // True turns off collision between this forearm and the car while they are joined.
      world->addConstraint(grip, true);
      carGrip[side] = grip;
      // Drawn only before any grip time has passed, so a second hand that catches on later doesn't
      // extend the hold.
      if (carGripTime <= 0.f) carGripHold = carGrabHold * (0.75f + 0.5f * rnd());
    }
  }

  // The legs walk backward in front of the car.
  {
    const float rate = std::min(0.8f * speed + 0.9f, 2.5f);
    if (z < 1.f) walkPhase += b * dt * rate * 6.2832f;
    // A planted foot moves back two strides' amplitude in half a cycle, so speed / (4 rate)
    // matches the car's speed. At 1 m/s the rate is 1.7 and the amplitude about 0.15 m.
    const float stride = clampf(speed / (4.f * rate), 0.05f, 0.3f);
    // Lengthens the stride when the car is closer than 0.42 m and shortens it when the gap is
    // wider.
    const float near = clampf(1.f - 2.5f * (k * (pq.y - face) - 0.42f), 0.25f, 1.35f);
    const float j = near * g * stride * b;
    const V3 travel = unitOr(flat(carAxisY) * k, {0.f, 1.f, 0.f});
    const V3 carried = carVelocity * (g * b);
    for (int side = kLeft; side <= kRight; ++side) {
      const float sn = std::sin(walkPhase + 3.14159f * side), csn = std::cos(walkPhase + 3.14159f * side);
      // The foot is raised only in the half cycle that carries it along the direction of travel;
      // in the other half it stays down.
      const float lift = sn > 0.f ? 0.13f * b * sn : 0.f;
      footLift[side] = lift;
      const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
      const float thigh = animLength(*this, hip, knee), calf = animLength(*this, knee, ankle);
      const float legLen = thigh + calf;
      V3 goal = points[hip] - travel * (j * csn);
      goal.z = groundZ + kFootHeight + lift;
      V3 from = t[hip];
      // Lifts the start of the leg so that a low hip still gets a nearly straight leg above the
      // ground.
      from.z = std::max(from.z, groundZ + kFootHeight + 0.975f * legLen);
      const float reach = std::max(std::min(0.995f * legLen, vecLength(goal - from)), 0.2f);
      t[ankle] = from + unitOr(goal - from, -kUp) * reach;
      t[knee] = kneeBetween(from, t[ankle], thigh, calf, c.m.fh);

      V3 ankleVel, kneeVel;
      // Target velocity comes from the previous call's targets. Without a valid record the car's
      // velocity stands in, which avoids a huge first difference.
      if (legTrackValid) {
        ankleVel = (t[ankle] - legTrack[2 * side]) * (1.f / dt);
        kneeVel = (t[knee] - legTrack[2 * side + 1]) * (1.f / dt);
      } else {
        ankleVel = kneeVel = carried;
      }
      ankleVel = capped(ankleVel, kWalkTargetSpeedMax);
      kneeVel = capped(kneeVel, kWalkTargetSpeedMax);
      legTrack[2 * side] = t[ankle];
      legTrack[2 * side + 1] = t[knee];
      // Set only after the right leg, so on the first call both legs take the fallback.
      if (side == kRight) legTrackValid = 1;

      const V3 kneeWant = kneeVel + (t[knee] - points[knee]) * 12.f;
      const V3 ankleWant = ankleVel + (t[ankle] - points[ankle]) * 12.f;
      if (btRigidBody* calfBody = bodies[kCalfBody[side]]) {
        const V3 v = fromBt(calfBody->getLinearVelocity());
        // Closes a legFollow share of the gap to the wanted velocity; the calf takes the mean of
        // its two ends.
        calfBody->setLinearVelocity(toBt(v + ((kneeWant + ankleWant) * 0.5f - v) * legFollow));
      }
      if (btRigidBody* thighBody = bodies[side == kLeft ? kBodyLThigh : kBodyRThigh]) {
        const V3 v = fromBt(thighBody->getLinearVelocity());
        // The velocity weights 1, 0.5 and 0.5 are halved to a total of 1, so a leg moving evenly
        // with the car is asked for just the car's velocity.
        const V3 want = ((t[hip] - points[hip]) * 6.f + kneeWant + kneeVel * 0.5f + carried * 0.5f) * 0.5f;
        thighBody->setLinearVelocity(toBt(v + (want - v) * (0.6f * legFollow)));
      }
    }
  }

  // Lean into the car and look at it.
  {
    const float a = b * std::min(carPushTime / 0.4f, 1.f) * std::min(0.06f + 0.03f * speed, 0.09f);
    t[kChest] += d * a - kUp * 0.03f;
    t[kNeck] += d * (1.5f * a) - kUp * 0.06f;
    const V3 look = cs.from(
        {0.42f * carBoxMin.x, carBoxMax.y - 0.3f * (carBoxMax.y - carBoxMin.y) - 0.45f, carTopZ + 0.5f});
    const V3 l = look - points[kNeck];
    const float lh = flatLength(l);
    // The look starts at 0.25 s and reaches its full 0.85 share at 0.75 s.
    const float o = clampf(2.f * (carPushTime - 0.25f), 0.f, 1.f) * 0.85f;
    // Skipped when the point is too near or behind the body, where the head would have to twist
    // too far.
    if (lh > 0.2f && dot(c.m.fh, flat(l) * (1.f / lh)) > -0.2f) {
      const V3 facing = unitOr(c.m.fh * (1.f - o) + flat(l) * (o / lh), c.m.fh);
      const float pitch = o * clampf(-std::atan2(l.z, lh), -0.3f, 0.35f) + (1.f - o) * -0.1f;
      const V3 v = animPose[kHead] - animPose[kNeck];
      const float ca = std::cos(pitch), sa = std::sin(pitch);
      t[kHead] = t[kNeck] + facing * (v.x * ca + v.z * sa) + s * v.y + u * (v.z * ca - v.x * sa);
    } else {
      pitchHead(*this, c, -0.1f);
    }
    c.actTone = std::max(c.actTone, 0.45f * S);
  }

  // Held grips carry some of the weight until the hold runs out or the car is too fast.
  if (carGrip[0] || carGrip[1]) {
    // Assigned rather than maximised, so it must follow the line that raises the tone: gripping
    // arms go slack and hang from the constraints.
    c.actTone = 0.15f * S;
    float chestVz = 0.f;
    if (bodies[kBodyChest]) chestVz = bodies[kBodyChest]->getLinearVelocity().z();
    const float lift =
        kTotalMass *
        clampf(30.f * (groundZ + 0.9f * standHeight - pelvis.z) + 3.4335f - 4.f * chestVz, 0.f, 8.829f);
    if (bodies[kBodyChest]) bodies[kBodyChest]->applyCentralForce(btVector3(0.f, 0.f, 0.6f * lift));
    if (bodies[kBodyPelvis]) bodies[kBodyPelvis]->applyCentralForce(btVector3(0.f, 0.f, 0.4f * lift));
    carGripTime += dt;
    if (carGripTime > carGripHold || speed > kPushGripLimit) {
      removeCarGrips();
      // Stops the hands from gripping again after letting go.
      carGrabbing = 0;
      if (speed > kLetGoFallSpeed) {
        legFilterOn = 0;
        strengthTarget = std::min(T, 0.5f);
        modeTransition(kModeFall);
      }
    }
  }
}

}  // namespace vok
