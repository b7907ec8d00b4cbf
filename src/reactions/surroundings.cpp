#include "reactions/surroundings.h"

#include <cmath>
#include <cstring>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "reactions/body_motion.h"
#include "reactions/car_hits.h"
#include "reactions/slots.h"

ObjectKnock g_objectKnocks[kObjectKnockCount];

namespace {

using vok::V3;

constexpr float kFarthestNeighbour = 2.4f;                   // m, height counting half
constexpr float kNoNeighbour = 9.0f;                         // m, farther than any neighbour counted
constexpr float kCapsuleTop = 0.7f, kCapsuleBottom = 0.85f;  // m above and below a ped's position
constexpr float kShortBody = 0.3f;                           // m from head to ankles: lying flat
constexpr float kHalfCapsule = 0.6f;                         // m, half the length of a lying ped's capsule

constexpr int kLargeBlockers = 12;       // of the 14 the ragdoll has: the last two stay parked
constexpr int kLargeBlockerSlots = 14;   // blockers
constexpr int kStepBlockerFirst = 14;    // blocker index
constexpr float kWallReach = 0.8f;       // m of each horizontal probe
constexpr float kNormalMin = 0.5f;       // no unit, the length of a hit's normal
constexpr float kSteepSurface = 0.7f;    // |normal z| below this may be a wall or a step
constexpr float kIntoSurface = 0.04f;    // m
constexpr float kStepProbeAbove = 0.6f;  // m
constexpr float kStepProbeBelow = 0.8f;  // m
constexpr float kStepHeight = 0.3f;      // m above the ground: a surface that low is only a step
constexpr float kObjectReach = 0.5f;     // m
constexpr float kKnockSpeed = -1.4f;     // m/s into the object
constexpr std::uint32_t kKnockAgainMs = 349;
constexpr float kHeaviestPushed = 600.0f, kLightestBlocker = 150.0f;  // kg
constexpr float kDamagePerPush = 2.5f;       // health points per unit of force and m/s into the object
constexpr float kPushShare = 0.7f;           // no unit, share of the force along the push
constexpr float kLiftShare = 0.6f;           // no unit, share of the force lifting
constexpr float kForceUnits = 50.0f;         // units of force to one unit of the object's move speed
constexpr std::int32_t kVehicleWeapon = 49;  // the weapon code the game's damage gets for a struck object
constexpr float kWallNearHand = 0.7f;        // m
constexpr float kWallNormalZ = 0.5f;         // no unit, |normal z| below this is a wall
constexpr float kNoWall = 1e9f;              // m, farther than any probe

constexpr float kStepProbeTop = 0.2f;       // m above a body
constexpr float kStepProbeDepth = 1.4f;     // m below a body
constexpr float kFloorNormalZ = 0.55f;      // no unit, normal z above this is a floor
constexpr float kUnderBody = 0.1f;          // m above a body's centre
constexpr float kGroundUnderBody = 0.3f;    // m above a body's centre
constexpr float kNoHeight = -1e8f;          // m, below any ground
constexpr float kLowerGroundReach = 0.45f;  // m
constexpr float kStepAboveGround = 0.05f;   // m
constexpr float kLedgeBelowGround = 0.5f;   // m
constexpr float kGroundFollow = 0.02f;      // m

// The probes' sources: pelvis, chest and left knee, the bodies that move there, and how hard
// each pushes what it strikes.
constexpr int kSourcePoints[3] = {vok::kPelvis, vok::kChest, vok::kLKnee};
constexpr int kSourceBodies[3] = {vok::kBodyPelvis, vok::kBodyChest, vok::kBodyLThigh};
constexpr float kSourceForce[3] = {30.0f, 35.0f, 12.0f};  // units of force, as the game's damage takes them
constexpr int kChestSource = 1;
constexpr float kDiagonal = 0.7071f;  // no unit, cos 45 degrees
constexpr float kDirections[8][2] = {{1, 0},  {kDiagonal, kDiagonal},   {0, 1},  {-kDiagonal, kDiagonal},
                                     {-1, 0}, {-kDiagonal, -kDiagonal}, {0, -1}, {kDiagonal, -kDiagonal}};

struct LineResult {
  bool hit = false;
  V3 point = {}, normal = {};
  Entity* entity = nullptr;
};

LineResult line(V3 from, V3 to, bool vehicles, bool objects) {
  alignas(4) std::uint8_t record[host::hitrecord::kSize] = {};
  Entity* entity = nullptr;
  const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
  LineResult r;
  r.hit = host::lineOfSight(a, b, reinterpret_cast<HitRecord*>(record), &entity, true, vehicles, false,
                            objects, false, false, false, false);
  if (!r.hit) return r;
  std::memcpy(&r.point, record + host::hitrecord::kPoint, sizeof r.point);
  std::memcpy(&r.normal, record + host::hitrecord::kNormal, sizeof r.normal);
  r.entity = entity;
  return r;
}

bool finite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- Peds as obstacles --------------------------------------------------------------------

// The ped's body from the head down to between the ankles, when its skeleton shows them. A ped
// whose pose a reaction owns is read from that pose: its skeleton holds it only from the ped's
// pre-render to its render, the game's standing animation the rest of the frame.
bool bodyAxis(CPed* ped, V3* top, V3* bottom) {
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  if (!h) return false;
  const std::int32_t n = host::hierarchyNodeCount(h);
  if (n < 1 || n > host::hierarchy::kMaxNodes || !host::hierarchyNodeInfo(h)) return false;
  HostMatrix head, left, right;
  if (!boneMatrix(ped, host::bone::kNeck, &head) || !boneMatrix(ped, host::bone::kLeftFoot, &left) ||
      !boneMatrix(ped, host::bone::kRightFoot, &right)) {
    return false;
  }
  *top = head.pos;
  *bottom = (left.pos + right.pos) * 0.5f;
  return true;
}

// ---- Struck objects -----------------------------------------------------------------------

// True when the probe must end here: the object was knocked a moment ago, or is light enough to
// give way instead of blocking.
bool knockObject(PedSlot& slot, Entity* object, V3 point, V3 normal, int source) {
  btRigidBody* body = slot.ragdoll.bodies[kSourceBodies[source]];
  if (!body) return false;
  const V3 v = fromBtVector(body->getLinearVelocity());
  const float k = vok::dot(normal, v);
  if (k > kKnockSpeed) return false;
  const std::uint32_t now = host::gameTimeMs();
  ObjectKnock* oldest = &g_objectKnocks[0];
  for (ObjectKnock& e : g_objectKnocks) {
    if (e.object == object && now - e.ms <= kKnockAgainMs) return true;
    if (now - e.ms > now - oldest->ms) oldest = &e;
  }
  *oldest = {object, now};
  const float mass = host::entityMass(object);
  if (mass > 0.0f && mass <= kHeaviestPushed) {
    const float speed = vecLength(v);
    const V3 dir = speed > 1e-6f ? v * (1.0f / speed) : V3{1, 0, 0};
    const float force = kSourceForce[source];
    const float p[3] = {point.x, point.y, point.z}, d[3] = {dir.x, dir.y, dir.z};
    host::objectDamage(object, force * -k * kDamagePerPush, p, d,
                       const_cast<Entity*>(host::asEntity(slot.ped)), kVehicleWeapon);
    host::objectStruck(object);
    const float q = kPushShare * force * -k / kForceUnits;
    host::objectPush(object, dir.x * q, dir.y * q, force * kLiftShare / kForceUnits + dir.z * q);
    recEvent(slot, "knocked an object (mass %.0f) at %.1f m/s", mass, -k);
    if (S.Debug) {
      logLine("ped %p: body knocked an object %p (mass %.0f) at %.1f m/s", static_cast<void*>(slot.ped),
              static_cast<void*>(object), mass, -k);
    }
  }
  return mass < kLightestBlocker;
}

bool isObject(Entity* e) { return e && isObjectValid(e) && host::entityType(e) == host::entity::kTypeObject; }

}  // namespace

void pedObstacles(PedSlot& slot) {
  if (!S.PedCollide) return;
  void* pool = host::pedPool();
  if (!pool) return;
  const std::uint8_t* flags = host::poolFlags(pool);
  std::uint8_t* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  const std::int32_t count = host::poolCount(pool);
  if (!flags || !entries || count < 1 || count > host::kMaxPoolCount) return;

  vok::Ragdoll& r = slot.ragdoll;
  const V3 c = r.points[vok::kPelvis];
  CPed* nearest[vok::kPedObstacleCount] = {};
  float dist[vok::kPedObstacleCount];
  for (float& d : dist) d = kNoNeighbour;
  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    CPed* ped = reinterpret_cast<CPed*>(entries + static_cast<std::size_t>(i) * host::pool::kPedEntrySize);
    if (ped == slot.ped || host::pedVehicle(ped)) continue;
    const V3 p = pedPosition(ped);
    const float dz = 0.5f * (p.z - c.z);
    const float d = std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + dz * dz);
    if (!(d <= kFarthestNeighbour)) continue;
    for (int k = 0; k < vok::kPedObstacleCount; ++k) {
      if (d >= dist[k]) continue;
      for (int m = vok::kPedObstacleCount - 1; m > k; --m) {
        dist[m] = dist[m - 1];
        nearest[m] = nearest[m - 1];
      }
      dist[k] = d;
      nearest[k] = ped;
      break;
    }
  }
  for (int i = 0; i < vok::kPedObstacleCount; ++i) {
    CPed* s = nearest[i];
    if (s != slot.contactPed[i]) {
      slot.contactPed[i] = s;
      slot.contactSum[i] = 0.0f;
    }
    if (!s) {
      r.setPedObstacle(i, {0, 0, 0}, {0, 0, 0}, false);
      continue;
    }
    const V3 p = pedPosition(s);
    V3 top = {p.x, p.y, p.z + kCapsuleTop}, bottom = {p.x, p.y, p.z - kCapsuleBottom};
    bodyAxis(s, &top, &bottom);
    const V3 axis = top - bottom;
    const float l = vecLength(axis);
    const V3 half = l < kShortBody ? V3{0, 0, kHalfCapsule} : axis * (kHalfCapsule / l);
    const V3 m = (top + bottom) * 0.5f;
    r.setPedObstacle(i, m - half, m + half, true);
  }
}

void worldCollide(PedSlot& slot) {
  if (!S.CollideWorld) return;
  vok::Ragdoll& r = slot.ragdoll;
  Entity*& ignore = host::lineOfSightIgnore();
  Entity* const saved = ignore;
  const std::uint32_t now = host::gameTimeMs();
  for (const CarHitPause& p : g_carHitPause) {
    if (p.ped == slot.ped && static_cast<std::int32_t>(now - static_cast<std::uint32_t>(p.until)) < 0) {
      if (p.vehicle) ignore = const_cast<Entity*>(host::asEntity(p.vehicle));
      break;
    }
  }
  const bool vehicles = !slot.contactCar;

  int index = 0;
  float best = kNoWall;
  V3 wallPoint = {0, 0, 0}, wallNormal = {0, 0, 1};
  for (int s = 0; s < 3 && index < kLargeBlockers; ++s) {
    const V3 P = r.points[kSourcePoints[s]];
    for (const auto& e : kDirections) {
      if (index >= kLargeBlockers) break;
      const LineResult h = line(P, P + V3{e[0], e[1], 0} * kWallReach, vehicles, true);
      if (!h.hit || !finite(h.point) || !finite(h.normal) || vecLength(h.normal) < kNormalMin) continue;
      if (std::fabs(h.normal.z) < kSteepSurface) {
        const float flat = std::sqrt(h.normal.x * h.normal.x + h.normal.y * h.normal.y);
        const V3 in = flat > 1e-6f ? V3{-h.normal.x / flat, -h.normal.y / flat, 0} : V3{-1, 0, 0};
        const V3 q = h.point + in * kIntoSurface;
        const LineResult top =
            line(q + V3{0, 0, kStepProbeAbove}, q - V3{0, 0, kStepProbeBelow}, false, true);
        if (top.hit && top.point.z - r.groundZ < kStepHeight) continue;
      }
      if (S.ObjectCollide && isObject(h.entity) && vecLength(h.point - P) <= kObjectReach &&
          knockObject(slot, h.entity, h.point, h.normal, s)) {
        continue;
      }
      r.setBlocker(index++, h.point, h.normal, true);
      if (s == kChestSource && std::fabs(h.normal.z) < kWallNormalZ) {
        const float d =
            std::sqrt((h.point.x - P.x) * (h.point.x - P.x) + (h.point.y - P.y) * (h.point.y - P.y));
        if (d < best) {
          best = d;
          wallPoint = h.point;
          wallNormal = h.normal;
        }
      }
    }
  }
  for (int k = index; k < kLargeBlockerSlots; ++k) r.setBlocker(k, {0, 0, 0}, {0, 0, 1}, false);
  r.wallNear = best < kWallNearHand ? 1 : 0;
  r.wallPoint = wallPoint;
  r.wallNormal = wallNormal;

  float lowest = 1e9f;
  for (int b = 0; b < vok::kBodyCount; ++b) {
    if (!r.bodies[b]) continue;
    const V3 o = fromBtVector(r.bodies[b]->getWorldTransform().getOrigin());
    const LineResult h = line(o + V3{0, 0, kStepProbeTop}, o - V3{0, 0, kStepProbeDepth}, vehicles, true);
    float height = kNoHeight - 1.0f;
    bool counted = false;
    if (h.hit && finite(h.point) && finite(h.normal) && h.normal.z > kFloorNormalZ &&
        h.point.z < o.z + kUnderBody) {
      height = h.point.z + slot.groundGap;
      counted = true;
    }
    if (!(height > kNoHeight)) {
      height = host::groundAt(o.x, o.y) + slot.groundGap;
      counted = height < o.z + kGroundUnderBody;
    }
    const V3 normal = h.hit && finite(h.normal) ? h.normal : V3{0, 0, 1};
    if (counted && height > kNoHeight && std::fabs(height - r.groundZ) <= kLowerGroundReach &&
        height < lowest)
      lowest = height;
    const bool on = height > r.groundZ + kStepAboveGround && height < o.z + kUnderBody &&
                    height > r.groundZ - kLedgeBelowGround;
    r.setBlocker(kStepBlockerFirst + b, {o.x, o.y, height}, normal, on);
  }
  const bool down = r.mode == vok::kModeFall || r.mode == vok::kModeLimp || r.mode == vok::kModeGround;
  if (down && lowest < 1e8f && lowest < r.groundZ - kGroundFollow) r.groundZ = lowest;
  ignore = saved;
}
