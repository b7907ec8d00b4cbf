/*
 * Wraps the game's damage routine: a hit is adjusted before the routine runs and answered after
 * it. On the way in, a blow on the player can be swallowed or weakened, a recent shot-off mark can
 * make the damage lethal, and a gun hit on a limb is scaled. On the way out, the victim's health
 * after the damage decides whether he counts as dead; the hit is then classed and sent to a
 * corpse, a running ragdoll or a standing ped. Those steps only note a fracture or a disarm in
 * shared globals, and the hook carries them out after the reaction, with cuts last. Time-stamped
 * records of the last bullet, armour hit and shot-off limb are matched by victim and age, so a
 * stale one is ignored.
 */
#include "reactions/damage_hook.h"

#include <cmath>
#include <cstdlib>

#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/bullet_marks.h"
#include "gore/cut_defs.h"
#include "gore/cut_requests.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "reactions/blasts.h"
#include "reactions/disarm.h"
#include "reactions/end.h"
#include "reactions/fight.h"
#include "reactions/hit_impulses.h"
#include "reactions/injuries.h"
#include "reactions/slots.h"
#include "reactions/stability.h"
#include "reactions/start.h"

LastHit g_lastHit;
float g_hitForceScale = 1.0f;
std::uint8_t g_inOwnDamage = 0;
PendingBreak g_pendingBreak;

namespace {

using vok::V3;

constexpr std::uint32_t kBulletFreshMs = 199;
constexpr std::uint32_t kShotOffFreshMs = 299;
constexpr std::uint32_t kArmourFreshMs = 199;
// These two are rows of g_goreCutDefs; a shot-off mark on either of them makes the hit lethal.
constexpr std::int32_t kNeckCut = 2;
constexpr std::int32_t kWaistCut = 3;
constexpr std::int32_t kLethalDamage = 1000;
constexpr float kLimbDamageFull = 0.999f;  // no unit, a LimbDamage share: the full damage
constexpr std::int32_t kFirstLimbPiece = 5, kLastLimbPiece = 8;

constexpr std::uint32_t kCounterWindowMs = 700;
constexpr std::uint32_t kKeepFighterMs = 6000;
constexpr float kBlockFacing = 0.25f;  // no unit, the cosine between the facing and the blow
constexpr std::int32_t kBlockDamage = 7;
constexpr std::uint32_t kGuardLockMs = 700;

constexpr float kShotgunNear = 7.0f;        // m
constexpr float kSecondBoneChance = 0.35f;  // no unit, a chance 0..1
// Bone ids in pairs, one pair for each limb piece from 5 to 8. The index is (piece - 5) * 2, plus
// 1 when the second bone of the pair is drawn, so the order here must follow the piece numbers.
constexpr std::int32_t kRoundBreakBones[8] = {33, 32, 23, 22, 42, 41, 52, 51};
// Bone ids up to this one count as arm bones, which can break without the ped going into the
// physics.
constexpr std::int32_t kArmBoneLast = 40;
constexpr float kBreakSeverity = 1.0f;  // no unit, 1: a full break

constexpr float kArmourForceScale = 0.7f;  // no unit, a factor of the hit's force
constexpr float kBlastForceScale = 0.25f;  // no unit, a factor of the hit's force
constexpr float kRiderSpeed = 5.0f;        // m/s
constexpr float kRiderLift = 2.0f;         // m/s
constexpr float kRiderForce = 50000.0f;    // the game's own measure of a knock off a bike

constexpr float kSoftPointLift = 0.3f;  // no unit, the share of the upward part kept
// Shares of the disarm chance by the arm that was hit and the gun it held.
constexpr float kDisarmTwoHandedRight = 0.35f;  // no unit
constexpr float kDisarmTwoHandedLeft = 0.25f;   // no unit
constexpr float kDisarmRight = 0.65f;           // no unit
constexpr float kDisarmLeft = 0.08f;            // no unit
constexpr float kCorpseHitScale = 0.8f;         // no unit, a factor of the hit's force
constexpr float kReHitScale = 0.8f;             // no unit, a factor of the hit's force
constexpr float kArmourForce = 1.35f;           // no unit, a factor of the weapon's force
constexpr float kHeadThroes = 0.12f;            // s
constexpr float kHurtStrengthGain = 0.45f;      // strength 0..1 more at full health (100 points)
constexpr float kHurtStrengthBase = 0.55f;      // strength 0..1
constexpr float kNoGiveUpYet = 1e8f;            // s, a give-up time not yet set
constexpr float kAttackerPelvisMin = 0.2f;      // m
constexpr float kPlanarMin = 0.1f;              // m
constexpr float kCutDirectionMin = 0.01f;       // m

constexpr float kTearOffAfterKnock = 0.1f;        // s
constexpr float kTearOffStrength = 0.75f;         // strength 0..1
constexpr float kTearOffAhead = 40.0f;            // s
constexpr float kCutAlongMin = 0.2f;              // no unit, a share of the way along the cut's bones
constexpr float kCutAlongMax = 0.8f;              // no unit, a share of the way along the cut's bones
constexpr float kNoAttackerRange = 99.0f;         // m
constexpr float kBladeTilt = 25.0f;               // degrees
constexpr float kSawTilt = 40.0f;                 // degrees
constexpr float kSwingHeight = 0.1f;              // m
constexpr float kWaistNear = 3.0f;                // m
constexpr float kDegrees = 3.14159265f / 180.0f;  // rad in a degree

constexpr char kCorpseHit[] = "corpse hit";
constexpr char kLegShotThrough[] = "a leg shot through";

// Holds the corpse's pose while its slot is ended and a new reaction starts from it, so the start
// does not read from a slot that has just been given up.
HostMatrix g_corpseHitPose[kSlotNodes];

// Gives 0 to 0.9999 and never 1, so in a test of the form uniform() < chance a chance of 0 never
// passes and a chance of 1 always does.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
bool inRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }
bool isGun(std::int32_t w) { return inRange(w, host::weapontype::kGunFirst, host::weapontype::kGunLast); }
bool isMelee(std::int32_t w) { return inRange(w, host::weapontype::kFist, host::weapontype::kMeleeLast); }
// The unsigned subtraction stays right when the millisecond clock wraps. A stamp later than now
// gives a huge difference and so counts as stale.
bool fresh(std::uint32_t now, std::uint32_t ms, std::uint32_t window) { return now - ms <= window; }

// A unit vector on the ground plane. When the two positions are no further apart than the
// threshold there is no usable direction, and +x is returned instead of dividing by a length near
// zero.
V3 planar(V3 from, V3 to, float threshold) {
  V3 d = {to.x - from.x, to.y - from.y, 0.0f};
  const float l = vecLength(d);
  return l > threshold ? d * (1.0f / l) : V3{1, 0, 0};
}

float gunForceScale(std::int32_t w) {
  switch (w) {
    case 24: return 1.25f;
    case 25:
    case 26:
    case 27: return 1.6f;
    case 28:
    case 29:
    case 32: return 0.85f;
    case 30:
    case 31: return 1.1f;
    case 33:
    case 34: return 1.8f;
    default: return 1.0f;
  }
}

// The shotgun codes 25 to 27 depend on range: 0.5 when a known attacker is nearer than 7 m,
// otherwise 0.15. A code that is not listed gives 0 and so can't break a bone.
float roundBreakChance(std::int32_t w, CPed* attacker, CPed* victim) {
  switch (w) {
    case 22:
    case 23: return 0.12f;
    case 24:
    case 30:
    case 31: return 0.3f;
    case 28:
    case 29:
    case 32: return 0.15f;
    case 33:
    case 34: return 0.6f;
    case 25:
    case 26:
    case 27:
      return attacker && vecLength(pedPosition(attacker) - pedPosition(victim)) < kShotgunNear ? 0.5f : 0.15f;
    default: return 0.0f;
  }
}

// Melee has to be tested first, because the default of the switch would give those codes 0.9 like
// a light gun.
float softStrength(std::int32_t w) {
  if (isMelee(w)) return w <= 1 ? 0.8f : 1.3f;
  switch (w) {
    case 25:
    case 26:
    case 27: return 1.8f;
    case 24:
    case 33:
    case 34: return 2.0f;
    case 30:
    case 31: return 1.3f;
    default: return 0.9f;
  }
}

bool twoHanded(std::int32_t w) {
  switch (w) {
    case 25:
    case 26:
    case 27:
    case 29:
    case 30:
    case 31:
    case 33:
    case 34: return true;
    default: return false;
  }
}

// Blocks and blows on the player while his fight is on.
void fightPreSteps(CPed* victim, CPed* attacker, std::int32_t& damage) {
  keepFighterUntil(attacker, kKeepFighterMs);
  const V3 self = pedPosition(victim), other = pedPosition(attacker);
  V3 toAttacker = {other.x - self.x, other.y - self.y, 0.0f};
  const float dist = vecLength(toAttacker);
  // Phase 2 is the raised guard. This branch returns in any case, so a blow from outside the
  // guard's arc keeps its full damage and gets no stagger from here.
  if (g_playerFight.phase == 2) {
    const float* m = host::entityMatrix(host::asEntity(victim));
    // The host matrix's `up` row is the way the ped faces. It is flattened so that leaning does
    // not change the facing test.
    const V3 up = m ? reinterpret_cast<const HostMatrix*>(m)->up : V3{0, 1, 0};
    const V3 fwd = normalize(V3{up.x, up.y, 0.0f});
    const V3 dir = dist > kPlanarMin ? toAttacker * (1.0f / dist) : V3{1, 0, 0};
    // A cosine of 0.25 lets the guard cover about 75 degrees to either side of the facing.
    if (vok::dot(dir, fwd) > kBlockFacing) {
      const V3 away = planar(other, self, kPlanarMin);
      // `damage` is a reference to the hook's own value, so what is left here is what the game's
      // routine receives. A blow of 7 or less is cut to 1; a stronger one breaks the guard and is
      // halved, 20 becoming 10.
      if (damage <= kBlockDamage) {
        boneSprings(victim, 0.9f, bonePosition(victim, host::bone::kRightHand), away, 1);
        hitStop(30, 0.04f);
        if (S.Debug) logLine("VOK Fight: blocked");
        damage = 1;
      } else {
        boneSprings(victim, 2.0f, bonePosition(victim, host::bone::kSpine), away, 1);
        hitStop(60, 0.12f);
        if (void* manager = host::pedTaskManager(victim)) host::giveTask(manager, nullptr, 0, 0);
        g_playerFight.phase = 0;
        // Game time, not a duration: the guard stays locked until 700 ms from now.
        g_playerFight.guardLockUntil = host::gameTimeMs() + kGuardLockMs;
        if (S.Debug) logLine("VOK Fight: guard broken");
        damage >>= 1;
      }
    }
    return;
  }
  // With the two almost in the same spot there is no direction to push in, so the blow lands
  // without stagger or hit-stop.
  if (dist <= kPlanarMin) return;
  const V3 push = planar(other, self, kPlanarMin);
  if (damage > kBlockDamage) {
    boneSprings(victim, 1.6f, bonePosition(victim, host::bone::kSpine), push, 1);
    hitStop(50, 0.1f);
  } else {
    boneSprings(victim, 1.0f, bonePosition(victim, host::bone::kNeck), push, 1);
    hitStop(25, 0.05f);
  }
}

// Wakes a settled corpse by ending its slot and starting a new reaction from the pose it kept. A
// body with no kept pose, one that already has gore, or one crushed flat is left as it lies.
void corpseHit(PedSlot& slot, const HitInfo& h) {
  if (!slot.poseReady || findPedGore(h.victim)) return;
  if (const DentCount* d = dentBudget(h.victim, false); d && (d->flags & kDentCrushedFlat)) return;
  // Ending the corpse first and then finding that no reaction can start would lose the body
  // for nothing: its pose stays kept unless a start can take it.
  void* clump = host::entityClump(host::asEntity(h.victim));
  // The kept pose is indexed by skeleton node, so it only fits while the ped still has the very
  // hierarchy it was taken from.
  if (!canActivate() || !clump || host::clumpHierarchy(clump) != slot.skeleton) return;
  V3 points[vok::kPointCount];
  // Both copies must be made before endReaction, since the slot's pose can't be relied on once the
  // slot is ended.
  for (int i = 0; i < vok::kPointCount; ++i) points[i] = slot.pose[slot.boneNodes[i]].pos;
  for (int i = 0; i < slot.nodeCount; ++i) g_corpseHitPose[i] = slot.pose[i];
  endReaction(slot, kCorpseHit);
  // A blast keeps its own scale. For a gun the factors multiply: 1.8 for code 33 becomes 1.44.
  if (h.cls != HitClass::blast) g_hitForceScale *= kCorpseHitScale;
  PedSlot* next =
      startReaction(h.victim, h.attacker, h.weapon, h.damage, h.piece, true, true, points, g_corpseHitPose);
  if (!next) return;
  forceDown(next->ragdoll);
  recEvent(*next, "corpse hit");
  if (h.cls == HitClass::blast) blastReaction(*next, h.victim, h.attacker, nullptr);
}

// A ped already in the physics keeps his running ragdoll: the new hit replaces the attacker,
// weapon and hit point and adds its impulse, and no second reaction is started.
void reHit(PedSlot& slot, const HitInfo& h) {
  vok::Ragdoll& r = slot.ragdoll;
  const V3 d =
      h.attacker ? planar(pedPosition(h.attacker), r.points[vok::kPelvis], kAttackerPelvisMin) : V3{1, 0, 0};
  slot.attacker = h.attacker;
  slot.startWeapon = h.weapon;
  slot.hitPoint = h.hitPoint;
  // Armour works in two directions here: it raises hitForce by 1.35, while the impulse below is
  // already lowered, because the hook multiplied g_hitForceScale by 0.7.
  r.hitForce = weaponForce(h.weapon) * (g_lastHit.armour ? kArmourForce : 1.0f);
  if (g_lastHit.armour == kArmourVest && !h.dead) r.freshHit = 1;
  applyHitToBodies(r, kReHitScale * S.ShotImpulse * g_hitForceScale, h.hitPoint, d.x, d.y, 0.0f);
  knockback(slot, h.weapon, h.attacker, d.x, d.y, h.dead);
  // Runs for the first deadly hit only, so more hits on a dying body don't restart its death. The
  // time limit is only ever moved later, giving the body at least DeadPhysicsTime from now.
  if (h.dead && !slot.dead) {
    slot.dead = 1;
    if (slot.timeLimit < slot.clock + S.DeadPhysicsTime) slot.timeLimit = slot.clock + S.DeadPhysicsTime;
    r.die(h.piece == host::piece::kHead ? kHeadThroes : -1.0f);
  } else if (!h.dead && !r.dead) {
    // Strength follows the health that is left: 100 gives 1.0, 50 gives 0.775, and anything above
    // 100 is held at 1.
    r.strengthTarget = std::fmin(kHurtStrengthBase + kHurtStrengthGain * h.health / 100.0f, 1.0f);
    // Only a body whose give-up time is still unset is handed on, so a time already decided by an
    // earlier hit stands.
    if (r.giveUpTime > kNoGiveUpYet && (h.cls == HitClass::gun || h.cls == HitClass::melee))
      reserveInPhysics(slot, h);
  }
  if (S.Debug) {
    logLine("ped %p: hit again (weapon %d piece %d) mode %d strength %.2f", static_cast<void*>(h.victim),
            h.weapon, h.piece, r.mode, r.strength);
  }
  recEvent(slot, "hit weapon %d piece %d dead %d health %.1f", h.weapon, h.piece, h.dead ? 1 : 0, h.health);
  if (h.cls == HitClass::blast) blastReaction(slot, h.victim, h.attacker, nullptr);
}

// Sends a hit on a ped outside vehicles to one response. The slot's state is tested before the
// melee and stability steps, because a corpse or a ped in the physics must not be treated as one
// who is standing.
void onFoot(HitInfo& h, bool bulletPoint) {
  if (h.cls == HitClass::melee) bluntMark(h.victim, h.attacker, h.weapon, h.damage, h.piece);
  if (S.Jiggle && (h.cls == HitClass::melee || h.cls == HitClass::gun)) {
    V3 at, dir;
    // A fresh bullet record gives the exact point and path; otherwise the middle of the hit piece
    // and the line from the attacker stand in for them.
    if (bulletPoint) {
      at = g_lastBulletHit.point;
      dir = g_lastBulletHit.dir;
    } else {
      at = piecePosition(h.victim, h.piece);
      dir = h.attacker ? pedPosition(h.victim) - pedPosition(h.attacker) : V3{1, 0, 0};
    }
    dir.z *= kSoftPointLift;
    softHit(h.victim, softStrength(h.weapon), at, dir);
  }
  PedSlot* slot = findSlot(h.victim);
  // The draw is only noted in g_pendingDisarm. The weapon leaves the hand later, in disarm(), once
  // the reaction to this hit has been dealt with.
  if (!h.dead && (h.piece == host::piece::kLeftArm || h.piece == host::piece::kRightArm) &&
      !(slot && slot->state == SlotState::corpse)) {
    const std::int32_t held = host::pedCurrentWeaponType(h.victim);
    if (S.Disarm && h.victim != host::playerPed() && isGun(held) &&
        (isGun(h.weapon) || inRange(h.weapon, 1, 15))) {
      const bool right = h.piece == host::piece::kRightArm;
      const float f = twoHanded(held) ? (right ? kDisarmTwoHandedRight : kDisarmTwoHandedLeft)
                                      : (right ? kDisarmRight : kDisarmLeft);
      // With DisarmChance at 0.5 the doubled factor is 1, so the share is the chance itself: 0.65
      // for a one-handed gun hit in the right arm, 0.08 in the left.
      if (static_cast<float>(std::rand() % 1000) / 1000.0f < S.DisarmChance * 2.0f * f) {
        g_pendingDisarm = {h.piece, h.attacker, h.victim};
      }
    }
  }
  // A corpse answers only to guns and blasts. The return also covers other hits, so no daze or
  // stability step runs on a dead body.
  if (slot && slot->state == SlotState::corpse) {
    if (h.cls == HitClass::gun || h.cls == HitClass::blast) corpseHit(*slot, h);
    return;
  }
  if (slot && slot->state == SlotState::physics) {
    reHit(*slot, h);
    return;
  }
  // A living ped hit in melee is dazed and gets neither the springs nor the stability step below.
  // A deadly blow, or any blow with S.Melee off, goes on to them.
  if (h.cls == HitClass::melee && S.Melee && !h.dead) {
    meleeDaze(h);
    return;
  }
  if (h.cls != HitClass::blast && !h.dead) {
    boneSprings(h.victim, (h.piece == host::piece::kHead ? 1.3f : 1.0f) * g_hitForceScale, h.point,
                h.direction, h.exactPoint ? 1 : 0);
  }
  stabilityOutcome(h);
}

// A limb that the round tore through comes off the body in the physics.
void tearOff(CPed* victim, CPed* attacker, std::int32_t weapon, bool dead, std::uint32_t now) {
  // The mark is taken and cleared before any check, so a tear-off that is skipped is not tried
  // again on the next hit.
  const ShotOff mark = g_shotOff;
  g_shotOff = ShotOff{};
  PedSlot* slot = findSlot(victim);
  if (!slot || slot->state != SlotState::physics || !slot->ragdoll.built || !slot->bodyDrivenPose ||
      mark.row < 0 || mark.row >= kGoreCutDefCount) {
    logLine("ped %p: VOK Flesh: tear-off skipped (not in the physics)", static_cast<void*>(victim));
    return;
  }
  CutOptions options;
  options.hitKnown = 1;
  options.cause = (weapon == 33 || weapon == 34) ? 4 : 3;
  // Keeps the cut away from the ends of the bones: a hit at 0.05 of the way is moved to 0.2, one
  // at 0.95 to 0.8.
  const float t =
      mark.along < kCutAlongMin ? kCutAlongMin : (mark.along > kCutAlongMax ? kCutAlongMax : mark.along);
  options.hit = pointAlongBones(*slot, g_goreCutDefs[mark.row], t);
  // The bullet's own path is preferred, then the line from attacker to victim, then +x. The
  // options get this direction with its height, while the cut itself gets only the horizontal
  // part.
  V3 shot = {1, 0, 0};
  if (g_lastBulletHit.ped == victim && fresh(now, g_lastBulletHit.timeMs, kShotOffFreshMs)) {
    shot = g_lastBulletHit.dir;
  } else if (attacker) {
    shot = pedPosition(victim) - pedPosition(attacker);
  }
  options.shotDir = shot;
  V3 cut = {shot.x, shot.y, 0.0f};
  const float l = vecLength(cut);
  cut = l > kCutDirectionMin ? cut * (1.0f / l) : V3{1, 0, 0};
  requestCut(*slot, &g_goreCutDefs[mark.row], {cut.x, cut.y, 0.0f}, &options);
  vok::Ragdoll& r = slot->ragdoll;
  // A survivor is made to go down: he gives up 0.1 s after the knock, his strength is capped at
  // 0.75, and the time limit is moved to at least 40 s ahead.
  if (!slot->dead && !dead) {
    r.giveUpTime = r.knockTime + kTearOffAfterKnock;
    r.strengthTarget = std::fmin(r.strengthTarget, kTearOffStrength);
    slot->launched = 1;
    if (slot->timeLimit < slot->clock + kTearOffAhead) slot->timeLimit = slot->clock + kTearOffAhead;
    recEvent(*slot, "a limb shot off: goes down");
  }
}

// Draws whether a hit on a dead or dying body takes a part off, then picks the cut by body piece.
// It needs a built ragdoll that drives the pose, so it must run after the reaction has started.
void dismember(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t piece, bool dead,
               bool bulletPoint) {
  PedSlot* slot = findSlot(victim);
  if (!S.Gore || victim == host::playerPed() || !slot || slot->state != SlotState::physics ||
      !slot->ragdoll.built || !slot->bodyDrivenPose || !(slot->dead || dead)) {
    return;
  }
  // Without an attacker the distance is set far beyond both shotgun ranges, so no shotgun cut can
  // follow.
  const float d = attacker ? vecLength(pedPosition(attacker) - pedPosition(victim)) : kNoAttackerRange;
  float chance = 0.0f;
  std::uint8_t style = 0;
  if (inRange(weapon, host::weapontype::kShotgunFirst, host::weapontype::kShotgunLast) && d < kShotgunNear) {
    // The chance falls with distance: 0.5 at contact, 0.33 at 3 m and about 0.11 just short of the
    // 7 m limit.
    chance = 0.5f * (1.0f - d / 9.0f);
    style = 3;
  } else if (weapon == 24 || weapon == 34 || weapon == 38) {
    chance = 0.22f;
    style = 4;
  } else if (weapon == host::weapontype::kBlade) {
    chance = 0.7f;
    style = 1;
  } else if (weapon == host::weapontype::kChainsaw) {
    chance = 0.7f;
    style = 2;
  }
  chance *= S.GoreChance;
  if (!(chance > 0.0f) || !(uniform() < chance)) return;
  int first = -1, second = -1;
  // The numbers are rows of g_goreCutDefs. A limb has two possible cuts, the head one, and the
  // trunk only the waist, for a chainsaw or a shotgun nearer than 3 m. Other pieces leave `first`
  // at -1 and nothing is cut.
  switch (piece) {
    case 5: first = 5, second = 7; break;
    case 6: first = 9, second = 1; break;
    case 7: first = 0, second = 8; break;
    case 8: first = 6, second = 4; break;
    case 9: first = 2; break;
    case 3:
    case 4:
      if (weapon == host::weapontype::kChainsaw ||
          (inRange(weapon, host::weapontype::kShotgunFirst, host::weapontype::kShotgunLast) &&
           d < kWaistNear)) {
        first = 3;
      }
      break;
    default: break;
  }
  if (first < 0) return;
  int cut = first;
  CutOptions options;
  options.cause = style;
  if (second >= 0) {
    if (bulletPoint) {
      // With a known bullet point the cut whose bones lie nearer wins, the first one on a tie;
      // without it the two are equally likely.
      const float a = distToBoneSegment(*slot, g_goreCutDefs[first], g_lastBulletHit.point);
      const float b = distToBoneSegment(*slot, g_goreCutDefs[second], g_lastBulletHit.point);
      cut = b < a ? second : first;
    } else {
      cut = uniform() < 0.5f ? first : second;
    }
  }
  if (bulletPoint) {
    options.hitKnown = 1;
    options.hit = g_lastBulletHit.point;
    options.shotDir = g_lastBulletHit.dir;
  }
  if ((weapon == host::weapontype::kBlade || weapon == host::weapontype::kChainsaw) && attacker) {
    const float* m = host::entityMatrix(host::asEntity(attacker));
    if (m) {
      const V3 f = reinterpret_cast<const HostMatrix*>(m)->up;
      const V3 rightV = normalize(V3{f.y, -f.x, 0.0f});  // the forward axis turned by -90 degrees
      // A random tilt to either side: up to 25 degrees for the blade and 40 for the chainsaw.
      const float a =
          (2.0f * uniform() - 1.0f) * (weapon == host::weapontype::kBlade ? kBladeTilt : kSawTilt) * kDegrees;
      // A blade's swing pulls through the limb along its plane.
      options.tearing = 1;
      // Vertical at a tilt of zero, leaning along the attacker's right as the tilt grows; its
      // length stays 1.
      options.tearDir = {rightV.x * std::sin(a), rightV.y * std::sin(a), std::cos(a)};
      const float h = pedPosition(attacker).z + kSwingHeight;
      const V3 p0 = pointAlongBones(*slot, g_goreCutDefs[cut], 0.0f);
      const V3 p1 = pointAlongBones(*slot, g_goreCutDefs[cut], 1.0f);
      // The product is negative only when the bone ends lie on opposite sides of the swing height,
      // which also rules out a zero divisor. With ends at 1.2 and 0.8 and a swing at 1.1, the hit
      // lies 0.25 of the way along. Otherwise a bullet point set above is kept.
      if ((p0.z - h) * (p1.z - h) < 0.0f) {
        options.hitKnown = 1;
        options.hit = p0 + (p1 - p0) * ((h - p0.z) / (p1.z - p0.z));
      }
    }
  }
  const V3 dir =
      attacker ? planar(pedPosition(attacker), pedPosition(victim), kCutDirectionMin) : V3{1, 0, 0};
  requestCut(*slot, &g_goreCutDefs[cut], {dir.x, dir.y, 0.0f}, &options);
}

}  // namespace

// Pieces 0 to 2 are in the table but hold -1, and they come out as the chest too, so the result is
// a valid ragdoll point for any input.
int pieceHitPoint(std::int32_t piece) {
  // The host's body pieces 0..9; a piece outside the table selects no row.
  constexpr int kPieceHitPoint[10] = {-1,           -1,           -1,          vok::kChest, vok::kPelvis,
                                      vok::kLElbow, vok::kRElbow, vok::kLKnee, vok::kRKnee, vok::kHead};
  if (piece < 0 || piece > 9) return vok::kChest;
  const int p = kPieceHitPoint[piece];
  return p < 0 ? vok::kChest : p;
}

// The game's routine runs once for each hit, except for a blow on the player that is swallowed
// with a return of 0. Otherwise its result is passed back unchanged, whatever the plugin does
// afterwards.
std::uint32_t LW_CDECL onDamageEvent(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage,
                                     std::int32_t piece, std::uint32_t extra) {
  if (!S.Enabled) return g_origDamage(victim, attacker, weapon, damage, piece, extra);
  PfScope scope(PerfSection::hits);
  const std::uint32_t now = host::gameTimeMs();
  CPed* player = host::playerPed();

  if (victim && victim == player) {
    // A fist blow from a fighter in the middle of a move counts only while g_fighterBlow is
    // raised; the game's own hit during the move is dropped.
    if ((weapon == 0 || weapon == 1) && attacker && !g_fighterBlow && fighterInMove(fighterRec(attacker)))
      return 0;
    if (g_playerFight.active && isMelee(weapon)) {
      // The signed difference is negative until the dodge ends and stays right across a wrap of
      // the clock. A dodged blow does no damage and opens the counter window.
      if (static_cast<std::int32_t>(now - g_playerFight.dodgeUntil) < 0) {
        g_playerFight.counterUntil = now + kCounterWindowMs;
        if (S.Debug) logLine("VOK Fight: dodged");
        return 0;
      }
      if (attacker) fightPreSteps(victim, attacker, damage);
    }
  }

  bool tearOffFlag = false;
  if (victim && g_shotOff.ped == victim && fresh(now, g_shotOff.timeMs, kShotOffFreshMs)) {
    tearOffFlag = true;
    // A neck or waist cut can't be survived. With Flinch or Wounded off, any shot-off part is
    // deadly as well.
    const bool deadly = g_shotOff.row == kNeckCut || g_shotOff.row == kWaistCut || !S.Flinch || !S.Wounded;
    if (deadly && host::pedHealth(victim) > 0.0f && damage < kLethalDamage) damage = kLethalDamage;
  }
  if (victim && isGun(weapon) && inRange(piece, kFirstLimbPiece, kLastLimbPiece) && victim != player &&
      S.LimbDamage < kLimbDamageFull) {
    // Adding 0.5 rounds to the nearest whole number: 25 at a share of 0.5 gives 13. The result is
    // at least 1, even at a share of 0.
    const std::int32_t scaled = static_cast<std::int32_t>(static_cast<float>(damage) * S.LimbDamage + 0.5f);
    damage = scaled > 1 ? scaled : 1;
  }

  const std::uint32_t result = g_origDamage(victim, attacker, weapon, damage, piece, extra);
  if (!S.Enabled || !victim) return result;

  // Has to be read after the game's routine, so that `dead` includes the effect of this very hit.
  const float health = host::pedHealth(victim);
  const bool dead = health <= 0.0f;
  const bool bulletPoint =
      g_lastBulletHit.ped == victim && fresh(now, g_lastBulletHit.timeMs, kBulletFreshMs);
  const bool armourStopped = g_armourHit.ped == victim && fresh(now, g_armourHit.timeMs, kArmourFreshMs);

  // Only decides the fracture; the bone is broken further down, after the reaction, because a
  // broken leg needs the ped in the physics.
  if (S.Fractures && inRange(piece, kFirstLimbPiece, kLastLimbPiece) && isGun(weapon) && victim != player &&
      !dead && !host::pedVehicle(victim) && !armourStopped) {
    if (uniform() < roundBreakChance(weapon, attacker, victim)) {
      // For piece 7 the index is 4, bone 42, or in 35 of 100 draws 5, bone 41.
      const int index = (piece - kFirstLimbPiece) * 2 + (uniform() < kSecondBoneChance ? 1 : 0);
      V3 dir = bulletPoint ? g_lastBulletHit.dir
                           : (attacker ? pedPosition(victim) - pedPosition(attacker) : V3{1, 0, 0});
      g_pendingBreak = {dir, victim, kRoundBreakBones[index]};
    }
  }

  // Damage the plugin deals itself skips classing and reaction, but still goes through the pending
  // fracture, the disarm and the cuts below.
  if (!g_inOwnDamage) {
    HitClass cls = HitClass::none;
    if (S.ReactShots && isGun(weapon)) {
      cls = HitClass::gun;
      g_hitForceScale = gunForceScale(weapon);
    } else if (S.ReactMelee && isMelee(weapon) && weapon != 4 && weapon != host::weapontype::kBlade &&
               weapon != host::weapontype::kChainsaw) {
      cls = HitClass::melee;
      g_hitForceScale = weapon <= 1 ? 0.5f : 0.8f;
    } else if (S.ReactExplosion && (weapon == 16 || weapon == kCodeBlast || weapon == 18)) {
      cls = HitClass::blast;
      g_hitForceScale = kBlastForceScale;
    }
    // Cleared first, so that armour from an earlier hit does not weaken this one.
    g_lastHit.armour = 0;
    if (cls == HitClass::gun && armourStopped) {
      g_lastHit.armour = g_armourHit.kind;
      if (g_lastHit.armour) g_hitForceScale *= kArmourForceScale;
    }
    if (cls != HitClass::none) {
      if (victim != player) {
        if (CVehicle* vehicle = host::pedVehicle(victim)) {
          const std::int32_t kind = host::vehicleType(vehicle);
          if (S.ReactRiders &&
              (kind == host::vehicle::kTypeMotorbike || kind == host::vehicle::kTypeBicycle) &&
              isVehicleValid(vehicle)) {
            const V3 d =
                attacker ? planar(pedPosition(attacker), pedPosition(victim), kPlanarMin) : V3{1, 0, 0};
            // The speeds are in m/s and are divided by MoveSpeedScale because the host stores
            // speed in its own unit; h.speed further down is converted the other way.
            const float velocity[3] = {kRiderSpeed * d.x / S.MoveSpeedScale,
                                       kRiderSpeed * d.y / S.MoveSpeedScale, kRiderLift / S.MoveSpeedScale};
            const V3 pos = pedPosition(victim);
            const float position[3] = {pos.x, pos.y, pos.z};
            const bool knocked =
                !dead && host::knockOffBike(vehicle, kRiderForce, 0, attacker, position, velocity);
            // Remembered even when the rider was not knocked off, so a dead rider's push is kept
            // too.
            rememberPush(victim, attacker, weapon, damage, piece, d.x, d.y, 0.0f);
            if (S.Debug) {
              logLine("ped %p: shot on a %s (weapon %d) -> knocked off %d", static_cast<void*>(victim),
                      kind == host::vehicle::kTypeMotorbike ? "motorbike" : "bicycle", weapon,
                      knocked ? 1 : 0);
            }
          } else if (S.Debug) {
            logLine("ped %p: hit in a vehicle, ignored", static_cast<void*>(victim));
          }
        } else {
          HitInfo h{};
          h.victim = victim;
          h.attacker = attacker;
          h.weapon = weapon;
          h.damage = damage;
          h.piece = piece;
          h.cls = cls;
          h.hitPoint = pieceHitPoint(piece);
          h.dead = dead;
          h.health = health;
          const float* move = host::entityMoveSpeed(host::asEntity(victim));
          h.speed = std::sqrt(move[0] * move[0] + move[1] * move[1]) * S.MoveSpeedScale;
          h.exactPoint = bulletPoint;
          h.point = bulletPoint ? g_lastBulletHit.point : pedPosition(victim);
          h.direction =
              attacker ? planar(pedPosition(attacker), pedPosition(victim), kPlanarMin) : V3{1, 0, 0};
          onFoot(h, bulletPoint);
        }
      }
    }
  }

  if (g_pendingBreak.victim == victim && g_pendingBreak.boneId) {
    const PendingBreak pending = g_pendingBreak;
    // Cleared before the calls below, so the fracture is used once even if one of them leads back
    // into this hook.
    g_pendingBreak = PendingBreak{};
    const PedSlot* slot = findSlot(victim);
    const bool inPhysics = slot && slot->state == SlotState::physics;
    bool broke = false;
    // The plugin's own damage call starts no reaction: a leg shot through then only breaks.
    if (pending.boneId <= kArmBoneLast || dead || inPhysics || g_inOwnDamage) {
      broke = breakBone(victim, pending.boneId, kBreakSeverity, pending.direction);
    } else {
      if (PedSlot* own = findSlot(victim)) endReaction(*own, kLegShotThrough);
      // The global still holds the scale of this hit, so it is put back to 1 for the new start.
      g_hitForceScale = 1.0f;
      startReaction(victim, attacker, weapon, damage, piece, false, true);
      broke = breakBone(victim, pending.boneId, kBreakSeverity, pending.direction);
    }
    if (broke && S.Debug)
      logLine("ped %p: a round broke bone %d", static_cast<void*>(victim), pending.boneId);
  }
  // Runs after the reaction and the fracture and before any cut. It returns at once when no disarm
  // is pending.
  disarm();
  // A round stopped by armour cuts nothing, unless a shot-off mark was already set for this
  // victim.
  if (armourStopped && !tearOffFlag) return result;
  // One or the other, so a limb that is torn off is not followed by a second, random cut from the
  // same hit.
  if (tearOffFlag) {
    tearOff(victim, attacker, weapon, dead, now);
  } else {
    dismember(victim, attacker, weapon, piece, dead, bulletPoint);
  }
  return result;
}
