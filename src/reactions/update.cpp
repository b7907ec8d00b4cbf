/*
 * Runs one ped's reaction for a frame, choosing the path by the slot's state. The frame's time is
 * worked out and the skeleton checked against the one the slot was built on before a live reaction
 * goes on to physics or handback; a mismatch ends it. A corpse takes its own path: its kept pose
 * is written over the game's matrices until the ped revives, loses its skeleton or is moved too
 * far, which releases it or starts physics again. The drawing variant wraps the same update and
 * puts the game's matrices back unless the written pose has to stay.
 */
#include "reactions/update.h"

#include <cstring>

#include "core/anim_tasks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/ped_gore.h"
#include "reactions/body_motion.h"
#include "reactions/damage_hook.h"
#include "reactions/pose_transfer.h"
#include "reactions/slots.h"
#include "reactions/start.h"

namespace {

using vok::V3;

constexpr float kStepsPerSecond = 50.0f;  // game steps a second
constexpr float kMaxDt = 0.05f;           // s
constexpr float kCorpseMoveLimit = 0.5f;  // m the game may move a kept body before it lets go
constexpr float kShoveMinMove = 0.01f;    // m
constexpr float kShoveSpeedGain = 2.0f;   // 1/s: m/s of speed for each metre shoved
constexpr float kShoveSpeedCap = 3.0f;    // m/s

constexpr char kEnteredVehicle[] = "ped entered a vehicle";
constexpr char kSkeletonChanged[] = "skeleton changed";
constexpr char kCorpseMoved[] = "corpse moved";
constexpr char kNoPose[] = "no pose";
constexpr char kCorpseShoved[] = "corpse shoved, back to physics";

// The kept pose of a shoved corpse, handed to the new start.
HostMatrix g_shoveRestartPose[kSlotNodes];
// The game's matrices of a ped around one update from a hook.
HostMatrix g_gameMatrices[kSlotNodes];

HostMatrix* skeletonMatrices(void* hierarchy) {
  return hierarchy ? static_cast<HostMatrix*>(host::hierarchyMatrices(hierarchy)) : nullptr;
}

void releaseCorpse(PedSlot& slot, CPed* ped, void* hier, float moved) {
  if (S.Debug) {
    const char* skeleton = !hier ? "gone" : (hier == slot.skeleton ? "same" : "replaced");
    logLine("ped %p: corpse released: skeleton %s, moved %.2f m, health %.0f", static_cast<void*>(ped),
            skeleton, moved, host::pedHealth(ped));
  }
  endReaction(slot, kCorpseMoved);
}

// The corpse goes back into the physics from its kept pose, drifting toward where the game
// moved it.
void shoveCorpse(PedSlot& slot, CPed* ped) {
  // Everything the restart needs is copied out first, because ending the reaction gives up the
  // slot and the new start may claim the same one.
  V3 points[vok::kPointCount];
  for (int i = 0; i < vok::kPointCount; ++i) points[i] = slot.pose[slot.boneNodes[i]].pos;
  for (int i = 0; i < slot.nodeCount; ++i) g_shoveRestartPose[i] = slot.pose[i];
  const V3 kept = slot.corpsePos;
  endReaction(slot, kCorpseShoved);
  g_hitForceScale = 0.0f;
  PedSlot* next = startReaction(ped, nullptr, kCodeVehicle, 0, host::piece::kTorso, true, true, points,
                                g_shoveRestartPose);
  if (!next) return;
  forceDown(next->ragdoll);
  // Height is dropped, so only a sideways shove gives speed. A body moved 0.8 m drifts at 1.6 m/s;
  // from 1.5 m on the cap of 3 m/s holds. Every body gets the same velocity, so the shove itself
  // doesn't bend the pose.
  V3 d = pedPosition(ped) - kept;
  d.z = 0.0f;
  const float l = vecLength(d);
  if (l > kShoveMinMove) {
    const float speed = l * kShoveSpeedGain < kShoveSpeedCap ? l * kShoveSpeedGain : kShoveSpeedCap;
    const V3 v = d * (speed / l);
    for (btRigidBody* b : next->ragdoll.bodies) {
      if (b) b->setLinearVelocity(btFrom(v));
    }
  }
  recEvent(*next, "corpse shoved %.1f m", l);
  // This cannot loop back here in the same call: the new slot starts in physics, not as a corpse.
  updateReaction(ped, next);
}

// Once the slot is ended or shoved, each path returns at once, since the slot may by then belong
// to another reaction.
void corpseState(CPed* ped, PedSlot& slot, void* hier, std::uint32_t now) {
  const float step = host::timeStep();
  // The clock moves once per frame however often the ped is updated, and without the kMaxDt limit
  // that live reactions have.
  if (step > 0.0f && slot.clockFrame != now) {
    slot.clock += step / kStepsPerSecond;
    slot.clockFrame = now;
  }
  const float moved = vecLength(pedPosition(ped) - slot.corpsePos);
  if (!hier) {
    releaseCorpse(slot, ped, hier, moved);
    return;
  }
  const float health = host::pedHealth(ped);
  // A new skeleton doesn't lose a dead ped's pose: the body restarts from the kept one. A living
  // ped, or a slot with no pose yet, is let go.
  if (hier != slot.skeleton) {
    if (slot.poseReady && health <= 0.0f) {
      shoveCorpse(slot, ped);
    } else {
      releaseCorpse(slot, ped, hier, moved);
    }
    return;
  }
  if (health <= 0.0f && slot.poseReady) {
    // While no reaction may start, the reference position follows the ped, so the move is absorbed
    // instead of ending in a restart.
    if (moved > kCorpseMoveLimit && !canActivate()) slot.corpsePos = pedPosition(ped);
    // A body with cut-off pieces is never set moving again: the kept pose follows it.
    if (findPedGore(ped)) slot.corpsePos = pedPosition(ped);
    // Measured afresh, as `moved` is out of date once either line above has shifted the reference
    // position.
    if (vecLength(pedPosition(ped) - slot.corpsePos) > kCorpseMoveLimit) {
      shoveCorpse(slot, ped);
      return;
    }
  } else {
    if (moved > kCorpseMoveLimit || health > 0.0f) {
      releaseCorpse(slot, ped, hier, moved);
    } else {
      endReaction(slot, kNoPose);
    }
    return;
  }
  if (HostMatrix* mats = skeletonMatrices(hier)) {
    for (int i = 0; i < slot.nodeCount; ++i) copyRows(mats[i], slot.pose[i]);
    slot.poseFrame = now;
  }
  slot.lastSeenFrame = now;
}

}  // namespace

// The slot is looked up again after the update, which may have ended it or replaced it with
// another.
void updateReactionForDrawing(CPed* ped, PedSlot* slot, bool renderFollows) {
  void* clump = ped ? host::entityClump(host::asEntity(ped)) : nullptr;
  void* hier = clump ? host::clumpHierarchy(clump) : nullptr;
  HostMatrix* mats = skeletonMatrices(hier);
  const std::int32_t n = hier ? host::hierarchyNodeCount(hier) : 0;
  // A node count beyond the buffer's size skips both the saving and the restoring; the update
  // still runs.
  if (n < 1 || n > kSlotNodes) mats = nullptr;
  if (mats) std::memcpy(g_gameMatrices, mats, sizeof(HostMatrix) * static_cast<std::size_t>(n));
  updateReaction(ped, slot);
  if (!mats) return;
  const PedSlot* after = findSlot(ped);
  // A corpse's pose stays in the skeleton between frames, so the game's matrices are not put back
  // over it.
  if (after && after->state == SlotState::corpse) return;
  // The pose may stay only if a render comes next and it was written in this very frame; an older
  // one gives way to the game's matrices.
  if (renderFollows && after && after->poseReady && after->poseFrame == host::frameCounter()) return;
  // A skeleton the game swapped meanwhile holds none of the plugin's writes.
  void* clumpNow = host::entityClump(host::asEntity(ped));
  if (!clumpNow || host::clumpHierarchy(clumpNow) != hier || skeletonMatrices(hier) != mats) return;
  for (int i = 0; i < n; ++i) copyRows(mats[i], g_gameMatrices[i]);
}

void animationPoints(const PedSlot& slot, const HostMatrix* mats, V3* out) {
  for (int i = 0; i < vok::kPointCount; ++i) out[i] = mats[slot.boneNodes[i]].pos;
}

// The attacker may be a ped, a vehicle or an object behind the same pointer type, so it is dropped
// only when it is none of the three. Clearing it in the slot keeps later readers from using a
// removed entity.
CPed* storedAttacker(PedSlot& slot) {
  if (slot.attacker && !isPedValid(slot.attacker) && !isVehicleValid(slot.attacker) &&
      !isObjectValid(slot.attacker)) {
    slot.attacker = nullptr;
  }
  return slot.attacker;
}

void updateReaction(CPed* ped, PedSlot* slotPtr) {
  if (!ped || !slotPtr) return;
  PedSlot& slot = *slotPtr;
  const std::uint32_t now = host::frameCounter();
  void* clump = host::entityClump(host::asEntity(ped));
  void* hier = clump ? host::clumpHierarchy(clump) : nullptr;

  // Handled before the vehicle and skeleton tests, since a corpse has its own answer to a missing
  // or swapped skeleton.
  if (slot.state == SlotState::corpse) {
    corpseState(ped, slot, hier, now);
    return;
  }
  if (host::pedVehicle(ped)) {
    endReaction(slot, kEnteredVehicle);
    return;
  }

  ReactionFrame f{};
  f.now = now;
  const float step = host::timeStep();
  f.dt = step / kStepsPerSecond;
  // True on the first update of a frame. A repeated call still gets the full dt but leaves the
  // slot's clock alone.
  f.fresh = slot.clockFrame != now;
  // A long frame is cut short: a step of 4 would be 0.08 s, but both dt and the clock advance by
  // 0.05 s.
  if (f.dt > kMaxDt) {
    f.dt = kMaxDt;
    if (f.fresh) {
      slot.clockFrame = now;
      slot.clock += kMaxDt;
    }
  } else if (f.fresh) {
    slot.clockFrame = now;
    if (step > 0.0f) slot.clock += f.dt;
  }

  HostMatrix* mats = skeletonMatrices(hier);
  // Without its node matrices the skeleton can be neither read nor posed: it is as good as gone.
  if (!hier || hier != slot.skeleton || !mats) {
    endReaction(slot, kSkeletonChanged);
    return;
  }
  if (slot.state == SlotState::handback) {
    handbackState(ped, slot, f);
    return;
  }
  if (slot.state != SlotState::physics) return;
  stopPartialAnims(ped);
  host::pedPrepareForPose(ped);
  host::pedPosedWord(ped) |= host::ped::kPosedBit;
  animationPoints(slot, mats, f.anim);
  physicsState(ped, slot, f);
}
