/*
 * Turns each explosion in the game into wounds and physics for the peds near it. onExplosion lets
 * the game's own explosion run, filters the values and walks the lately drawn peds through
 * blastHitsPed. That tries a large blast first as a rocket into the body, and otherwise jolts the
 * soft tissue, brings the ped's slot into physics by whichever way its state allows, and ends in
 * blastReaction, which pushes the ragdoll. Rocket hits and close blasts are also left in fixed
 * tables for the world update, and g_hitForceScale has to be set just before a reaction starts.
 */
#include "reactions/blasts.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "core/perf.h"
#include "gore/dents.h"
#include "gore/ped_gore.h"
#include "gore/soft_tissue.h"
#include "reactions/body_motion.h"
#include "reactions/crush.h"
#include "reactions/damage_hook.h"
#include "reactions/injuries.h"
#include "reactions/prerender_hook.h"
#include "reactions/render_hook.h"
#include "reactions/restart.h"
#include "reactions/start.h"

BlastGore g_blastGore[kBlastGoreCount];
RocketHit g_rocketHits[kRocketHitCount];
BlastHistory g_blastHistory[kBlastHistoryCount];
HostMatrix g_blastRestartPose[kSlotNodes];

namespace {

using vok::V3;

constexpr float kMinRadius = 0.1f, kMaxRadius = 60.0f;  // m
constexpr std::uint32_t kRenderedAge = 3;               // frames
constexpr float kRocketRadius = 3.0f;                   // m
constexpr float kReachScale = 1.2f;                     // no unit, a multiple of the blast's radius
constexpr float kMinReach = 2.0f;                       // m
constexpr float kGoreFraction = 0.45f;                  // no unit, a share of the blast's radius
// Game ms. A gore record older than this counts as free, so another ped may take its place.
constexpr std::uint32_t kGoreRecordLife = 1500;
constexpr float kForceScale = 0.25f;  // no unit, a factor of the hit's force
constexpr std::int32_t kRocketPieces = 2;
constexpr std::int32_t kRocketHideMs = 1600;
constexpr float kLivingLimit = 6.0f;  // s

// Looking up and guessing the explosion.
constexpr std::uint32_t kListTypeMax = 12;
constexpr float kListMinRadius = 0.5f, kListMaxRadius = 30.0f;  // m
constexpr std::uint32_t kListAgeMs = 2500;
constexpr float kGuessDistance = 3.0f;  // m
constexpr float kGuessRadius = 7.0f;    // m

// Repeats.
constexpr std::uint32_t kSameBlastMs = 700;
constexpr float kSameBlastDistance = 1.5f;  // m
constexpr std::uint32_t kRepeatMs = 1500;
constexpr float kRepeatScale = 0.4f;  // no unit, a factor of the blast's push

// blastReaction picks entry i and sometimes (i + 5) % 8 as well. The step of 5 keeps the two picks
// different: i = 6 gives entries 6 and 3, bones 32 and 23.
constexpr std::int32_t kBlastBones[8] = {42, 52, 33, 23, 41, 51, 32, 22};

constexpr char kCorpseInABlast[] = "corpse in a blast";
constexpr char kBlast[] = "blast";
constexpr char kRocketInTheBody[] = "a rocket in the body";

// Steps of 0.0001 from 0 to 0.9999. It does not reach 1, so 8 * uniform() cut to an integer stays
// within 0..7.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
bool finite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A vector too short to have a direction gives the fallback instead of a division by nearly zero.
// A length that is not a number fails the comparison and gives the fallback too.
V3 unitOr(V3 v, V3 fallback, float eps = 1e-6f) {
  const float l = vecLength(v);
  return l > eps ? v * (1.0f / l) : fallback;
}

// The entity's position when it has a matrix.
bool entityPosition(const Entity* e, V3* out) {
  // On failure `out` keeps what it held, so callers fill it with a default first.
  const float* m = e ? host::entityMatrix(e) : nullptr;
  if (!m) return false;
  *out = reinterpret_cast<const HostMatrix*>(m)->pos;
  return true;
}

void addDrop(V3 position, V3 velocity, float size, float stop) {
  // The drops form a ring: the next place is taken whether or not its drop is still in flight, so
  // a burst larger than the free room replaces the earliest drops.
  AirDrop& a = g_airDrops[g_airDropNext];
  a.position = position;
  a.velocity = velocity;
  a.size = size;
  a.stopHeight = stop;
  a.active = 1;
  g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
}

void rocketBlood(CPed* ped, V3 c, float dx, float dy) {
  // The horizontal travel with a slight upward tilt; mist, drops and splatter rays all scatter
  // around this one direction.
  const V3 D = unitOr({dx, dy, 0.25f}, {1, 0, 0});
  for (int i = 0; i < 10; ++i) {
    const V3 at = c + V3{0.6f * uniform() - 0.3f, 0.6f * uniform() - 0.3f, 0.7f * uniform() - 0.2f};
    const float speed = 2.0f + 4.0f * uniform();
    const V3 velocity = D * speed + V3{3.0f * uniform() - 1.5f, 3.0f * uniform() - 1.5f, 2.0f * uniform()};
    const float size = 0.12f + 0.13f * uniform();
    const float life = 0.6f + 0.6f * uniform();
    spawnMist(at, size, life, velocity);
  }
  float g = groundBelow(c + V3{0, 0, 0.5f});
  // A ground height that is hugely negative or not a number means no ground was found. The drops
  // and the pool then use a level 2 m below the blast's centre.
  if (!(g > -1e8f)) g = c.z - 2.0f;
  for (int i = 0; i < 480; ++i) {
    const float x = 2.0f * uniform() - 1.0f, y = 2.0f * uniform() - 1.0f, z = 1.5f * uniform() - 0.5f;
    // The scatter is added before the vector is made unit length, so it turns the drop's direction
    // without changing its speed, which is drawn separately.
    const V3 d = unitOr(D + V3{x, y, z} * 0.8f, {1, 0, 0});
    const float size = 0.002f + 0.005f * uniform();
    const float speed = 2.0f + 7.0f * uniform();
    addDrop(c + d * 0.05f, d * speed, size, g);
  }
  if (S.Splatter) {
    for (int i = 0; i < 5; ++i) {
      const V3 d = unitOr(D + V3{1.2f * uniform() - 0.6f, 1.2f * uniform() - 0.6f, 0.7f * uniform() - 0.3f},
                          {1, 0, 0});
      splatterRays(c, d, 2.4f, 35, ped);
    }
  }
  addPool({c.x, c.y, g}, 1.35f, 3.0f);
}

// A rocket into the body: the body dies at once, is hidden until the pieces are made, and waits
// for the world update to cut it. False when it could not be taken as one (the caller goes on
// with an ordinary blast).
bool rocketHit(CPed* ped, Entity* source, V3 c, V3 p) {
  V3 from;
  if (source) {
    if (!entityPosition(source, &from)) from = {0, 0, 0};
  } else {
    // With no source the rocket is taken to come from 1 m away on the negative x side, which gives
    // a travel mostly along +x for a body near the centre.
    from = {c.x - 1.0f, c.y, 0.0f};
  }
  V3 travel = {p.x - from.x, p.y - from.y, 0.0f};
  // A source almost on top of the ped gives no usable direction, so the line from the blast's
  // centre to the ped replaces it, and +x replaces that when it is under 5 cm.
  if (vecLength(travel) < 0.3f) travel = {p.x - c.x, p.y - c.y, 0.0f};
  travel = unitOr(travel, {1, 0, 0}, 0.05f);

  RocketHit* record = nullptr;
  for (RocketHit& h : g_rocketHits) {
    // A ped already in the table keeps its one record, so two rockets into the same body do not
    // queue it twice.
    if (h.ped == ped) record = &h;
  }
  if (!record) {
    for (RocketHit& h : g_rocketHits) {
      if (!h.ped) {
        record = &h;
        break;
      }
    }
  }
  // A full table or a corpse that cannot be restarted is refused here, before the ped or the table
  // is changed, so the ordinary blast can still take over.
  if (!record) return false;
  PedSlot* slot = findSlot(ped);
  if (slot && slot->state == SlotState::corpse && !corpseRestartable(*slot)) return false;
  *record = {ped, source, travel.x, travel.y, 0.0f, c, host::gameTimeMs(), 0};
  if (!slot || slot->state != SlotState::physics) {
    if (slot) endReaction(*slot, kRocketInTheBody);
    // startReaction takes its force factor from this global, so it is set right before the call.
    g_hitForceScale = kForceScale;
    slot =
        startReaction(ped, reinterpret_cast<CPed*>(source), kCodeBlast, 0, host::piece::kTorso, true, true);
    // Clearing the record frees its place; otherwise the queue would hold a body that has no
    // ragdoll to cut.
    if (!slot) {
      *record = RocketHit{};
      return false;
    }
  }
  // The ped is killed after the last failing exit, so a refused rocket leaves its health as it
  // was.
  host::pedHealth(ped) = 0.0f;
  slot->dead = 1;
  // A torn body has no muscles left: a ragdoll that was alive goes limp with it.
  if (!slot->ragdoll.dead) slot->ragdoll.die(-1.0f);
  slot->wideSafeRange = 1;
  hidePedFor(ped, kRocketHideMs);
  if (S.Bleed) rocketBlood(ped, c, travel.x, travel.y);
  logLine("ped %p: a rocket into the body (%.2f m from a bone) - torn apart", static_cast<void*>(ped),
          nearestBoneDist(ped, c));
  return true;
}

void noteBlastGore(CPed* ped, Entity* source, float f, V3 c, std::uint32_t now) {
  // One record per ped: a further blast renews its time and keeps the smaller fraction, while
  // source and centre stay those of the first. With 16 live records of other peds the new one is
  // dropped.
  for (BlastGore& g : g_blastGore) {
    if (g.ped != ped) continue;
    g.time = now;
    if (f < g.fraction) g.fraction = f;
    return;
  }
  for (BlastGore& g : g_blastGore) {
    if (g.ped && now - g.time <= kGoreRecordLife) continue;
    g = {ped, source, f, c, now};
    if (S.Debug)
      logLine("ped %p: VOK Flesh: blast at %.0f%% of the radius, waiting for the death",
              static_cast<void*>(ped), f * 100.0f);
    return;
  }
}

struct ExplosionCall {
  Entity* source;
  float radius;
  V3 centre;
};

void visitPed(CPed* ped, void* data) {
  // The data is the ExplosionCall on onExplosion's stack, so it is valid only while that walk over
  // the peds lasts.
  const ExplosionCall& e = *static_cast<const ExplosionCall*>(data);
  blastHitsPed(ped, e.source, e.radius, e.centre);
}

}  // namespace

void blastHitsPed(CPed* ped, Entity* source, float r, V3 c) {
  CPed* const player = host::playerPed();
  if ((ped == player && !S.PlayerRagdoll) || host::pedVehicle(ped) ||
      !host::entityMatrix(host::asEntity(ped)))
    return;
  const V3 p = pedPosition(ped);
  const std::uint32_t now = host::gameTimeMs();
  // Small blasts still reach 2 m: a radius of 1 m gives 2 m instead of 1.2 m, while a radius of 5
  // m gives 6 m.
  float reach = std::fmax(kReachScale * r, kMinReach);
  if (r >= kRocketRadius) {
    reach = kReachScale * r;
    const DentCount* dents = dentBudget(ped, false);
    const PedGore* gore = findPedGore(ped);
    // rocketHit stands last because it changes the ped and its slot, so every plain test must hold
    // before it runs. A body crushed flat or already in more than two pieces goes on to the
    // ordinary blast.
    if (S.Gore && S.RocketTearsApart && ped != player && !(dents && (dents->flags & kDentCrushedFlat)) &&
        !(gore && gore->pieceCount > kRocketPieces) && nearestBoneDist(ped, c) < S.RocketHitDistance &&
        rocketHit(ped, source, c, p)) {
      return;
    }
  }
  const float d = vecLength(p - c);
  if (d > reach) return;
  BlastRecord record;
  record.found = 1;
  record.centre = c;
  record.radius = r;
  // Distance as a share of the radius. The 0.5 m floor keeps tiny radii from blowing it up, and it
  // can pass 1 because the reach goes beyond the radius.
  const float f = d / std::fmax(r, 0.5f);
  if (S.Gore && f <= kGoreFraction && ped != player) noteBlastGore(ped, source, f, c, now);
  // The jolt fades with distance down to a floor: a share of 0.2 gives 2.08, and from 0.7 outwards
  // it stays at 0.78.
  const float soft = 1.0f - f > 0.3f ? 2.6f * (1.0f - f) : 0.78f;
  softHit(ped, soft, p, (p - c) + V3{0, 0, 0.5f});

  g_hitForceScale = kForceScale;
  CPed* const attacker = reinterpret_cast<CPed*>(source);
  PedSlot* slot = findSlot(ped);
  // A ragdoll already running is pushed as it is; restarting it would throw away its current pose
  // and motion.
  if (slot && slot->state == SlotState::physics) {
    blastReaction(*slot, ped, attacker, &record);
    return;
  }
  if (slot && slot->state == SlotState::corpse) {
    // A corpse goes back into physics through restartCorpse, or is left lying when it cannot be
    // restarted.
    if (!corpseRestartable(*slot)) return;
    slot = restartCorpse(*slot, attacker, kCodeBlast, kCorpseInABlast, kForceScale, g_blastRestartPose);
    if (slot) blastReaction(*slot, ped, attacker, &record);
    return;
  }
  if (slot) endReaction(*slot, kBlast);
  const bool dead = host::pedHealth(ped) <= 0.0f;
  slot = startReaction(ped, attacker, kCodeBlast, 0, host::piece::kTorso, dead, true);
  if (!slot) return;
  if (ped == player) slot->wideSafeRange = 1;
  if (!dead) {
    // Between 1.2 and 2.19 s, so that several living peds caught in one blast do not give up at
    // the same moment.
    slot->ragdoll.giveUpTime = 1.2f + static_cast<float>(std::rand() % 100) / 100.0f;
    if (slot->timeLimit < kLivingLimit) slot->timeLimit = kLivingLimit;
  }
  blastReaction(*slot, ped, attacker, &record);
}

void blastReaction(PedSlot& slot, CPed* victim, CPed* attacker, const BlastRecord* blast) {
  vok::Ragdoll& r = slot.ragdoll;
  const V3 P = r.points[vok::kPelvis];
  const std::uint32_t now = host::gameTimeMs();
  BlastRecord e;
  // A caller that knows the explosion passes it; a null pointer, or a record with found at 0, ends
  // in the search or the guess below.
  if (blast) {
    e = *blast;
  } else {
    float best = 1e30f;
    for (std::uint32_t i = 0; i < host::explosion::kCount; ++i) {
      const void* x = host::explosionRecord(i);
      const std::uint32_t type = host::field<std::uint32_t>(x, host::explosion::kType);
      const V3 at = host::field<V3>(x, host::explosion::kPosition);
      const float radius = host::field<float>(x, host::explosion::kRadius);
      const std::uint32_t start = host::field<std::uint32_t>(x, host::explosion::kStartTime);
      // The negated range also drops a radius that is not a number, and the unsigned age drops a
      // start time later than now, since it wraps to a huge value.
      if (type > kListTypeMax || !(radius > kListMinRadius && radius < kListMaxRadius) || !finite(at) ||
          now - start > kListAgeMs)
        continue;
      const float d = vecLength(at - P);
      // The nearest explosion wins, within a limit that grows with its size: a radius of 6 m is
      // accepted up to 19 m from the pelvis.
      if (d > 2.5f * radius + 4.0f || d >= best) continue;
      best = d;
      e.found = 1;
      e.centre = at;
      e.radius = radius;
    }
  }
  if (!e.found) {
    V3 from = {0, 0, 0};
    V3 u = {1, 0, 0};
    if (attacker) {
      entityPosition(host::asEntity(attacker), &from);
      u = {P.x - from.x, P.y - from.y, 0.0f};
      if (vecLength(u) < 0.2f) u = {1, 0, 0};
      u = unitOr(u, {1, 0, 0});
    }
    // The guessed centre lies 3 m from the pelvis on the attacker's side, at ground height, so the
    // push goes away from the attacker and upwards.
    e.centre = {P.x - kGuessDistance * u.x, P.y - kGuessDistance * u.y, r.groundZ};
    e.radius = kGuessRadius;
  }

  float k = 1.0f;
  BlastHistory* oldest = &g_blastHistory[0];
  for (BlastHistory& h : g_blastHistory) {
    if (h.ped == victim) {
      const std::uint32_t age = now - h.time;
      // The same blast reported again is dropped before the history is written, so its first time
      // stands and repeats cannot stretch the 700 ms window.
      if (age < kSameBlastMs && vecLength(h.centre - e.centre) <= kSameBlastDistance) return;
      // A different blast soon after the last one pushes at 40 %, which keeps a chain of
      // explosions from adding up to a huge speed.
      if (age < kRepeatMs) k = kRepeatScale;
    }
    // Ages are compared instead of times, so the choice holds when the game clock wraps. A ped may
    // own several entries, one for each blast applied.
    if (now - h.time > now - oldest->time) oldest = &h;
  }
  *oldest = {victim, now, e.centre};

  const float reach = std::fmax(kReachScale * e.radius, kMinReach);
  const float d = vecLength(P - e.centre);
  float t = 1.0f - d / reach;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  // Example: radius 5 m gives a reach of 6 m; at 3 m, t is 0.5 and the speed about 5.6 m/s before
  // ShotForce and k. At the centre it is 11 m/s, at the edge 1.5 m/s.
  const float speed = (std::pow(t, 1.2f) * 9.5f + 1.5f) * S.ShotForce * k;
  const float lift = 0.4f + 0.5f * t;
  const float spin = (0.5f + 1.1f * t) * k;
  r.blast(e.centre, speed, lift, spin);

  // Bones break only in the inner 45 % of the radius: one for certain to be tried, a second one in
  // 40 % of the cases.
  if (S.Fractures && e.radius > 0.1f && d < kGoreFraction * e.radius) {
    V3 dir = {P.x - e.centre.x, P.y - e.centre.y, 0.0f};
    dir = vecLength(dir) > 0.1f ? normalize(dir) : V3{1, 0, 0};
    const int i = static_cast<int>(8.0f * uniform()) % 8;
    breakBone(victim, kBlastBones[i], 1.3f, dir);
    if (uniform() < 0.4f) breakBone(victim, kBlastBones[(i + 5) % 8], 1.2f, dir);
  }
  const char* how = e.found ? "found" : "guessed";
  if (S.Debug) {
    logLine("ped %p: blast %s at %.1f m (radius %.1f): %.1f m/s, lift %.2f", static_cast<void*>(victim), how,
            d, e.radius, speed, lift);
  }
  recEvent(slot, "blast %s dist %.1f radius %.1f speed %.1f", how, d, e.radius, speed);
}

void LW_CDECL onExplosion(const float* position, float radius, float f3, std::int32_t i4, Entity* source,
                          std::int32_t i6, float f7) {
  PfScope scope(PerfSection::blast);
  // The game's explosion runs first and under every setting; the tests below decide only about the
  // reactions added to it.
  g_origExplosion(position, radius, f3, i4, source, i6, f7);
  if (!S.Enabled || S.ReactExplosion != 1 || !position) return;
  const V3 c = {position[0], position[1], position[2]};
  // Written as a negated range so that a radius that is not a number is turned away too.
  if (!finite(c) || !(radius > kMinRadius && radius < kMaxRadius)) return;
  if (S.Debug) logLine("explosion at (%.1f %.1f %.1f) radius %.1f", c.x, c.y, c.z, radius);
  ExplosionCall call = {source, radius, c};
  forEachRenderedPed(kRenderedAge, visitPed, &call);
}
