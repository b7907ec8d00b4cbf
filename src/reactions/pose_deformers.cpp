/*
 * Turns runs of a ped's bone matrices in place, in three separate passes: springs after a push,
 * bends at fractures, and a limb swung toward a strike's target. A pass finds its record, resolves
 * the ped's current matrices, and has takeClean undo its own last write. It then turns nodes with
 * turnNode and stores the outcome for the next comparison. Springs and bends carry their motion
 * between calls in g_boneSprings and g_fractures, while the reach is worked out afresh from the
 * move's clock. The runs rely on a node order in which a bone's descendants directly follow it.
 */
#include "reactions/pose_deformers.h"

#include <cmath>
#include <cstring>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/skeleton.h"
#include "gore/fractures.h"
#include "reactions/fight.h"
#include "reactions/fight_moves.h"
#include "reactions/injuries.h"
#include "reactions/slots.h"

// g_reachRecs is built with the other tables, in core/globals.cpp.

namespace {

using vok::V3;

// The game's animations that must not fight the plugin's pose of a ped.
constexpr std::int32_t kFadedAnims[] = {29, 30, 31, 32, 33, 34, 35, 37, 40};
constexpr float kFadeShare = 0.25f;  // no unit, the share of the blend kept
constexpr float kFadeDelta = -8.0f;  // blend a second

// Caps one step after a pause or a long frame; at 120 sub-steps a second it also limits a call to
// 6 of them.
constexpr float kMaxDt = 0.05f;               // s
constexpr float kSubStepsPerSecond = 120.0f;  // sub-steps a second
constexpr std::uint32_t kFadeAfterPushMs = 700;
constexpr std::uint32_t kQuietAfterPushMs = 400;

// Critical damping would be twice the stiffness, so 0.84 is a damping ratio of 0.42: a bone
// overshoots and swings back before it settles.
constexpr float kSpinDamping = 0.84f;                         // of the stiffness
constexpr float kMaxOffset = 1.1f;                            // rad
// A natural frequency of 8 rad/s with a damping ratio of 9.6 / 16 = 0.6, so the body's tilt
// overshoots less than the bones do.
constexpr float kRootStiffness = 64.0f, kRootDamping = 9.6f;  // 1/s2 and 1/s
constexpr float kMaxRootTilt = 0.3f;                          // rad
constexpr float kSpinEnergy = 0.01f;  // s2: a spin in rad/s weighs as much as an angle in rad
// Reached by a single offset of 0.001 rad, or by a single spin of 0.01 rad/s.
constexpr float kRestEnergy = 1e-6f;  // rad2

constexpr float kGravity = 9.81f;                             // m/s2
constexpr float kBendStiffness = 14.0f, kBendDamping = 5.0f;  // 1/s2 and 1/s
constexpr float kMaxBend = 1.5f;                              // rad

constexpr float kMaxReach = 0.61f;        // rad
constexpr float kReachMinArm = 0.1f;      // m
constexpr float kReachMinWeight = 0.01f;  // no unit, the weight 0..1

HostMatrix* nodeMatrices(void* hierarchy) {
  return hierarchy ? static_cast<HostMatrix*>(host::hierarchyMatrices(hierarchy)) : nullptr;
}

// A negative count would become a huge size in the memcpy calls that use it, so it is raised to 0.
std::int32_t nodeLimit(std::int32_t n) {
  return n < 0 ? 0 : (n > host::hierarchy::kMaxNodes ? host::hierarchy::kMaxNodes : n);
}

// The skeleton's nodes first..first+count-1 hold the game's matrices again: when they still
// hold exactly what the deformer wrote, the clean copy goes back first; either way the clean
// copy is taken from them then.
void takeClean(HostMatrix* mats, int first, int count, HostMatrix* clean, const HostMatrix* written,
               bool compare) {
  const std::size_t bytes = sizeof(HostMatrix) * static_cast<std::size_t>(count);
  // The comparison is bit for bit, so one changed float means the game has posed these nodes again
  // and their new values are kept. Callers pass compare as false when the written copy is void or
  // belongs to another run of nodes.
  if (compare && std::memcmp(mats + first, written, bytes) == 0) std::memcpy(mats + first, clean, bytes);
  std::memcpy(clean, mats + first, bytes);
}

// The vector w is an axis whose length is the angle in radians, in the same space as the matrices.
// A node located at the pivot turns but does not move.
void turnNode(HostMatrix& m, V3 pivot, V3 w) {
  m.right = rotateAxisAngle(m.right, w);
  m.up = rotateAxisAngle(m.up, w);
  m.at = rotateAxisAngle(m.at, w);
  m.pos = pivot + rotateAxisAngle(m.pos - pivot, w);
}

// Takes a direction from the node's own axes into the space of its matrix; the position is left
// out, so this is not for points.
V3 rows(const HostMatrix& m, V3 v) { return m.right * v.x + m.up * v.y + m.at * v.z; }

float squared(V3 v) { return vok::dot(v, v); }

void capLength(V3& v, float most) {
  const float l = vecLength(v);
  if (l > most) v = v * (most / l);
}

int subSteps(float dt) {
  // Rounding up keeps a sub-step at or below 1/120 s: 0.016 s gives 1.92, so two steps of 0.008 s.
  // A dt of 0 still gives 1, which keeps the callers' division defined.
  const int n = static_cast<int>(std::ceil(dt * kSubStepsPerSecond));
  return n < 1 ? 1 : n;
}

BoneSpringRec* springsOf(CPed* ped) {
  for (BoneSpringRec& b : g_boneSprings) {
    if (b.ped == ped) return &b;
  }
  return nullptr;
}

void integrateSprings(BoneSpringRec& b, int n, float dt) {
  const int steps = subSteps(dt);
  const float h = dt / static_cast<float>(steps);
  for (int s = 0; s < steps; ++s) {
    for (int i = 0; i < n; ++i) {
      const float k = b.stiffness[i];
      // The stiffness k acts as an angular frequency, so its square pulls the offset back: k = 10
      // and an offset of 0.1 rad give -10 rad/s2. The spin is updated before the offset uses it;
      // the other order would add energy and make stiff springs grow.
      b.spin[i] += (b.offset[i] * (-k * k) - b.spin[i] * (kSpinDamping * k)) * h;
      b.offset[i] += b.spin[i] * h;
      capLength(b.offset[i], kMaxOffset);
    }
    b.rootSpin += (b.rootTilt * -kRootStiffness - b.rootSpin * kRootDamping) * h;
    b.rootTilt += b.rootSpin * h;
    capLength(b.rootTilt, kMaxRootTilt);
  }
}

float springEnergy(const BoneSpringRec& b, int n) {
  float e = kSpinEnergy * squared(b.rootSpin) + squared(b.rootTilt);
  for (int i = 0; i < n; ++i) e += kSpinEnergy * squared(b.spin[i]) + squared(b.offset[i]);
  return e;
}

// Offsets are applied from parents to children, so a child's pivot is read after its ancestors
// have moved it. Reading all pivots beforehand would tear the limbs apart at the joints.
void applySprings(const BoneSpringRec& b, HostMatrix* mats, int n) {
  const int lf = b.footNodes[0], rf = b.footNodes[1];
  if (vecLength(b.rootTilt) > 1e-5f && lf >= 0 && lf < n && rf >= 0 && rf < n) {
    // The whole body tilts about the midpoint between the feet, which keeps them near their place.
    // Without two usable foot nodes the tilt is left out.
    const V3 feet = (mats[lf].pos + mats[rf].pos) * 0.5f;
    for (int i = 0; i < n; ++i) turnNode(mats[i], feet, b.rootTilt);
  }
  for (int i = 0; i < n; ++i) {
    if (squared(b.offset[i]) <= 1e-8f) continue;
    const V3 pivot = mats[i].pos;
    const int end = b.subtreeEnd[i] < n ? b.subtreeEnd[i] : n;
    for (int j = i; j < end; ++j) turnNode(mats[j], pivot, b.offset[i]);
  }
}

bool ragdollOwns(const PedSlot* slot) {
  return slot && (slot->state == SlotState::physics || slot->state == SlotState::corpse);
}

// ---- Strike reach -------------------------------------------------------------------------

ReachRec* reachRecord(CPed* ped) {
  // The whole table is searched for the ped's own record before a free one is claimed; a single
  // pass could take an earlier free entry and give the ped two records.
  for (ReachRec& r : g_reachRecs) {
    if (r.ped == ped) return &r;
  }
  for (ReachRec& r : g_reachRecs) {
    if (!r.ped || !isPedValid(r.ped)) {
      std::memset(&r, 0, sizeof r);
      r.ped = ped;
      // No chain starts at -1, so the first takeClean on a new record makes no comparison. When
      // each record belongs to a valid ped the caller gets null and the limb is not bent.
      r.firstNode = -1;
      return &r;
    }
  }
  return nullptr;
}

void clearReach(const CPed* ped) {
  for (ReachRec& r : g_reachRecs) {
    // The record stays with the ped. A count of 0 matches no chain, so the next reach takes the
    // matrices as it finds them.
    if (r.ped == ped) r.writtenCount = 0;
  }
}

std::int32_t chainRoot(std::int32_t endBone) {
  switch (endBone) {
    case host::bone::kRightHand: return host::bone::kRightUpperArm;
    case host::bone::kLeftHand: return host::bone::kLeftUpperArm;
    case host::bone::kLeftFoot: return host::bone::kLeftThigh;
    case host::bone::kRightFoot: return host::bone::kRightThigh;
    // Bones that end no arm or leg give 0, which reachLimb treats as having no chain.
    default: return 0;
  }
}

}  // namespace

void fadeOutAnims(void* clump) {
  if (!clump) return;
  for (std::int32_t id : kFadedAnims) {
    void* a = host::runningAnim(clump, id);
    if (!a) continue;
    // The cut applies on each call, so calls on successive frames compound: 0.8 becomes 0.2, then
    // 0.05. The delta below is lowered only when it is slower than -8, so a faster fade stays as
    // it is.
    host::associationBlendAmount(a) *= kFadeShare;
    if (host::associationBlendDelta(a) > kFadeDelta) host::associationBlendDelta(a) = kFadeDelta;
  }
}

// For L = 0.4 the weight is 0 until 0.1 s, 0.5 at 0.22 s, 1 from 0.34 s to 0.5 s, and back to 0 at
// 0.7 s. With L = 0 the rising branch is not reached, so nothing is divided by zero.
float bellWeight(float t, float L) {
  if (t < 0.25f * L || t > L + 0.3f) return 0.0f;
  if (t < 0.85f * L) return (t - 0.25f * L) / (0.6f * L);
  if (t < L + 0.1f) return 1.0f;
  return 1.0f - (t - L - 0.1f) / 0.2f;
}

void boneSpringStep(CPed* ped) {
  BoneSpringRec* b = springsOf(ped);
  if (!b || !b->active) return;
  void* clump = isPedValid(ped) ? host::entityClump(host::asEntity(ped)) : nullptr;
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  // Another clump or hierarchy means the node indices and saved matrices describe a skeleton that
  // is gone, so the record is given up. A ragdoll taking over, below, stops the springs but leaves
  // the record with its ped.
  if (!clump || clump != b->clump || h != b->hierarchy) {
    b->active = 0;
    b->ped = nullptr;
    return;
  }
  if (ragdollOwns(findSlot(ped))) {
    b->active = 0;
    return;
  }
  HostMatrix* mats = nodeMatrices(h);
  if (!mats) return;
  const int n =
      nodeLimit(b->nodeCount < host::hierarchyNodeCount(h) ? b->nodeCount : host::hierarchyNodeCount(h));
  const std::uint32_t now = host::gameTimeMs();
  // The unsigned difference stays right when the millisecond clock wraps. A second call in the
  // same millisecond gives 0: the pose is made again but the springs do not advance.
  float dt = static_cast<float>(now - b->lastStepMs) / 1000.0f;
  if (dt > kMaxDt) dt = kMaxDt;
  b->lastStepMs = now;
  if (now - b->lastPushMs < kFadeAfterPushMs) fadeOutAnims(clump);
  // This comes before the test for rest, so that when the springs go quiet the early return leaves
  // the game's own pose in the skeleton.
  takeClean(mats, 0, n, b->clean, b->written, b->writtenValid != 0);
  if (dt > 0.0f) integrateSprings(*b, n, dt);
  if (springEnergy(*b, n) < kRestEnergy && now - b->lastPushMs > kQuietAfterPushMs) {
    b->active = 0;
    b->writtenValid = 0;
    return;
  }
  applySprings(*b, mats, n);
  std::memcpy(b->written, mats, sizeof(HostMatrix) * static_cast<std::size_t>(n));
  b->writtenValid = 1;
}

// A ped may have several fractures, so the loop does not stop at the first match. Bend, rate and
// target are kept in the broken bone's own frame and taken to the matrices' space with rows.
void fractureBend(CPed* ped) {
  const std::uint32_t frame = host::frameCounter();
  const std::uint32_t now = host::gameTimeMs();
  for (FractureRec& f : g_fractures) {
    if (f.ped != ped || !f.meshDone) continue;
    void* clump = host::entityClump(host::asEntity(ped));
    void* h = clump && clump == f.clump ? host::clumpHierarchy(clump) : nullptr;
    if (!h) {
      resetFracture(f);
      continue;
    }
    HostMatrix* mats = nodeMatrices(h);
    if (!mats) continue;
    const std::int32_t n = host::hierarchyNodeCount(h);
    if (f.bone < 0 || f.child < 0 || f.bone >= n || f.chainEnd > n) continue;
    int count = f.chainEnd - f.child;
    if (count < 1) continue;
    if (count > kFractureNodes) count = kFractureNodes;
    takeClean(mats, f.child, count, f.clean, f.written, f.writtenCount == count);

    float dt = 0.0f;
    // The bend advances once a frame; further calls in that frame keep dt at 0 and apply the same
    // bend again.
    if (f.stepFrame != frame) {
      f.stepFrame = frame;
      dt = static_cast<float>(now - f.stepMs) / 1000.0f;
      if (dt > kMaxDt) dt = kMaxDt;
      f.stepMs = now;
    }
    const PedSlot* slot = findSlot(ped);
    const bool limp =
        slot && (slot->state == SlotState::corpse ||
                 (slot->state == SlotState::physics &&
                  (slot->ragdoll.mode == vok::kModeLimp || slot->ragdoll.mode == vok::kModeGround)));
    // For a limp ragdoll or a corpse gravity is left out and the bend simply springs toward its
    // target.
    const float g = limp ? 0.0f : 1.0f;
    const HostMatrix& R = mats[f.bone];
    const V3 a = vecLength(f.axis) > 1e-6f ? f.axis * (1.0f / vecLength(f.axis)) : V3{1, 0, 0};
    const V3 A = rows(R, a);
    if (dt > 0.0f) {
      const int steps = subSteps(dt);
      const float step = dt / static_cast<float>(steps);
      // A point mass at the end of the lever, so the mass cancels out of gravity's share: a level
      // limb with a 0.25 m lever accelerates at 9.81 / 0.25, about 39 rad/s2.
      const float inertia = f.mass * f.lever * f.lever;
      for (int s = 0; s < steps; ++s) {
        const V3 along = rotateAxisAngle(A, rows(R, f.bend));
        const V3 torque = vok::cross(along * f.lever, V3{0, 0, -kGravity * f.mass * g});
        V3 acc = mulMat4Vec(R, torque) * (1.0f / inertia) + (f.target - f.bend) * kBendStiffness -
                 f.rate * kBendDamping;
        // Removes the part about the limb's own axis, so that no acceleration twists the limb
        // along its length.
        acc -= a * vok::dot(a, acc);
        f.rate += acc * step;
        f.bend += f.rate * step;
        if (vecLength(f.bend) > kMaxBend) {
          f.bend = f.bend * (kMaxBend / vecLength(f.bend));
          f.rate = f.rate * 0.5f;
        }
      }
    }
    const V3 wb = rows(R, f.bend);
    // A bend that is no number (a NaN as well as an overflow) is dropped rather than written.
    if (!std::isfinite(wb.x + wb.y + wb.z)) {
      f.bend = f.rate = V3{0, 0, 0};
    } else if (squared(wb) >= 1e-8f) {
      // The pivot is stored in the bone's frame, so it follows the bone as the animation moves it.
      const V3 pivot = R.pos + rows(R, f.pivot);
      for (int i = 0; i < count; ++i) turnNode(mats[f.child + i], pivot, wb);
    }
    std::memcpy(f.written, mats + f.child, sizeof(HostMatrix) * static_cast<std::size_t>(count));
    f.writtenCount = count;
  }
}

void reachLimb(CPed* ped, std::int32_t boneId, float weight, V3 target) {
  ReachRec* r = reachRecord(ped);
  if (!r) return;
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  HostMatrix* mats = nodeMatrices(h);
  if (!mats) return;
  const std::int32_t rootBone = chainRoot(boneId);
  const std::int32_t root = rootBone ? host::hierarchyNodeIndex(h, rootBone) : -1;
  const std::int32_t tip = rootBone ? host::hierarchyNodeIndex(h, boneId) : -1;
  if (root < 0 || tip < 0) {
    r->writtenCount = 0;
    return;
  }
  const std::int32_t n = nodeLimit(host::hierarchyNodeCount(h));
  std::int32_t end = subtreeEnd(h, root);
  if (end > n) end = n;
  // The saved copies hold kReachNodes matrices, so a longer chain is cut there; if that leaves the
  // tip outside, nothing is bent.
  if (end - root > kReachNodes) end = root + kReachNodes;
  const int count = end - root;
  if (count < 1 || tip >= end) return;
  takeClean(mats, root, count, r->clean, r->written, r->firstNode == root && r->writtenCount == count);
  r->firstNode = root;
  r->nodeCount = count;
  // A weight near zero skips only the turn. The clean pose has already been put back, so the limb
  // returns to the animation as the strike fades.
  if (weight > kReachMinWeight) {
    const V3 p0 = mats[root].pos;
    const V3 d1 = mats[tip].pos - p0, d2 = target - p0;
    const float l1 = vecLength(d1), l2 = vecLength(d2);
    if (l1 > kReachMinArm && l2 > kReachMinArm) {
      const V3 e1 = d1 * (1.0f / l1), e2 = d2 * (1.0f / l2);
      const V3 c = vok::cross(e1, e2);
      const float s = vecLength(c);
      float angle = std::atan2(s, vok::dot(e1, e2));
      // The cross product's length is the sine of the angle. When the limb points straight at the
      // target or straight away from it there is no usable axis, and the limb is left alone.
      if (s > 1e-4f) {
        if (angle > kMaxReach) angle = kMaxReach;
        // The cap comes before the weight: a target 1.2 rad away at weight 0.5 gives 0.61, then
        // 0.305 rad. The chain turns as one piece about its root, so the elbow or knee keeps its
        // angle.
        if (weight < 1.0f) angle *= weight;
        const V3 w = c * (angle / s);
        for (int i = 0; i < count; ++i) turnNode(mats[root + i], p0, w);
      }
    }
  }
  std::memcpy(r->written, mats + root, sizeof(HostMatrix) * static_cast<std::size_t>(count));
  r->writtenCount = count;
}

void strikeReach(CPed* ped) {
  CPed* player = host::playerPed();
  const std::uint32_t now = host::gameTimeMs();
  if (ped == player) {
    const PlayerFight& f = g_playerFight;
    if (f.active && f.phase == 1 && f.moveIndex >= 0 && f.moveIndex < kPlayerMoveCount &&
        isPedValid(f.target)) {
      const FightMove& row = g_playerMoves[f.moveIndex];
      const float w = bellWeight(static_cast<float>(now - f.moveStart) / 1000.0f, row.hitTime);
      if (row.bone >= 0) reachLimb(ped, row.bone, w, limbTarget(f.target, row.bone));
      return;
    }
    clearReach(ped);
    return;
  }
  const FighterRec* f = fighterRec(ped, false);
  if (!f) return;
  if (f->state == kFighterInMove && f->moveStep >= 0 && f->moveStep < kComboSteps && f->style >= 0 &&
      f->style < kFightStyleCount) {
    // The table is flat, with kComboSteps rows for each style; the range checks above keep the
    // index inside it. A non-player fighter's limb is aimed at the player.
    const FightMove& row = g_npcMoves[f->style * kComboSteps + f->moveStep];
    const float w = bellWeight(static_cast<float>(now - f->stateStart) / 1000.0f, row.hitTime);
    reachLimb(ped, row.bone, w, limbTarget(player, row.bone));
    return;
  }
  clearReach(ped);
}
