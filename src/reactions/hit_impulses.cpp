#include "reactions/hit_impulses.h"

#include <algorithm>
#include <cmath>

#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/body_motion.h"
#include "reactions/damage_hook.h"
#include "reactions/slots.h"

namespace {

using namespace vok;

// The body a hit on each point pushes.
constexpr int kPointBody[kPointCount] = {
    kBodyPelvis,    kBodyAbdomen,  kBodyChest,  kBodyHead,      kBodyHead,     kBodyChest,
    kBodyLUpperArm, kBodyLForearm, kBodyChest,  kBodyRUpperArm, kBodyRForearm, kBodyPelvis,
    kBodyLThigh,    kBodyLCalf,    kBodyPelvis, kBodyRThigh,    kBodyRCalf};

constexpr float kHitBodyKick = 2.2f;          // m/s for each unit of the hit's size
constexpr float kHitPelvisKick = 0.8f;        // m/s for each unit of the hit's size
constexpr float kHitBodyTwist = 1.5f;         // N m s for each unit of the hit's size
constexpr float kHitChestTwist = 6.5f;        // N m s for each unit of the hit's size
constexpr float kHitHeadTwist = 0.5f;         // N m s for each unit of the hit's size
constexpr float kHitAbdomenTwist = -3.5f;     // N m s for each unit of the hit's size
constexpr float kHitRandomTwist = 2.2f;       // N m s for each unit of the hit's size
constexpr float kShockGain = 0.35f;           // shock 0..1 for each unit of the hit's size
constexpr float kShockBase = 0.45f;           // shock 0..1
constexpr float kStrengthDecayGain = 0.025f;  // strength lost a second, for each unit of the hit's size
constexpr float kStrengthLossGain = 0.12f;    // strength 0..1 for each unit of the hit's size
constexpr float kHeadStrengthLoss = 0.25f;    // strength 0..1
constexpr float kLegSupportAfterHit = 0.3f;   // support 0..1
constexpr float kArmSupportAfterHit = 0.2f;   // support 0..1
constexpr float kPushMinPlanar = 0.1f;        // no unit, the horizontal length of the hit's direction
constexpr float kPushLengthSpread = 0.15f;    // s
constexpr float kPushLengthHard = 0.83f;      // s
constexpr float kPushHardForce = 1.6f;        // no unit, the hit's size
constexpr float kPushLengthGain = 0.3f;       // s for each unit of the hit's size
constexpr float kPushLengthBase = 0.35f;      // s
constexpr float kPushForceSpread = 1.4f;      // m/s2 for each unit of the hit's size
constexpr float kPushForceBase = 1.6f;        // m/s2 for each unit of the hit's size
constexpr float kPushForceCap = 1.4f;         // no unit, the hit's size

constexpr float kNoAttackerRange = 5.0f;   // m
constexpr float kShotgunFullRange = 3.0f;  // m
constexpr float kShotgunFalloff = 9.0f;    // m
constexpr float kShotgunLoss = 0.75f;      // no unit, a share of the knockback
constexpr float kShotgunFloor = 0.25f;     // no unit, a share of the knockback
constexpr float kDeadKnockback = 1.25f;    // no unit, a factor of the knockback
constexpr float kArmourKnockback = 0.7f;   // no unit, a factor of the knockback
constexpr float kKnockbackMin = 0.05f;     // m/s
constexpr float kShotgunRise = 0.16f;      // no unit, the upward share of the knockback's speed
constexpr float kRoundRise = 0.05f;        // no unit, the upward share of the knockback's speed
constexpr float kHeadShare = 0.95f;        // no unit, a share of the knockback's speed
constexpr float kLimbShare = 0.8f;         // no unit, a share of the knockback's speed
constexpr float kMuscleLossGain = 0.22f;   // strength 0..1 for each m/s above 1 m/s

// Base speeds of the rounds that knock a body back, m/s; 0: none.
float knockbackSpeed(int weapon) {
  switch (weapon) {
    case 22:
    case 23:
    case 29: return 0.5f;
    case 24: return 1.4f;
    case 25: return 3.4f;
    case 26: return 3.8f;
    case 27: return 3.0f;
    case 28:
    case 32: return 0.45f;
    case 30:
    case 31: return 0.9f;
    case 33: return 2.0f;
    case 34: return 2.6f;
    case 38: return 1.0f;
    default: return 0.0f;
  }
}

void lowerTarget(Ragdoll& r, float by) { r.strengthTarget = std::max(r.strengthTarget - by, 0.0f); }

}  // namespace

void applyHitToBodies(Ragdoll& r, float f, int p, float dx, float dy, float dz) {
  r.stepCount = 0;
  r.knockActive = 1;
  r.knockTime = 0.0f;
  r.knockDir = {dx, dy, dz};
  r.knockKind = p;
  r.knockSize = f;
  if (r.freshHit) {
    r.hitTime = 0.0f;
    r.freshHit = 0;
  }
  const float g = r.hitForce * f;
  const int b = p >= 0 && p < kPointCount ? kPointBody[p] : kBodyChest;
  const V3 d = {dx, dy, dz};
  const V3 t = {-dy, dx, 0.0f};
  addVelocity(r.bodies[b], d * (kHitBodyKick * g));
  addVelocity(r.bodies[kBodyPelvis], d * (kHitPelvisKick * f));
  addTorqueImpulse(r.bodies[b], t * (kHitBodyTwist * g));
  if (!r.dead) {
    if ((p >= kSpine && p <= kLShoulder) || p == kRShoulder)
      addTorqueImpulse(r.bodies[kBodyChest], t * (kHitChestTwist * g));
    if (p == kNeck || p == kHead) addTorqueImpulse(r.bodies[kBodyHead], t * (kHitHeadTwist * g));
    if (p == kPelvis || p == kSpine) addTorqueImpulse(r.bodies[kBodyAbdomen], t * (kHitAbdomenTwist * g));
    addTorqueImpulse(r.bodies[kBodyChest], {0.0f, 0.0f, (r.rnd() - 0.5f) * kHitRandomTwist * g});
    r.hitShock = std::min(kShockGain * g + kShockBase, 1.0f);
  }
  r.strengthDecay += kStrengthDecayGain * f;
  const float q = kStrengthLossGain * f;
  if (p == kLKnee || p == kLAnkle) {
    r.footSupport[0] = std::min(r.footSupport[0], kLegSupportAfterHit);
    lowerTarget(r, q);
  } else if (p == kRKnee || p == kRAnkle) {
    r.footSupport[1] = std::min(r.footSupport[1], kLegSupportAfterHit);
    lowerTarget(r, q);
  } else {
    lowerTarget(r, q + (p == kHead ? kHeadStrengthLoss : 0.0f));
    if (p == kLElbow || p == kLWrist) r.armSupport[0] = std::min(r.armSupport[0], kArmSupportAfterHit);
    if (p == kRElbow || p == kRWrist) r.armSupport[1] = std::min(r.armSupport[1], kArmSupportAfterHit);
  }
  if (r.dead) return;
  const float planar = std::sqrt(dx * dx + dy * dy);
  if (planar > kPushMinPlanar) {
    r.pushDir = {dx / planar, dy / planar, 0.0f};
    r.pushTime = 0.0f;
    r.pushLength = r.rnd() * kPushLengthSpread +
                   (f > kPushHardForce ? kPushLengthHard : kPushLengthGain * f + kPushLengthBase);
    r.pushForce = (r.rnd() * kPushForceSpread + kPushForceBase) * std::min(f, kPushForceCap);
  }
}

void knockback(PedSlot& slot, int weapon, const void* attacker, float dx, float dy, bool dead) {
  if (weapon < host::weapontype::kGunFirst || weapon > host::weapontype::kFirearmLast) return;
  if (!(S.Knockback > 0.0f) || !slot.ragdoll.built) return;
  float e = knockbackSpeed(weapon);
  if (e <= 0.0f) return;
  Ragdoll& r = slot.ragdoll;
  const float range = attacker
                          ? vecLength(pedPosition(static_cast<const CPed*>(attacker)) - r.points[kPelvis])
                          : kNoAttackerRange;
  const bool shotgun = weapon >= host::weapontype::kShotgunFirst && weapon <= host::weapontype::kShotgunLast;
  if (shotgun) {
    float k = 1.0f - (range - kShotgunFullRange) / kShotgunFalloff * kShotgunLoss;
    k = std::max(kShotgunFloor, std::min(k, 1.0f));
    e *= k * S.ShotgunKnockback;
  }
  float k = S.Knockback;
  if (dead) k *= kDeadKnockback;
  if (g_lastHit.armour) k *= kArmourKnockback;
  e *= k;
  if (e < kKnockbackMin) return;
  const float planar = std::sqrt(dx * dx + dy * dy);
  if (planar < kPushMinPlanar) return;
  const V3 v = {dx / planar * e, dy / planar * e, (shotgun ? kShotgunRise : kRoundRise) * e};
  for (int b = 0; b < kBodyCount; ++b) {
    btRigidBody* body = r.bodies[b];
    if (!body) continue;
    const float share = (b == kBodyPelvis || b == kBodyChest || b == kBodyAbdomen) ? 1.0f
                        : b == kBodyHead                                           ? kHeadShare
                                                                                   : kLimbShare;
    const btVector3 lf = body->getLinearFactor();
    body->setLinearVelocity(body->getLinearVelocity() +
                            btVector3(v.x * lf.x(), v.y * lf.y(), v.z * lf.z()) * share);
    body->activate(true);
  }
  if (!dead && e > 1.0f) lowerTarget(r, (e - 1.0f) * kMuscleLossGain);
  if (S.Debug) {
    logLine("ped %p: knockback %.1f m/s (weapon %d, %.1f m)", static_cast<void*>(slot.ped), e, weapon, range);
  }
}
