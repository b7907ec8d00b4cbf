/*
 * Turns bullet hits into wound jobs in two stages. The impact hook notes the hit, sorts out rounds
 * stopped by armour, tallies the others against the limb they struck and queues a request.
 * startWoundJobs later takes the requests, merges rounds on the same ped into one job and submits
 * it, so a burst costs one mesh rebuild and not one per round. The tallies and wound counts are
 * kept by ped and clump together, so a ped that changes its clump starts afresh.
 */
#include "gore/wound_requests.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/settings.h"
#include "gore/bullet_marks.h"
#include "gore/snapshot.h"

// In this table and the next, a record whose ped is null or no longer valid is free to take.
ShotTally g_shotTallies[kShotTallyCount];
WoundCount g_woundCounts[kWoundCountCount];
WoundRequest g_woundRequests[kWoundRequestCount];
std::uint32_t g_woundLogMs = 0;

namespace {

using vok::V3;

constexpr float kShortestShot = 0.01f;
// A request older than this is dropped unworked, and its place may be taken by a new round.
constexpr std::uint32_t kRequestLifeMs = 1500;
constexpr std::uint32_t kBudgetLogMs = 3000;
constexpr std::uint32_t kBurstMs = 149;  // a round within this of the last accepted one is of its burst
constexpr std::int32_t kBurstMax = 3;
// Requests on a dead ped wait this long, so that rounds landing close together end up in one job.
constexpr std::uint32_t kDeadGatherMs = 140;
constexpr int kMaxMerged = 6;
constexpr float kSameHole = 0.08f;
constexpr int kJobsPerCall = 2;
// Two free slots are asked for though a wound takes one, so wounds do not use up the last one.
constexpr int kMinFreeSlots = 2;
constexpr std::int32_t kMaxSkeletonNodes = 96;
constexpr float kMinSegment = 0.0001f;  // squared
constexpr float kTallyReach = 0.2f;
// Taken off the distance to the waist's segment: a hit 0.25 m from it counts as 0.19 and still
// falls within kTallyReach.
constexpr float kWaistAllowance = 0.06f;
constexpr int kWaistRow = 3;
constexpr float kShotThrough = 1.0f;
// Equals 1 + 1.4 * 1, so the wound factor does not jump when the tally reaches kShotThrough.
constexpr float kOffFactor = 2.4f;

// Per weapon type 22..38, then every other type.
struct WeaponWound {
  // hole and blood are base radii, scaled by the round's factor; penetration is the distance
  // through the body that the round can pass.
  float hole, blood, penetration;
  std::uint8_t exit;
  float tally;  // 0: never shoots a limb through
};
constexpr std::int32_t kFirstWoundWeapon = 22;
constexpr std::int32_t kLastWoundWeapon = 38;
// Weapon 22 is row 0 and weapon 38 row 16; row 17 serves the rest. A new row must keep this order,
// since the index is computed from the type.
constexpr WeaponWound kWeaponWounds[] = {
    {0.0085f, 0.026f, 0.16f, 1, 0.18f}, {0.0085f, 0.026f, 0.16f, 1, 0.18f}, {0.012f, 0.04f, 0.6f, 1, 0.42f},
    {0.0075f, 0.03f, 0.25f, 0, 0.13f},  {0.0075f, 0.03f, 0.25f, 0, 0.13f},  {0.0075f, 0.03f, 0.25f, 0, 0.13f},
    {0.008f, 0.024f, 0.2f, 1, 0.15f},   {0.008f, 0.024f, 0.2f, 1, 0.17f},   {0.0095f, 0.034f, 0.6f, 1, 0.34f},
    {0.0095f, 0.034f, 0.6f, 1, 0.30f},  {0.008f, 0.024f, 0.2f, 1, 0.15f},   {0.0115f, 0.045f, 0.7f, 1, 0.5f},
    {0.0115f, 0.045f, 0.7f, 1, 0.7f},   {0.0095f, 0.03f, 0.25f, 1, 0.0f},   {0.0095f, 0.03f, 0.25f, 1, 0.0f},
    {0.0095f, 0.03f, 0.25f, 1, 0.0f},   {0.0095f, 0.034f, 0.6f, 1, 0.3f},   {0.0095f, 0.03f, 0.25f, 1, 0.0f},
};
static_assert(sizeof kWeaponWounds / sizeof kWeaponWounds[0] == kLastWoundWeapon - kFirstWoundWeapon + 2,
              "one row per weapon and one for the rest");
const WeaponWound& weaponWound(std::int32_t weapon) {
  const bool listed = weapon >= kFirstWoundWeapon && weapon <= kLastWoundWeapon;
  return kWeaponWounds[listed ? weapon - kFirstWoundWeapon : kLastWoundWeapon - kFirstWoundWeapon + 1];
}

// How much one round on a row's segment counts, by row of g_goreCutDefs.
constexpr float kRowWeight[kGoreCutDefCount] = {0.7f, 1.3f, 0.8f, 0.22f, 1.3f, 1.0f, 0.7f, 1.3f, 1.3f, 1.0f};

constexpr float kHelmetReach = 0.17f;
constexpr float kHelmetBelow = 0.01f;
constexpr float kVestFrom = 0.3f, kVestTo = 0.95f, kVestReach = 0.22f;
// Larger than kVestReach, so without arm nodes the comparison with the arms cannot rule out the
// vest.
constexpr float kNoArm = 9.0f;

float dist(V3 a, V3 b) { return vecLength(a - b); }
V3 pointOf(const float* p) { return {p[0], p[1], p[2]}; }

// The ped's skeleton as a shot sees it: node origins by host bone id.
struct Skeleton {
  const HostMatrix* matrices = nullptr;
  const std::uint8_t* info = nullptr;
  std::int32_t count = 0;

  // Keeps pointers into the host's own arrays and copies nothing, so a Skeleton is read and used
  // within one call. Fails on a missing clump or hierarchy, or on a node count outside 1 to 96.
  bool read(CPed* ped) {
    void* clump = host::entityClump(host::asEntity(ped));
    void* hierarchy = clump ? host::clumpHierarchy(clump) : nullptr;
    if (!hierarchy) return false;
    count = host::hierarchyNodeCount(hierarchy);
    if (count < 1 || count > kMaxSkeletonNodes) return false;
    matrices = static_cast<const HostMatrix*>(host::hierarchyMatrices(hierarchy));
    info = host::hierarchyNodeInfo(hierarchy);
    return matrices && info;
  }
  // The origin of the node with the bone id; when the id occurs twice, the later node.
  bool origin(std::int32_t id, V3* out) const {
    // The output is left untouched when the id is not found.
    bool found = false;
    for (std::int32_t i = 0; i < count; ++i) {
      if (host::nodeInfoId(info, host::hierarchy::kNodeInfoStride, i) != id) continue;
      *out = matrices[i].pos;
      found = true;
    }
    return found;
  }
};

// The projection is clamped to the segment, so beyond an end the distance is to that end. A
// segment shorter than 0.01 m is treated as a point, which avoids dividing by almost zero.
float segmentDistance(V3 p, V3 a, V3 b) {
  const V3 ab = b - a;
  const float len2 = vok::dot(ab, ab);
  if (len2 < kMinSegment) return dist(p, a);
  float t = vok::dot(p - a, ab) / len2;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return dist(p, a + ab * t);
}

bool inside(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

// The limb segment nearest the hit and the place along it.
bool nearestRow(const Skeleton& skel, V3 hit, int* row, float* along) {
  float best = kTallyReach;
  bool found = false;
  for (int r = 0; r < kGoreCutDefCount; ++r) {
    V3 a, b;
    if (!skel.origin(g_goreCutDefs[r].nearId, &a) || !skel.origin(g_goreCutDefs[r].farId, &b)) continue;
    const V3 ab = b - a;
    const float len2 = vok::dot(ab, ab);
    if (len2 < kMinSegment) continue;
    float t = vok::dot(hit - a, ab) / len2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float d = dist(a + ab * t, hit) - (r == kWaistRow ? kWaistAllowance : 0.0f);
    if (d < best) {
      best = d;
      *row = r;
      *along = t;
      found = true;
    }
  }
  return found;
}

// A ped found with another clump has its tally cleared in place. Null means that every record
// belongs to a valid ped.
ShotTally* tallyOf(CPed* ped, void* clump) {
  for (ShotTally& t : g_shotTallies) {
    if (t.ped != ped) continue;
    if (t.clump == clump) return &t;
    t = ShotTally{};
    t.ped = ped;
    t.clump = clump;
    return &t;
  }
  for (ShotTally& t : g_shotTallies) {
    if (t.ped && isPedValid(t.ped)) continue;
    t = ShotTally{};
    t.ped = ped;
    t.clump = clump;
    return &t;
  }
  return nullptr;
}

// The round's wound factor after the tally of the limb it struck; 1 without one.
float tallyRound(CPed* victim, V3 hit, std::int32_t weapon, std::uint32_t now) {
  Skeleton skel;
  int row = -1;
  float t = 0.0f;
  if (!skel.read(victim) || !nearestRow(skel, hit, &row, &t)) return 1.0f;
  ShotTally* tally = tallyOf(victim, host::entityClump(host::asEntity(victim)));
  if (!tally) return 1.0f;
  // The first round on a limb counts in full. Later ones count more the closer they land to the
  // last: 1.0 at the same place, about 0.75 a quarter of the limb away, about 0.61 at the other
  // end.
  const float w =
      tally->count[row] == 0.0f ? 1.0f : 0.6f + 0.4f * std::exp(-4.0f * std::fabs(t - tally->lastAlong[row]));
  // With GoreChance 1, weapon 24 on row 0 gains 0.7 * 0.42 = 0.294 for each round at one place, so
  // the fourth one (1.176) takes the limb over kShotThrough.
  const float gain = kRowWeight[row] * weaponWound(weapon).tally * w * S.GoreChance;
  const float old = tally->worth[row];
  tally->worth[row] = old + gain;
  tally->lastAlong[row] = t;
  tally->count[row] += 1.0f;
  tally->sumAlong[row] += t;
  // Holds only for the round that crosses the threshold, so a limb is reported once per tally. The
  // cut is placed at the mean of the places struck.
  if (tally->worth[row] >= kShotThrough && old < kShotThrough) {
    g_shotOff = {victim, row, tally->sumAlong[row] / tally->count[row], weapon, now};
    logLine("ped %p: VOK Flesh: %s shot through (%.0f rounds' worth) - comes off", static_cast<void*>(victim),
            g_goreCutDefs[row].name, static_cast<double>(tally->count[row]));
  }
  // Uses the worth before this round: the first round gives 1, and one that finds 0.588 gives
  // about 1.82.
  return old >= kShotThrough ? kOffFactor : 1.0f + 1.4f * old;
}

// Written as a negation so that a health that is not a number counts as dead too.
bool dead(CPed* ped) { return !(host::pedHealth(ped) > 0.0f); }

// A changed clump frees the old count and the search below takes the first free record, which may
// be a different one. Null when all are held by valid peds.
WoundCount* woundCountOf(CPed* ped, void* clump) {
  for (WoundCount& w : g_woundCounts) {
    if (w.ped != ped) continue;
    if (w.clump == clump) return &w;
    w = WoundCount{};
    break;
  }
  for (WoundCount& w : g_woundCounts) {
    if (w.ped && isPedValid(w.ped)) continue;
    w = WoundCount{};
    w.ped = ped;
    w.clump = clump;
    return &w;
  }
  return nullptr;
}

// Gives 0 when there is no skinned atomic or geometry, which passes the vertex budget.
std::int32_t meshVertices(void* clump) {
  void* atomic = host::clumpSkinnedAtomic(clump);
  void* geometry = atomic ? host::atomicGeometry(atomic) : nullptr;
  return geometry ? host::geometryVertexCount(geometry) : 0;
}

}  // namespace

// Decides from the hit point and the skeleton whether the helmet or the vest stopped the round.
// The player is never armoured here; another ped needs armour left or a model in the armoured
// range. The helmet is tried first and exists only on two models.
std::int32_t armourHit(CPed* ped, V3 point, std::int32_t piece) {
  if (!ped || ped == host::playerPed()) return kArmourNone;
  const std::uint16_t model = host::entityModelIndex(host::asEntity(ped));
  if (!(host::pedArmour(ped) > 0.0f) &&
      !inside(model, host::model::kArmouredFirst, host::model::kArmouredLast))
    return kArmourNone;
  Skeleton skel;
  if (!skel.read(ped)) return kArmourNone;
  V3 head;
  // The reach is measured from the neck node, and the point may lie at most 0.01 m below it.
  // Pieces 3 to 8 are ruled out whatever the distance.
  if ((model == host::model::kHelmetA || model == host::model::kHelmetB) && !inside(piece, 3, 8) &&
      skel.origin(host::bone::kNeck, &head) && dist(point, head) < kHelmetReach &&
      point.z > head.z - kHelmetBelow)
    return kArmourHelmet;
  V3 root, chest;
  if (inside(piece, 4, 9) || !skel.origin(host::bone::kRoot, &root) ||
      !skel.origin(host::bone::kChest, &chest))
    return kArmourNone;
  const V3 s = chest - root;
  const float len2 = vok::dot(s, s);
  if (!(len2 > kMinSegment)) return kArmourNone;
  // Not clamped, unlike in segmentDistance: a hit beyond the chest must keep t above 1 so that the
  // range check below turns it down.
  const float t = vok::dot(point - root, s) / len2;
  float arm = kNoArm;
  V3 a, b;
  if (skel.origin(host::bone::kRightUpperArm, &a) && skel.origin(host::bone::kRightForearm, &b))
    arm = std::fmin(arm, segmentDistance(point, a, b));
  if (skel.origin(host::bone::kLeftUpperArm, &a) && skel.origin(host::bone::kLeftForearm, &b))
    arm = std::fmin(arm, segmentDistance(point, a, b));
  const float body = dist(point, root + s * t);
  // The hit must be nearer the line from root to chest than either upper arm, or a round into an
  // arm held against the body would count as the vest.
  if (t > kVestFrom && t < kVestTo && body < kVestReach) return body < arm ? kArmourVest : kArmourNone;
  return kArmourNone;
}

// Queues a round when the settings, the ped's wound budget, the mesh size and the burst limit
// allow it. The budget is charged on queueing, so a request that later expires or is merged away
// still counts.
void requestWound(CPed* ped, float factor, V3 point, V3 dir, std::int32_t weapon, std::int32_t special) {
  if (!S.Wounds || !ped) return;
  if (ped == host::playerPed() && (!S.PlayerWounds || dead(ped))) return;
  void* clump = host::entityClump(host::asEntity(ped));
  if (!clump) return;
  WoundCount* count = woundCountOf(ped, clump);
  if (!count || count->wounds >= S.MaxWounds) return;
  const std::uint32_t now = host::gameTimeMs();
  const std::int32_t vertices = meshVertices(clump);
  if (vertices > S.WoundMeshBudget) {
    // Unsigned subtraction, so the interval stays right when the clock wraps.
    if (now - g_woundLogMs > kBudgetLogMs) {
      g_woundLogMs = now;
      if (S.Debug) {
        logLine("ped %p: %d vertices, over the wound budget (%d): no more wound meshes",
                static_cast<void*>(ped), vertices, S.WoundMeshBudget);
      }
    }
    return;
  }
  const bool newBurst = now - count->lastMs > kBurstMs;
  // With a round every 50 ms, those at 0, 50 and 100 are taken and those at 150 and 200 refused;
  // the one at 250 is 150 ms after the last accepted and opens a new burst.
  if (!newBurst && count->burst + 1 > kBurstMax) return;  // lastMs stays: the burst goes on
  WoundRequest* free = nullptr;
  for (WoundRequest& q : g_woundRequests) {
    if (!q.ped || now - q.timeMs > kRequestLifeMs) {
      free = &q;
      break;
    }
  }
  // A round that finds no place is not queued, and so does not use up the ped's budget.
  if (!free) return;
  count->burst = newBurst ? 1 : count->burst + 1;
  count->wounds += 1;
  count->lastMs = now;
  *free = {ped, point, dir, weapon, now, factor, special};
}

// Starts at most two jobs a call. A request that cannot run yet stays queued for a later call,
// until its life is over or its ped is no longer valid.
void startWoundJobs() {
  const std::uint32_t now = host::gameTimeMs();
  int jobs = 0;
  for (WoundRequest& q : g_woundRequests) {
    if (!q.ped) continue;
    if (now - q.timeMs > kRequestLifeMs || !isPedValid(q.ped)) {
      q = WoundRequest{};
      continue;
    }
    // A ped already held by a job waits, so its next wound is not started beside the one in
    // progress.
    if (goreJobHolds(q.ped) || jobs >= kJobsPerCall) continue;
    if (dead(q.ped) && now - q.timeMs < kDeadGatherMs) continue;
    // Without a slot to take or a worker to run it, the round waits for one (within its life).
    if (freeJobSlots() < kMinFreeSlots || !startWorker()) continue;
    // Copied out before the record is cleared, since q refers into the table. Clearing it first
    // also keeps the loop below from merging the round with itself.
    const WoundRequest taken = q;
    q = WoundRequest{};
    g_woundMore.clear();
    for (WoundRequest& o : g_woundRequests) {
      // Rounds into armour are never merged, in either direction: special applies to the whole
      // job.
      if (o.ped != taken.ped || taken.special != 0 || o.special != 0) continue;
      if (static_cast<int>(g_woundMore.size()) >= kMaxMerged) break;
      const WoundRequest round = o;
      o = WoundRequest{};
      // A round within 0.08 m of the main one or of one already merged is taken off the queue
      // without a hole of its own.
      bool same = vecLength(round.point - taken.point) < kSameHole;
      for (const GoreJob::WMore& m : g_woundMore) {
        if (dist(round.point, {m.point.x, m.point.y, m.point.z}) < kSameHole) same = true;
      }
      if (!same)
        g_woundMore.push_back(
            {{round.point.x, round.point.y, round.point.z}, {round.dir.x, round.dir.y, round.dir.z}});
    }
    GoreJob* job = takeJobSlot(taken.ped);
    if (!job) {
      g_woundMore.clear();
      continue;
    }
    const WeaponWound& w = weaponWound(taken.weapon);
    // Armour dents have a fixed size; only flesh wounds grow with the tally's factor.
    job->holeRadius = taken.special == 2 ? 0.006f : (taken.special == 1 ? 0.0085f : taken.factor * w.hole);
    // The factor is capped at 1.8 for blood but not for the hole, then varied from 0.85 to just
    // under 1.15. Weapon 24 at factor 2.4 gets 1.8 * 0.04 = 0.072 before the variation.
    job->bloodSize = std::fmin(taken.factor, 1.8f) * w.blood *
                     (0.85f + 0.3f * static_cast<float>(std::rand() % 1000) / 1000.0f);
    job->penetration = w.penetration;
    job->exitAllowed = taken.special != 0 ? 0 : w.exit;
    job->kind = GoreJobKind::wound;
    job->special = taken.special;
    job->more = g_woundMore;
    job->woundPoint = {taken.point.x, taken.point.y, taken.point.z};
    job->woundDir = {taken.dir.x, taken.dir.y, taken.dir.z};
    job->weapon = taken.weapon;
    // Comes after all the fields are filled, because the worker may read the job from here on.
    submitJob(*job);
    ++jobs;
    g_woundMore.clear();
  }
}

// Each way out calls the game's own handler once and returns its result, so the hit itself goes on
// as usual. The last bullet hit is recorded before the settings and the victim's type are checked,
// so it is also there for victims that are not peds.
std::uint32_t LW_THISCALL onBulletImpact(WeaponRecord* weapon, Entity* shooter, Entity* victim,
                                         const float* start, const float* end, HitRecord* hit,
                                         std::int32_t extra) {
  const auto game = [&] { return g_origBulletImpact(weapon, shooter, victim, start, end, hit, extra); };
  if (!victim || !hit || !start || !end) return game();
  // Until the type check below, this is used only as an address to store.
  CPed* ped = reinterpret_cast<CPed*>(victim);
  const std::uint32_t now = host::gameTimeMs();
  const V3 point = pointOf(host::hitPoint(hit));
  const V3 shot = pointOf(end) - pointOf(start);
  const float length = vecLength(shot);
  g_lastBulletHit.ped = ped;
  g_lastBulletHit.point = point;
  g_lastBulletHit.timeMs = now;
  // Also true for a length that is not a number, so the division below is never made with one.
  if (!(length > kShortestShot)) {
    g_lastBulletHit.dir = {0.0f, 0.0f, 0.0f};
    return game();
  }
  const V3 dir = shot * (1.0f / length);
  g_lastBulletHit.dir = dir;
  if (!S.Enabled || !weapon || host::entityType(victim) != host::entity::kTypePed) return game();
  const std::int32_t type = host::weaponType(weapon);
  const std::int32_t piece = host::hitPiece(hit);

  // A round stopped by armour leaves here: no splatter and no tally, only a dent request at factor
  // 1.
  const std::int32_t armour = S.Armor ? armourHit(ped, point, piece) : kArmourNone;
  if (armour != kArmourNone) {
    if (S.Debug) {
      logLine("ped %p: round into the %s (piece %d)", static_cast<void*>(ped),
              armour == kArmourHelmet ? "helmet" : "vest", piece);
    }
    g_armourHit = {ped, armour, now};
    if (S.Wounds) requestWound(ped, 1.0f, point, dir, type, armour);
    return game();
  }
  splatterRays(point, dir, 1.0f, type, ped);
  float factor = 1.0f;
  // Types outside the list, rows with a tally of 0 and the player keep factor 1 and never bring a
  // limb closer to coming off.
  if (type >= kFirstWoundWeapon && type <= kLastWoundWeapon && weaponWound(type).tally > 0.0f && S.Gore &&
      ped != host::playerPed())
    factor = tallyRound(ped, point, type, now);
  if (S.Wounds) requestWound(ped, factor, point, dir, type, 0);
  return game();
}
