/*
 * Decides what a hit does to a ped and carries it out, by starting a reaction, renewing a running
 * flinch or changing a running ragdoll. stabilityOutcome and reserveInPhysics take hitCost from
 * the ped's stability entry, which pedStability has just refilled for the elapsed time. meleeDaze
 * works the other way round on its own table: blows add daze and time removes it. g_hitForceScale
 * and the torso flag in g_lastHit must be set before startReaction, which reads them while it
 * applies the hit.
 */
#include "reactions/stability.h"

#include <cmath>
#include <cstdlib>

#include "core/host/access.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/blasts.h"
#include "reactions/damage_hook.h"
#include "reactions/disarm.h"
#include "reactions/end.h"
#include "reactions/fight.h"
#include "reactions/injuries.h"
#include "reactions/slots.h"
#include "reactions/start.h"

StabilityEntry g_pedStability[kStabilityCount];
DazeEntry g_meleeDaze[kDazeCount];

namespace {

constexpr float kRefillPerSecond = 0.22f;  // stability 0..1 regained a second
constexpr float kRunning = 3.0f;           // m/s
constexpr float kRunningCost = 1.35f;      // no unit, a factor of the hit's cost
constexpr float kMinStrength = 0.2f;       // no unit, the Strength setting
constexpr float kLegRunning = 2.5f;        // m/s
constexpr float kNeverGivesUp = 1e9f;      // s
constexpr float kAfterDown = 0.2f;         // stability 0..1
constexpr float kDazeDecay = 0.12f;        // daze lost a second
constexpr float kKnockedOut = 1.0f;        // daze
constexpr float kAfterKnockOut = 0.25f;    // daze
constexpr float kHeavySpeed = 4.0f;        // m/s
constexpr std::int32_t kHeavyDamage = 7;
constexpr int kRecentHitsMany = 2;

constexpr char kNewHitStaggers[] = "new hit, staggers";
constexpr char kNewHit[] = "new hit";
constexpr char kBackToPhysics[] = "hit again, back to physics";
constexpr char kKnockedOutReason[] = "knocked out";
constexpr char kHeavyBlow[] = "a heavy blow";

// Gives steps of 0.01 from 0 to 0.99, so ranges built on it stop just short of their upper end.
float r100() { return static_cast<float>(std::rand() % 100) / 100.0f; }
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

// The share of the reserve a hit takes before hitCost applies its factors. A cost of 3.0 empties a
// fresh reserve even on an arm at full health and Strength 1: 3.0 * 0.5 = 1.5. S.MeleeKnockdown
// scales only codes 0 to 15.
float baseCost(std::int32_t w) {
  if (w == 0 || w == 1) return 0.35f * S.MeleeKnockdown;
  if (w >= 2 && w <= 15) return 0.45f * S.MeleeKnockdown;
  switch (w) {
    case 16:
    case 18:
    case 51: return 3.0f;
    case 22:
    case 23: return 0.3f;
    case 24: return 0.55f;
    case 25:
    case 26:
    case 27: return 1.1f;
    case 28:
    case 29:
    case 32: return 0.3f;
    case 30:
    case 31: return 0.4f;
    case 33:
    case 34: return 1.3f;
    default: return 0.35f;
  }
}

float pieceFactor(std::int32_t piece) {
  switch (piece) {
    case host::piece::kLeftLeg:
    case host::piece::kRightLeg: return 1.7f;
    case host::piece::kPelvis: return 1.25f;
    case host::piece::kLeftArm:
    case host::piece::kRightArm: return 0.5f;
    case host::piece::kHead: return 1.4f;
    default: return 1.0f;
  }
}

bool isLeg(std::int32_t piece) { return piece == host::piece::kLeftLeg || piece == host::piece::kRightLeg; }

bool heavyWeapon(std::int32_t w) { return w == 2 || w == 3 || w == 5 || w == 6 || w == 7; }

float meleeFactor(std::int32_t w) {
  if (w == 0) return 1.0f;
  if (w == 1) return 1.3f;
  if (heavyWeapon(w)) return 2.0f;
  if (w == 15) return 1.4f;
  return 0.8f;
}

// Ends a flinch only; a slot in the physics or a corpse of the same ped is left alone, unlike in
// endAny.
void endHandback(CPed* ped, const char* reason) {
  PedSlot* s = findSlot(ped);
  if (s && s->state == SlotState::handback) endReaction(*s, reason);
}

void endAny(CPed* ped, const char* reason) {
  if (PedSlot* s = findSlot(ped)) endReaction(*s, reason);
}

}  // namespace

StabilityEntry* pedStability(CPed* ped) {
  const std::uint32_t now = host::gameTimeMs();
  for (StabilityEntry& e : g_pedStability) {
    if (e.ped == ped) {
      // Looking an entry up also changes it. One left at 0.3 two seconds ago becomes 0.3 + 2000 *
      // 0.22 / 1000 = 0.74. The time stamp has to move along with it, or the next lookup would
      // credit the same interval again.
      e.stability =
          std::fmin(e.stability + static_cast<float>(now - e.touchMs) * kRefillPerSecond / 1000.0f, 1.0f);
      e.touchMs = now;
      return &e;
    }
  }
  StabilityEntry* pick = nullptr;
  for (StabilityEntry& e : g_pedStability) {
    if (!e.ped) {
      pick = &e;
      break;
    }
  }
  if (!pick) {
    // With the table full, the entry untouched for longest goes to the new ped. The ped that loses
    // it starts again at 1 when it is next hit.
    for (StabilityEntry& e : g_pedStability) {
      if (!pick || e.touchMs < pick->touchMs) pick = &e;
    }
  }
  *pick = {ped, 1.0f, now};
  return pick;
}

// Code 24 in a leg at health 50, with the ped at 4 m/s and Strength 1, costs 0.55 * 1.7 * 1.175 *
// 1.35 = 1.48, more than a full reserve. A NaN health counts as full, and health outside 0 to 100
// is clamped. The floor under Strength keeps the division away from zero.
float hitCost(std::int32_t weapon, std::int32_t piece, float health, float speed) {
  float h = std::isnan(health) ? 1.0f : health / 100.0f;
  h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
  return baseCost(weapon) * pieceFactor(piece) * (1.35f - 0.35f * h) *
         (speed > kRunning ? kRunningCost : 1.0f) / std::fmax(S.Strength, kMinStrength);
}

float weaponForce(std::int32_t w) {
  if (w >= 2 && w <= 15) return 1.3f;
  switch (w) {
    case 22:
    case 23: return 1.2f;
    case 24: return 1.8f;
    case 25:
    case 26:
    case 27:
    case 38: return 2.0f;
    case 29: return 1.1f;
    case 30: return 1.9f;
    case 31: return 1.7f;
    case 33: return 2.2f;
    case 34: return 2.4f;
    default: return 1.0f;
  }
}

void stabilityOutcome(const HitInfo& hit) {
  StabilityEntry* entry = pedStability(hit.victim);
  const float cost = hitCost(hit.weapon, hit.piece, hit.health, hit.speed);
  const bool gun = hit.cls == HitClass::gun;
  bool down = hit.dead;
  if (!hit.dead) {
    entry->stability -= cost;
    // A blast fells the ped whatever reserve it has left, and so does a bullet in the leg of a ped
    // moving faster than 2.5 m/s.
    down = entry->stability < 0.0f || hit.cls == HitClass::blast ||
           (gun && isLeg(hit.piece) && hit.speed > kLegRunning);
  }
  if (S.Debug) {
    logLine("ped %p: stability %.2f after cost %.2f (speed %.1f) -> %s", static_cast<void*>(hit.victim),
            entry->stability, cost, hit.speed, down ? "goes down" : "keeps its feet");
  }
  if (!down) {
    if (S.Flinch && (gun || hit.cls == HitClass::melee)) {
      // The old flinch has to end first. Otherwise the ped could hold two slots, and findSlot
      // would return just the first of them in table order.
      endHandback(hit.victim, kNewHitStaggers);
      if (PedSlot* s =
              startReaction(hit.victim, hit.attacker, hit.weapon, hit.damage, hit.piece, false, true)) {
        // Set after the start so that the ragdoll goes on balancing: no reaction lasts long enough
        // to reach this time.
        s->ragdoll.giveUpTime = kNeverGivesUp;
        recEvent(*s, "staggers: stability %.2f", entry->stability);
        logLine("ped %p: hit, weapon %d piece %d health %.1f - staggers in the physics (stability %.2f)",
                static_cast<void*>(hit.victim), hit.weapon, hit.piece, hit.health, entry->stability);
        return;
      }
    }
    PedSlot* s = findSlot(hit.victim);
    // With Flinch off, a running flinch is renewed in place: the wound point, the clutch and the
    // clock change, and no new slot is taken. Once blendActive is set, the slot is ended and a new
    // flinch started instead.
    if (s && s->state == SlotState::handback && !s->blendActive) {
      s->hitPoint = hit.hitPoint;
      s->clutch = wouldClutch(hit.victim, hit.hitPoint) ? 1 : 0;
      s->timeLimit = S.ClutchTime;
      s->clock = 0.0f;
      recEvent(*s, "hit weapon %d piece %d, stays up (stability %.2f)", hit.weapon, hit.piece,
               entry->stability);
      return;
    }
    endAny(hit.victim, kNewHit);
    startReaction(hit.victim, hit.attacker, hit.weapon, hit.damage, hit.piece, false, false);
    return;
  }
  endHandback(hit.victim, kBackToPhysics);
  PedSlot* s = startReaction(hit.victim, hit.attacker, hit.weapon, hit.damage, hit.piece, hit.dead, true);
  if (!s) return;
  if (!hit.dead) {
    // The deeper the overdraft, the sooner the ped gives up. Stability -0.5 gives g = 0.9 - 0.3 =
    // 0.6 and so a time of 0.45 to about 0.75 s; at -1 and below g stays at 0.3.
    const float g = entry->stability > -1.0f ? 0.9f + 0.6f * entry->stability : 0.3f;
    s->ragdoll.giveUpTime = (0.75f + 0.5f * r100()) * g;
    s->ragdoll.kneelTime = 0.8f + 1.4f * r100();
    recEvent(*s, "goes down: stability %.2f, gives up after %.2f s, kneels %.2f s", entry->stability,
             s->ragdoll.giveUpTime, s->ragdoll.kneelTime);
    // Replaces the overdraft. Until the refill catches up, a torso hit costing 0.3 is enough to
    // bring the ped down again.
    entry->stability = kAfterDown;
  }
  // Comes after the general case because it replaces the give-up time set there. The limit is only
  // ever raised, to at least 6 s.
  if (hit.cls == HitClass::blast) {
    if (!hit.dead) {
      s->ragdoll.giveUpTime = 1.2f + r100();
      if (s->timeLimit < 6.0f) s->timeLimit = 6.0f;
    }
    blastReaction(*s, hit.victim, hit.attacker, nullptr);
  }
}

// The ped already has a ragdoll, so nothing is started here: the running one is given a new time
// to give up. A leg hit brings this about even with reserve left.
void reserveInPhysics(PedSlot& slot, const HitInfo& hit) {
  StabilityEntry* entry = pedStability(hit.victim);
  entry->stability -= hitCost(hit.weapon, hit.piece, hit.health, hit.speed);
  if (entry->stability >= 0.0f && !isLeg(hit.piece)) return;
  // x is the overdraft, at most 1. Stability -0.5 gives a factor of 0.5 - 0.15 = 0.35, so the
  // ragdoll gives up about 0.25 to 0.45 s past knockTime. A leg hit with reserve left makes x
  // negative and the delay longer.
  const float x = entry->stability > -1.0f ? -entry->stability : 1.0f;
  vok::Ragdoll& r = slot.ragdoll;
  r.giveUpTime = r.knockTime + (0.7f + 0.6f * r100()) * (0.5f - 0.3f * x);
  r.kneelTime = 0.8f + 1.4f * r100();
  entry->stability = kAfterDown;
  recEvent(slot, "the reserve is spent: goes down");
}

// Rates the blow, ages the ped's daze and adds to it, then takes one of three ways out: a
// knock-out, a heavy blow that starts the physics, or a light blow that moves the bone springs
// without taking a slot.
void meleeDaze(const HitInfo& hit) {
  const std::uint32_t now = host::gameTimeMs();
  const float m = meleeFactor(hit.weapon);
  const bool heavy = heavyWeapon(hit.weapon) || hit.damage > kHeavyDamage || hit.speed > kHeavySpeed;
  // Code 0 to the head adds 0.3, which takes 2.5 s to wear off. A heavy weapon to the head adds
  // 2.0 * 0.3 * 1.6 = 0.96, just short of knocking out a ped without daze.
  float inc = m * (hit.piece == host::piece::kHead ? 0.3f : 0.1f);
  if (heavy) inc *= 1.6f;
  CPed* player = host::playerPed();
  // Quick light blows by the player add little: once more than two recent hits are counted, 0.3
  // becomes 0.105.
  if (!heavy && hit.attacker == player && recentHits(hit.victim, false) > kRecentHitsMany) inc *= 0.35f;

  DazeEntry* e = nullptr;
  for (DazeEntry& d : g_meleeDaze) {
    if (d.ped == hit.victim) e = &d;
  }
  if (!e) {
    for (DazeEntry& d : g_meleeDaze) {
      if (!d.ped) {
        e = &d;
        break;
      }
    }
    if (!e) {
      for (DazeEntry& d : g_meleeDaze) {
        if (!e || d.stampMs < e->stampMs) e = &d;
      }
    }
    *e = {hit.victim, 0.0f, now};
  }
  // Daze that has worn off below zero counts as zero, so a long pause does not eat into the new
  // blow.
  const float decayed = e->daze - kDazeDecay * static_cast<float>(now - e->stampMs) / 1000.0f;
  e->daze = decayed > 0.0f ? decayed + inc : inc;
  e->stampMs = now;
  const bool out = e->daze >= kKnockedOut;
  // Some daze stays after a knock-out, so the next one needs only 0.75 more if it follows at once.
  if (out) e->daze = kAfterKnockOut;
  // The null test keeps a hit without an attacker from matching a null player.
  if (hit.attacker && hit.attacker == player) {
    if (heavy) {
      hitStop(75, 0.16f);
    } else if (out) {
      hitStop(75, 0.07f);
    } else {
      hitStop(40, 0.07f);
    }
  }
  const vok::V3 dir = hit.direction;
  if (S.Debug) {
    logLine("ped %p: melee weapon %d dmg %d piece %d -> %s, daze %.2f", static_cast<void*>(hit.victim),
            hit.weapon, hit.damage, hit.piece, out ? "knocked out" : (heavy ? "heavy" : "light"), e->daze);
  }
  if (out) {
    endAny(hit.victim, kKnockedOutReason);
    g_hitForceScale = m * 1.2f;
    PedSlot* s = startReaction(hit.victim, hit.attacker, hit.weapon, hit.damage, hit.piece, false, true);
    if (!s) return;
    vok::Ragdoll& r = s->ragdoll;
    r.strengthTarget = 0.06f;
    r.giveUpTime = 0.0f;
    r.knockActive = 0;
    s->launched = 1;
    s->woundDecided = 1;
    s->woundLevel = 1;
    r.woundLevel = 0;
    // The ped lies for 4 to 7 s, and the time limit is raised where needed to leave at least 4 s
    // beyond that.
    s->lyingTime = 4.0f + 3.0f * uniform();
    if (s->timeLimit < s->lyingTime + 4.0f) s->timeLimit = s->lyingTime + 4.0f;
    // Out cold, the body drops limp. The knock flag is clear, so no give-up comes, and the next
    // frame sets the strength from the health again: without this a knocked-out ped stays standing.
    forceDown(r);
    recEvent(*s, "knocked out");
    logLine("ped %p: knocked out (weapon %d)", static_cast<void*>(hit.victim), hit.weapon);
    return;
  }
  if (heavy) {
    std::int32_t bone = 0;
    // The four limb codes must be consecutive, since the piece indexes both bone tables. A bone is
    // picked in 32 of 100 such blows: about 13 times the upper one and 19 times the lower.
    if (heavyWeapon(hit.weapon) && hit.piece >= host::piece::kLeftArm &&
        hit.piece <= host::piece::kRightLeg && uniform() < 0.32f) {
      constexpr std::int32_t kLower[4] = {33, 23, 42, 52};
      constexpr std::int32_t kUpper[4] = {32, 22, 41, 51};
      const int i = hit.piece - host::piece::kLeftArm;
      bone = uniform() < 0.4f ? kUpper[i] : kLower[i];
      g_lastHit.breakBoneId = bone;
      g_lastHit.breakDir = {dir.x, dir.y, 0.0f};
    }
    g_lastHit.torsoBlow =
        (hit.piece == host::piece::kTorso || hit.piece == host::piece::kPelvis) && !heavyWeapon(hit.weapon);
    g_hitForceScale = m * 0.9f;
    endAny(hit.victim, kHeavyBlow);
    PedSlot* s = startReaction(hit.victim, hit.attacker, hit.weapon, hit.damage, hit.piece, false, true);
    // The flag holds for this one start, which copies it into the ragdoll's freshHit. Left set, it
    // would carry over to the next hit.
    g_lastHit.torsoBlow = 0;
    if (s) {
      // Only factors of 1.4 and up, code 15 and the heavy weapons, have the 35 percent chance of
      // giving up after half a second.
      s->ragdoll.giveUpTime = m >= 1.4f && uniform() < 0.35f ? 0.5f : 1e9f;
      recEvent(*s, "heavy blow (weapon %d piece %d)", hit.weapon, hit.piece);
    }
    // The break does not depend on the start having found a slot. Clearing the id afterwards keeps
    // it from being applied again.
    if (g_lastHit.breakBoneId) {
      breakBone(hit.victim, g_lastHit.breakBoneId, 1.1f, g_lastHit.breakDir);
      g_lastHit.breakBoneId = 0;
    }
    return;
  }
  const vok::V3 at = piecePosition(hit.victim, hit.piece);
  const vok::V3 d = {dir.x, dir.y, hit.piece == host::piece::kHead ? 0.25f : 0.0f};
  boneSprings(hit.victim, m * (hit.piece == host::piece::kHead ? 1.9f : 1.3f), at, d, 1);
}
