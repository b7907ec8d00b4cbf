// The last section of every controller call: the target pose turned into muscle torques
// with gains that follow the tone, the mode and the acts; the weight of the head and arms
// held up; for a body on its feet the upright torques, the support that carries its
// weight, the feet pressed down, the stagger push and the balance force; then damping
// and the friction of the calves.
#include <btBulletDynamicsCommon.h>

#include "ragdoll/bt_convert.h"
#include "ragdoll/control_call.h"

namespace vok {

namespace {

constexpr float kHeadWeight = 49.05f;       // 5 kg x 9.81
constexpr float kForearmWeight = 17.658f;   // 1.8 kg x 9.81
constexpr float kUpperArmWeight = 24.525f;  // 2.5 kg x 9.81

constexpr float kLimpArmLifted = 0.16f;        // m
constexpr float kLimpLegLifted = 0.18f;        // m
constexpr float kSupportAnkleHeight = 0.16f;   // m
constexpr float kGroundedAnkleHeight = 0.14f;  // m
constexpr float kSupportMax = 1.6f;            // no unit, a multiple of the body's weight
constexpr float kBalanceErrorMax = 0.5f;       // m

constexpr float kStandCalfFriction = 1.3f;  // no unit, friction coefficient
constexpr float kPushedCalfFriction = 1.f;  // no unit, friction coefficient

// The fallback, a joint point, stands in when the body is missing, so callers can form lever arms
// without checking for null themselves.
V3 centreOf(const btRigidBody* b, V3 fallback) { return b ? fromBt(b->getCenterOfMassPosition()) : fallback; }

// Bullet adds up torques in world space until the world's forces are cleared, so these calls stack
// with the drives instead of replacing them. A null body is skipped.
void torqueOn(btRigidBody* b, V3 T) {
  if (b) b->applyTorque(toBt(T));
}

void forceOn(btRigidBody* b, V3 F) {
  if (b) b->applyCentralForce(toBt(F));
}

}  // namespace

// The order matters: relaxed targets overwrite c.target first, then the gains are worked out and
// the drives read both. Limp, ground and fall leave after setting their damping, the kneel after
// its own support, and only stand and step reach the code below that.
void Ragdoll::muscles(ControlCall& c) {
  const V3 f = c.f, s = c.s, u = c.u;
  const float S = c.m.S;
  // A hitShock of 1 leaves 0.15 of the trunk's stiffness, 0 leaves all of it. Head and arms use
  // milder factors of their own.
  const float X = 1.f - 0.85f * hitShock;  // shock factor
  V3* t = c.target;

  // Relaxed curl of a limp body and of a dead one in the fall.
  if (mode == kModeLimp || (mode == kModeFall && dead)) {
    c.curl = true;
    // The curl fades with time: 0.5 in a dead body's fall, 0.22 for the first two seconds limp,
    // 0.1 from then on.
    c.curlFloor = mode == kModeFall ? 0.5f : (modeTime < 2.f ? 0.22f : 0.1f);
    for (int side = kLeft; side <= kRight; ++side) {
      const float ms = c.mirror(*this, side);
      const int sh = kArmShoulder[side], el = kArmElbow[side], wr = kArmWrist[side];
      // Mostly down, a little forward and out to the arm's own side through ms. Scaling by the
      // present distance between the points keeps the target at the limb's real length.
      const V3 upper = unitOr(f * 0.14f - u * 0.85f + s * (0.38f * ms), -u);
      t[el] = points[sh] + upper * pointDistance(*this, sh, el);
      // Adding forward and taking away sideways bends the elbow: with f, s and u at right angles,
      // the forearm points about as far forward as down, some 43 degrees off the upper arm.
      t[wr] = t[el] + unitOr(upper + f * 0.85f - s * (0.35f * ms), -u) * pointDistance(*this, el, wr);
    }
    // Laid from the current spine point upward; the spine's own target (the pelvis's drive) stays.
    t[kChest] = points[kSpine] + c.onFrame(animPose[kChest] - animPose[kSpine]);
    t[kNeck] = t[kChest] + c.onFrame(animPose[kNeck] - animPose[kChest]);
    t[kHead] = points[kNeck] + c.onFrame(animPose[kHead] - animPose[kNeck]);
    if (mode == kModeLimp) {
      for (int side = kLeft; side <= kRight; ++side) {
        const float ms = c.mirror(*this, side);
        const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
        // The thigh tips about 17 degrees forward and the calf about 15 back, which leaves the
        // knee softly bent. Only a limp body gets this; a dead one still falling keeps the leg
        // targets it came with.
        t[knee] = points[hip] + unitOr(f * 0.3f - u + s * (0.06f * ms), -u) * pointDistance(*this, hip, knee);
        t[ankle] = t[knee] + unitOr(f * -0.26f - u, -u) * pointDistance(*this, knee, ankle);
      }
    }
  }

  float G = stiffness * X;
  if (mode == kModeKneel) G = std::max(stiffness, 0.8f * S) * X;
  // Applied after the shock factor, so a hit cannot push the trunk's gain below the curl:
  // stiffness 0 with a floor of 0.22 still gives 0.22.
  if (c.curl) G = std::max(c.curlFloor, G);

  // Trunk and head.
  drive(kBodyPelvis, t[kSpine] - t[kPelvis], 48.f, 14.f, 0.9f * G);
  drive(kBodyAbdomen, t[kChest] - t[kSpine], 144.f, 18.2f, G);
  drive(kBodyChest, t[kNeck] - t[kChest], 144.f, 18.2f, G);
  {
    const V3 animHead = c.onFrame(animPose[kHead] - animPose[kNeck]);
    const V3 dir = rotArc(animHead, t[kHead] - t[kNeck], c.onFrame(headFwd));
    // In a fall the head keeps at least 0.45 of S even when stiffness is lower: S 0.8 and
    // stiffness 0.2 give held 0.36 and, without shock or curl, Gh 0.288. Here the shock also
    // scales the curl floor, unlike in the trunk.
    const float held = std::max(mode == kModeFall ? 0.45f * S : 0.f, stiffness);
    const float Gh = std::max(0.8f * held, c.curl ? 1.3f * c.curlFloor : 0.f) * (1.f - 0.4f * hitShock);
    if (dead)
      drive(kBodyHead, dir, 40.f, 14.f, Gh);
    else
      drive(kBodyHead, dir, 72.f, 18.2f, Gh);
  }

  if (!dead || dyingAct) {
    const float w = std::min(1.2f * S, 1.f);
    if (mode != kModeLimp && w > 0.01f && bodies[kBodyHead]) {
      const V3 d = flat(centreOf(bodies[kBodyHead], points[kHead]) - points[kNeck]);
      // The moment that cancels gravity on the head about the neck; it is zero with the head
      // straight above. The chest takes the opposite torque, so the pair adds no net turn to the
      // body.
      const V3 T = cross(d, kUp) * (kHeadWeight * w);
      torqueOn(bodies[kBodyHead], T);
      torqueOn(bodies[kBodyChest], -T);
    }
  }

  // Arms.
  float armGain[2];
  for (int side = kLeft; side <= kRight; ++side) {
    float g = (c.catchPose ? std::max(stiffness, 0.75f * S) : stiffness) * armSupport[side];
    if (side == c.plantSide) g = std::max(g, 0.85f * S);
    bool floorDone = false;
    // The guarding arm's floor grows with S and stops at 0.6 from S = 0.8 up; S = 0.5 gives 0.42.
    // Once it is full, floorDone leaves the curl floor out.
    if (side == c.guardSide) {
      if (S + 0.2f >= 1.f) {
        g = std::max(g, 0.6f);
        floorDone = true;
      } else {
        g = std::max(g, 0.6f * (S + 0.2f));
      }
    }
    if (c.curl && !floorDone) g = std::max(g, c.curlFloor);
    g = std::max(g, c.actTone * armSupport[side]);
    // Comes after the floors so that it overrides them: a limp arm whose wrist is still lifted
    // gets no gain and is not held in the air.
    if (mode == kModeLimp && points[kArmWrist[side]].z > groundZ + kLimpArmLifted) g = 0.f;
    g *= 1.f - 0.5f * hitShock;
    armGain[side] = g;

    const float w = (dead && !dyingAct) ? 0.f : std::min(g, 1.f);
    if (w >= 0.05f) {
      btRigidBody* fore = bodies[kForearmBody[side]];
      btRigidBody* upper = bodies[kUpperArmBody[side]];
      const V3 e = points[kArmElbow[side]], sh = points[kArmShoulder[side]];
      const V3 cf = centreOf(fore, e), cu = centreOf(upper, sh);
      // Cf balances the forearm's weight about the elbow, Cs the weight of both arm parts about
      // the shoulder. Both scale with the arm's gain, so a slack arm hangs.
      const V3 Cf = cross(flat(cf - e), kUp) * (kForearmWeight * w);
      const V3 Cs =
          (cross(flat(cu - sh), kUp) * kUpperArmWeight + cross(flat(cf - sh), kUp) * kForearmWeight) * w;
      torqueOn(fore, Cf);
      torqueOn(upper, Cs - Cf * 2.f);
      torqueOn(bodies[kBodyChest], -(Cs - Cf));
    }
  }
  drive(kBodyLUpperArm, t[kLElbow] - t[kLShoulder], 80.f, 14.f, armGain[kLeft]);
  drive(kBodyLForearm, t[kLWrist] - t[kLElbow], 80.f, 14.f, armGain[kLeft]);
  drive(kBodyRUpperArm, t[kRElbow] - t[kRShoulder], 80.f, 14.f, armGain[kRight]);
  drive(kBodyRForearm, t[kRWrist] - t[kRElbow], 80.f, 14.f, armGain[kRight]);

  // Legs.
  const bool stepInProgress = c.stepping && stepFoot >= 0;
  float l = stiffness;
  if (carPushing) l = std::max(l, 0.85f * S);
  if (c.curl) l = std::max(l, 0.6f * c.curlFloor);
  if (mode == kModeFall && dead && !fallLimp && modeTime < 0.5f) l = std::max(l, 0.45f);
  if (c.flailPose) l = std::max(l, 0.45f * S);
  // The % operator keeps the sign of a negative number, so the second step brings it into 0..5: -1
  // becomes 5.
  const int act = ((groundAct % 6) + 6) % 6;
  for (int side = kLeft; side <= kRight; ++side) {
    const bool swinging = (stepInProgress && stepFoot == side) || (carPushing && footLift[side] > 0.01f);
    const float kp = swinging ? 192.f : 112.f;
    float ls = l;
    if (mode == kModeGround && (dyingAct || (burning && !dead)) && act != 3) {
      float Sp = S;
      if (dyingAct) {
        // Starts at 0.7 at death and reaches 0 when deadTime equals throesLength; a length of 4 s
        // gives 0.35 after 2 s. The 0.5 floor keeps the divisor above zero.
        const float fade = 0.7f * (1.f - deadTime / std::max(throesLength, 0.5f));
        if (fade > 0.f) Sp = std::max(S, fade);
      }
      ls = std::max(ls, (act == 1 ? 0.6f : 0.45f) * std::min(Sp + 0.3f, 1.f));
    }
    if (mode == kModeLimp && points[kLegAnkle[side]].z > groundZ + kLimpLegLifted) ls = 0.f;
    float gain = ls * footSupport[side];
    // A kneeling leg keeps at least 0.6 of its gain, where in other modes a footSupport of 0
    // switches the leg off.
    if (mode == kModeKneel) gain = std::max(ls, 0.85f * S) * std::max(footSupport[side], 0.6f);
    const int hip = kLegHip[side], knee = kLegKnee[side], ankle = kLegAnkle[side];
    drive(side == kLeft ? kBodyLThigh : kBodyRThigh, t[knee] - t[hip], kp, 14.f, gain);
    drive(kCalfBody[side], t[ankle] - t[knee], kp, 14.f, gain);
  }

  // Damping stays on a body until it is set again, so each mode handled below has to set its own
  // values or it would inherit those of the mode before.
  auto damping = [this](float lin, float ang) {
    for (btRigidBody* b : bodies)
      if (b) b->setDamping(lin, ang);
  };
  if (mode == kModeLimp) return damping(0.25f, 0.9f);
  if (mode == kModeGround) return damping(0.25f, 0.6f);
  if (mode == kModeFall) return damping(0.05f, 0.35f);

  const float M = kTotalMass;
  const V3 V = c.m.V;
  if (mode == kModeKneel) {
    // Held on the knee: the pelvis at 0.56 m, pulled over the knees and feet.
    const float k = 0.9f * S;
    float F = 0.f;
    if (c.m.a < kSupportAnkleHeight || c.m.p < 0.9f) {
      const float e = groundZ + 0.56f - points[kPelvis].z;
      F = k * M * (28.f * e - 7.f * V.z) + k * (burning ? 1.f : 0.92f) * kGravityZ * M;
    }
    forceOn(bodies[kBodyPelvis], {0.f, 0.f, F});
    // The two calves together take the whole lift back as a downward push, so the pair of forces
    // adds no net lift and the ground carries the weight.
    forceOn(bodies[kBodyLCalf], {0.f, 0.f, -0.5f * F});
    forceOn(bodies[kBodyRCalf], {0.f, 0.f, -0.5f * F});
    const V3 base = (points[kLKnee] + points[kRKnee] + points[kLAnkle] + points[kRAnkle]) * 0.25f;
    forceOn(bodies[kBodyPelvis], flat(base - c.m.C - V * 0.3f) * (12.f * k * M));
    return damping(0.02f, 0.25f);
  }
  if (mode != kModeStand && mode != kModeStep) return;

  const float meanFoot = (footSupport[0] + footSupport[1]) * 0.5f;
  const float q = meanFoot * S;
  // Below half foot support the upright torques stay at 0.5 S instead of fading to nothing. Both
  // branches meet at meanFoot 0.5, so there is no jump.
  const float Q = meanFoot < 0.5f ? 0.5f * S : meanFoot * S;

  // Upright torques on the chest and the pelvis.
  if (btRigidBody* chest = bodies[kBodyChest]; chest && chest->getInvMass() > 0.f) {
    // Mass is recovered from its inverse, which Bullet sets to 0 for static and kinematic bodies;
    // the check above keeps those out of the division.
    const float m = 1.f / chest->getInvMass();
    const V3 n = unitOr(points[kChest] - points[kPelvis], {0.f, -1.f, 0.f});
    chest->applyTorque(toBt(cross(n, kUp) * (18.f * m * Q) + spinDamping(chest, 1.6f * m * Q, c.dt)));
  }
  if (btRigidBody* pelvis = bodies[kBodyPelvis]; pelvis && pelvis->getInvMass() > 0.f) {
    const float m = 1.f / pelvis->getInvMass();
    const V3 n = fromBt(pelvis->getCenterOfMassTransform().getBasis().getColumn(0));
    pelvis->applyTorque(toBt(cross(n, kUp) * (8.f * m * Q) + spinDamping(pelvis, 1.2f * m * Q, c.dt)));
  }

  // The legs carry the weight.
  float H = standHeight * (0.92f + 0.08f * q);
  if (burning) H = std::max(H, 0.98f * standHeight);
  const float e = groundZ + H - points[kPelvis].z;
  float k = (burning ? std::max(0.85f, q) : q) * X;
  if (hitTime >= 0.f) {
    // The legs weaken after a hit: r is 0 until 0.08 s, rises to 1 at 0.33 s, holds to 1.2 s and
    // is back at 0 by 1.8 s. At its peak the lift loses 22 percent. A negative hitTime skips this.
    const float r = clampf((hitTime - 0.08f) * 4.f, 0.f, 1.f) * clampf((1.8f - hitTime) / 0.6f, 0.f, 1.f);
    k *= 1.f - 0.22f * r;
  }
  const float W = kGravityZ * M * (burning ? 1.f : 0.92f);
  float F = 0.f;
  // A damped spring around the carried weight: 0.05 m too low adds 1.4 N per kg at k = 1. The
  // clamp stops it from pulling the pelvis down or launching the body.
  if (c.m.a < kSupportAnkleHeight) F = clampf(k * W + k * M * (28.f * e - 7.f * V.z), 0.f, kSupportMax * W);
  forceOn(bodies[kBodyPelvis], {0.f, 0.f, F});

  bool grounded[2];
  int groundedCount = 0;
  for (int side = kLeft; side <= kRight; ++side) {
    grounded[side] = points[kLegAnkle[side]].z - groundZ < kGroundedAnkleHeight &&
                     !(stepInProgress && stepFoot == side) && !(carPushing && footLift[side] > 0.01f);
    groundedCount += grounded[side];
  }
  // Grounded feet share the reaction to F, half each when both are down. The division runs only
  // for a grounded foot, so the count is at least 1 there.
  for (int side = kLeft; side <= kRight; ++side)
    if (grounded[side]) forceOn(bodies[kCalfBody[side]], {0.f, 0.f, -F / groundedCount});

  // Stagger push.
  if (pushTime < pushLength) {
    // Squaring r lets the push die away smoothly: halfway through pushLength a quarter of the
    // force is left.
    const float r = 1.f - pushTime / pushLength;
    const V3 P = pushDir * (M * pushForce * r * r);
    forceOn(bodies[kBodyPelvis], P * 0.45f);
    forceOn(bodies[kBodyChest], P * 0.55f);
  }

  // Balance: the centre of mass driven so that the capture point comes over the feet.
  const V3 err = capped(flat(c.m.ankleMid) - flat(c.m.P), kBalanceErrorMax);
  if (!running || dead) {
    if (!legFilterOn) {
      const float kv = c.stepping ? 3.5f : 5.f;
      forceOn(bodies[kBodyPelvis], (err * 5.f - flat(V) * kv) * (q * M));
    }
  } else {
    const float rl = flatLength(runVelocity);
    // Below 0.05 m/s the run has no usable direction, so the lead is zero and nothing is divided
    // by a tiny length.
    const V3 lead = rl > 0.05f ? flat(runVelocity) * (runLead / rl) : V3{};
    const V3 e2 = capped(err + lead, kBalanceErrorMax);
    // Only the difference from runVelocity is damped, so the balance force does not brake a run at
    // the wanted speed.
    forceOn(bodies[kBodyPelvis], (e2 * 4.f - (flat(V) - flat(runVelocity)) * 2.5f) * (q * M));
  }

  damping(0.02f, 0.25f);
  for (int side = kLeft; side <= kRight; ++side)
    if (btRigidBody* calf = bodies[kCalfBody[side]])
      calf->setFriction(carPushing ? kPushedCalfFriction : kStandCalfFriction);
}

}  // namespace vok
