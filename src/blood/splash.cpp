/*
 * Turns a wound into decals on whatever lies behind it. Rays are cast from the wound, and each
 * usable hit asks for a splash, which takes a slot in a ring. On a ped with a skeleton the splash
 * hangs on the nearest node and is finished at once; elsewhere it waits as pending while a 6 by 6
 * grid of probes, spread over as many calls as the budget demands, finds the surface. The fit then
 * either marks it laid or drops it. The host's line-of-sight ignore entity and the last mesh hit's
 * part frame are shared globals, so both are handled with care.
 */
#include "blood/splash.h"

#include <cmath>
#include <cstdlib>

#include "blood/car_marks.h"
#include "blood/driver.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/perf.h"
#include "core/placement.h"
#include "core/request_spy.h"
#include "core/settings.h"

Splash g_splashes[kSplashCount];
int g_splashNext = 0;
std::int32_t g_splatterStats[kSplatterStatCount] = {};
std::uint32_t g_lastSplatterLineMs = 0;

namespace {

const vok::V3 kXAxis = {1.0f, 0.0f, 0.0f};
// A surface counts as a wall when its normal is more than about 63 degrees from vertical,
// whichever way it faces.
constexpr float kWallNormalZ = 0.45f;
constexpr float kSizeScale = 1.35f;
constexpr int kMaxBoneNodes = 96;
constexpr int kMinHitPoints = 12;
// Columns 2 and 3 of rows 2 and 3, the middle four of the grid. They depend on kSplashGrid being
// 6.
constexpr int kCentrePoints[] = {14, 15, 20, 21};
constexpr int kMeshProbeCost = 4;

// The frame a splash is stored in, as four rows.
struct AttachFrame {
  // The way back to local uses dot products, which undo toWorld only while the three axes are unit
  // length and at right angles.
  vok::V3 right, up, at, pos;
  vok::V3 toWorld(vok::V3 p) const { return right * p.x + up * p.y + at * p.z + pos; }
  vok::V3 dirToWorld(vok::V3 d) const { return right * d.x + up * d.y + at * d.z; }
  vok::V3 toLocal(vok::V3 w) const { return dirToLocal(w - pos); }
  vok::V3 dirToLocal(vok::V3 d) const { return {vok::dot(right, d), vok::dot(up, d), vok::dot(at, d)}; }
};

bool frameOf(const Splash& s, AttachFrame& f) { return entityBounds(s, f.right, f.up, f.at, f.pos); }

// The direction less its part along n, as the decal's long axis.
vok::V3 tangentFor(vok::V3 direction, vok::V3 n) {
  const vok::V3 t = direction - n * vok::dot(n, direction);
  // A direction almost along the normal leaves no steady axis, so the fallback is the horizontal
  // line along the surface. Blood falling straight onto a floor has neither, as both vectors
  // vanish, and gets the X axis.
  if (std::sqrt(vok::dot(t, t)) >= 0.05f) return unitOr(t, kXAxis);
  const vok::V3 side = vok::cross(n, {0.0f, 0.0f, 1.0f});
  if (std::sqrt(vok::dot(side, side)) >= 0.05f) return unitOr(side, kXAxis);
  return kXAxis;
}

bool finite(vok::V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Never fails: it reuses the oldest of the 360 slots, live or not. The slot is reset, so a caller
// sets just what differs from the defaults.
Splash& takeSplash() {
  Splash& s = g_splashes[g_splashNext];
  g_splashNext = (g_splashNext + 1) % kSplashCount;
  s = Splash{};
  return s;
}

// A ped's splash hangs on its nearest node; false when the ped has no skeleton to hang on.
bool hangOnBone(Splash& s, CPed* ped, vok::V3 point, vok::V3 n, vok::V3 t) {
  void* clump = host::entityClump(host::asEntity(ped));
  void* hierarchy = clump ? host::clumpHierarchy(clump) : nullptr;
  const void* matrices = hierarchy ? host::hierarchyMatrices(hierarchy) : nullptr;
  const int count = hierarchy ? host::hierarchyNodeCount(hierarchy) : 0;
  if (!matrices || count <= 0) return false;
  const HostMatrix* nodes = static_cast<const HostMatrix*>(matrices);
  int best = 0;
  float bestDist = 0.0f;
  for (int i = 0; i < count && i < kMaxBoneNodes; ++i) {
    const vok::V3 d = point - nodes[i].pos;
    const float dist = vok::dot(d, d);
    if (i == 0 || dist < bestDist) {
      best = i;
      bestDist = dist;
    }
  }
  const HostMatrix& m = nodes[best];
  const AttachFrame f = {m.right, m.up, m.at, m.pos};
  s.attach = kAttachPedBone;
  s.bone = best;
  // The point is pulled a quarter of the way towards the node, so a hit 0.2 m out is kept at 0.15
  // m. The offset already has the node's position taken off, so toLocal would subtract it twice.
  s.position = f.dirToLocal((point - m.pos) * 0.75f);
  s.normal = f.dirToLocal(n);
  s.tangent = f.dirToLocal(t);
  // Counted as laid here because a splash on a node never goes through fitSplash, which counts the
  // others.
  ++g_splatterStats[kStatLaid];
  ++g_splatterStats[kStatOnPeds];
  return true;
}

}  // namespace

int splatterRayCount(std::int32_t weapon) {
  switch (weapon) {
    case 34: return 7;
    case 24:
    case 33: return 6;
    case 30:
    case 31:
    case 38: return 5;
    case 25:
    case 26:
    case 27: return 2;
    default: return 3;
  }
}

void laySplash(vok::V3 point, float size, float delay, vok::V3 normal, vok::V3 direction, Entity* entity,
               std::uint8_t kind) {
  // The frame is taken and cleared before any return, so a refused request cannot leave it behind
  // for the next splash.
  void* partFrame = g_meshHit.frame;
  g_meshHit.frame = nullptr;
  vok::V3 n = unitOr(normal, kXAxis);
  vok::V3 t = tangentFor(direction, n);
  const float c = std::fabs(vok::dot(unitOr(direction, kXAxis), n));
  // The stretch grows as the hit gets flatter: 1.0 for a square hit, 1.8 at 60 degrees from the
  // normal and 2.6 for a grazing one.
  float aspect = 1.0f + 1.6f * (1.0f - c);
  const std::uint8_t type = entity ? host::entityType(entity) : 0;

  // Requests that are refused are refused before they take a ring slot, so that they never
  // wipe a live splash.
  if (type == host::entity::kTypePed && !S.SplatterOnPeds) return;
  if (type == host::entity::kTypeVehicle && !partFrame) {
    // A vehicle hit without a part frame is probed again against the mesh, from 0.6 m outside to
    // 0.6 m inside. Point, normal and frame then all come from that hit, and the tangent is
    // rebuilt to lie in the new surface.
    vok::V3 hit, hitNormal;
    if (!vehicleMeshHit(reinterpret_cast<CVehicle*>(entity), point + n * 0.6f, point - n * 0.6f, hit,
                        hitNormal)) {
      return;
    }
    point = hit;
    n = hitNormal;
    partFrame = g_meshHit.frame;
    g_meshHit.frame = nullptr;
    t = tangentFor(direction, n);
  }

  Splash& s = takeSplash();
  s.bone = -1;
  s.size = kSizeScale * size;
  s.active = 1;
  // Seconds become milliseconds by way of a signed integer, since converting a negative float
  // straight to unsigned is undefined.
  s.visibleFrom = host::gameTimeMs() + static_cast<std::uint32_t>(static_cast<std::int32_t>(delay * 1000.0f));
  for (std::uint8_t& b : s.random) b = static_cast<std::uint8_t>(std::rand() & 0xFF);

  // On a node the kind is always blood and pending stays 0. A ped with no skeleton falls through
  // and gets a world splash at the hit point.
  if (type == host::entity::kTypePed && hangOnBone(s, reinterpret_cast<CPed*>(entity), point, n, t)) {
    s.entity = entity;
    s.kind = kSplashBlood;
    s.aspect = aspect;
    return;
  }
  const bool attached = type == host::entity::kTypeVehicle || type == host::entity::kTypeObject;
  // The frame is looked up from the splash itself, so partFrame and entity are filled in before
  // frameOf is called.
  s.partFrame = type == host::entity::kTypeVehicle ? partFrame : nullptr;
  s.entity = entity;
  s.kind = kind;
  // A smear keeps 60% of the extra stretch, so 2.6 becomes 1.96.
  if (kind == kSplashSmear) aspect = 1.0f + 0.6f * (aspect - 1.0f);
  s.aspect = aspect;
  AttachFrame f;
  if (attached && frameOf(s, f)) {
    s.position = f.toLocal(point);
    s.normal = f.dirToLocal(n);
    s.tangent = f.dirToLocal(t);
    s.attach = kAttachEntity;
  } else {
    // Without a frame the splash stays fixed in the world, and a part frame would no longer apply
    // to its coordinates.
    s.partFrame = nullptr;
    s.position = point;
    s.normal = n;
    s.tangent = t;
    s.attach = kAttachWorld;
  }
  s.pending = 1;
  s.fitIndex = 0;
  s.hitCount = 0;
  const bool wall = std::fabs(n.z) < kWallNormalZ;
  if (wall) ++g_splatterStats[kStatOnWalls];
  if (wall && kind == kSplashBlood) {
    s.runs = static_cast<std::uint8_t>(std::rand() % 3 + 1);
    for (int i = 0; i < s.runs; ++i) {
      // At a full fraction a run is 0.28 m long for sizes of 0.12 and up, and 0.17 m for a size of
      // 0.06. The size meant is the one passed in, before kSizeScale.
      s.runLength[i] = 0.06f + 0.22f * randomFraction() * std::fmin(size / 0.12f, 1.0f);
    }
  }
}

bool splashPointHit(vok::V3 from, vok::V3 to, Entity* entity, bool onEntity, vok::V3& hitPoint,
                    vok::V3& hitNormal) {
  if (entity && onEntity && host::entityType(entity) == host::entity::kTypeVehicle) {
    // The start is moved back by 60% of the probe's length, so that a mesh bulging out past the
    // grid plane is still met from outside.
    return vehicleMeshHit(reinterpret_cast<CVehicle*>(entity), from - (to - from) * 0.6f, to, hitPoint,
                          hitNormal);
  }
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  float record[24] = {};
  Entity* met = nullptr;
  if (!host::lineOfSight(a, b, reinterpret_cast<HitRecord*>(record), &met, true, true, false, true, false,
                         false, false, false)) {
    return false;
  }
  // The host fills the record with the point in floats 0 to 2 and the normal in 4 to 6. Both are
  // checked because a non-finite value or a near-zero normal would spoil the stored grid.
  hitPoint = {record[0], record[1], record[2]};
  hitNormal = {record[4], record[5], record[6]};
  if (!finite(hitPoint) || !finite(hitNormal)) return false;
  if (std::sqrt(vok::dot(hitNormal, hitNormal)) < 0.5f) return false;
  if (met == entity) return true;
  // A probe for an attached splash accepts its own entity alone. A world splash also takes
  // buildings or a hit with no entity, so it never spreads onto something that can move away.
  return !onEntity && (!met || host::entityType(met) == host::entity::kTypeBuilding);
}

// Can be called again and again: fitIndex remembers the next grid point. The frame is read afresh
// on each call and points are stored in local coordinates, so an entity may move between calls.
void fitSplash(Splash& s, int& budget) {
  AttachFrame f = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  const bool attached = s.attach == kAttachEntity;
  if (attached) {
    // Validity is tested before the entity's type or frame is read; a splash whose entity has gone
    // is dropped.
    if (!(isVehicleValid(s.entity) || isObjectValid(s.entity)) || !frameOf(s, f)) {
      s.active = 0;
      s.pending = 0;
      return;
    }
  }
  const vok::V3 P = attached ? f.toWorld(s.position) : s.position;
  const vok::V3 n = unitOr(attached ? f.dirToWorld(s.normal) : s.normal, kXAxis);
  vok::V3 t = attached ? f.dirToWorld(s.tangent) : s.tangent;
  t = unitOr(t - n * vok::dot(n, t), kXAxis);
  const vok::V3 b = vok::cross(n, t);
  const bool onVehicle = attached && host::entityType(s.entity) == host::entity::kTypeVehicle;
  // Shifts the grid along the tangent. A smear spans -1 to 1, while blood spans -0.3 to 1.7, so
  // most of it lies ahead of the hit in the direction of travel.
  const float c = s.kind == kSplashBlood ? 0.3f : 1.0f;
  // The two random bits give attached splashes one of four heights, 0.016 to 0.0205, so
  // overlapping ones can differ in depth.
  const float lift = attached ? 0.016f + 0.0015f * static_cast<float>(s.random[5] & 3) : 0.006f;

  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const saved = ignore;
  // The probes must be able to meet any entity, so the host's ignore is cleared and put back after
  // the loop. A return added inside the loop would leave it cleared for other callers.
  ignore = nullptr;
  // The budget may end below zero: a vehicle point started with 1 unit left costs 4 and leaves -3.
  while (s.fitIndex < kSplashPoints && budget >= 1) {
    const int i = s.fitIndex++;
    const float gx = static_cast<float>(i % kSplashGrid) / 2.5f - c;
    const float gy = static_cast<float>(i / kSplashGrid) / 2.5f - 1.0f;
    const vok::V3 Q = P + t * (gx * s.size * s.aspect) + b * (gy * s.size);
    // A refused probe may overwrite hit, so the position kept for a missed point lives in
    // reported, which changes only when a probe succeeds.
    vok::V3 hit = Q, hn = n, reported = Q;
    bool accepted = false, wrapped = false;
    if (onVehicle) {
      budget -= kMeshProbeCost;
      if (splashPointHit(Q + n * 0.25f, Q - n * 0.3f, s.entity, true, hit, hn)) {
        reported = hit;
        accepted = std::fabs(vok::dot(n, hn)) > 0.35f;
      }
    } else {
      budget -= 1;
      if (splashPointHit(Q + n * 0.08f, Q - n * 0.14f, s.entity, attached, hit, hn)) {
        reported = hit;
        // The surface may tilt up to about 70 degrees from the splash's plane, on either side of
        // it.
        accepted = std::fabs(vok::dot(n, hn)) > 0.35f;
      }
      if (accepted && vok::dot(hn, n) < 0.0f) hn = -hn;
      if (!accepted && budget > 0) {
        budget -= 1;
        // Handles a point hanging past an outer edge: the probe runs back from below the plane
        // towards the centre and finds the face that drops away. The distance limit rejects faces
        // too far from the grid point.
        if (splashPointHit(Q - n * 0.14f, P - n * 0.03f, s.entity, attached, hit, hn)) {
          reported = hit;
          const vok::V3 off = hit - Q;
          if (std::sqrt(vok::dot(off, off)) <= 1.2f * s.size) {
            accepted = wrapped = true;
            if (vok::dot(hn, Q - hit) < 0.0f) hn = -hn;
          }
        }
      }
      if (!accepted && budget > 0) {
        budget -= 1;
        // Handles an inner corner: the probe runs outward just above the surface, 15% past the
        // grid point, and finds a face that rises in the way. Its normal is turned towards the
        // centre.
        if (splashPointHit(P + n * 0.03f, Q + n * 0.03f + (Q - P) * 0.15f, s.entity, attached, hit, hn)) {
          reported = hit;
          accepted = wrapped = true;
          if (vok::dot(hn, P - hit) < 0.0f) hn = -hn;
        }
      }
    }
    if (onVehicle && accepted && vok::dot(hn, n) < 0.0f) hn = -hn;
    if (wrapped) ++g_splatterStats[kStatWrapped];
    vok::V3 stored = reported;
    if (accepted) {
      stored = hit + unitOr(hn, n) * lift;
      s.hits[i] = 1;
      ++s.hitCount;
    } else {
      s.hits[i] = 0;
    }
    s.points[i] = attached ? f.toLocal(stored) : stored;
  }
  ignore = saved;
  // The budget ran out first; pending stays set, and a later call carries on from fitIndex.
  if (s.fitIndex < kSplashPoints) return;

  s.pending = 0;
  if (attached && S.Debug) {
    logLine("stain on vehicle %p (%s): %d of 36 points on its paint%s", static_cast<void*>(s.entity),
            s.kind == kSplashBlood ? "blood" : "smear", s.hitCount,
            s.partFrame ? ", on its part's frame" : "");
  }
  bool centre = false;
  for (int k : kCentrePoints) centre = centre || s.hits[k];
  // At least 12 of the 36 points must lie on the surface, one of them in the middle, or the splash
  // is dropped.
  if (s.hitCount < kMinHitPoints || !centre) {
    s.active = 0;
    ++g_splatterStats[kStatLost];
  } else {
    s.laid = 1;
    ++g_splatterStats[kStatLaid];
  }
}

void splatterRays(vok::V3 point, vok::V3 direction, float strength, std::int32_t weapon, CPed* victim) {
  SpyRequest q;
  q.kind = SpyKind::splatter;
  q.ped = victim;
  q.index = weapon;
  q.a = strength;
  q.p = point;
  q.d = direction;
  if (spyNote(q, kNoSpyAnswer) != kNoSpyAnswer) return;
  if (!S.Bleed || !S.Splatter) return;
  PfScope scope(PerfSection::splatter);
  // Rounds down but casts at least one ray: strength 0.5 with the default 3 gives 1.5, so 1.
  int count = static_cast<int>(strength * static_cast<float>(splatterRayCount(weapon)));
  if (count < 1) count = 1;
  ++g_splatterStats[kStatShots];
  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const saved = ignore;
  ignore = reinterpret_cast<Entity*>(victim);
  const bool victimInCar = victim && host::pedVehicle(victim);
  for (int ray = 0; ray < count; ++ray) {
    // The first ray stays close to the given direction and the rest fan out four times as wide.
    // The vertical spread is uneven, leaning upwards.
    const float spread = ray == 0 ? 0.08f : 0.32f;
    const float dx = direction.x + spread * (2.0f * randomFraction() - 1.0f);
    const float dy = direction.y + spread * (2.0f * randomFraction() - 1.0f);
    const float dz = direction.z + spread * (1.4f * randomFraction() - 0.6f);
    const vok::V3 d = unitOr({dx, dy, dz}, kXAxis);
    ++g_splatterStats[kStatRays];
    const float reach = 2.0f + 2.6f * randomFraction();
    const vok::V3 from = point + d * 0.05f, to = point + d * reach;
    const float a[3] = {from.x, from.y, from.z};
    const float b[3] = {to.x, to.y, to.z};
    float record[24] = {};
    Entity* met = nullptr;
    if (!host::lineOfSight(a, b, reinterpret_cast<HitRecord*>(record), &met, true, true, true, true, false,
                           false, false, false)) {
      continue;
    }
    ++g_splatterStats[kStatMet];
    const vok::V3 hit = {record[0], record[1], record[2]};
    vok::V3 hn = {record[4], record[5], record[6]};
    if (!finite(hit) || !finite(hn) || std::sqrt(vok::dot(hn, hn)) < 0.5f) continue;
    const vok::V3 off = hit - point;
    const float dist = std::sqrt(vok::dot(off, off));
    // Size falls with distance: at 2 m it is 0.13 times a factor from 0.6 to 1.2. The floor of
    // 0.035 keeps far splashes from shrinking to nothing, and the first ray's enlargement comes
    // after it.
    float size = std::fmax((0.6f + 0.6f * randomFraction()) * (0.2f - 0.035f * dist), 0.035f);
    if (ray == 0) size *= 1.2f;
    if (met && met == reinterpret_cast<Entity*>(victim)) {
      ++g_splatterStats[kStatVictim];
      continue;
    }
    if (vok::dot(hn, d) > 0.0f) hn = -hn;
    // For a victim inside a vehicle, hits on vehicles are counted but lay nothing.
    if (victimInCar && met && host::entityType(met) == host::entity::kTypeVehicle) {
      ++g_splatterStats[kStatCarFromInside];
      continue;
    }
    // The delay makes the blood travel at 14 m/s, so a surface 2.8 m away is stained after 0.2 s.
    laySplash(hit, size, dist / 14.0f, hn, d, met, kSplashBlood);
  }
  // The loop leaves a ray only by continue, so the caller's ignore entity is put back on each path
  // once it has been replaced.
  ignore = saved;
}
