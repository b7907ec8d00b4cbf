// What becomes of a physics reaction in a frame: a dead body at rest is kept or ended, a
// living one is handed back when it stands, gets up after its lying time, or when its time
// is up; a wounded one may stay down or bleed out.
#include <cmath>
#include <cstdlib>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "core/anim_tasks.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/placement.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/ped_gore.h"
#include "reactions/damage_hook.h"
#include "reactions/end.h"
#include "reactions/prerender_hook.h"
#include "reactions/slots.h"
#include "reactions/update.h"

// Decides at the end of a physics frame whether a reaction goes on. physicsOutcome splits the dead
// from the living: a dead body waits for rest or its time limit, while livingOutcome tests the
// ways back to the game in a fixed order and stops at the first that fits. The two share the
// slot's clock and time limit, and several steps push that limit ahead so that a running get-up,
// wound or car contact is not cut short. Once a reaction has been handed back or ended, the
// functions return without touching the slot again.
std::uint32_t g_cjLockUntil = 0;

namespace {

using namespace vok;

constexpr float kRestLimp = 1.5f;             // s
constexpr float kRestSpeed = 0.08f;           // m/s
constexpr float kRestLimpLong = 6.0f;         // s
constexpr float kBalanced = 0.25f;            // s
constexpr float kBalancedAfter = 0.45f;       // s
constexpr float kStillStanding = 3.0f;        // s
constexpr float kLyingLimp = 0.5f;            // s
constexpr float kCarOverClear = 1.5f;         // s
constexpr float kCarOverAhead = 3.0f;         // s
constexpr float kLyingWeak = 2.5f;            // s at no strength left
constexpr float kLyingBase = 1.2f;            // s
constexpr float kLyingThrown = 2.0f;          // s at the worst throw
// Far beyond any clock value a reaction reaches, so a lying time raised to this never runs out by
// itself.
constexpr float kNeverUp = 1e9f;              // s
constexpr float kGetUpPrepare = 0.6f;         // s
constexpr float kGetUpAhead = 2.5f;           // s
constexpr float kGetUpStrengthTarget = 0.7f;  // strength 0..1
constexpr float kGetUpStrength = 0.5f;        // strength 0..1
constexpr float kGetUpLate = 1.3f;            // s
constexpr float kGetUpEarly = 0.7f;           // s
constexpr float kFaceClear = 0.85f;           // no unit, the facing's z
constexpr float kGetUpTaskWait = 1.1f;        // s
constexpr float kLimpStrengthGain = 0.45f;    // strength 0..1 at the full share
constexpr float kLimpStrengthBase = 0.55f;    // strength 0..1
constexpr float kLimpStrengthMin = 0.35f;     // strength 0..1
constexpr float kFootHurt = 0.5f;             // support 0..1
constexpr float kHeavilyHurt = 35.0f;         // health points
constexpr float kHurt = 70.0f;                // health points
constexpr float kLevelOneChance = 0.6f;       // no unit, a chance 0..1
constexpr float kBleedOutAfter = 12.0f;       // s
constexpr float kBleedOutSpread = 10.0f;      // s
constexpr float kBleedOutAhead = 40.0f;       // s
constexpr float kLyingAhead = 3.0f;           // s
constexpr std::int32_t kBleedOutDamage = 1000;
constexpr std::int32_t kBleedOutWeapon = 22;
constexpr float kBleedThroes = 1.5f;    // s
constexpr float kGetUpBlend = 1000.0f;  // blend a second: at once
constexpr std::uint32_t kGetUpWatchMs = 6000;
constexpr std::uint32_t kPlayerLockMs = 2000;
constexpr std::int32_t kFallTaskMs = 1000;
constexpr std::int32_t kFallFromBack = 2;
constexpr std::int32_t kFallFromFront = 0;

constexpr float kBalancedBlend = 0.3f;     // s
constexpr float kCarStoppedBlend = 0.45f;  // s
constexpr float kGetUpTaskBlend = 0.6f;    // s
constexpr float kGetUpAnimBlend = 0.55f;   // s
constexpr float kTimeBlend = 0.6f;         // s

float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
float smax(float a, float b) { return a > b ? a : b; }

bool allSlow(const Ragdoll& r) {
  for (const btRigidBody* b : r.bodies) {
    // Null entries are skipped, and one body at 0.08 m/s or faster is enough to call the ragdoll
    // moving.
    if (b && b->getLinearVelocity().length() >= kRestSpeed) return false;
  }
  return true;
}

void turnToBody(CPed* ped, const Ragdoll& r) {
  const V3 f = bodyFacing(r);
  setPedHeading(ped, f.x, f.y);
}

void decideWound(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const float health = host::pedHealth(ped);
  // Returns before woundDecided is set, so with the setting off or no health left the decision
  // stays open and is tried again on later lying frames.
  if (!S.Wounded || !(health > 0.0f)) return;
  slot.woundDecided = 1;
  const bool limbGone = findPedGore(ped) != nullptr;
  const bool legHit = r.footSupport[0] < kFootHurt || r.footSupport[1] < kFootHurt;
  const bool noLight = host::pedWoundByte(ped) == host::ped::kNoLightWounds;
  int level = 0;
  // The order of the cases matters: a lost limb gives level 3 even for a ped marked for no light
  // wounds, while that mark cancels both the leg hit and the low health cases.
  if (limbGone) {
    level = 3;
  } else if (legHit) {
    level = noLight ? 0 : 2;
  } else if (noLight) {
    level = 0;
  } else if (health < kHeavilyHurt) {
    level = 2;
  } else if (health < kHurt) {
    // With health from 35 up to 70 it is a draw: six in ten get level 1, the others none. At 70 or
    // more the level stays 0.
    level = uniform() < kLevelOneChance ? 1 : 0;
  }
  slot.woundLevel = level;
  r.woundLevel = level;
  // Level 2 lies for 6 to 11 s and level 1 for 2.5 to 4 s. Level 3 needs no time here, because
  // livingOutcome keeps it down through kNeverUp.
  slot.lyingTime = level == 2 ? 6.0f + 5.0f * uniform() : (level == 1 ? 2.5f + 1.5f * uniform() : 0.0f);
  CPed* attacker = storedAttacker(slot);
  if (attacker && isPedValid(attacker)) {
    r.attackerOffset = pedPosition(attacker) - r.points[kPelvis];
  } else {
    // Without a valid attacker the offset is cleared, so no direction from an earlier state is
    // left in the ragdoll.
    r.attackerOffset = {0, 0, 0};
  }
  if (level == 3) {
    // The bleed-out falls 12 to 22 s from now and the limit lies at least 40 s ahead, so the time
    // limit cannot hand the ped back before it has bled out.
    slot.bleedOutAt = slot.clock + kBleedOutAfter + kBleedOutSpread * uniform();
    slot.timeLimit = smax(slot.timeLimit, slot.clock + kBleedOutAhead);
  } else if (level > 0) {
    slot.timeLimit = smax(slot.timeLimit, slot.clock + slot.lyingTime + kLyingAhead);
  }
  if (level > 0) {
    recEvent(slot, "wounded on the ground: level %d", level);
    if (S.Debug) {
      logLine("ped %p: wounded on the ground, level %d (health %.0f%s%s)", static_cast<void*>(ped), level,
              health, legHit ? ", leg hit" : "", limbGone ? ", a limb gone" : "");
    }
  }
}

void bleedOut(CPed* ped, PedSlot& slot) {
  if (!(slot.bleedOutAt > 0.0f) || !(slot.clock > slot.bleedOutAt)) return;
  // Cleared before the damage is dealt: zero means no bleed-out is due, so the call is made once
  // even if the ped survives it.
  slot.bleedOutAt = 0.0f;
  CPed* attacker = storedAttacker(slot);
  if (attacker && !isPedValid(attacker)) attacker = nullptr;
  const std::int32_t weapon = slot.startWeapon >= 1 ? slot.startWeapon : kBleedOutWeapon;
  // Raised just around the call, so the damage hook can tell this damage from the game's own.
  g_inOwnDamage = 1;
  if (g_origDamage) g_origDamage(ped, attacker, weapon, kBleedOutDamage, host::piece::kTorso, 0);
  g_inOwnDamage = 0;
  // The game decides the result. Only when its damage really took the health to zero does the slot
  // become dead and get the time limit of a corpse.
  if (host::pedHealth(ped) <= 0.0f) {
    slot.dead = 1;
    slot.ragdoll.die(kBleedThroes);
    slot.timeLimit = smax(slot.timeLimit, slot.clock + S.DeadPhysicsTime);
    recEvent(slot, "bled out");
    if (S.Debug) logLine("ped %p: bled out", static_cast<void*>(ped));
  }
}

void watchGetUp(CPed* ped, void* clump, void* association, std::uint32_t now) {
  for (GetUpWatch& w : g_getUpWatch) {
    // Takes the first entry that is this ped's, empty or expired. The signed difference keeps the
    // expiry test right when the millisecond clock wraps. If no entry qualifies, the get-up goes
    // unwatched.
    if (w.ped == ped || !w.ped || static_cast<std::int32_t>(now - w.until) > 0) {
      w = {ped, clump, association, 0.0f, now + kGetUpWatchMs, 0};
      return;
    }
  }
}

// The game's get-up from where the body lies. True when the reaction was handed back.
bool startGetUp(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const V3 dir = normalize(r.points[kChest] - r.points[kPelvis]);
  const V3 f = bodyFacing(r);
  const bool faceUp = f.z > 0.0f;
  std::int32_t anim;
  if (faceUp) {
    // The heading follows the trunk: on the back it points from the chest to the pelvis, on the
    // front from the pelvis to the chest, to match the animation chosen with it.
    setPedHeading(ped, -dir.x, -dir.y);
    anim = host::anim::kGetUpFromBack;
  } else {
    setPedHeading(ped, dir.x, dir.y);
    anim = host::anim::kGetUpFromFront;
  }
  void* clump = host::entityClump(host::asEntity(ped));
  void* association = nullptr;
  if (clump) {
    association = host::startAnim(clump, 0, anim, kGetUpBlend);
    // Set even when no association comes back, so that livingOutcome's fallback wait starts from
    // this moment.
    slot.getUpStarted = 1;
    slot.getUpStart = slot.clock;
  }
  if (association) {
    // The animation begins at its first frame with full weight. The smooth change from the ragdoll
    // pose comes from the blend time given to handBack.
    host::associationTime(association) = 0.0f;
    host::associationSpeed(association) = 1.0f;
    host::associationBlendAmount(association) = 1.0f;
    slot.awaitLyingFrame = 1;
    const std::uint32_t now = host::gameTimeMs();
    watchGetUp(ped, clump, association, now);
    if (ped == host::playerPed()) {
      // The player gets a lock until 2 s from now in game time, where other peds get an animation
      // task.
      g_cjLockUntil = now + kPlayerLockMs;
    } else {
      playAnimTask(ped, 0, anim, kGetUpBlend, 0);
    }
    if (S.Debug) {
      logLine("ped %p: on the ground (%s), get-up animation started", static_cast<void*>(ped),
              faceUp ? "face up" : "face down");
    }
    recEvent(slot, "getup anim %s", faceUp ? "from the back" : "from the front");
    r.getUpSide = 0;
    slot.getUpAt = -1.0f;
    handBack(slot, false, "getting up (the game's get-up animation)", kGetUpAnimBlend * S.GetUpSmooth);
    return true;
  }
  // Without a clump nothing has marked the start yet. Marking it here keeps livingOutcome from
  // trying again each frame and lets it hand the ped back after kGetUpTaskWait.
  if (!slot.getUpStarted) {
    slot.getUpStarted = 1;
    slot.getUpStart = slot.clock;
  }
  if (startFallTask(ped, faceUp ? kFallFromBack : kFallFromFront, kFallTaskMs)) {
    recEvent(slot, "getup task %s (no animation)", faceUp ? "faceup" : "facedown");
  }
  return false;
}

void livingOutcome(CPed* ped, PedSlot& slot) {
  Ragdoll& r = slot.ragdoll;
  const bool standing = r.mode == kModeStand || r.mode == kModeStep;
  // A car that stopped against a standing ped is let go completely, grips and contact included,
  // before the hand-back, so nothing keeps holding the body.
  if (r.legFilterOn && r.carStopped && standing) {
    r.legFilterOn = 0;
    r.removeCarGrips();
    r.carRemove();
    slot.contactCar = nullptr;
    turnToBody(ped, r);
    handBack(slot, false, "car stopped or stepped aside", kCarStoppedBlend);
    return;
  }
  if (!r.legFilterOn && !r.burning && standing) {
    // Balance must have lasted over 0.25 s and the reaction over 0.45 s, so a ped that has not yet
    // begun to tip is not handed back at once.
    if (r.balancedTime > kBalanced && slot.clock > kBalancedAfter) {
      turnToBody(ped, r);
      handBack(slot, !slot.launched, "balanced", kBalancedBlend);
      return;
    }
    // A ped on its feet that never settles into balance is released after 3 s, unless a car still
    // touches it.
    if (r.balancedTime <= kBalanced && slot.clock > kStillStanding && !slot.contactCar) {
      turnToBody(ped, r);
      handBack(slot, !slot.launched, "still standing after 3 s", kBalancedBlend);
      return;
    }
  }
  // A limp body counts as lying only after 0.5 s in that mode, since it may still be falling
  // before that.
  const bool lying = r.mode == kModeGround || (r.mode == kModeLimp && r.modeTime > kLyingLimp);
  if (r.carClearTime < kCarOverClear) {
    // A car over the body within the last 1.5 s cancels a started get-up and keeps the limit at
    // least 3 s ahead.
    if (slot.getUpStarted) {
      slot.getUpStarted = 0;
      recEvent(slot, "car over the body: stays down");
    }
    slot.timeLimit = smax(slot.timeLimit, slot.clock + kCarOverAhead);
  }
  // Weaker and harder thrown bodies lie longer. With strength 0.5, no throw and GetUpDelay 1 this
  // is 0.5 * 2.5 + 1.2 = 2.45 s.
  float L =
      ((1.0f - r.strength) * kLyingWeak + kLyingBase + (r.thrown ? kLyingThrown * r.thrownSeverity : 0.0f)) *
      S.GetUpDelay;
  if (lying) {
    if (slot.lyingSince == 0.0f) slot.lyingSince = slot.clock;
    if (!slot.woundDecided) decideWound(ped, slot);
    if (slot.woundLevel == 3) {
      L = smax(L, kNeverUp);
      bleedOut(ped, slot);
    } else if (slot.woundLevel == 1 || slot.woundLevel == 2) {
      L = smax(L, slot.lyingTime);
    }
  } else {
    // Leaving the ground restarts the lying time and drops a get-up in preparation, but a level 3
    // wound goes on bleeding.
    slot.lyingSince = 0.0f;
    if (slot.woundLevel == 3) bleedOut(ped, slot);
    if (slot.getUpAt >= 0.0f) {
      slot.getUpAt = -1.0f;
      r.getUpSide = 0;
    }
  }
  // A bleed-out may have killed the ped: the rest is for the living.
  if (slot.dead) return;
  if (lying && r.carClearTime >= kCarOverClear && !slot.getUpStarted && S.GetUp && !r.crawling &&
      !r.burning && slot.lyingSince > 0.0f && slot.clock - slot.lyingSince > L - kGetUpPrepare &&
      slot.getUpAt < 0.0f) {
    // Preparation begins 0.6 s before the lying time is over, in the example above at 1.85 s. The
    // strength floors give the ragdoll the power to gather itself, and getUpSide is 1 on the back
    // and 2 on the front.
    slot.getUpAt = slot.clock;
    const V3 f = bodyFacing(r);
    r.getUpTime = 0.0f;
    slot.timeLimit = smax(slot.timeLimit, slot.clock + kGetUpAhead);
    r.strengthTarget = smax(r.strengthTarget, kGetUpStrengthTarget);
    r.getUpSide = f.z > 0.0f ? 1 : 2;
    r.strength = smax(r.strength, kGetUpStrength);
    recEvent(slot, "gets ready to get up (%s)", f.z > 0.0f ? "on the back" : "on the front");
  }
  if (lying && slot.getUpAt >= 0.0f && !slot.getUpStarted) {
    const float d = slot.clock - slot.getUpAt;
    // After 0.7 s the get-up starts if the body faces clearly up or down, within about 32 degrees
    // of the vertical. After 1.3 s it starts in whatever position the body has.
    if (d > kGetUpLate || (d > kGetUpEarly && std::fabs(bodyFacing(r).z) > kFaceClear)) {
      if (startGetUp(ped, slot)) return;
    }
  }
  // Reached when the get-up was marked as started but the animation could not take over: the ped
  // is handed back 1.1 s later.
  if (slot.getUpStarted && !r.burning && r.carClearTime >= kCarOverClear &&
      slot.clock - slot.getUpStart > kGetUpTaskWait) {
    handBack(slot, false, "getting up", kGetUpTaskBlend * S.GetUpSmooth);
    return;
  }
  if (slot.clock > slot.timeLimit && !r.crawling && r.carClearTime >= kCarOverClear) {
    // A started get-up has already set the heading, so it is not turned a second time.
    if (!(S.GetUp && slot.getUpStarted)) turnToBody(ped, r);
    handBack(slot, false, "time", kTimeBlend);
  }
}

}  // namespace

V3 bodyFacing(const Ragdoll& r) {
  const V3 a = normalize(r.points[kChest] - r.points[kPelvis]);
  V3 h = r.points[kLHip] - r.points[kRHip];
  // Taking out the part along the trunk leaves the hip line square to it. For an upright body with
  // the left hip towards -x, h is (-1,0,0), a is (0,0,1) and their cross product (0,1,0), a body
  // facing +y when sideSign is 1.
  h = normalize(h - a * dot(h, a));
  const V3 c = cross(h, a);
  const float l = vecLength(c);
  // Hips in line with the trunk, or points that coincide, give no normal. A fixed direction avoids
  // the division by zero.
  if (l <= 1e-6f) return {r.sideSign, 0.0f, 0.0f};
  return c * (r.sideSign / l);
}

void setLimpness(Ragdoll& r, float fraction) {
  // A share of 0 gives 0.55, 0.4 gives 0.73 and 1 gives full strength. Only the target is set, so
  // the current strength is left as it is.
  float t = kLimpStrengthGain * fraction + kLimpStrengthBase;
  t = t < kLimpStrengthMin ? kLimpStrengthMin : (t > 1.0f ? 1.0f : t);
  r.strengthTarget = t;
}

void physicsOutcome(CPed* ped, PedSlot& slot, const ReactionFrame& f) {
  (void)f;
  Ragdoll& r = slot.ragdoll;
  if (slot.dead) {
    // Rest means limp for over 1.5 s with all bodies slow, or limp for over 6 s even if some still
    // twitch. The time limit ends the wait in any mode.
    const bool atRest =
        (r.mode == kModeLimp && r.modeTime > kRestLimp && (allSlow(r) || r.modeTime > kRestLimpLong)) ||
        slot.clock > slot.timeLimit;
    if (!atRest) return;
    if (S.KeepCorpses) {
      keepCorpse(slot);
    } else {
      endReaction(slot, kDeadAtRest);
    }
    return;
  }
  livingOutcome(ped, slot);
}
