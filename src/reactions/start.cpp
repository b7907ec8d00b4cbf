/*
 * Turns a hit into a running reaction: a flinch on the ped's feet, or a ragdoll built from the
 * pose the ped is in. startReaction takes a slot from chooseSlot, clears it, reads the skeleton
 * and the point positions, then either returns a flinch or builds the ragdoll and applies the hit.
 * The slot's state stays none until one of the two is ready, so a start that fails leaves the slot
 * free. The order of the helpers matters: readSkeleton finds the nodes, nodeTables links them to
 * their parents, and armsDown needs those links.
 */
#include "reactions/start.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include "core/anim_tasks.h"
#include "core/host/access.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "flesh/vecmath.h"
#include "gore/ped_gore.h"
#include "reactions/body_motion.h"
#include "reactions/damage_hook.h"
#include "reactions/end.h"
#include "reactions/hit_impulses.h"
#include "reactions/pose_transfer.h"
#include "reactions/prerender_hook.h"
#include "reactions/slots.h"
#include "reactions/stability.h"

namespace {

using namespace vok;

constexpr int kMinNodes = 12;
// Tried in this order by readSkeleton; the first that fits all the bone ids is used.
constexpr std::uint32_t kStrides[] = {16, 12, 20};
constexpr std::uint32_t kLoggedStride = 16;
constexpr char kSkeletonFault[] = "skeleton not usable";

constexpr float kFacingEps = 1e-6f;       // m: shorter than this has no direction
constexpr float kSoleBelowAnkle = 0.07f;  // m
constexpr float kGroundAgrees = 1.5f;     // m: sole and the game's ground this close: the same ground
constexpr float kLiftMax = 0.15f;         // m
constexpr float kLiftPelvisAbove = 0.6f;  // m: only a standing body is lowered onto the ground

// T-pose: arms level and spread.
constexpr float kTPoseMinShoulders = 0.05f;  // m
constexpr float kTPoseSpread = 2.6f;         // shoulder widths
constexpr float kTPoseLevel = 0.16f;         // m
constexpr float kArmDownAcross = 0.22f;      // parts of a direction (no unit)
constexpr float kArmDownForward = 0.08f;     // parts of a direction (no unit)
constexpr float kArmAcrossMin = 0.001f;      // m
constexpr float kArcMin = 1e-4f;             // sine of the arc (no unit)

// Hash of the ragdoll's seed.
constexpr std::uint32_t kSeedTime = 40503u;
constexpr std::uint32_t kSeedPed = 0x9E3779B1u;
constexpr std::uint32_t kSeedWeapon = 97u;
constexpr std::uint32_t kSeedMix = 0x5BD1E995u;
// Keeps the seed below 2^24, so the float it is stored in holds the integer exactly.
constexpr std::uint32_t kSeedModulus = 233280u;

constexpr float kBindEps = 1e-9f;             // m
constexpr float kMeleeBodySpeed = 2.2f;       // m/s
constexpr float kOtherBodySpeed = 9.0f;       // m/s
constexpr std::uint32_t kSnapshotMaxAge = 3;  // frames
constexpr float kSnapshotMinDt = 0.008f;      // s
constexpr float kSnapshotMaxDt = 0.12f;       // s
constexpr float kLimbSpeedTeleport = 15.0f;   // m/s
constexpr float kMeleeLimbSpeed = 3.5f;       // m/s
constexpr float kAttackerMinRange = 0.2f;     // m
constexpr float kHealthFull = 100.0f;         // health points
constexpr float kHurtStrengthGain = 0.45f;    // strength (0..1) per share of full health
constexpr float kHurtStrengthBase = 0.55f;    // strength (0..1)
constexpr float kArmourForce = 1.35f;         // times the hit force
constexpr float kHeadThroes = 0.12f;          // s
constexpr float kHardHitThroes = 0.25f;       // s
constexpr float kHardHitScale = 2.0f;         // times the hit force
// A negative value stands for "not given", so it must not be mistaken for a very short time.
constexpr float kOwnThroes = -1.0f;           // s; below 0 the ragdoll draws its own
constexpr float kLyingPelvis = 0.55f;         // m
constexpr float kLyingTrunkRise = 0.5f;  // sine of the rise (no unit): below 30 degrees above the horizontal
constexpr float kDeadLyingStrength = 0.3f;  // strength (0..1)

constexpr std::int32_t kDebugLineMax = 300;
constexpr std::int32_t kDebugLineRoom = 279;
constexpr int kDebugAnims = 12;

// The ragdoll body that carries each point's nodes.
constexpr int kPointBodyOfNode[kPointCount] = {
    kBodyPelvis,   kBodyAbdomen,  kBodyChest,     kBodyHead,     kBodyHead,     kBodyLUpperArm,
    kBodyLForearm, kBodyLForearm, kBodyRUpperArm, kBodyRForearm, kBodyRForearm, kBodyLThigh,
    kBodyLCalf,    kBodyLCalf,    kBodyRThigh,    kBodyRCalf,    kBodyRCalf};

// A NaN length fails the comparison as well, so the fallback also covers a broken vector.
V3 unitOr(V3 v, V3 fallback, float eps) {
  const float l = vecLength(v);
  return l > eps ? v * (1.0f / l) : fallback;
}

// The state is still none at this point, so clearing the ped is enough to give the slot back; no
// reaction has to be ended.
bool failSkeleton(PedSlot& slot) {
  slot.ped = nullptr;
  countFault(kSkeletonFault);
  return false;
}

// Reads and checks the ped's skeleton into the slot: node count, own matrix array, the 17
// bones and the node table's stride.
bool readSkeleton(PedSlot& slot, void* clump) {
  if (!clump) return failSkeleton(slot);
  void* h = host::clumpHierarchy(clump);
  if (!h) return failSkeleton(slot);
  const std::uint8_t* info = host::hierarchyNodeInfo(h);
  if (!info) return failSkeleton(slot);
  const std::int32_t n = host::hierarchyNodeCount(h);
  const void* mats = host::hierarchyMatrices(h);
  const void* own = host::hierarchyOwnMatrices(h);
  // The upper bound protects the slot's per-node tables, which have kSlotNodes entries. A
  // hierarchy whose matrices are not its own array is refused, since the reaction reads and writes
  // that array.
  if (n < kMinNodes || n > kSlotNodes || mats != own) {
    logLine("hierarchy layout not as expected (nodes=%d, array %p vs %p)", n, mats, own);
    return failSkeleton(slot);
  }
  slot.skeleton = h;
  slot.nodeCount = n;
  for (int i = 0; i < kPointCount; ++i) {
    const std::int32_t node = host::hierarchyNodeIndex(h, g_ragdollBoneIds[i]);
    if (node < 0 || node >= n) {
      logLine("bone id %d not found in this ped skeleton", g_ragdollBoneIds[i]);
      return failSkeleton(slot);
    }
    slot.boneNodes[i] = node;
  }
  // The entry size is found by trial: at the right stride, the id read at each bone's index equals
  // the bone id that was looked up. One mismatch rules a stride out.
  for (std::uint32_t stride : kStrides) {
    bool fits = true;
    for (int i = 0; i < kPointCount && fits; ++i) {
      fits = host::nodeInfoId(info, stride, slot.boneNodes[i]) == g_ragdollBoneIds[i];
    }
    if (fits) {
      slot.nodeStride = static_cast<std::int32_t>(stride);
      return true;
    }
  }
  logLine("node table does not match (bone 2 -> index %d, raw ids at stride 16: %d %d %d)", slot.boneNodes[0],
          host::nodeInfoId(info, kLoggedStride, slot.boneNodes[0]),
          host::nodeInfoId(info, kLoggedStride, slot.boneNodes[1]),
          host::nodeInfoId(info, kLoggedStride, slot.boneNodes[2]));
  return failSkeleton(slot);
}

void logAnimations(const PedSlot& slot, CPed* ped, void* clump, int atomics, int others) {
  char line[kDebugLineMax + 1];
  int len = std::snprintf(line, sizeof line, "ped %08X: %d atomics, %d other skeletons (%d used); anims:",
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ped)), atomics, others,
                          slot.otherSkeletonCount);
  const std::int32_t offset = host::clumpAnimOffset();
  void* link = offset >= host::clump::kAnimOffsetMin && offset <= host::clump::kAnimOffsetMax
                   ? host::clumpFirstAnimLink(clump, offset)
                   : nullptr;
  // The length check leaves at least 22 bytes for an entry. snprintf returns the length it wanted
  // to write, not what fitted, so len is cut back to the end of the buffer before it serves as an
  // offset again.
  for (int i = 0; link && i < kDebugAnims && len >= 0 && len <= kDebugLineRoom; ++i) {
    const int wrote =
        std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), " %d/%d f%04X w%.2f",
                      host::animLinkValueA(link), host::animLinkValueB(link), host::animLinkFlags(link),
                      static_cast<double>(host::animLinkBlendAmount(link)));
    if (wrote < 0) break;
    len += wrote;
    if (len > kDebugLineMax) len = kDebugLineMax;
    link = host::animLinkNext(link);
  }
  logLine("%s", line);
}

// The parent of every node from the node table's push and pop flags, and the ragdoll point of
// each node's nearest bone ancestor.
void nodeTables(PedSlot& slot, const std::uint8_t* info) {
  const std::uint32_t stride = static_cast<std::uint32_t>(slot.nodeStride);
  std::int32_t stack[kSlotNodes];
  int depth = 0;
  std::int32_t current = -1;
  for (int i = 0; i < slot.nodeCount; ++i) {
    const std::int32_t flags = host::nodeInfoFlagsAt(info, stride, i);
    // Nodes come parents first. Flags none, push, pop, none on nodes 0 to 3 give the parents -1,
    // 0, 1, 0: node 1 saves 0 on the stack, node 2 hangs under 1, and its pop brings 0 back for
    // node 3.
    if ((flags & host::hierarchy::kPushParent) && depth < kSlotNodes) stack[depth++] = current;
    slot.nodeParent[i] = current;
    if ((flags & host::hierarchy::kPopParent) && depth > 0) {
      current = stack[--depth];
    } else {
      current = i;
    }
  }
  const auto pointOfNode = [&](int node) {
    for (int i = 0; i < kPointCount; ++i) {
      if (slot.boneNodes[i] == node) return i;
    }
    return -1;
  };
  for (int j = 0; j < slot.nodeCount; ++j) {
    // A node that is itself a bone keeps -1 here; startReaction finds its point through boneNodes
    // instead.
    if (pointOfNode(j) >= 0) {
      slot.nodePoint[j] = -1;
      continue;
    }
    slot.nodePoint[j] = -1;
    std::int32_t p = slot.nodeParent[j];
    for (int step = 0; step <= kSlotNodes; ++step) {
      // The walk went past the root without meeting a bone, so the node goes with point 0, the
      // pelvis.
      if (p < 0 || p >= slot.nodeCount) {
        slot.nodePoint[j] = 0;
        break;
      }
      const int point = pointOfNode(p);
      if (point >= 0) {
        slot.nodePoint[j] = point;
        break;
      }
      p = slot.nodeParent[p];
    }
  }
}

// Also true when the node is the ancestor itself, so a shoulder turns along with the arm below it.
bool chainReaches(const PedSlot& slot, int node, int ancestor) {
  for (int step = 0; step < kSlotNodes && node >= 0 && node < slot.nodeCount; ++step) {
    if (node == ancestor) return true;
    node = slot.nodeParent[node];
  }
  return false;
}

void readPoints(const PedSlot& slot, const HostMatrix* mats, V3* points) {
  for (int i = 0; i < kPointCount; ++i) points[i] = mats[slot.boneNodes[i]].pos;
}

// Brings both arms of a bare bind pose down in the game's own matrices.
void armsDown(PedSlot& slot, HostMatrix* mats, V3* points, V3 facing) {
  // u runs up the trunk. Each arm is split into a part along u and a part p across it, and p shows
  // which side is outward for that arm.
  const V3 u = unitOr(points[kNeck] - points[kPelvis], {1, 0, 0}, kFacingEps);
  const int arms[2][2] = {{kLShoulder, kLElbow}, {kRShoulder, kRElbow}};
  for (const auto& arm : arms) {
    const V3 shoulder = points[arm[0]];
    const V3 a = points[arm[1]] - shoulder;
    const V3 p = a - u * dot(u, a);
    // An arm already in line with the trunk has no outward direction to normalise, so it stays as
    // it is.
    if (vecLength(p) < kArmAcrossMin) continue;
    // The target points down the trunk, a little outward and forward. For an upright ped, 0.22 and
    // 0.08 against 1 put the arm about 13 degrees off the trunk line.
    const V3 t = normalize(normalize(p) * kArmDownAcross + facing * kArmDownForward - u);
    const V3 ua = normalize(a);
    const V3 axis = cross(ua, t);
    const float s = vecLength(axis);
    if (s < kArcMin) continue;
    // The length of axis is the sine of the angle, so dividing by s leaves a unit axis, which is
    // then scaled by the angle. atan2 also gives the right angle when the arm has to turn by more
    // than 90 degrees.
    const V3 r = axis * (std::atan2(s, dot(ua, t)) / s);
    const int shoulderNode = slot.boneNodes[arm[0]];
    for (int j = 0; j < slot.nodeCount; ++j) {
      if (!chainReaches(slot, j, shoulderNode)) continue;
      HostMatrix& m = mats[j];
      m.right = rotateAxisAngle(m.right, r);
      m.up = rotateAxisAngle(m.up, r);
      m.at = rotateAxisAngle(m.at, r);
      // Every node below the shoulder turns about the shoulder point, so the arm keeps its shape
      // and the shoulder its place.
      m.pos = shoulder + rotateAxisAngle(m.pos - shoulder, r);
    }
  }
  // The elbows and wrists have moved with the matrices, and the ragdoll is built from these
  // points.
  readPoints(slot, mats, points);
}

flesh::Mat fleshMat(const HostMatrix& m) {
  flesh::Mat f;
  f.xAxis = {m.right.x, m.right.y, m.right.z};
  f.yAxis = {m.up.x, m.up.y, m.up.z};
  f.zAxis = {m.at.x, m.at.y, m.at.z};
  f.origin = {m.pos.x, m.pos.y, m.pos.z};
  return f;
}
V3 v3(flesh::V3 v) { return {v.x, v.y, v.z}; }

// The elbows' hinge axes in the given pose, from the skin's bind pose.
void elbowAxes(PedSlot& slot, void* clump, const HostMatrix* given) {
  Ragdoll& r = slot.ragdoll;
  // Stays 0 on every early return below, so axes from an earlier reaction in this slot are not
  // taken as valid.
  r.elbowAxesValid = 0;
  void* atomic = host::clumpSkinnedAtomic(clump);
  void* geometry = atomic ? host::atomicGeometry(atomic) : nullptr;
  void* skin = geometry ? host::geometrySkin(geometry) : nullptr;
  const HostMatrix* inv = skin ? host::skinInverseMatrices(skin) : nullptr;
  if (!inv) return;
  const std::int32_t ids[] = {host::bone::kRoot,    host::bone::kNeck,         host::bone::kLeftFoot,
                              host::bone::kLeftToe, host::bone::kLeftUpperArm, host::bone::kRightUpperArm};
  std::int32_t nodes[6];
  for (int i = 0; i < 6; ++i) {
    nodes[i] = host::hierarchyNodeIndex(slot.skeleton, ids[i]);
    if (nodes[i] < 0 || nodes[i] >= slot.nodeCount) return;
  }
  // The skin stores inverse bind matrices; inverting one again gives the bone's place and axes in
  // the bind pose.
  const auto bind = [&](int k) { return flesh::inverse(fleshMat(inv[nodes[k]])); };
  const V3 up = unitOr(v3(bind(1).origin) - v3(bind(0).origin), {0, 0, 1}, kBindEps);
  V3 fwd = v3(bind(3).origin) - v3(bind(2).origin);
  fwd = unitOr(fwd - up * dot(fwd, up), {0, 0, 1}, kBindEps);
  // The sideways direction of the body in the bind pose, square to both up and forward; it is the
  // hinge direction for both elbows.
  const V3 s = cross(fwd, up);
  for (int side = 0; side < 2; ++side) {
    const flesh::Mat b = bind(4 + side);
    const V3 x = unitOr(v3(b.xAxis), {0, 0, 1}, kBindEps);
    const V3 y = unitOr(v3(b.yAxis), {0, 0, 1}, kBindEps);
    const V3 z = unitOr(v3(b.zAxis), {0, 0, 1}, kBindEps);
    const HostMatrix& m = given[nodes[4 + side]];
    // The dot products express s in the upper arm's own bind axes. Putting the same parts on the
    // arm's present axes carries the hinge along with however the arm is now turned.
    const V3 w = m.right * dot(x, s) + m.up * dot(y, s) + m.at * dot(z, s);
    r.elbowAxes[side] = unitOr(w, {1, 0, 0}, kFacingEps);
  }
  r.elbowAxesValid = std::isfinite(r.elbowAxes[0].x + r.elbowAxes[1].x) ? 1 : 0;
}

// Cut-off limbs: the joints of the bodies the gore record names come out of the world.
void unhookCutBodies(PedSlot& slot) {
  const PedGore* gore = findPedGore(slot.ped);
  // Noted even when no ragdoll is built, and reset to 0 for a ped without a gore record.
  slot.partsOff = gore ? gore->partsOff : 0;
  Ragdoll& r = slot.ragdoll;
  if (!gore || !r.built) return;
  for (int b = 1; b < kBodyCount; ++b) {
    // Bit b stands for body b, so a value of 0x10 cuts off body 4. The loop starts at 1, so the
    // bit of body 0 is not looked at.
    if (!((slot.partsOff >> b) & 1u)) continue;
    if (r.joints[b]) {
      // The joint must leave the world before it is deleted, or the world would go on solving a
      // freed constraint.
      if (r.world) r.world->removeConstraint(r.joints[b]);
      delete r.joints[b];
      r.joints[b] = nullptr;
    }
    r.limbOff[b] = 1;
    for (int c = 0; c < kBodyCount; ++c) {
      int k = c;
      for (int step = 0; step < kBodyCount && k >= 0; ++step) {
        if (k == b) {
          // Walks from each body up to the root and wakes those at or below the cut. Removing a
          // constraint does not wake a sleeping body in Bullet, and the loose part would otherwise
          // hang where it is.
          if (r.bodies[c]) r.bodies[c]->activate(true);
          break;
        }
        k = g_bodyDefs[k].parent;
      }
    }
  }
}

// Limb velocities from the last two frames the game animated the ped in.
void limbVelocities(PedSlot& slot, CPed* ped, std::int32_t weapon) {
  const BoneSnapshot* s = findBoneSnapshot(ped);
  // Positions are stored by node index, which means nothing for another skeleton.
  if (!s || s->hierarchy != slot.skeleton) return;
  // The snapshot keeps two frames in turn: the low bit of current picks the newer one, and the
  // other is the frame before it.
  const int cur = s->current & 1, other = cur ^ 1;
  if (!s->time[cur] || !s->time[other]) return;
  const std::uint32_t now = host::frameCounter();
  // Positions more than 3 frames old no longer describe the motion at the hit, and two entries
  // from one frame hold no motion at all.
  if (now - s->frame[cur] > kSnapshotMaxAge || s->frame[cur] == s->frame[other]) return;
  const float dt = static_cast<float>(s->time[cur] - s->time[other]) / 1000.0f;
  // Written as a negated range so that a NaN is refused too. A very short interval would blow up
  // small position errors, and a long one would average the motion away.
  if (!(dt > kSnapshotMinDt && dt < kSnapshotMaxDt)) return;
  V3 v[kPointCount];
  for (int i = 0; i < kPointCount; ++i) {
    const int node = slot.boneNodes[i];
    if (node >= s->nodeCount) return;
    v[i] = (s->positions[cur][node] - s->positions[other][node]) * (1.0f / dt);
    const float speed = vecLength(v[i]);
    // A single bone this fast means the ped was moved rather than animated, so the whole set is
    // dropped, not just that bone.
    if (speed > kLimbSpeedTeleport) return;
    // Slows the limb but keeps its direction: 7 m/s is halved to 3.5. Negative weapon codes are
    // capped here as well.
    if (weapon <= kMeleeCodeLast && speed > kMeleeLimbSpeed) v[i] = v[i] * (kMeleeLimbSpeed / speed);
  }
  slot.ragdoll.setPointVelocities(v);
  if (S.Debug) {
    logLine("ped %p: limb velocities from the animation (pelvis %.1f m/s, feet %.1f / %.1f)",
            static_cast<void*>(ped), vecLength(v[kPelvis]), vecLength(v[kLAnkle]), vecLength(v[kRAnkle]));
  }
}

}  // namespace

bool isTPose(const V3* p) {
  const float shoulders = vecLength(p[kLShoulder] - p[kRShoulder]);
  // With the shoulders almost in one place, nearly any distance between the wrists would pass the
  // spread test.
  if (shoulders < kTPoseMinShoulders) return false;
  // Shoulders 0.4 m apart need wrists more than 1.04 m apart, and each wrist has to be within 0.16
  // m of the height of its own shoulder.
  return vecLength(p[kLWrist] - p[kRWrist]) > kTPoseSpread * shoulders &&
         std::fabs(p[kLWrist].z - p[kLShoulder].z) < kTPoseLevel &&
         std::fabs(p[kRWrist].z - p[kRShoulder].z) < kTPoseLevel;
}

// Makes the same change as the lying test in startReaction, but goes limp for a living ped too.
// The strength is only ever lowered.
void forceDown(Ragdoll& r) {
  r.mode = kModeLimp;
  r.modeTime = 0.0f;
  r.ignoreAnim = 1;
  r.startPhase = 0;
  r.stepFoot = -1;
  if (r.strength > kDeadLyingStrength) r.strength = kDeadLyingStrength;
}

PedSlot* startReaction(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage,
                       std::int32_t piece, bool dead, bool fall, const V3* pose, const HostMatrix* matrices) {
  // May end another reaction or turn it into a corpse, and that is not undone if this start fails
  // further down.
  PedSlot* chosen = chooseSlot();
  if (!chosen) return nullptr;
  PedSlot& slot = *chosen;
  Ragdoll& r = slot.ragdoll;

  slot.ped = ped;
  // The slot stays free while it is filled, so the early returns below need no clean-up beyond the
  // ped field. findSlot does not see it until a state is set.
  slot.state = SlotState::none;
  slot.dead = dead ? 1 : 0;
  slot.clock = 0.0f;
  slot.bleedTimer = 0.0f;
  slot.poseReady = 0;
  slot.bodyDrivenPose = 0;
  slot.attacker = attacker;
  slot.startWeapon = weapon;
  slot.lastToldPos = {1e9f, 0.0f, 0.0f};
  slot.getUpAt = -1.0f;
  r.waterZ = -1e9f;
  for (int i = 0; i < 4; ++i) {
    slot.contactPed[i] = nullptr;
    slot.contactSum[i] = 0.0f;
    slot.contactMs[i] = 0;
  }
  slot.wheelOverSeen = 0;
  slot.lyingSince = 0.0f;
  slot.woundLevel = 0;
  slot.woundDecided = 0;
  slot.bleedOutAt = 0.0f;
  slot.lyingTime = 0.0f;
  slot.drownAt = 0.0f;
  slot.lastMeanVz = 0.0f;
  slot.carBonesBroken = slot.carDented = 0;
  slot.awaitLyingFrame = 0;
  slot.wideSafeRange = slot.playerFall = slot.landed = 0;
  slot.prevFallSpeed = 0.0f;
  slot.traceCount = 0;
  slot.blendActive = slot.clutch = slot.getUpStarted = 0;
  slot.getUpStart = 0.0f;

  void* clump = host::entityClump(host::asEntity(ped));
  // Comes before anything is done to the ped itself, so a ped whose skeleton is refused keeps its
  // animations and flags untouched.
  if (!readSkeleton(slot, clump)) return nullptr;

  if (fall) stopPartialAnims(ped);
  host::pedPrepareForPose(ped);
  host::pedPosedWord(ped) |= host::ped::kPosedBit;
  slot.otherSkeletonCount = 0;
  SkinHierarchyCollector others;
  others.excluded = slot.skeleton;
  if (clump) {
    host::clumpForAllAtomics(clump, collectSkinHierarchies, &others);
    for (int i = 0; i < others.count && slot.otherSkeletonCount < 4; ++i) {
      // Node indices carry over only between hierarchies with the same number of nodes, and the
      // slot has room for four of them.
      if (host::hierarchyNodeCount(others.hierarchies[i]) == slot.nodeCount) {
        slot.otherSkeletons[slot.otherSkeletonCount++] = others.hierarchies[i];
      }
    }
    if (S.Debug) logAnimations(slot, ped, clump, others.atomics, others.count);
  }

  HostMatrix* mats = static_cast<HostMatrix*>(host::hierarchyMatrices(slot.skeleton));
  V3 points[kPointCount];
  if (pose) {
    for (int i = 0; i < kPointCount; ++i) points[i] = pose[i];
  } else {
    readPoints(slot, mats, points);
  }
  const float* pm = host::entityMatrix(host::asEntity(ped));
  if (!pm) {
    slot.ped = nullptr;
    return nullptr;
  }
  const HostMatrix& pedMatrix = *reinterpret_cast<const HostMatrix*>(pm);
  // The up row of the ped's matrix serves as its forward direction. It is flattened, so a tilted
  // ped still gets a level facing.
  V3 facing = {pedMatrix.up.x, pedMatrix.up.y, 0.0f};
  {
    const float l = vecLength(facing);
    facing = l > kFacingEps ? facing * (1.0f / l) : V3{1, 0, 0};
  }
  slot.hitPoint = pieceHitPoint(piece);

  // Has to run before armsDown, which follows nodeParent to find what hangs on a shoulder.
  nodeTables(slot, host::hierarchyNodeInfo(slot.skeleton));

  // A pose passed in by the caller is taken as it stands, T-pose or not.
  if (!pose && isTPose(points)) {
    armsDown(slot, mats, points, facing);
    if (S.Debug)
      logLine("ped %p: the game showed the bare T-pose, arms brought down for the start",
              static_cast<void*>(ped));
  }

  const float footZ = std::fmin(points[kLAnkle].z, points[kRAnkle].z) - kSoleBelowAnkle;
  const float g = host::groundAt(points[kPelvis].x, points[kPelvis].y);
  float lift = 0.0f;
  // Feet 0.10 m above the ground give a lift of 0.10, feet 0.30 m above it the maximum of 0.15,
  // and feet below it none. When the two heights differ by 1.5 m or more, as on a bridge, nothing
  // is lowered and the difference is kept in groundGap.
  if (std::fabs(g - footZ) < kGroundAgrees) {
    slot.groundGap = 0.0f;
    lift = footZ - g;
    lift = lift < 0.0f ? 0.0f : (lift > kLiftMax ? kLiftMax : lift);
    if (!(points[kPelvis].z - g > kLiftPelvisAbove)) lift = 0.0f;
  } else {
    slot.groundGap = footZ - g;
  }
  slot.startLift = lift;
  r.groundZ = footZ;
  slot.startGround = footZ;
  slot.startPelvis = points[kPelvis];
  const std::uint32_t now = host::frameCounter();
  const float health = host::pedHealth(ped);

  // A flinch needs no ragdoll and no physics world, so it is complete here and returns before
  // either is touched.
  if (!fall) {
    const V3 v = unitOr(points[kChest] - points[kPelvis], {1, 0, 0}, kFacingEps);
    V3 h = points[kLHip] - points[kRHip];
    h = unitOr(h - v * dot(h, v), {1, 0, 0}, kFacingEps);
    // h runs from the right hip to the left with its part along the trunk removed. Its cross
    // product with the trunk points to the front or the back, and the sign makes it agree with the
    // facing. A ragdoll start takes its own sign from initFrom instead.
    slot.sideSign = dot(cross(h, v), facing) >= 0.0f ? 1.0f : -1.0f;
    slot.state = SlotState::handback;
    slot.blendActive = 0;
    slot.clutch = wouldClutch(ped, slot.hitPoint) ? 1 : 0;
    slot.clock = 0.0f;
    slot.lastSeenFrame = slot.startFrame = now;
    slot.timeLimit = S.ClutchTime;
    slot.loggedBurnAct = slot.loggedGroundAct = -1;
    slot.clockFrame = slot.lastDrawnFrame = 0;
    slot.renderDriveLogged = slot.launched = 0;
    slot.contactCar = nullptr;
    logLine(
        "ped %p: hit, weapon %d piece %d health %.1f - keeps its feet (game hit animation + hand on the "
        "wound)",
        static_cast<void*>(ped), weapon, piece, health);
    recOpen(slot, ped, weapon, damage, piece, dead);
    recEvent(slot, "stays up");
    return &slot;
  }

  {
    // Mixes time, ped and weapon, so that peds hit in the same millisecond tend to get different
    // seeds. The multiplications are meant to wrap, which is why every term is unsigned.
    std::uint32_t hv = (host::gameTimeMs() * kSeedTime) ^
                       (static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ped)) * kSeedPed) ^
                       (static_cast<std::uint32_t>(weapon) * kSeedWeapon);
    hv ^= hv >> 13;
    hv *= kSeedMix;
    hv ^= hv >> 15;
    r.seed = static_cast<float>(hv % kSeedModulus);
  }
  V3 start[kPointCount];
  for (int i = 0; i < kPointCount; ++i) start[i] = {points[i].x, points[i].y, points[i].z - lift};
  if (matrices) elbowAxes(slot, clump, matrices);

  // The world must be in place before initFrom, which builds the ragdoll's bodies.
  giveSlotAWorld(slot);
  r.initFrom(start, {facing.x, facing.y, 0.0f});
  r.carGrabHold = S.CarGrabHold;
  r.carGrabChance = S.CarGrabChance;
  // The settings are in km/h and the ragdoll works in m/s: 36 km/h becomes 10.
  r.carGrabMaxSpeed = S.CarGrabMaxKmh / 3.6f;
  r.carPushMaxSpeed = S.CarPushMaxKmh / 3.6f;
  slot.sideSign = r.sideSign;

  for (int i = 0; i < slot.nodeCount; ++i) {
    slot.startAnimPose[i] = matrices ? matrices[i] : mats[i];
    // The same lift was taken off the points the ragdoll is built from; without it here, pose and
    // bodies would start at different heights.
    slot.startAnimPose[i].pos.z -= lift;
  }
  // The bodies' transforms and points are noted before any velocity or hit is applied, so they
  // belong to the same moment as startAnimPose.
  for (int b = 0; b < kBodyCount; ++b) {
    if (r.bodies[b]) slot.bodyStart[b] = bodyTransform(r.bodies[b]);
  }
  for (int i = 0; i < kPointCount; ++i) slot.startPoints[i] = r.points[i];
  for (int j = 0; j < slot.nodeCount; ++j) {
    // A bone node uses its own point, any other node that of its nearest bone ancestor, and a node
    // without one the pelvis.
    int point = slot.nodePoint[j] >= 0 ? slot.nodePoint[j] : 0;
    for (int i = 0; i < kPointCount; ++i) {
      if (slot.boneNodes[i] == j) {
        point = i;
        break;
      }
    }
    slot.nodeBody[j] = kPointBodyOfNode[point];
  }
  slot.bodyDrivenPose = 1;
  unhookCutBodies(slot);

  if (weapon != kCodeBlast) {
    const float* move = host::entityMoveSpeed(host::asEntity(ped));
    V3 v = {move[0] * S.MoveSpeedScale, move[1] * S.MoveSpeedScale, 0.0f};
    // A ped moving at 4.4 m/s keeps half its speed in a melee hit and all of it in a gun hit.
    // Codes below 0 get the higher cap.
    const float cap = weapon >= 0 && weapon <= kMeleeCodeLast ? kMeleeBodySpeed : kOtherBodySpeed;
    const float speed = vecLength(v);
    if (speed > cap) v = v * (cap / speed);
    for (btRigidBody* b : r.bodies) {
      // Must come before the hit is applied: setLinearVelocity replaces a body's velocity and
      // would wipe out the push of the hit.
      if (b) b->setLinearVelocity(btFrom(v));
    }
  }
  // The snapshot holds the animated motion, which says nothing about a pose the caller supplied.
  if (!pose) limbVelocities(slot, ped, weapon);

  // Without an attacker, or with one closer than 0.2 m, the push goes straight back from where the
  // ped faces. At that range the line between the two is too short to give a reliable direction.
  V3 d = {-facing.x, -facing.y, 0.0f};
  if (attacker) {
    const V3 from = pedPosition(attacker);
    V3 to = points[kPelvis] - from;
    to.z = 0.0f;
    const float l = vecLength(to);
    if (l > kAttackerMinRange) d = to * (1.0f / l);
  }

  {
    const float h = health / kHealthFull;
    const float x = h >= 1.0f ? 1.0f
                              : (h > 0.0f ? std::fmin(kHurtStrengthGain * h + kHurtStrengthBase, 1.0f)
                                          : kHurtStrengthBase);
    // The ragdoll starts at the full setting and has the lower value as its target. At Strength 1,
    // health 50 gives 0.45 * 0.5 + 0.55 = 0.775, and health 0 or NaN gives 0.55.
    r.strength = std::fmin(S.Strength, 1.0f);
    r.strengthTarget = std::fmin(x * S.Strength, 1.0f);
  }
  // Any armour value other than 0 raises the force, but only the value 1 sets freshHit on the next
  // line; otherwise the torso flag from meleeDaze decides.
  r.hitForce = weaponForce(weapon) * (g_lastHit.armour ? kArmourForce : 1.0f);
  r.freshHit = g_lastHit.armour == 1 ? 1 : g_lastHit.torsoBlow;
  applyHitToBodies(r, S.ShotImpulse * g_hitForceScale, slot.hitPoint, d.x, d.y, 0.0f);
  knockback(slot, weapon, attacker, d.x, d.y, dead);
  if (dead) {
    r.die(piece == host::piece::kHead ? kHeadThroes
                                      : (g_hitForceScale > kHardHitScale ? kHardHitThroes : kOwnThroes));
  }

  {
    const V3 v = r.points[kChest] - r.points[kPelvis];
    const float l = vecLength(v);
    // One of the three conditions is enough. The length comes first because the last one divides
    // by it. A trunk 0.5 m long with the chest 0.2 m above the pelvis has a sine of 0.4 and counts
    // as lying.
    if (l <= kFacingEps || r.points[kPelvis].z - r.groundZ < kLyingPelvis || v.z / l < kLyingTrunkRise) {
      // A living ped goes on in the ground mode with its strength unchanged; a dead one goes limp
      // and is held to 0.3.
      r.mode = dead ? kModeLimp : kModeGround;
      r.modeTime = 0.0f;
      r.ignoreAnim = 1;
      r.startPhase = 0;
      r.stepFoot = -1;
      if (dead && r.strength > kDeadLyingStrength) r.strength = kDeadLyingStrength;
      recEvent(slot, "already lying");
    }
  }
  const V3 pedPos = pedMatrix.pos;
  slot.pedOffset = pedPos - r.points[kPelvis];
  slot.pedHeight = pedPos.z - slot.startGround;

  slot.renderDriveLogged = 0;
  slot.clockFrame = 0;
  slot.lastSeenFrame = slot.startFrame = now;
  slot.lastDrawnFrame = 0;
  slot.loggedBurnAct = slot.loggedGroundAct = -1;
  slot.contactCar = nullptr;
  slot.launched = 0;
  // From here on findSlot returns the slot and it counts as active, so the fields above have to be
  // filled in first.
  slot.state = SlotState::physics;
  slot.timeLimit = dead ? S.DeadPhysicsTime : S.PhysicsTime;
  if (matrices) {
    for (int i = 0; i < slot.nodeCount; ++i) {
      slot.pose[i] = matrices[i];
      // The given matrices also go into the game's own hierarchy, so that it and the slot's pose
      // agree from the start.
      copyRows(mats[i], matrices[i]);
    }
    slot.poseReady = 1;
    slot.poseFrame = now;
    // Replaces the value set above, so that the slot counts as last seen one frame ago rather than
    // in this frame.
    slot.lastSeenFrame = now - 1;
  }
  logLine("ped %p: hit, weapon %d dmg %d piece %d dead=%d health=%.1f strength=%.2f, skeleton %d nodes",
          static_cast<void*>(ped), weapon, damage, piece, dead ? 1 : 0, health, r.strength, slot.nodeCount);
  recOpen(slot, ped, weapon, damage, piece, dead);
  return &slot;
}
