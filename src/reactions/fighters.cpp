// The blows of the fight and the peds who fight the player: the sweep of the player's striking
// bone through his move's hit window, the damage rules of blows, and the step of each fighter
// (block, step away, punish, close in, attack with its style's combos, its blows on the player).
#include <cmath>
#include <cstdlib>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "core/anim_tasks.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/disarm.h"
#include "reactions/fight.h"
#include "reactions/fight_moves.h"
#include "reactions/injuries.h"
#include "reactions/slots.h"

using vok::V3;

namespace {

constexpr std::uint32_t kHitMemoryMs = 1600;
constexpr float kFighterRange = 9.0f;
constexpr std::int32_t kAnimGuard = 223, kAnimBlock = 222;
constexpr std::int32_t kAnimStepForward = 41, kAnimStepLeft = 42, kAnimStepBack = 43, kAnimStepRight = 44;

// Compares times across the wrap of the 32-bit clock: 0xFFFFFFF0 is before 0x10, because the
// difference read as signed is -32. Holds while the two lie less than 2^31 ms apart.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

float rnd() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

V3 matrixPosition(const CPed* p) {
  const float* m = host::entityMatrix(host::asEntity(p));
  return m ? V3{m[12], m[13], m[14]} : V3{0, 0, 0};
}

// The forward axis as the matrix holds it; `fallback` without a matrix.
V3 forwardAxis(const CPed* p, V3 fallback) {
  const float* m = host::entityMatrix(host::asEntity(p));
  return m ? V3{m[4], m[5], m[6]} : fallback;
}

float planarDistance(V3 a, V3 b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

float length(V3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

void clearTask(CPed* ped) {
  if (void* manager = host::pedTaskManager(ped)) host::giveTask(manager, nullptr, 0, 0);
}

// Style 0 needs no loaded block, so it is what the others fall back to.
bool styleLoaded(std::int32_t style) {
  const PlayerFight& f = g_playerFight;
  switch (style) {
    case 0: return true;
    case 1: return f.boxingLoaded != 0;
    case 2: return f.kungFuLoaded != 0;
    case 3: return f.kickBoxingLoaded != 0;
    default: return false;
  }
}

// Falls back for this call only and leaves the record's style alone; startFightMove is where the
// style is really changed.
std::int32_t styleGroup(std::int32_t style) { return g_fightStyles[styleLoaded(style) ? style : 0].group; }

const char* styleName(std::int32_t style) { return g_fightStyles[styleLoaded(style) ? style : 0].name; }

void resetRecord(FighterRec& r) { r = FighterRec{}; }

// The old ped of a record that is taken over or ends gets back to the game's own tasks.
void letGo(FighterRec& r) {
  if (r.inMove && r.ped && isPedValid(r.ped) && !findSlot(r.ped)) clearTask(r.ped);
}

// Setting whiffAt keeps landPlayerBlow from calling this again for the same move, and opens the
// time in which decisionStep lets a fighter punish the miss. Heavy moves and kicks swing the body
// harder and cost 0.25 s of recovery instead of 0.1 s.
void whiff(CPed* player, const FightMove& row, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  f.whiffAt = now;
  V3 fwd = forwardAxis(player, V3{0, 1, 0});
  const float len = std::sqrt(fwd.x * fwd.x + fwd.y * fwd.y);
  fwd = len > 0.1f ? V3{fwd.x / len, fwd.y / len, 0} : V3{0, 1, 0};
  const V3 c = bonePosition(player, host::bone::kSpine);
  const bool big = row.kind == 1 || row.kind == 3;
  boneSprings(player, big ? 1.5f : 0.7f, V3{c.x + 0.25f * fwd.x, c.y + 0.25f * fwd.y, c.z}, fwd, 1);
  f.recovery = big ? 0.25f : 0.1f;
  if (S.Debug) logLine("VOK Fight: %s into the air", row.name);
}

struct Touch {
  CPed* victim = nullptr;
  std::int32_t piece = 0;
};

// Tests the path of the striking bone since the last tick, not just its present place, so a fast
// blow cannot skip over a ped between ticks. The first ped touched in pool order is returned, not
// the nearest.
Touch touchedPed(CPed* player, V3 prev, V3 p) {
  Touch t;
  void* pool = host::pedPool();
  if (!pool) return t;
  const std::int32_t count = host::poolCount(pool);
  const std::uint8_t* flags = host::poolFlags(pool);
  auto* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  if (!flags || !entries || count < 0 || count > 4096) return t;
  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    CPed* v = reinterpret_cast<CPed*>(entries + static_cast<std::uint32_t>(i) * host::pool::kPedEntrySize);
    if (v == player || host::pedVehicle(v)) continue;
    const V3 at = matrixPosition(v);
    // A cheap reach test that spares distant peds the bone lookups.
    if (length(V3{p.x - at.x, p.y - at.y, p.z - at.z}) > 2.2f) continue;
    bool neck = false, left = false, right = false;
    V3 h = bonePosition(v, host::bone::kNeck, &neck);
    const V3 l = bonePosition(v, 43, &left), r = bonePosition(v, 53, &right);
    // The body is a line from between the ankles to the neck; missing bones are replaced by
    // heights relative to the ped's position.
    const V3 foot = left && right ? V3{(l.x + r.x) * 0.5f, (l.y + r.y) * 0.5f, (l.z + r.z) * 0.5f}
                                  : V3{at.x, at.y, at.z - 0.9f};
    // The neck is tested first, as a point with its own radius, because the body line ends there
    // and would otherwise claim the blow.
    if (neck && segSegDistance(prev, p, h, h) < 0.16f) {
      t.victim = v;
      t.piece = 9;
      return t;
    }
    if (!neck) h = V3{at.x, at.y, at.z + 0.65f};
    if (segSegDistance(prev, p, foot, h) <= 0.26f) {
      t.victim = v;
      // Below 0.55 m over the feet the blow goes to piece 7 or 8 at random, higher up to piece 3.
      t.piece = p.z < foot.z + 0.55f ? 7 + (std::rand() & 1) : 3;
      return t;
    }
  }
  return t;
}

// Takes a change of velocity and multiplies it by the mass: 2.2 m/s on a body of 10 kg is an
// impulse of 22. A body with no inverse mass cannot be moved and would divide by zero.
void pushBody(btRigidBody* body, float vx, float vy, float vz) {
  if (!body || body->getInvMass() <= 0.0f) return;
  body->applyCentralImpulse(btVector3(vx, vy, vz) / body->getInvMass());
}

// The closest point of the segment a-b to p, the parameter clamped; a segment of a millimetre or
// less counts from a.
V3 closestOnSegment(V3 a, V3 b, V3 p) {
  const V3 d{b.x - a.x, b.y - a.y, b.z - a.z};
  const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
  if (len2 <= 1e-6f) return a;
  float s = ((p.x - a.x) * d.x + (p.y - a.y) * d.y + (p.z - a.z) * d.z) / len2;
  s = s < 0 ? 0 : (s > 1 ? 1 : s);
  return V3{a.x + s * d.x, a.y + s * d.y, a.z + s * d.z};
}

float distanceTo(V3 a, V3 b) { return length(V3{a.x - b.x, a.y - b.y, a.z - b.z}); }

// Returns false when already on guard, so the animation is not restarted each tick. State 5 still
// goes through decisionStep, so a guarding fighter keeps choosing.
bool guardIdle(FighterRec& r, std::uint32_t now) {
  if (r.state == 5) return false;
  if (!playAnimTask(r.ped, styleGroup(r.style), kAnimGuard, 4.0f, 1)) return false;
  r.state = 5;
  r.inMove = 1;
  r.stateStart = now;
  return true;
}

bool startStep(FighterRec& r, std::int32_t anim, std::uint32_t now) {
  if (!playAnimTask(r.ped, 0, anim, 5.0f, 0)) return false;
  r.inMove = 1;
  r.state = 4;
  r.stateStart = now;
  return true;
}

// The window runs from 55% of hitTime to 0.12 s after it: for a hitTime of 0.22 s, from 0.121 to
// 0.34 s. Outside it the stored bone position is dropped, so the next move does not sweep from an
// old place.
void fighterBlowOnPlayer(FighterRec& r, CPed* player, const FightMove& row, float sinceStart) {
  if (r.hitLanded || sinceStart < 0.55f * row.hitTime || sinceStart > row.hitTime + 0.12f) {
    r.prevStrikeValid = 0;
    return;
  }
  const V3 p = bonePosition(r.ped, row.bone);
  const V3 prev = r.prevStrikeValid ? r.prevStrike : p;
  r.prevStrike = p;
  r.prevStrikeValid = 1;
  const V3 b = matrixPosition(player);
  const V3 a{b.x, b.y, b.z - 0.8f};
  bool neck = false;
  const V3 h = bonePosition(player, host::bone::kNeck, &neck);
  std::int32_t piece = 0;
  if (neck && (distanceTo(p, h) < 0.17f || distanceTo(prev, h) < 0.17f)) {
    piece = 9;
  } else {
    const V3 top = neck ? h : V3{b.x, b.y, b.z + 0.65f};
    // The midpoint of the bone's path is tested as well, to catch a fist that passed through the
    // body within one tick.
    const V3 mid{(prev.x + p.x) * 0.5f, (prev.y + p.y) * 0.5f, (prev.z + p.z) * 0.5f};
    if (distanceTo(closestOnSegment(a, top, p), p) <= 0.27f ||
        distanceTo(closestOnSegment(a, top, mid), mid) <= 0.27f)
      piece = p.z < a.z + 0.55f ? 7 : 3;
  }
  if (!piece) return;
  r.hitLanded = 1;
  // The flag marks the damage event as a fighter's blow, so it must be up only for this call.
  g_fighterBlow = 1;
  onDamageEvent(player, r.ped, 0, row.damage, piece, 0);
  g_fighterBlow = 0;
  V3 d{p.x - b.x, p.y - b.y, 0};
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  if (len > 0.05f) {
    d = V3{d.x / len, d.y / len, 0};
  } else {
    const V3 fwd = forwardAxis(r.ped, V3{0, 1, 0});
    d = V3{-fwd.x, -fwd.y, -fwd.z};
  }
  boneSprings(player, 0.35f, p, d, 1);
  if (S.Debug)
    logLine("VOK Fight: %p's %s lands on CJ (%s)", static_cast<void*>(r.ped), row.name,
            piece == 9 ? "head" : (piece == 7 ? "legs" : "body"));
}

// The fighter turns with the player until 60% of hitTime, then the direction is fixed and the
// player can step out of the blow.
void moveStep(FighterRec& r, CPed* player, float dist, std::uint32_t now) {
  const int step = r.moveStep >= 0 && r.moveStep < kComboSteps ? r.moveStep : 0;
  const FightMove& row = g_npcMoves[r.style * kComboSteps + step];
  const float t = static_cast<float>(now - r.stateStart) / 1000.0f;
  if (t < 0.6f * row.hitTime && dist > 0.3f) faceTarget(r.ped, player);
  fighterBlowOnPlayer(r, player, row, static_cast<float>(host::gameTimeMs() - r.stateStart) / 1000.0f);
  if (t <= row.endTime - 0.05f) return;
  // Combos alternate between steps 0 and 1. If the animation does not start, state and start time
  // stay as they were, and the next tick tries again with one combo step fewer.
  if (r.comboLeft > 0 && dist < 1.8f) {
    r.comboLeft -= 1;
    startFightMove(r, r.moveStep == 0 ? 1 : 0, "combo");
  } else {
    r.state = 0;
    r.waitUntil = now + 200;
  }
}

// Works down a list of choices, where the first that starts ends the tick: answer the player's
// move, wait, break a flurry, punish, close in or back off, attack, and else stand on guard.
void decisionStep(FighterRec& r, CPed* player, float dist, std::uint32_t now) {
  const PlayerFight& f = g_playerFight;
  if (dist > 0.3f) faceTarget(r.ped, player);
  const int hits = recentHits(r.ped, false);

  // A player's move is answered once, known by its start time, and only during the first 70% of
  // the time to its hit. Without answeredMove the dice would be rolled every tick and a block
  // would be almost certain.
  if (f.phase == 1 && f.moveStart != r.answeredMove && f.moveIndex >= 0 && f.moveIndex < kPlayerMoveCount &&
      static_cast<float>(now - f.moveStart) / 1000.0f < 0.7f * g_playerMoves[f.moveIndex].hitTime &&
      dist < 2.0f) {
    r.answeredMove = f.moveStart;
    const float r1 = rnd();
    // Each recent hit makes a block likelier: 0.28 with none, 0.60 after two, and 0.75 at most
    // from three on.
    const float b = std::fmin(0.28f + 0.16f * static_cast<float>(hits), 0.75f);
    if (r1 < b && playAnimTask(r.ped, 33, kAnimBlock, 12.0f, 1)) {
      r.inMove = 1;
      r.state = 1;
      r.stateStart = now;
      if (S.Debug) logLine("VOK Fight: %p blocks (%d taken)", static_cast<void*>(r.ped), hits);
      return;
    }
    // Steps away in the next 14% of the roll; a block whose animation did not start lands here
    // too.
    if (r1 < b + 0.14f) {
      std::int32_t anim = kAnimStepBack;
      if (rnd() >= 0.5f) anim = rnd() < 0.5f ? kAnimStepLeft : kAnimStepRight;
      if (playAnimTask(r.ped, 0, anim, 12.0f, 0)) {
        r.inMove = 1;
        r.state = 2;
        r.stateStart = now;
        if (S.Debug) logLine("VOK Fight: %p steps away", static_cast<void*>(r.ped));
        return;
      }
    }
  }

  // A ped that only defends itself stops here. Once its block or step is over, its task is cleared
  // so that the game moves it again.
  if (!r.fightsBack) {
    if (r.state == 0 && r.inMove && !findSlot(r.ped)) {
      clearTask(r.ped);
      r.inMove = 0;
    }
    return;
  }
  if (before(now, r.waitUntil)) {
    guardIdle(r, now);
    return;
  }
  if (hits > 2 && dist < 1.7f && f.phase == 1) {
    r.comboLeft = 0;
    // Forgets the hits, so that another flurry of three is needed before the next break.
    for (std::uint32_t& h : r.hitTimes) h = 0;
    if (startFightMove(r, 0, "breaks the flurry")) {
      r.nextAttack = now + 900;
      return;
    }
  }
  if (dist < 1.7f) {
    // A block held for more than 0.7 s is met with the heavy step. A miss less than half a second
    // old, or a locked guard, gets one of the two plain steps.
    if (f.phase == 2 && f.blockStart && now - f.blockStart > 700) {
      r.comboLeft = 0;
      if (startFightMove(r, 2, "guard break")) return;
    } else if ((f.whiffAt != 0 && now - f.whiffAt <= 499) || before(now, f.guardLockUntil)) {
      r.comboLeft = 0;
      const float r1 = rnd();
      if (startFightMove(r, r1 >= 0.5f ? 1 : 0, "punishes")) return;
    }
  }
  // Spacing: from 6 m on he waits on guard, from there to 1.6 m he steps in, below 0.95 m he steps
  // back. Attacks start only in the band between 0.95 and 1.6 m.
  if (dist > 1.6f) {
    if (dist < 6.0f) {
      startStep(r, kAnimStepForward, now);
    } else {
      guardIdle(r, now);
    }
    return;
  }
  if (dist < 0.95f) {
    startStep(r, kAnimStepBack, now);
    return;
  }
  if (!before(now, r.nextAttack) && f.phase != 3) {
    const float r1 = rnd();
    int step;
    // The heavy step comes alone in 18% of attacks, step 0 in 42% and step 1 in 40%. After a plain
    // step, 55% have no combo, 31.5% one more step and 13.5% two.
    if (r1 < 0.18f) {
      step = 2;
      r.comboLeft = 0;
    } else {
      step = r1 >= 0.6f ? 1 : 0;
      r.comboLeft = rnd() < 0.45f ? (rnd() < 0.3f ? 2 : 1) : 0;
    }
    if (startFightMove(r, step, nullptr)) {
      // The next attack may start 900 to 2199 ms from now.
      r.nextAttack = now + 900 + static_cast<std::uint32_t>(rnd() * 1300.0f);
      return;
    }
  }
  guardIdle(r, now);
}

}  // namespace

// With claim, the first record that is empty, expired or holds a removed ped is taken over; when
// all are in use the result is null. A new record's `until` is 0, so the caller must extend it, as
// keepFighterUntil does, or the next stepFighters drops it.
FighterRec* fighterRec(CPed* ped, bool claim) {
  if (!ped) return nullptr;
  for (FighterRec& r : g_fighters) {
    if (r.ped == ped) return &r;
  }
  if (!claim) return nullptr;
  const std::uint32_t now = host::gameTimeMs();
  for (FighterRec& r : g_fighters) {
    if (r.ped && !before(r.until, now) && isPedValid(r.ped)) continue;
    letGo(r);
    resetRecord(r);
    r.ped = ped;
    r.moveStep = -1;
    // Style and temper come from the ped's address, not from a random draw, so a ped that loses
    // its record and claims one again gets the same ones. Of ten remainders, four give style 0,
    // three style 1, one style 2 and two style 3.
    const std::uint32_t a = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ped));
    const std::uint32_t h = (a >> 11) ^ (a >> 4);
    const std::uint32_t s = h % 10;
    r.style = s <= 3 ? 0 : (s <= 6 ? 1 : (s == 7 ? 2 : 3));
    r.nextAttack = now + 600 + h % 700;
    const std::int32_t type = host::pedType(ped);
    const std::uint32_t roll = (h >> 9) % 100;
    if ((type >= 7 && type <= 16) || type == 20) {
      r.fightsBack = 1;
    } else if (type == 4 || type == 5) {
      r.fightsBack = roll < 45;
    } else {
      r.fightsBack = roll < 30;
    }
    return &r;
  }
  return nullptr;
}

bool fighterInMove(const FighterRec* rec) { return rec && rec->state == kFighterInMove; }

// Only ever lengthens the time: a shorter request leaves a later end as it is. The player himself
// is never made a fighter.
void keepFighterUntil(CPed* ped, std::uint32_t ms) {
  if (!ped || ped == host::playerPed()) return;
  FighterRec* r = fighterRec(ped, true);
  if (!r) return;
  const std::uint32_t until = host::gameTimeMs() + ms;
  if (before(r->until, until)) r->until = until;
}

// Does not claim a record, so a ped without one counts 0 even with `add`. The times form a ring of
// six, where a seventh hit overwrites the first; a time of 0 means an empty place.
int recentHits(CPed* ped, bool add) {
  FighterRec* r = fighterRec(ped, false);
  if (!r) return 0;
  const std::uint32_t now = host::gameTimeMs();
  if (add) {
    r->hitTimes[static_cast<std::uint32_t>(r->hitCount) % 6] = now;
    r->hitCount += 1;
  }
  int n = 0;
  for (std::uint32_t t : r->hitTimes) n += t != 0 && now - t < kHitMemoryMs ? 1 : 0;
  return n;
}

bool startFightMove(FighterRec& r, int step, const char* note) {
  if (!styleLoaded(r.style)) r.style = 0;
  if (step < 0 || step >= kComboSteps) step = 0;
  const FightMove& row = g_npcMoves[r.style * kComboSteps + step];
  // Nothing about the move is changed before the animation has started, so a false return leaves
  // the fighter in his former state.
  if (!playAnimTask(r.ped, row.group, row.anim, 10.0f, 0)) return false;
  const std::uint32_t now = host::gameTimeMs();
  r.state = 3;
  r.moveStep = step;
  r.stateStart = now;
  r.inMove = 1;
  r.hitLanded = 0;
  r.prevStrikeValid = 0;
  if (S.Debug)
    logLine("VOK Fight: %p %s%s%s", static_cast<void*>(r.ped), row.name, note ? " - " : "", note ? note : "");
  return true;
}

// Call it each tick of an attack: the sweep needs the bone's place from the tick before. A move
// lands on one ped at most, since hitLanded ends the search, and a window that closes without a
// hit becomes a whiff.
void landPlayerBlow(CPed* player) {
  PlayerFight& f = g_playerFight;
  if (f.moveIndex < 0 || f.moveIndex >= kPlayerMoveCount) return;
  const FightMove& row = g_playerMoves[f.moveIndex];
  const std::uint32_t now = host::gameTimeMs();
  const float t = static_cast<float>(now - f.moveStart) / 1000.0f;
  if (f.hitLanded) {
    f.prevStrikeValid = 0;
    return;
  }
  if (t > row.hitTime + 0.12f) {
    if (f.whiffAt == 0) whiff(player, row, now);
    f.prevStrikeValid = 0;
    return;
  }
  if (t < 0.55f * row.hitTime) {
    f.prevStrikeValid = 0;
    return;
  }
  const V3 p = bonePosition(player, row.bone);
  const V3 prev = f.prevStrikeValid ? f.prevStrike : p;
  f.prevStrike = p;
  f.prevStrikeValid = 1;
  const Touch touch = touchedPed(player, prev, p);
  CPed* victim = touch.victim;
  if (!victim) return;

  f.hitLanded = 1;
  std::int32_t d = row.damage;
  const bool counter = before(now, f.counterUntil);
  // A counter is used up by its first hit. Damage 5 becomes 15 / 2 + 2 = 9 in whole numbers.
  if (counter) {
    f.counterUntil = 0;
    d = (3 * d) / 2 + 2;
  }
  // The finisher's minimum is applied before tiredness and the damage setting, so either can still
  // bring it below 22.
  if (f.finisher && d < 22) d = 22;

  // The recoil points back along the bone's path; on the first tick of the window there is no
  // path, and the player's backward axis stands in.
  V3 recoil{prev.x - p.x, prev.y - p.y, prev.z - p.z};
  const float rl = length(recoil);
  if (rl > 0.01f) {
    recoil = V3{recoil.x / rl, recoil.y / rl, recoil.z / rl};
  } else {
    const V3 fwd = forwardAxis(player, V3{0, 1, 0});
    recoil = V3{-fwd.x, -fwd.y, -fwd.z};
  }
  boneSprings(player, row.kind == 0 ? 0.3f : 0.5f, p, recoil, 1);
  recentHits(victim, true);

  if (FighterRec* vr = fighterRec(victim, false)) {
    if (vr->state == kFighterInMove && vr->moveStep >= 0 && vr->moveStep < kComboSteps) {
      const FightMove& theirs = g_npcMoves[vr->style * kComboSteps + vr->moveStep];
      // A fighter struck before his own blow was due loses his combo and goes on guard. After
      // hitTime he is no longer interrupted. If the guard animation does not start, his move runs
      // on without the combo.
      if (static_cast<float>(now - vr->stateStart) / 1000.0f < theirs.hitTime) {
        vr->comboLeft = 0;
        if (playAnimTask(victim, styleGroup(vr->style), kAnimGuard, 4.0f, 1)) {
          vr->state = 5;
          vr->inMove = 1;
          vr->stateStart = now;
        }
        vr->waitUntil = now + 350;
        if (S.Debug) logLine("VOK Fight: %p interrupted", static_cast<void*>(victim));
      }
    }
  }

  std::int32_t x = d;
  // Tired blows keep three fifths, rounded down: 5 gives 3, 4 gives 2, and 3 or less gives 1.
  if (f.tired) x = 3 * d > 9 ? (3 * d) / 5 : 1;
  std::int32_t dmg = static_cast<std::int32_t>(std::lround(static_cast<float>(x) * S.MeleeDamage));

  const V3 self = matrixPosition(player), them = matrixPosition(victim);
  const float pd = planarDistance(self, them);
  V3 u = pd >= 1e-6f ? V3{(them.x - self.x) / pd, (them.y - self.y) / pd, 0} : V3{1, 0, 0};
  // Only plain moves can be stopped by a guard; heavy, ground and kick moves go through. The block
  // animation must be more than half blended in and the victim turned towards the player, within
  // about 72 degrees. Damage then falls to 1.
  if (pd > 0.1f && row.kind == 0) {
    const V3 vf = forwardAxis(victim, V3{0, 1, 0});
    void* clump = host::entityClump(host::asEntity(victim));
    void* guard = clump ? host::runningAnim(clump, kAnimBlock) : nullptr;
    if (vf.x * u.x + vf.y * u.y < -0.3f && guard && host::associationBlendAmount(guard) > 0.5f) {
      boneSprings(victim, 1.0f, bonePosition(victim, host::bone::kRightHand), u, 1);
      hitStop(35, 0.05f);
      if (S.Debug) logLine("VOK Fight: %s into the guard of %p", row.name, static_cast<void*>(victim));
      dmg = 1;
    }
  }
  // Rounding or a low damage setting may give zero; a landed blow costs at least 1.
  if (dmg <= 0) dmg = 1;
  onDamageEvent(victim, player, 0, dmg, touch.piece, 0);
  keepFighterUntil(victim, 8000);

  if (f.finisher) {
    hitStop(140, 0.25f);
    // Looked up after the damage event, so that a reaction started by it is found. The push is a
    // velocity, stronger on body 1 than on body 0, and goes to a living ped in the physics only.
    PedSlot* slot = findSlot(victim);
    if (slot && slot->state == SlotState::physics && !slot->dead) {
      slot->ragdoll.giveUpTime = slot->ragdoll.knockTime + 0.05f;
      pushBody(slot->ragdoll.bodies[1], 2.2f * u.x, 2.2f * u.y, 0.6f);
      pushBody(slot->ragdoll.bodies[0], 1.2f * u.x, 1.2f * u.y, 0.0f);
    }
  }
  if (S.Debug)
    logLine("VOK Fight: %s lands on %p (%s, dmg %d%s%s)", row.name, static_cast<void*>(victim),
            touch.piece == 9 ? "head" : (touch.piece == 3 ? "body" : "legs"), dmg, counter ? ", counter" : "",
            f.finisher ? ", finisher" : "");
}

// Records are checked before they act: a removed ped is dropped without touching it, while one
// that expired, died, entered a vehicle, drew a weapon or is too far away is first given back to
// the game.
void stepFighters(CPed* player) {
  const std::uint32_t now = host::gameTimeMs();
  const V3 at = matrixPosition(player);
  for (FighterRec& r : g_fighters) {
    if (!r.ped) continue;
    if (!isPedValid(r.ped)) {
      resetRecord(r);
      continue;
    }
    const float dist = planarDistance(at, matrixPosition(r.ped));
    if (before(r.until, now) || host::pedHealth(r.ped) <= 0.0f || host::pedVehicle(r.ped) ||
        !fightsUnarmed(r.ped) || dist > kFighterRange) {
      letGo(r);
      resetRecord(r);
      continue;
    }
    if (const PedSlot* slot = findSlot(r.ped)) {
      // While the physics holds the ped his move is forgotten, and he waits 500 ms from the last
      // such tick. During the hand-back he may already act.
      if (slot->state != SlotState::handback) {
        r.inMove = 0;
        r.state = 0;
        r.waitUntil = now + 500;
        continue;
      }
    }
    if (!r.announced) {
      r.announced = 1;
      if (S.Debug)
        logLine("VOK Fight: %p %s (%s)", static_cast<void*>(r.ped),
                r.fightsBack ? "fights CJ" : "only defends itself", styleName(r.style));
    }
    const float t = static_cast<float>(now - r.stateStart) / 1000.0f;
    switch (r.state) {
      case 1:
      case 2:
        // A block lasts 0.55 s and a step away 0.6 s, with 150 ms before the next choice. A
        // spacing step ends after 0.55 s without a wait.
        if (t > (r.state == 1 ? 0.55f : 0.6f)) {
          r.state = 0;
          r.waitUntil = now + 150;
        }
        break;
      case 4:
        if (dist > 0.3f) faceTarget(r.ped, player);
        if (t > 0.55f) r.state = 0;
        break;
      case 3: moveStep(r, player, dist, now); break;
      default: decisionStep(r, player, dist, now); break;
    }
  }
}
