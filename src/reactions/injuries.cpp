/*
 * Records what a hit leaves on a ped: a broken limb, a dent, spins on the bones or a snapshot of a
 * rider. The four entry points work independently. breakBone, boneSprings and rememberPush each
 * claim a record in a fixed global table, while bluntMark keeps nothing and passes its result to
 * requestDent. They read the ped's bone matrices at the moment of the call, so the geometry is
 * that of the current pose. The random spread of bends, marks and arm flail comes from the shared
 * std::rand sequence. A fracture also changes the ragdoll when the ped's slot is in the physics
 * state.
 */
#include "reactions/injuries.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "flesh/dent.h"
#include "gore/dents.h"
#include "gore/fractures.h"
#include "reactions/node_tree.h"
#include "reactions/render_hook.h"
#include "reactions/slots.h"

// g_boneSprings is built with the other tables, in core/globals.cpp.

namespace {

using vok::V3;

constexpr V3 kUp = {0.0f, 0.0f, 1.0f};

// Gives 0 to 0.9999 in steps of 0.0001 and never reaches 1, so a range written as base + spread *
// uniform() stays just below its upper end.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The fallback is returned as it is, so callers must pass one of unit length. A NaN length fails
// the comparison and takes the fallback too.
V3 unitOr(V3 v, V3 fallback, float eps = 1e-6f) {
  const float l = vecLength(v);
  return l > eps ? v * (1.0f / l) : fallback;
}

void* pedHierarchy(const CPed* ped) {
  void* clump = ped ? host::entityClump(host::asEntity(ped)) : nullptr;
  return clump ? host::clumpHierarchy(clump) : nullptr;
}

// ---- Fractures ----------------------------------------------------------------------------

constexpr float kShortestBone = 0.1f;                             // m
constexpr float kBreakAlongMin = 0.4f, kBreakAlongSpread = 0.2f;  // no unit, shares of the way along the bone
constexpr float kCalfMass = 3.5f, kCalfLever = 0.25f;             // kg, m
constexpr float kArmMass = 1.6f, kArmLever = 0.12f;               // kg, m
constexpr float kBendBase = 0.5f, kBendSpread = 0.3f;             // rad
constexpr float kSeverityMin = 0.8f, kSeverityMax = 1.3f;         // no unit, the break's severity
constexpr float kBendRateGain = 9.0f;                             // 1/s
constexpr float kBrokenSupport = 0.05f;                           // support 0..1
constexpr float kBrokenLegKnock = 0.1f;                           // s after the knock
constexpr float kBrokenLegAhead = 75.0f;                          // s of reaction time at least
constexpr float kBrokenLegSpread = 30.0f;                         // s
constexpr float kBreakDirMin = 0.1f;  // no unit, the length of the direction's part across the bone
constexpr std::int32_t kLegsUseless = 3;

// The bone a request breaks and the bone below it; false for a bone that breaks no limb.
bool fractureBones(std::int32_t requested, std::int32_t* bone, std::int32_t* child) {
  // A hit on the upper arm or thigh is moved down to the forearm or calf, so one limb can hold
  // only one break. On false the outputs are left unwritten.
  switch (requested) {
    case host::bone::kRightUpperArm:
    case host::bone::kRightForearm: *bone = host::bone::kRightForearm; break;
    case host::bone::kLeftUpperArm:
    case host::bone::kLeftForearm: *bone = host::bone::kLeftForearm; break;
    case host::bone::kLeftThigh:
    case host::bone::kLeftCalf: *bone = host::bone::kLeftCalf; break;
    case host::bone::kRightThigh:
    case host::bone::kRightCalf: *bone = host::bone::kRightCalf; break;
    default: return false;
  }
  *child = *bone + 1;  // each broken bone's own child: 23 -> 24, 33 -> 34, 42 -> 43, 52 -> 53
  return true;
}

// A record is also free once its ped is gone or has a different clump, since the fracture belonged
// to the old body. The validity check must come before the clump is read, because the stored
// pointer may outlive the ped.
bool fractureFree(const FractureRec& f) {
  if (!f.ped || !isPedValid(f.ped)) return true;
  return host::entityClump(host::asEntity(f.ped)) != f.clump;
}

// A body in the physics loses the broken limb's support, and a broken calf lays it down for good.
void lameInPhysics(CPed* ped, std::int32_t bone) {
  PedSlot* slot = findSlot(ped);
  if (!slot || slot->state != SlotState::physics) return;
  vok::Ragdoll& r = slot->ragdoll;
  float* support = nullptr;
  switch (bone) {
    case host::bone::kLeftForearm: support = &r.armSupport[0]; break;
    case host::bone::kRightForearm: support = &r.armSupport[1]; break;
    case host::bone::kLeftCalf: support = &r.footSupport[0]; break;
    case host::bone::kRightCalf: support = &r.footSupport[1]; break;
    default: break;
  }
  // Support is only ever lowered here, so a limb that is already weaker than 0.05 keeps its value.
  if (support && *support > kBrokenSupport) *support = kBrokenSupport;
  const bool calf = bone == host::bone::kLeftCalf || bone == host::bone::kRightCalf;
  // Arms stop at the lost support; the rest applies to a broken calf on a living ped that is not
  // excluded from wounds by its wound byte.
  if (calf && !slot->dead && host::pedHealth(ped) > 0.0f &&
      host::pedWoundByte(ped) != host::ped::kNoLightWounds) {
    slot->woundDecided = 1;
    slot->woundLevel = kLegsUseless;
    r.woundLevel = kLegsUseless;
    slot->bleedOutAt = 0.0f;
    // The minimum keeps a give-up time that is already earlier than 0.1 s after the knock.
    r.giveUpTime = std::fmin(r.knockTime + kBrokenLegKnock, r.giveUpTime);
    // The reaction lasts at least 75 to 105 s more and a longer limit is kept. With the clock at
    // 10 and a draw of 0.5 the limit becomes at least 10 + 75 + 15 = 100.
    const float until = slot->clock + kBrokenLegAhead + kBrokenLegSpread * uniform();
    if (slot->timeLimit < until) slot->timeLimit = until;
  }
  recEvent(*slot, "bone %d broken", bone);
}

// ---- Blunt marks --------------------------------------------------------------------------

constexpr float kLivingDent = 7.0f, kDeadDent = 2.0f, kFistDentCap = 5.0f;  // no unit, the dent's strength
constexpr float kDamageForFullDent = 12.0f;                                 // health points
constexpr float kHeadAboveNeck = 0.075f;                                    // m
constexpr float kSecondUpChance = 0.6f;                                     // no unit, a chance 0..1

bool bluntWeapon(std::int32_t w) { return w == 2 || w == 3 || w == 5 || w == 6 || w == 7 || w == 15; }
bool fist(std::int32_t w) { return w == 0 || w == 1; }

// The bone a blow on a body piece marks; pieces outside the host's 0..9 mark the spine.
std::int32_t markedBone(std::int32_t piece) {
  constexpr std::int32_t kBones[10] = {3, 3, 3, 3, 1, 33, 23, 42, 52, 5};
  return piece >= 0 && piece <= 9 ? kBones[piece] : host::bone::kSpine;
}

// Zero means that the bone has no child to measure a limb by; bluntMark tests the result as a
// condition and then marks the joint itself.
std::int32_t limbChild(std::int32_t bone) {
  switch (bone) {
    case host::bone::kLeftForearm:
    case host::bone::kRightForearm:
    case host::bone::kLeftCalf:
    case host::bone::kRightCalf: return bone + 1;
    default: return 0;
  }
}

// ---- Bone springs -------------------------------------------------------------------------

constexpr float kShortestSegment = 0.04f;  // m
constexpr float kFarthestSegment = 0.6f;   // m
constexpr int kSpringChain = 8;
// Indexed by the number of steps up from the hit node, so the spin fades towards the root; steps
// past the sixth entry reuse the last weight.
constexpr float kSpringWeights[6] = {7.0f, 3.6f, 2.1f, 1.4f, 1.0f, 0.8f};  // rad/s a unit of push
constexpr float kLeverFull = 0.18f;                                        // m of lever for the full push
constexpr float kLeverMin = 0.3f, kLeverMax = 1.2f;  // no unit, shares of the full lever
constexpr float kSpinCap = 11.0f;                    // rad/s
constexpr float kChestCounter = 0.55f;               // no unit, a share of the spine's spin
constexpr float kRootTurn = 1.3f;                    // rad/s for each unit of the push
constexpr float kArmFlail = 1.2f;                    // rad/s for each unit of the push
constexpr float kHeadStiffness = 11.0f, kSpineStiffness = 13.0f, kLimbStiffness = 16.0f;  // 1/s

float stiffnessOf(std::int32_t boneId) {
  if (boneId >= 4 && boneId <= 8) return kHeadStiffness;
  if (boneId >= 1 && boneId <= 3) return kSpineStiffness;
  return kLimbStiffness;
}

// Prefers the ped's own record, then a free or inactive one, then the one pushed longest ago,
// whose springs are lost. It never returns null, but the record may still hold another ped's data,
// so the caller must compare and rebuild it.
BoneSpringRec* springRecord(CPed* ped) {
  for (BoneSpringRec& b : g_boneSprings) {
    if (b.ped == ped) return &b;
  }
  for (BoneSpringRec& b : g_boneSprings) {
    if (!b.ped || !b.active) return &b;
  }
  BoneSpringRec* oldest = &g_boneSprings[0];
  for (BoneSpringRec& b : g_boneSprings) {
    if (b.lastPushMs < oldest->lastPushMs) oldest = &b;
  }
  return oldest;
}

void rebuildSprings(BoneSpringRec& b, CPed* ped, void* clump, void* hierarchy, std::int32_t n,
                    const std::uint8_t* info) {
  // Clearing the whole record also drops offsets, spins, step times and the written matrices of
  // the previous owner. The caller must have checked that n fits kSpringNodes, as the arrays are
  // filled without a further check.
  std::memset(&b, 0, sizeof b);
  b.ped = ped;
  b.clump = clump;
  b.hierarchy = hierarchy;
  b.nodeCount = n;
  nodeParents(info, n, b.parent);
  subtreeEnds(b.parent, n, b.subtreeEnd);
  // Missing nodes need -1 because 0 is a valid node index.
  b.footNodes[0] = b.footNodes[1] = b.chestNode = b.neckNode = b.spineNode = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t id = host::nodeInfoId(info, host::hierarchy::kNodeInfoStride, i);
    b.boneId[i] = id;
    b.stiffness[i] = stiffnessOf(id);
    std::int32_t* cached = id == host::bone::kLeftFoot    ? &b.footNodes[0]
                           : id == host::bone::kRightFoot ? &b.footNodes[1]
                           : id == host::bone::kChest     ? &b.chestNode
                           : id == host::bone::kNeck      ? &b.neckNode
                           : id == host::bone::kSpine     ? &b.spineNode
                                                          : nullptr;
    if (cached && *cached < 0) *cached = i;
  }
}

float segmentDistance(V3 p, V3 a, V3 b) {
  const V3 ab = b - a;
  const float l2 = vok::dot(ab, ab);
  // A segment of no length counts as the point a, which avoids a division by zero. Clamping t
  // keeps the closest point between the two ends.
  float t = l2 > 0.0f ? vok::dot(p - a, ab) / l2 : 0.0f;
  t = clampf(t, 0.0f, 1.0f);
  return vecLength(a + ab * t - p);
}

std::int32_t nodeOfBone(const BoneSpringRec& b, std::int32_t boneId) {
  for (std::int32_t i = 0; i < b.nodeCount; ++i) {
    if (b.boneId[i] == boneId) return i;
  }
  return -1;
}

// ---- Riders -------------------------------------------------------------------------------

constexpr std::uint32_t kRiderReuseMs = 2500;
constexpr float kSeatPoseReach = 1.5f;  // m from the ped's position to its root bone
constexpr std::int32_t kHiddenWhileThrownMs = 700;

}  // namespace

bool breakBone(CPed* ped, std::int32_t requested, float severity, V3 dir) {
  // All the refusals come before resetFracture, so a refused break leaves the table and the
  // ragdoll untouched.
  if (S.Fractures != 1 || !ped || ped == host::playerPed()) return false;
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  if (!h) return false;
  std::int32_t bone = 0, child = 0;
  if (!fractureBones(requested, &bone, &child)) return false;
  for (const FractureRec& f : g_fractures) {
    // The clump is compared as well, so a fracture left from an earlier body of the same ped does
    // not block a new one.
    if (f.ped == ped && f.boneId == bone && f.clump == clump) return false;
  }
  const std::int32_t boneNode = host::hierarchyNodeIndex(h, bone);
  const std::int32_t childNode = host::hierarchyNodeIndex(h, child);
  if (boneNode < 0 || childNode < 0) return false;
  FractureRec* rec = nullptr;
  for (FractureRec& f : g_fractures) {
    if (fractureFree(f)) {
      rec = &f;
      break;
    }
  }
  if (!rec) return false;
  HostMatrix mb, mc;
  if (!boneMatrix(ped, bone, &mb) || !boneMatrix(ped, child, &mc)) return false;
  const V3 along = mc.pos - mb.pos;
  const float length = vecLength(along);
  // Written as a negated test so that a NaN length is refused along with a short bone; the
  // division below relies on it.
  if (!(length >= kShortestBone)) return false;
  const V3 axis = along * (1.0f / length);

  resetFracture(*rec);
  rec->ped = ped;
  rec->clump = clump;
  rec->boneId = bone;
  rec->bone = boneNode;
  rec->child = childNode;
  rec->chainEnd = subtreeEnd(h, childNode);
  // The break lies 40 to 60 percent of the way from the bone's joint to its child's joint.
  const float t = kBreakAlongMin + kBreakAlongSpread * uniform();
  rec->along = t;
  rec->pivot = mulMat4Vec(mb, along * t);
  rec->axis = mulMat4Vec(mb, axis);
  const bool calf = bone == host::bone::kLeftCalf || bone == host::bone::kRightCalf;
  rec->mass = calf ? kCalfMass : kArmMass;
  // The lever grows with the part of the bone beyond the break. A calf 0.4 m long broken at t =
  // 0.5 gets 0.25 + 0.5 * 0.4 = 0.45 m.
  rec->lever = (calf ? kCalfLever : kArmLever) + (1.0f - t) * length;

  // Only the part of the blow across the bone can bend it. A blow almost along the bone takes a
  // horizontal direction across it instead, and for a vertical bone, where that cross product
  // vanishes too, the x axis.
  V3 breakDir = dir - axis * vok::dot(dir, axis);
  if (!(vecLength(breakDir) >= kBreakDirMin)) breakDir = vok::cross(axis, kUp);
  breakDir = unitOr(breakDir, {1, 0, 0});
  // The bend runs from 0.5 * 0.8 = 0.4 rad to just under 0.8 * 1.3 = 1.04 rad, however large the
  // severity passed in.
  const float magnitude =
      (kBendBase + kBendSpread * uniform()) * clampf(severity, kSeverityMin, kSeverityMax);
  // A turn about axis x breakDir swings the far end of the bone towards breakDir; swapping the
  // operands would bend it against the blow.
  const V3 bendWorld = unitOr(vok::cross(axis, breakDir), {1, 0, 0}) * magnitude;
  rec->bend = mulMat4Vec(mb, bendWorld);
  // The starting rate follows the bend, so a bend of 0.65 rad starts at 5.85 rad/s.
  rec->rate = rec->bend * kBendRateGain;
  rec->target = mulMat4Vec(mb, -breakDir);
  rec->dir = breakDir;
  rec->pending = 1;
  rec->breakMs = host::gameTimeMs();

  lameInPhysics(ped, bone);
  if (S.Debug) {
    logLine("ped %p: breaking bone %d at %.0f%% (severity %.2f)", static_cast<void*>(ped), bone, t * 100.0f,
            severity);
  }
  return true;
}

void bluntMark(CPed* victim, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece) {
  if (S.Dents != 1 || !victim || victim == host::playerPed() || weapon > host::weapontype::kMeleeLast) return;
  const bool blunt = bluntWeapon(weapon);
  if (!blunt && !fist(weapon)) return;
  const bool head = piece == host::piece::kHead;
  // A fist marks only the head, while a blunt weapon marks any piece.
  if (!blunt && !head) return;

  const bool dead = !(host::pedHealth(victim) > 0.0f);
  float strength = dead ? kDeadDent : kLivingDent;
  V3 blow = {1, 0, 0};
  if (attacker) {
    const V3 d = pedPosition(victim) - pedPosition(attacker);
    const V3 flat = {d.x, d.y, 0.0f};
    // An attacker less than 0.1 m away on the ground plane gives no usable direction, so the x
    // axis stays, as it does without an attacker.
    if (vecLength(flat) >= 0.1f) blow = flat * (1.0f / vecLength(flat));
  }
  const float jx = uniform(), jy = uniform(), jz = uniform();
  // The sideways jitter is at most 0.25 either way, while the vertical part runs from -0.35 to
  // 0.10 and so mostly points down. Draws of 0.5 on a blow along x give (1, 0, -0.125) before it
  // is scaled to unit length.
  blow = unitOr({blow.x + 0.5f * jx - 0.25f, blow.y + 0.5f * jy - 0.25f, 0.45f * jz - 0.35f}, {1, 0, 0});

  flesh::DentSpec spec;
  // Damage of 6 gives 0.5, 12 or more gives 1, and zero or negative damage gives 0, which still
  // leaves the smallest mark.
  const float sev = damage > 0 ? std::fmin(static_cast<float>(damage) / kDamageForFullDent, 1.0f) : 0.0f;
  std::int32_t bone = 0;
  V3 centre, second;
  if (head) {
    HostMatrix neck, chest;
    if (!boneMatrix(victim, host::bone::kNeck, &neck) || !boneMatrix(victim, host::bone::kChest, &chest))
      return;
    const V3 up = neck.pos - chest.pos;
    // The centre is placed 7.5 cm past the neck joint along the line from chest to neck, so it
    // follows a bent or lying body; straight up is used only if the two joints coincide.
    const V3 lift = vecLength(up) > 1e-6f ? up * (kHeadAboveNeck / vecLength(up)) : V3{0, 0, kHeadAboveNeck};
    const float cx = uniform(), cy = uniform(), cz = uniform();
    centre = neck.pos + lift + V3{0.04f * cx - 0.02f, 0.04f * cy - 0.02f, 0.04f * cz - 0.01f};
    second = uniform() < kSecondUpChance ? vok::cross(blow, kUp) : kUp;
    if (blunt) {
      spec.halfU = 0.03f + 0.01f * uniform();
      spec.halfV = 0.02f + 0.005f * uniform();
      // Damage of 6 with weapon 7 gives (0.011 + 0.005) * 0.75 = 0.012 m.
      spec.depth = (0.011f + 0.01f * sev) * (weapon == 7 || weapon == 15 ? 0.75f : 1.0f);
      spec.rim = 0.15f;
      spec.bumps = 0.35f;
    } else {
      spec.halfU = 0.032f;
      spec.halfV = 0.026f;
      spec.depth = 0.0f;
      // The cap lowers a living ped's strength from 7 to 5; a dead one's 2 is already below it.
      if (weapon == host::weapontype::kFist && strength > kFistDentCap) strength = kFistDentCap;
    }
    bone = host::bone::kNeck;
  } else {
    bone = markedBone(piece);
    HostMatrix m;
    if (!boneMatrix(victim, bone, &m)) return;
    centre = m.pos;
    second = vok::cross(blow, kUp);
    HostMatrix c;
    // With both joints known the mark sits halfway along the limb; if the child's matrix can't be
    // had, it stays on the joint with the axis set above.
    if (const std::int32_t child = limbChild(bone); child && boneMatrix(victim, child, &c)) {
      centre = (m.pos + c.pos) * 0.5f;
      second = vok::cross(unitOr(c.pos - m.pos, {1, 0, 0}), blow);
    }
    const bool limb = piece >= host::piece::kLeftArm && piece <= host::piece::kRightLeg;
    spec.halfU = limb ? 0.04f : 0.07f;
    spec.halfV = limb ? 0.022f : 0.026f;
    // A limb gets 4.9 to 9.1 mm and the other pieces 7 to 13 mm as the damage rises.
    spec.depth = (0.7f + 0.6f * sev) * (limb ? 0.007f : 0.01f);
    spec.rim = 0.06f;
  }
  spec.centre = {centre.x, centre.y, centre.z};
  spec.dir = {blow.x, blow.y, blow.z};
  spec.inward = {second.x, second.y, second.z};
  // The request stands first in the condition so that it is made whether or not debugging is on.
  if (requestDent(victim, bone, strength, centre, blow, second, &spec, 1, 0) && S.Debug) {
    logLine("ped %p: blunt mark, weapon %d piece %d depth %.1f cm", static_cast<void*>(victim), weapon, piece,
            spec.depth * 100.0f);
  }
}

void boneSprings(CPed* ped, float s, V3 P, V3 D, std::uint8_t exact) {
  if (S.Flinch != 1 || !ped) return;
  void* clump = host::entityClump(host::asEntity(ped));
  void* h = clump ? host::clumpHierarchy(clump) : nullptr;
  if (!h) return;
  const std::int32_t n = host::hierarchyNodeCount(h);
  const std::uint8_t* info = host::hierarchyNodeInfo(h);
  const HostMatrix* mats = static_cast<const HostMatrix*>(host::hierarchyMatrices(h));
  // The bound protects the fixed arrays of the record, which hold kSpringNodes entries.
  if (n < 1 || n > kSpringNodes || !info || !mats) return;

  BoneSpringRec* b = springRecord(ped);
  // A record that already matches is kept as it is, so repeated hits add their spins to those
  // still running.
  if (b->ped != ped || b->hierarchy != h) rebuildSprings(*b, ped, clump, h, n, info);
  if (n == 1) return;

  // Finds the parent-to-child segment closest to the point and keeps its child node. Segments
  // under 4 cm are skipped, so nodes that nearly coincide can't be chosen.
  std::int32_t found = -1;
  float best = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t p = b->parent[i];
    if (p < 0 || p >= n) continue;
    if (vecLength(mats[i].pos - mats[p].pos) < kShortestSegment) continue;
    const float d = segmentDistance(P, mats[p].pos, mats[i].pos);
    if (found < 0 || d < best) {
      found = i;
      best = d;
    }
  }
  if (found < 0 || !(best <= kFarthestSegment)) return;
  // Moving the point onto the found node leaves that node no lever of its own, so the loop below
  // skips it and the push starts at its parent with the second weight.
  if (!exact) P = mats[found].pos;

  const V3 d = unitOr(D, {1, 0, 0});
  V3 spineSum = {0, 0, 0};
  std::int32_t w = found;
  // Climbs at most eight nodes towards the root and stops before a bone id of 1 or less; the
  // root's share is added separately as rootSpin.
  for (int i = 0; i < kSpringChain && w >= 0 && w < n && b->boneId[w] > 1; ++i, w = b->parent[w]) {
    V3 T = vok::cross(P - mats[w].pos, d);
    const float l = vecLength(T);
    if (l <= 1e-4f) continue;
    // The cross product's length is the lever in metres. With s = 1 at the first node, 0.09 m
    // gives a share of 0.5 and 7 * 0.5 = 3.5 rad/s, while 0.3 m is clamped to 1.2 and gives 8.4.
    // The division by l below leaves only the direction of T.
    const float lever = clampf(l / kLeverFull, kLeverMin, kLeverMax);
    T = T * (s * kSpringWeights[i < 5 ? i : 5] * lever / l);
    const float capped = vecLength(T);
    // The cap limits one push, not the total, since spins of several pushes add up.
    if (capped > kSpinCap) T = T * (kSpinCap / capped);
    b->spin[w] += T;
    if (b->boneId[w] == host::bone::kPelvis || b->boneId[w] == host::bone::kSpine) spineSum += T;
  }
  // The chest turns back by 55 percent of what the pelvis and spine gained, so the upper body
  // doesn't swing as far as they do. This applies even when the chest is not on the climbed chain.
  if (b->chestNode >= 0 && (spineSum.x != 0.0f || spineSum.y != 0.0f || spineSum.z != 0.0f))
    b->spin[b->chestNode] -= spineSum * kChestCounter;
  // Turning about up x d leans the top of the body along the blow. A vertical blow has no such
  // axis and adds no lean.
  const V3 turn = vok::cross(kUp, d);
  if (vecLength(turn) > 0.001f) b->rootSpin += turn * (kRootTurn * s / vecLength(turn));
  for (std::int32_t arm : {host::bone::kRightUpperArm, host::bone::kLeftUpperArm}) {
    const std::int32_t node = nodeOfBone(*b, arm);
    // The arm whose node was hit is left out, as random flail would blur the push it has just
    // received.
    if (node < 0 || node == found) continue;
    const float x = uniform(), y = uniform(), z = uniform();
    b->spin[node] += V3{2.0f * x - 1.0f, 2.0f * y - 1.0f, 2.0f * z - 1.0f} * (kArmFlail * s);
  }
  b->active = 1;
  const std::uint32_t now = host::gameTimeMs();
  b->lastPushMs = now;
  // Zero means that the springs were never stepped; without this the first step would count its
  // time from zero instead of from the push.
  if (b->lastStepMs == 0) b->lastStepMs = now;
}

void rememberPush(CPed* ped, CPed* attacker, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
                  float dx, float dy, float dz) {
  const std::uint32_t now = host::gameTimeMs();
  RiderKnockRec* rec = nullptr;
  // A second knock of the same ped overwrites his record, which keeps one per rider.
  for (RiderKnockRec& k : g_riderKnocks) {
    if (k.ped == ped) rec = &k;
  }
  if (!rec) {
    for (RiderKnockRec& k : g_riderKnocks) {
      // Unsigned subtraction gives the right age even when the millisecond counter wraps. If every
      // record is in use and younger than 2.5 s, the push is dropped.
      if (!k.ped || now - k.ms > kRiderReuseMs) {
        rec = &k;
        break;
      }
    }
  }
  if (!rec) return;
  rec->ped = ped;
  rec->attacker = attacker;
  rec->weapon = weapon;
  rec->damage = damage;
  rec->piece = piece;
  rec->dir = {dx, dy, dz};
  rec->ms = now;
  rec->framesOut = 0;
  rec->lastFrame = 0;
  rec->knockPos = rec->trackedPos = pedPosition(ped);
  rec->waitCount = 0;
  rec->inSeat = 0;
  rec->nodeCount = 0;

  if (void* h = pedHierarchy(ped)) {
    const std::int32_t n = host::hierarchyNodeCount(h);
    const HostMatrix* mats = static_cast<const HostMatrix*>(host::hierarchyMatrices(h));
    const std::int32_t root = host::hierarchyNodeIndex(h, host::bone::kRoot);
    // The root must lie within 1.5 m of the ped's position, so matrices that don't match where he
    // is now are not saved as his seat pose. Otherwise inSeat and nodeCount stay 0 from above.
    if (n >= 1 && n <= kSpringNodes && mats && root >= 0 && root < n &&
        vecLength(mats[root].pos - rec->knockPos) < kSeatPoseReach) {
      std::memcpy(rec->savedPose, mats, sizeof(HostMatrix) * static_cast<std::size_t>(n));
      rec->nodeCount = n;
      rec->inSeat = 1;
    }
  }
  // The vehicle pointer as the ped holds it, whether or not its in-vehicle flag is still set.
  CVehicle* vehicle = host::pedVehiclePointer(ped);
  rec->vehicle = vehicle;
  rec->velocity = {0, 0, 0};
  // The pointer is checked before the speed is read; without a valid vehicle the velocity stays
  // zero.
  if (isVehicleValid(vehicle)) {
    const float* move = host::entityMoveSpeed(host::asEntity(vehicle));
    rec->velocity = V3{move[0], move[1], move[2]} * S.MoveSpeedScale;
  }
  if (rec->inSeat) {
    // Only a living rider with a saved pose is hidden. For a dead one inSeat is cleared again,
    // although the copied pose and its node count remain in the record.
    if (host::pedHealth(ped) > 0.0f) {
      hidePedFor(ped, kHiddenWhileThrownMs);
    } else {
      rec->inSeat = 0;
    }
  }
}
