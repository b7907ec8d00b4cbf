/*
 * Flattens a body under a heavy weight, spills its blood, and finds the ground below a point for
 * the blood effects. crushFlat needs a reaction slot holding a ragdoll or a posed corpse, and
 * kDentCrushedFlat in the dent record lets it succeed only once per body. Once the dent is
 * accepted, it ends the ped's life, keeps a ragdoll as a corpse, sets the flags and lays the
 * blood.
 */
#include "reactions/crush.h"

// Before anything that brings in the system headers: their near and far macros would break it.
#include "flesh/dent.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/settings.h"
#include "gore/dents.h"
#include "reactions/end.h"
#include "reactions/slots.h"

namespace {

using vok::V3;

constexpr float kNoGround = -1e9f;     // m, below any ground: none found
constexpr float kGroundFloor = -1e8f;  // m
constexpr float kProbeAbove = 0.5f;    // m
constexpr int kDrops = 90;
constexpr float kPelvisPool = 1.5f, kChestPool = 1.1f;  // m, the pools' half-extents
constexpr std::int32_t kCrushSplatterCode = 34;

constexpr std::uint32_t kRefusalLogMs = 2000;
// The last refusal logged, so the same ped is not reported again within 2 s while another one is
// reported at once.
CPed* g_refusedPed = nullptr;
std::uint32_t g_refusedMs = 0;

float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

V3 unitOr(V3 v, V3 fallback) {
  const float l = vecLength(v);
  return l > 1e-6f ? v * (1.0f / l) : fallback;
}

void bloodOfTheCrush(CPed* ped, V3 pelvis, V3 chest, V3 direction) {
  addPoolOrGame(pelvis, kPelvisPool);
  addPoolOrGame(chest, kChestPool);
  // Horizontal and square to the travel, so the two bursts leave on opposite sides of the wheel's
  // path. A direction of almost no length has no side, and a fixed one is used.
  const V3 side =
      vecLength(direction) > 0.1f ? unitOr(vok::cross(direction, {0, 0, 1}), {1, 0, 0}) : V3{0, -1, 0};
  splatterRays(pelvis, side, 1.0f, kCrushSplatterCode, ped);
  splatterRays(chest, side * -1.0f, 1.0f, kCrushSplatterCode, ped);
  // The ground under the pelvis serves as the stop height of all the drops, which saves a probe
  // for each.
  const float ground = groundBelow(pelvis + V3{0, 0, kProbeAbove});
  for (int i = 0; i < kDrops; ++i) {
    const float dx = 2.0f * uniform() - 1.0f, dy = 2.0f * uniform() - 1.0f, dz = 0.5f * uniform();
    const V3 d = unitOr({dx, dy, dz}, {1, 0, 0});
    const float size = 0.003f + 0.004f * uniform();
    const float speed = 1.0f + 3.5f * uniform();
    const float along = uniform();
    AirDrop& a = g_airDrops[g_airDropNext];
    a.position = pelvis + (chest - pelvis) * along + V3{0, 0, 0.05f};
    a.velocity = d * speed;
    a.size = size;
    a.stopHeight = ground;
    a.active = 1;
    g_airDropNext = (g_airDropNext + 1) % kAirDropCount;
  }
}

}  // namespace

float groundBelow(V3 p) {
  std::uint8_t found = 0;
  const float g = host::groundUnderPoint(p.x, p.y, p.z, &found);
  // The answer is far below the -1e8 that callers compare with, so no ground is told apart from
  // deep ground.
  return found && g > kGroundFloor ? g : kNoGround;
}

void crushFlat(CPed* ped, V3 direction, const char* cause) {
  if (!S.Crush) return;
  DentCount* record = dentBudget(ped, true);
  if (!record || (record->flags & kDentCrushedFlat)) return;
  PedSlot* slot = findSlot(ped);
  if (!slot) return;
  // Copied before the body changes state, so the blood falls where it lay when the weight met it.
  V3 pelvis, chest;
  if (slot->state == SlotState::physics) {
    pelvis = slot->ragdoll.points[vok::kPelvis];
    chest = slot->ragdoll.points[vok::kChest];
  } else if (slot->state == SlotState::corpse && slot->poseReady) {
    pelvis = slot->pose[slot->boneNodes[vok::kPelvis]].pos;
    chest = slot->pose[slot->boneNodes[vok::kChest]].pos;
  } else {
    return;
  }
  flesh::DentSpec spec{};
  spec.halfU = 0.04f;
  spec.halfV = 0.03f;
  spec.depth = 0.015f;
  spec.rim = 0.12f;
  spec.bumps = 0.0f;
  spec.crushed = 1;
  spec.crush = 0.78f;
  spec.seed = 1;
  // The flattening is asked for before the body is killed: a body that cannot be shown flat is
  // not made a corpse for nothing.
  if (!requestDent(ped, host::bone::kRoot, 0.0f, pelvis, {0, 0, -1}, direction, &spec, 0, 1)) {
    // The wheel or weight is still on the body next frame: said once, not every frame.
    const std::uint32_t now = host::gameTimeMs();
    if (ped != g_refusedPed || now - g_refusedMs > kRefusalLogMs) {
      g_refusedPed = ped;
      g_refusedMs = now;
      logLine("ped %p: not crushed flat (%s): the flattening was refused", static_cast<void*>(ped), cause);
    }
    return;
  }
  host::pedHealth(ped) = 0.0f;
  if (slot->state == SlotState::physics) {
    if (!slot->dead) {
      slot->dead = 1;
      if (slot->timeLimit < slot->clock + S.DeadPhysicsTime)
        slot->timeLimit = slot->clock + S.DeadPhysicsTime;
      slot->ragdoll.die(-1.0f);
    }
    // A ragdoll is killed first and then kept; a body that is already a corpse needs neither step.
    keepCorpse(*slot);
  }
  // The chest and pelvis count as run over too, so the wheel scan adds no dents of its own.
  record->flags |= kDentChestRunOver | kDentPelvisRunOver | kDentCrushedFlat;
  if (S.Bleed) bloodOfTheCrush(ped, pelvis, chest, direction);
  logLine("ped %p: crushed flat (%s)", static_cast<void*>(ped), cause);
}
