// Falling weights: a heavy vehicle or object falling fast onto a ped kills it; the body is
// crushed flat at once when it already lies, or thrown down in a dead reaction and queued for
// the gore pipeline to flatten once it has come down.
#include <cmath>

#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/dents.h"
#include "reactions/body_motion.h"
#include "reactions/crush.h"
#include "reactions/damage_hook.h"
#include "reactions/prerender_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"
#include "reactions/world_scans.h"

WeightCrush g_weightCrushes[kWeightCrushCount];

namespace {

using vok::V3;

constexpr std::int32_t kMaxPoolEntries = 8192;
constexpr float kFastest = -80.0f, kSlowest = -3.5f;  // m/s, falling
constexpr float kMinMass = 900.0f, kMaxMass = 1e6f;   // kg
constexpr float kMaxWidth = 40.0f;                    // m
constexpr std::uint32_t kRenderedAge = 2;             // frames
constexpr float kReachSquared = 100.0f;               // m2
constexpr float kBoxMargin = 0.1f;                    // m
// The heights over the weight's underside at which a body is under it: from a depth that
// grows with the fall speed, up to a little above.
constexpr float kWindowPerSpeed = 0.03f;  // s: m of depth for each m/s of fall
constexpr float kWindowBase = 0.45f;      // m
constexpr float kWindowAbove = 0.2f;      // m
constexpr float kThrownDown = -5.0f;      // m/s

constexpr char kWeightCameDown[] = "a weight came down";

struct Weight {
  const Entity* entity;
  const HostMatrix* m;
  V3 min, max;
  float vz, mass;
  const char* kind;
};

bool queued(const CPed* ped) {
  for (const WeightCrush& w : g_weightCrushes) {
    if (w.ped == ped) return true;
  }
  return false;
}

// The point of the body a weight lands on: the ragdoll's or the kept pose's chest, else the
// game's torso.
V3 testPoint(CPed* ped, const PedSlot* slot) {
  if (slot && slot->state == SlotState::physics) return slot->ragdoll.points[vok::kChest];
  if (slot && slot->state == SlotState::corpse && slot->poseReady)
    return slot->pose[slot->boneNodes[vok::kChest]].pos;
  return piecePosition(ped, host::piece::kTorso);
}

void underWeight(CPed* ped, void* data) {
  const Weight& w = *static_cast<const Weight*>(data);
  if (ped == host::playerPed() || host::pedVehicle(ped)) return;
  if (const DentCount* d = dentBudget(ped, false); d && (d->flags & kDentCrushedFlat)) return;
  PedSlot* slot = findSlot(ped);
  const V3 d = testPoint(ped, slot) - w.m->pos;
  if (vok::dot(d, d) > kReachSquared) return;
  const float x = vok::dot(d, w.m->right), y = vok::dot(d, w.m->up);
  if (x < w.min.x - kBoxMargin || x > w.max.x + kBoxMargin || y < w.min.y - kBoxMargin ||
      y > w.max.y + kBoxMargin)
    return;
  const float h = vok::dot(d, w.m->at) - w.min.z;
  if (h < kWindowPerSpeed * w.vz - kWindowBase || h > kWindowAbove) return;
  logLine("ped %p: a weight came down on it (%s, %.0f kg, %.1f m/s)", static_cast<void*>(ped), w.kind, w.mass,
          -w.vz);
  const bool lying =
      slot && ((slot->state == SlotState::corpse && slot->poseReady) ||
               (slot->state == SlotState::physics && slot->ragdoll.built &&
                (slot->ragdoll.mode == vok::kModeLimp || slot->ragdoll.mode == vok::kModeGround)));
  if (lying) {
    crushFlat(ped, {1, 0, 0}, kWeightCameDown);
    return;
  }
  if (queued(ped) || (slot && slot->state == SlotState::corpse)) return;
  host::pedHealth(ped) = 0.0f;
  if (!slot || slot->state != SlotState::physics) {
    if (slot) endReaction(*slot, kWeightCameDown);
    g_hitForceScale = 0.0f;
    slot = startReaction(ped, reinterpret_cast<CPed*>(const_cast<Entity*>(w.entity)), kCodeVehicle, 0,
                         host::piece::kTorso, true, true);
    if (!slot) return;
  }
  if (!slot->dead) {
    slot->dead = 1;
    slot->ragdoll.die(-1.0f);
  }
  for (btRigidBody* b : slot->ragdoll.bodies) {
    if (b) b->setLinearVelocity(btVector3(0, 0, kThrownDown));
  }
  for (WeightCrush& c : g_weightCrushes) {
    if (c.ped) continue;
    c = {ped, host::gameTimeMs()};
    break;
  }
}

void scanPool(void* pool, std::uint32_t entrySize, const char* kind) {
  if (!pool) return;
  std::uint8_t* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  const std::uint8_t* flags = host::poolFlags(pool);
  const std::int32_t count = host::poolCount(pool);
  if (!entries || !flags || count < 1 || count > kMaxPoolEntries) return;
  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    const Entity* e = reinterpret_cast<const Entity*>(entries + static_cast<std::uint32_t>(i) * entrySize);
    Weight w{};
    w.vz = host::entityMoveSpeed(e)[2] * S.MoveSpeedScale;
    if (!(w.vz >= kFastest && w.vz <= kSlowest)) continue;
    w.mass = host::entityMass(e);
    if (!(w.mass >= kMinMass && w.mass < kMaxMass)) continue;
    w.m = reinterpret_cast<const HostMatrix*>(host::entityMatrix(e));
    const void* info = host::modelInfo(host::entityModelIndex(e));
    const void* col = info ? host::modelCollision(info) : nullptr;
    if (!w.m || !col) continue;
    w.min = host::field<V3>(col, host::modelinfo::kBoxMin);
    w.max = host::field<V3>(col, host::modelinfo::kBoxMax);
    if (!(w.max.x > w.min.x && w.max.y > w.min.y && w.max.z > w.min.z && w.max.x - w.min.x < kMaxWidth))
      continue;
    w.entity = e;
    w.kind = kind;
    forEachRenderedPed(kRenderedAge, underWeight, &w);
  }
}

}  // namespace

void scanFallingWeights() {
  scanPool(host::vehiclePool(), host::pool::kVehicleEntrySize, "vehicle");
  scanPool(host::objectPool(), host::pool::kObjectEntrySize, "object");
}
