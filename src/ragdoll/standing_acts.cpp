// Acts of a body that is up: the arm that guards where a knock struck, the flinch after a
// hit, a hand planted on a nearby wall, and the steps that keep the capture point under
// the body with the arms spread for balance.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

constexpr float kGuardBlend = 0.3f;         // s
constexpr float kGuardLeanFade = 1.2f;      // s
constexpr float kGuardLeanPitchMax = 0.4f;  // rad
constexpr float kArmSupportFloor = 0.3f;    // support 0..1

constexpr float kFlinchRise = 0.08f;  // s
constexpr float kHitWindow = 1.8f;    // s
constexpr float kFlinchFade = 0.6f;   // s
constexpr float kFlinchHolds = 0.3f;  // no unit, the flinch's weight 0..1

constexpr float kPlantMinStrength = 0.3f;  // strength 0..1
// Kept under kPlantTornReach: a hand that arrives at a target 0.72 m from the shoulder still has 3
// cm before the plant counts as torn.
constexpr float kPlantReach = 0.72f;       // m
constexpr float kPlantReachTime = 0.1f;    // s
constexpr float kPlantTau = 0.06f;         // no unit, a share of the plant's error mended a step
constexpr float kPlantClamp = 2.5f;        // N s
constexpr float kPlantFirmTau = 0.3f;      // no unit, a share of the plant's error mended a step
constexpr float kPlantFirmClamp = 6.f;     // N s
constexpr float kPlantFirmGap = 0.06f;     // m
constexpr float kPlantTornReach = 0.75f;   // m

constexpr float kStepLift = 0.15f;        // m
constexpr float kStepOvershoot = 0.06f;   // s
constexpr float kStepReach = 0.55f;       // m
constexpr float kCarStepReach = 1.1f;     // m
constexpr float kCarStepLength = 0.26f;   // s
constexpr float kStepFootHeight = 0.07f;  // m
constexpr float kCarStepMaxSpeed = 1.6f;  // m/s

// Limits only the horizontal distance from `from`; the height is taken from `to` unchanged. With a
// reach of 0.55, a target 1.1 m away is scaled by 0.5. The division is reached only when len
// exceeds reach, so coinciding points are harmless.
V3 flatTo(V3 from, V3 to, float reach) {
  V3 d = flat(to - from);
  const float len = flatLength(d);
  if (len > reach) d = d * (reach / len);
  return {from.x + d.x, from.y + d.y, to.z};
}

}  // namespace

// The early return keeps handPlantUsed untouched when nothing was planted. After a real release
// the flag stops standingActs from planting again while it remains set.
void Ragdoll::releaseHandPlant() {
  if (!handPlant) return;
  dropConstraint(handPlant);
  handPlant = nullptr;
  handPlantBody = -1;
  handPlantUsed = 1;
}

// Writes pose targets in order of rising priority: guard, flinch, then wall plant. The arms taken
// are recorded in c.guardSide, c.plantSide and c.flinch, which stepAct reads before spreading the
// arms, so this has to run ahead of it.
void Ragdoll::standingActs(ControlCall& c) {
  const V3 f = c.f, s = c.s, u = c.u;
  const float S = c.m.S;
  const bool up = mode == kModeStand || mode == kModeStep;
  V3* t = c.target;
  const V3 pelvis = points[kPelvis];

  // Knock guard: a hand goes to where the knock struck.
  if (knockActive && knockKind >= 0 && knockKind < kPointCount && knockKind != kHead && mode != kModeLimp &&
      S > 0.15f && !(mode == kModeFall && modeTime < 0.6f) && !(mode == kModeGround && getUpSide)) {
    const V3 k = points[knockKind];
    // The side of the pelvis the blow struck picks the hand, with mirrorSign correcting the sign
    // of the side axis. An arm with support below 0.3 hands the job to the other one, whose own
    // support is not tested.
    int side = mirrorSign * dot(s, k - pelvis) >= 0.f ? kLeft : kRight;
    if (armSupport[side] < kArmSupportFloor) side = 1 - side;
    c.guardSide = side;
    const float b = std::min(knockTime / kGuardBlend, 1.f);
    // How far in front of the struck point the hand stops: 15 cm for pelvis, spine and chest
    // (points 0 to 2), 9 cm at hips and knees, 6 cm elsewhere.
    const float d = knockKind <= kChest ? 0.15f
                    : (knockKind == kLHip || knockKind == kLKnee || knockKind == kRHip || knockKind == kRKnee)
                        ? 0.09f
                        : 0.06f;
    const int sh = kArmShoulder[side], el = kArmElbow[side], wr = kArmWrist[side];
    const V3 sp = points[sh];
    const float ms = c.mirror(*this, side);
    t[wr] += (k + f * d - t[wr]) * b;
    t[sh] += (sp - t[sh]) * b;
    // Uses the wrist target already blended on the lines above, so the elbow follows the hand as b
    // grows. The offsets bend it outward, down and slightly back from the shoulder-to-hand
    // midpoint.
    const V3 g = sp + (t[wr] - sp) * 0.5f + s * (0.14f * b * ms) - u * (0.08f * b) - f * (0.05f * b);
    t[el] += (g - t[el]) * b;
    if (up) {
      // The lean fades linearly over 1.2 s. For knockSize 1 at 0.6 s, a is 0.175, moving the chest
      // target about 4 cm and the neck about 9 cm toward the blow.
      const float a = std::max(1.f - knockTime / kGuardLeanFade, 0.f) * 0.35f * knockSize;
      const V3 toBlow = flat(k - points[kChest]);
      // A blow within 5 cm of the chest horizontally gives no usable direction, so the body leans
      // along its horizontal forward instead.
      const V3 dir = flatLength(toBlow) > 0.05f ? toBlow * (1.f / flatLength(toBlow)) : c.m.fh;
      t[kChest] += dir * (0.25f * a);
      t[kNeck] += dir * (0.5f * a);
      pitchHead(*this, c, std::min(1.1f * a, kGuardLeanPitchMax));
    }
  }

  // Hit flinch: the trunk folds a little and the free hands come in.
  if (hitTime >= 0.f) {
    // The flinch's weight is zero until 0.08 s, climbs to 1 at 0.33 s, holds until 1.2 s and falls
    // to zero at 1.8 s. At 0.2 s it is 0.48; at 1.5 s the second formula gives 0.5.
    float e = (hitTime - kFlinchRise) * 4.f;
    if (!(e < 1.f)) {
      e = (kHitWindow - hitTime) / kFlinchFade;
      if (!(e < 1.f)) e = 1.f;
    }
    if (e > 0.f && up) {
      c.flinch = e;
      t[kChest] += (f * 0.15f - u * 0.04f) * e;
      t[kNeck] += (f * 0.34f - u * 0.12f) * e;
      pitchHead(*this, c, 0.5f * e);
      for (int side = kLeft; side <= kRight; ++side) {
        if (side == c.guardSide) continue;
        const float ms = c.mirror(*this, side);
        const V3 sp = points[kArmShoulder[side]];
        const V3 w = points[kChest] + f * 0.13f - u * 0.04f + s * (0.05f * ms);
        t[kArmWrist[side]] += (w - t[kArmWrist[side]]) * e;
        const V3 g = sp + (w - sp) * 0.5f + s * (0.15f * ms) - u * 0.08f;
        t[kArmElbow[side]] += (g - t[kArmElbow[side]]) * e;
      }
    }
  }

  // Wall hand plant.
  if (dead) releaseHandPlant();
  if (handPlant) {
    handPlantTime += c.dt;
    const int side = handPlantBody == kRight ? kRight : kLeft;
    const bool torn = vecLength(points[kArmWrist[side]] - points[kArmShoulder[side]]) > kPlantTornReach;
    if (handPlantTime > handPlantHold || S < 0.2f || mode == kModeLimp || mode == kModeGround ||
        (mode == kModeFall && modeTime > 0.6f) || torn) {
      releaseHandPlant();
    } else {
      c.plantSide = side;
      if (c.guardSide == side) c.guardSide = kNoSide;
      const btTransform& bt = handPlant->getRigidBodyA().getCenterOfMassTransform();
      // The other body is the fixed world, so pivot B is already a world position and the
      // difference is how far the hand still is from its hold. Inside 6 cm the soft pull becomes a
      // firm one, and it is not softened again here.
      const btVector3 gap = bt * handPlant->getPivotInA() - handPlant->getPivotInB();
      if (gap.length() < kPlantFirmGap) {
        handPlant->m_setting.m_tau = kPlantFirmTau;
        handPlant->m_setting.m_impulseClamp = kPlantFirmClamp;
      }
    }
  } else if (S > kPlantMinStrength && knockActive && (up || (mode == kModeFall && modeTime < 0.25f)) &&
             wallNear && !handPlantUsed) {
    const V3 n = unitOr(wallNormal, {1.f, 0.f, 0.f});
    int side = mirrorSign * dot(s, wallPoint + n * 0.05f - pelvis) >= 0.f ? kLeft : kRight;
    if (armSupport[side] < kArmSupportFloor) side = 1 - side;
    const V3 sp = points[kArmShoulder[side]];
    const V3 reach = sp + c.m.fh * 0.3f - kUp * 0.12f;
    // Drops the reach point onto the wall's plane along the normal, then backs off 5 cm. A point
    // 30 cm in front of the wall ends up 5 cm in front of it.
    const V3 H = reach - n * dot(reach - wallPoint, n) + n * 0.05f;
    if (vecLength(H - sp) < kPlantReach) {
      t[kArmShoulder[side]] = sp;
      t[kArmWrist[side]] = H;
      t[kArmElbow[side]] = (sp + H) * 0.5f + n * 0.06f - u * 0.08f;
      c.plantSide = side;
      if (c.guardSide == side) c.guardSide = kNoSide;
      wallReachTime += c.dt;
      btRigidBody* forearm = bodies[kForearmBody[side]];
      // Until the reach has lasted more than 0.1 s, the arm is led by its pose targets alone; only
      // then is the hand tied to the wall.
      if (wallReachTime > kPlantReachTime && forearm && world) {
        const btVector3 pivot = forearm->getCenterOfMassTransform().invXform(toBt(points[kArmWrist[side]]));
        auto* plant = new btPoint2PointConstraint(*forearm, pivot);
        // The one-body constructor anchors the pivot where the wrist is now. Replacing pivot B
        // with H makes the constraint draw the hand to the wall rather than freeze it in place.
        plant->setPivotB(toBt(H));
        plant->m_setting.m_tau = kPlantTau;
        plant->m_setting.m_impulseClamp = kPlantClamp;
        // Held to the world, the constraint's other body is the physics library's one shared fixed
        // body: asking it to skip collisions with that body would make the library note the plant
        // on it, in memory that outlives every ragdoll. There is nothing to skip: that body is in
        // no world.
        world->addConstraint(plant, false);
        handPlant = plant;
        handPlantTime = 0.f;
        handPlantBody = side;
        // At full strength with rnd() giving 0.5, the hold lasts 1.8 s and giveUpTime moves back
        // by 1.44 s, so a braced body keeps trying longer.
        handPlantHold = 1.f + 1.6f * S * rnd();
        giveUpTime += 0.8f * handPlantHold;
      }
    }
  }
}

// Restarts the step clock and fixes one foot and its landing point until the next choice. stepAct
// calls it when no foot is chosen or the last step has run out.
void Ragdoll::chooseCaptureStep(ControlCall& c, float d) {
  const ControlMeasures& m = c.m;
  stepTime = 0.f;
  const V3 ankles[2] = {points[kLAnkle], points[kRAnkle]};
  V3 target;
  int foot;
  if (legFilterOn && carNear) {
    V3 dir = unitOr(flat(carAxisY), {1.f, 0.f, 0.f});
    const bool backward = dot(carVelocity, carAxisY) < 0.f;
    if (backward) dir = -dir;
    const float k = backward ? -1.f : 1.f;
    const float face = backward ? carBoxMin.y : carBoxMax.y;
    float ahead[2];
    // Distance of each ankle beyond the car's leading face, measured along its travel; k flips the
    // sign for reversing. With the face at 2.0, ankles at 2.3 and 2.1 give 0.3 and 0.1, and the
    // second foot steps because the car is closer to it.
    for (int i = 0; i < 2; ++i) ahead[i] = k * (dot(ankles[i] - carOrigin, carAxisY) - face);
    foot = ahead[kLeft] < ahead[kRight] ? kLeft : kRight;
    const V3 standing = ankles[1 - foot];
    // Covers the car's travel over two step periods, since a foot moves every other step, plus 18
    // cm. With d at 0.26 the 0.42 m cap is met at about 0.375 m/s.
    const float stride = std::min((d + kStepOvershoot) * 2.f * flatLength(carVelocity) + 0.18f, 0.42f);
    target = standing + dir * stride;
    // Cancels the target's sideways offset from the pelvis across the car, then sets the foot 11
    // cm to its own side.
    const float across = dot(points[kPelvis] - carOrigin, carAxisX) - dot(target - carOrigin, carAxisX);
    target += carAxisX * (across + (foot == kLeft ? 0.11f : -0.11f) * mirrorSign);
    target = flatTo(standing, target, kCarStepReach);
  } else {
    const float dl = flatLength(ankles[kLeft] - m.P), dr = flatLength(ankles[kRight] - m.P);
    // The foot farther from the capture point steps, unless its support is below 0.5.
    foot = dl > dr ? kLeft : kRight;
    if (footSupport[foot] < 0.5f) foot = 1 - foot;
    // Above 0.8 m/s the step goes past the capture point by a quarter of its distance from the
    // ankles' midpoint: 0.4 m becomes 0.5 m, before the reach limit.
    const float k = m.v > 0.8f ? 0.25f : 0.f;
    const V3 mid = flat(m.ankleMid);
    target = m.P + (m.P - mid) * k;
    target = flatTo(ankles[1 - foot], target, kStepReach);
  }
  stepFoot = foot;
  stepTarget[0] = target.x;
  stepTarget[1] = target.y;
  stepTargetZ = groundZ + kStepFootHeight;
}

void Ragdoll::stepAct(ControlCall& c) {
  c.stepping = true;
  const float S = c.m.S;
  const bool carStep = legFilterOn && carNear;
  // A weaker body swings more slowly: 0.26 s at strength 1, 0.34 s at strength 0.
  const float d = carStep ? kCarStepLength : 0.34f - 0.08f * S;
  stepTime += c.dt;

  if (animStep) {
    if (stepTime > d + kStepOvershoot) {
      ++stepCount;
      animStep = 0;
      mode = kModeStand;
      modeTime = 0.f;
      // The mode is already back to standing, but a fresh target is still needed because the rest
      // of this call poses the leg from it.
      chooseCaptureStep(c, d);
    }
  } else if (stepFoot < 0 || stepTime > d + kStepOvershoot) {
    chooseCaptureStep(c, d);
  }

  const int foot = stepFoot == kRight ? kRight : kLeft;
  const int hip = kLegHip[foot], knee = kLegKnee[foot], ankle = kLegAnkle[foot];
  const float w = stepTime / d;
  const float lift = w < 1.f ? kStepLift * std::sin(kPi * w) : 0.f;
  // The foot is over its target at 62.5% of the swing, before it comes down. Progress applies to
  // the ankle's present position, not to where the step began.
  const float progress = w < 1.f ? std::min(1.6f * w, 1.f) : 1.f;
  const V3 ap = points[ankle];
  const V3 at = {ap.x + (stepTarget[0] - ap.x) * progress, ap.y + (stepTarget[1] - ap.y) * progress,
                 stepTargetZ + lift};
  V3* t = c.target;
  t[ankle] = at;
  t[knee] = points[hip] + (at - points[hip]) * 0.5f + c.m.fh * 0.14f + kUp * 0.05f;

  if (carStep && w < 1.f) {
    if (btRigidBody* calf = bodies[kCalfBody[foot]]) {
      // The floor of 0.06 s keeps the wanted speed finite as the swing ends.
      const float left = std::max(d - stepTime, 0.06f);
      const float swing = w + 0.15f < 1.f ? kStepLift * std::sin(kPi * (w + 0.15f)) : 0.f;
      const V3 want = {(at.x - ap.x) / left, (at.y - ap.y) / left, 8.f * (swing + stepTargetZ - ap.z)};
      const V3 carFlat = flat(carVelocity);
      // The speed limit is relative to the car, so the leg can keep up with it: with the car at 2
      // m/s and 5 m/s wanted, the result is 3.6 m/s.
      const V3 result = carFlat + capped(want - carFlat, kCarStepMaxSpeed);
      const V3 v = fromBt(calf->getLinearVelocity());
      calf->setLinearVelocity(toBt(v + (result - v) * 0.9f));
    }
  }

  // Arms out for balance, where nothing else holds them.
  const V3 f = c.f, s = c.s, u = c.u;
  for (int side = kLeft; side <= kRight; ++side) {
    if (side == c.guardSide || side == c.plantSide) continue;
    if (c.flinch > kFlinchHolds) continue;
    const float ms = c.mirror(*this, side);
    const V3 sp = points[kArmShoulder[side]];
    t[kArmShoulder[side]] = sp;
    // Unit directions times fixed lengths put the elbow 28 cm from the shoulder and the wrist 26
    // cm from the elbow, whatever the body's tilt.
    t[kArmElbow[side]] = sp + unitOr(s * (0.8f * ms) - u * 0.6f, -u) * 0.28f;
    t[kArmWrist[side]] = t[kArmElbow[side]] + unitOr(f * 0.4f + s * (0.6f * ms) - u * 0.2f, f) * 0.26f;
  }
}

}  // namespace vok
