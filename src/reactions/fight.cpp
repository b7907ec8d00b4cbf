/*
 * Picks, faces and spaces the peds of a melee from the positions and axes in their matrices, and
 * holds the fighter records and the blow flag that the other fight code shares. Distances are
 * planar; height only rules out targets on another level.
 */
#include "reactions/fight.h"

#include <cmath>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/placement.h"
#include "core/skeleton.h"
#include "reactions/slots.h"

FighterRec g_fighters[kFighterCount];
std::uint8_t g_fighterBlow = 0;

namespace {

bool inVehicle(const CPed* p) { return host::pedVehicle(p) != nullptr; }

// Without a matrix the origin is returned, so a distance taken from it is measured from the
// world's centre.
vok::V3 matrixPosition(const CPed* p) {
  const float* m = host::entityMatrix(host::asEntity(p));
  return m ? vok::V3{m[12], m[13], m[14]} : vok::V3{0, 0, 0};
}

// The planar forward axis, normalised; (0, 1) when it is too short or missing.
void planarForward(const CPed* p, float& fx, float& fy) {
  fx = 0.0f;
  fy = 1.0f;
  const float* m = host::entityMatrix(host::asEntity(p));
  if (!m) return;
  const float len = std::sqrt(m[4] * m[4] + m[5] * m[5]);
  if (len > 0.1f) {
    fx = m[4] / len;
    fy = m[5] / len;
  }
}

}  // namespace

bool fightsUnarmed(CPed* ped) {
  // A weapon slot beyond the records holds no weapon: he fights with his fists.
  if (host::pedCurrentWeaponSlot(ped) > host::ped::kWeaponSlotLast) return true;
  const std::int32_t w = host::pedCurrentWeaponType(ped);
  return w == 0 || w == 1;
}

// Scans the whole ped pool and keeps the lowest score, which mixes distance and angle. A ped 2 m
// straight ahead scores 2 x (1.6 - 1) = 1.2 and beats one at 1.5 m with a dot of 0.5, which scores
// 1.65.
CPed* pickTarget(CPed* fighter, float maxDist) {
  void* pool = host::pedPool();
  if (!fighter || !pool) return nullptr;
  float fx, fy;
  planarForward(fighter, fx, fy);
  const vok::V3 self = matrixPosition(fighter);
  CPed* best = nullptr;
  float bestScore = 1e9f;
  const std::int32_t count = host::poolCount(pool);
  const std::uint8_t* flags = host::poolFlags(pool);
  auto* entries = static_cast<std::uint8_t*>(host::poolEntries(pool));
  if (!flags || !entries || count < 0 || count > 4096) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    if (flags[i] & host::pool::kFreeFlag) continue;
    CPed* p = reinterpret_cast<CPed*>(entries + static_cast<std::uint32_t>(i) * host::pool::kPedEntrySize);
    if (p == fighter || inVehicle(p)) continue;
    const vok::V3 at = matrixPosition(p);
    const float dx = at.x - self.x, dy = at.y - self.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d > maxDist || std::fabs(at.z - self.z) > 1.5f) continue;
    float score;
    if (d > 0.05f) {
      const float dot = (dx * fx + dy * fy) / d;
      // Drops peds more than about 84 degrees off the forward axis.
      if (dot < 0.1f) continue;
      score = d * (1.6f - dot);
    } else {
      // Too close for a usable direction: scored as if straight ahead.
      score = 0.6f * d;
    }
    // A ped without health counts as 1.2 further, so it is picked only when no live one scores
    // better.
    if (host::pedHealth(p) <= 0.0f) score += 1.2f;
    if (score < bestScore) {
      bestScore = score;
      best = p;
    }
  }
  return best;
}

void faceTarget(CPed* ped, CPed* other) {
  if (!ped || !other) return;
  const float* a = host::entityMatrix(host::asEntity(ped));
  const float* b = host::entityMatrix(host::asEntity(other));
  if (!a && !b) return;
  const vok::V3 from = matrixPosition(ped), to = matrixPosition(other);
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len > 0.1f) setPedHeading(ped, dx / len, dy / len);
}

void separateFighters(CPed* a, CPed* b) {
  // A ped that has a reaction slot is left alone, since this writes straight into the matrices.
  if (!a || !b || findSlot(a) || findSlot(b)) return;
  const vok::V3 pa = matrixPosition(a), pb = matrixPosition(b);
  const float dx = pb.x - pa.x, dy = pb.y - pa.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  if (d >= 0.85f || d < 0.01f) return;
  // At most 0.035 m per call, so the peds slide apart over several calls. At 0.80 m apart the
  // first moves 0.0105 m and the second 0.0245 m.
  const float s = std::fmin(0.85f - d, 0.035f);
  const float ux = dx / d, uy = dy / d;
  if (float* m = host::entityMatrix(host::asEntity(a))) {
    m[12] -= 0.3f * s * ux;
    m[13] -= 0.3f * s * uy;
  }
  if (float* m = host::entityMatrix(host::asEntity(b))) {
    m[12] += 0.7f * s * ux;
    m[13] += 0.7f * s * uy;
  }
}
