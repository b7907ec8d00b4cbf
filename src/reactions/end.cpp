/*
 * Takes a ped out of its physics reaction by one of three ways. handBack starts the blend into the
 * game's animation, keepCorpse leaves a body lying in its last pose, and endReaction empties the
 * slot. They fall through to each other: handBack gives a body without head or trunk to
 * keepCorpse, which ends the slot when the ped is gone or no corpse may be kept. All work on the
 * PedSlot, and what is still needed from the ragdoll is copied before it is released.
 */
#include "reactions/end.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/ped_gore.h"
#include "reactions/pose_transfer.h"
#include "reactions/slots.h"

const char kPedRemoved[] = "ped removed by the game";
const char kDeadAtRest[] = "dead, at rest";

namespace {

// A reason with this beginning comes from the gore pipeline, which keeps the pieces it cut.
constexpr char kGoreReasonPrefix[] = "VOK Flesh";
constexpr char kTooManyCorpses[] = "too many corpses";
constexpr char kCorpseKept[] = "corpse, pose kept";

constexpr float kLyingLiftAboveGround = 1.0f;  // a lying ped handed back stands this high
constexpr float kLyingLiftMax = 0.5f;          // but is raised by less than this only
constexpr float kGorePool = 1.25f;             // m, the pool's half-extent
constexpr float kPoolBase = 0.7f;              // m, the pool's half-extent
constexpr float kPoolSpread = 0.35f;           // m
constexpr std::int32_t kPoolWeaponFirst = 4;   // rounds and blades leave a pool; fists and clubs do not
constexpr std::int32_t kBlastCode = 51;

constexpr int kHeadPoint = vok::kHead;

// Steps of 0.0001 from 0 to 0.9999; 1 is not reached.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

}  // namespace

bool wouldClutch(CPed* ped, int hitPoint) {
  if (hitPoint == kHeadPoint || hitPoint == vok::kLElbow || hitPoint == vok::kRElbow) return false;
  const std::int32_t type = host::pedCurrentWeaponType(ped);
  return type < host::weapontype::kGunFirst || type > host::weapontype::kFirearmLast;
}

// The prefix test leaves out the terminating zero, so any reason that begins with those nine
// characters keeps its pieces. A slot without a ped skips the gore and collision steps, but is
// still closed and emptied.
void endReaction(PedSlot& slot, const char* reason) {
  if (slot.ped) {
    if (std::strncmp(reason, kGoreReasonPrefix, sizeof kGoreReasonPrefix - 1) != 0) {
      if (PedGore* gore = findPedGore(slot.ped)) dropPieces(*gore, reason);
    }
    if (slot.pedCollisionOff) {
      // A ped the game removed is no ped any more: its entry is not the plugin's to write.
      if (isPedValid(slot.ped)) host::entityFlags(slot.ped) |= host::entity::kCollidesBit;
      slot.pedCollisionOff = 0;
    }
  }
  // The recording and the log line still read the slot's ped and clock, so both come before the
  // fields are cleared.
  recClose(slot, reason);
  slot.ragdoll.release();
  if (S.Debug)
    logLine("ped %p: reaction ends (%s) after %.2fs", static_cast<void*>(slot.ped), reason, slot.clock);
  slot.state = SlotState::none;
  slot.ped = nullptr;
  slot.poseReady = 0;
}

void handBack(PedSlot& slot, bool clutchAllowed, const char* reason, float blend) {
  CPed* ped = slot.ped;
  const PedGore* gore = findPedGore(ped);
  // Refuses the hand-back. The slot is marked dead before keepCorpse, which lays a blood pool only
  // for a dead slot.
  if (slot.state == SlotState::physics && gore && (gore->partsOff & kPartsOffHeadOrTrunk)) {
    slot.dead = 1;
    host::pedHealth(ped) = 0.0f;
    keepCorpse(slot);
    if (S.Debug)
      logLine("ped %p: no head or trunk: stays down (%s refused)", static_cast<void*>(ped), reason);
    return;
  }
  if (host::pedHealth(ped) > 0.0f) host::pedHandBack(ped);

  // The points are copied here because the ragdoll is released further down; uprightFactor's value
  // is added to each height.
  const float lift = uprightFactor(slot);
  for (int i = 0; i < vok::kPointCount; ++i) {
    slot.handBackPoints[i] = slot.ragdoll.points[i];
    slot.handBackPoints[i].z += lift;
  }
  const int mode = slot.ragdoll.mode;
  float* m = host::entityMatrix(host::asEntity(ped));
  // Raises the ped only, never lowers it. With the ground at 10.0 and no gap the goal is 11.0: a
  // ped at 10.8 is set to 11.0, one at 10.4 is 0.6 short and stays.
  if (slot.ragdoll.built && m &&
      (mode == vok::kModeFall || mode == vok::kModeLimp || mode == vok::kModeGround)) {
    HostMatrix& pm = *reinterpret_cast<HostMatrix*>(m);
    const float z = slot.ragdoll.groundZ - slot.groundGap + kLyingLiftAboveGround;
    if (z > pm.pos.z && z - pm.pos.z < kLyingLiftMax) pm.pos.z = z;
  }
  slot.blendActive = 1;
  slot.tPoseTimer = 0.0f;
  slot.tPoseAsked = 0;
  slot.blendTime = blend;

  slot.state = SlotState::handback;
  slot.clock = 0.0f;
  slot.clutch = clutchAllowed && wouldClutch(ped, slot.hitPoint);
  // A clutching ped does not blend from the stored pose, even when one is ready.
  if (slot.clutch) {
    slot.blendFromValid = 0;
  } else if (slot.poseReady) {
    slot.blendFromValid = 1;
    for (int i = 0; i < slot.nodeCount; ++i) slot.blendFrom[i] = slot.pose[i];
  } else {
    slot.blendFromValid = 0;
  }
  // The longer limit depends on clutchAllowed, not on whether the ped really clutches. A blend of
  // 0.4 s with a ClutchTime of 1.5 s gives 1.5 s when allowed, else 0.4 s.
  slot.timeLimit = clutchAllowed ? (blend > S.ClutchTime ? blend : S.ClutchTime) : blend;
  slot.blendAligned = 0;
  slot.awaitTime = 0.0f;
  slot.ragdoll.release();
  if (S.Debug) {
    logLine("ped %p: hand-back to the game (%s), blend %.2fs, clutch %d", static_cast<void*>(ped), reason,
            blend, slot.clutch);
  }
  recEvent(slot, "handback %s blend %.2f clutch %d", reason, blend, slot.clutch);
}

void keepCorpse(PedSlot& slot) {
  // A body whose ped the game removed is no corpse to keep.
  if (!isPedValid(slot.ped)) {
    endReaction(slot, kPedRemoved);
    return;
  }
  // Makes room first: at the limit the oldest corpse is ended, one per call. With a limit of zero
  // this body is then ended as well.
  if (PedSlot* oldest = oldestCorpse()) {
    if (corpseCount() >= S.MaxCorpses) endReaction(*oldest, kTooManyCorpses);
  }
  if (S.MaxCorpses <= 0) {
    endReaction(slot, kDeadAtRest);
    return;
  }
  recClose(slot, kCorpseKept);

  const vok::V3 pelvis = slot.ragdoll.points[vok::kPelvis];
  const vok::V3 chest = slot.ragdoll.points[vok::kChest];
  const float groundZ = slot.ragdoll.groundZ;
  slot.ragdoll.release();

  slot.state = SlotState::corpse;
  slot.clock = 0.0f;
  slot.corpsePos = pedPosition(slot.ped);
  if (S.Debug) logLine("ped %p: body at rest, pose kept", static_cast<void*>(slot.ped));

  const bool gore = findPedGore(slot.ped) != nullptr;
  const bool poolWeapon =
      (slot.startWeapon >= kPoolWeaponFirst && slot.startWeapon <= host::weapontype::kFirearmLast) ||
      slot.startWeapon == kBlastCode;
  const vok::V3 centre = {(pelvis.x + chest.x) * 0.5f, (pelvis.y + chest.y) * 0.5f, groundZ};
  // No pool is laid when the centre's x or the ground height is not finite. Without gore the
  // half-extent runs from 0.7 to just under 1.05 m; a draw of 0.5 gives 0.875.
  if (S.NewBlood && S.Bleed && slot.dead && (poolWeapon || gore) && std::isfinite(centre.x) &&
      std::isfinite(groundZ)) {
    addPoolOrGame(centre, gore ? kGorePool : kPoolBase + kPoolSpread * uniform());
  }
}
