/*
 * Finds a ped's bones by going from the ped to its clump, then to the clump's skeleton and that
 * skeleton's node table and matrices. Matrices are indexed by node, so a bone id has to be turned
 * into a node first. Two poses can exist at once: boneMatrix and pointAlongBones take the reaction
 * slot's pose when it is ready, while bonePosition and nearestBoneDist read the skeleton, so their
 * answers for one ped can differ. The last two functions work on hierarchies without needing a
 * ped.
 */
#include "core/skeleton.h"

#include <cmath>

#include "core/host/access.h"
#include "gore/cut_defs.h"
#include "reactions/slots.h"

namespace {

constexpr float kLimbTargetLift = 0.15f;  // above the root: the hand goes to the hip, not the ground
constexpr float kNoBoneDistance = 1e9f;   // m
constexpr float kSegmentEps = 1e-6f;      // squared length of a segment with no direction

// Clamps a reported node count to 0..kMaxNodes: -3 gives 0, 120 gives 96. The loops here and the
// fixed arrays in subtreeEnd rely on that bound.
std::int32_t nodeLimit(std::int32_t count) {
  return count < 0 ? 0 : (count > host::hierarchy::kMaxNodes ? host::hierarchy::kMaxNodes : count);
}

void* pedHierarchy(const CPed* ped) {
  if (!ped) return nullptr;
  void* clump = host::entityClump(host::asEntity(ped));
  return clump ? host::clumpHierarchy(clump) : nullptr;
}

const HostMatrix* nodeMatrices(void* hierarchy) {
  return static_cast<const HostMatrix*>(host::hierarchyMatrices(hierarchy));
}

}  // namespace

// A caller cannot tell a failure from a ped that really stands at the origin.
vok::V3 pedPosition(const CPed* ped) {
  if (!ped) return {0.0f, 0.0f, 0.0f};
  const float* m = host::entityMatrix(host::asEntity(ped));
  if (!m) return {0.0f, 0.0f, 0.0f};
  return reinterpret_cast<const HostMatrix*>(m)->pos;
}

bool boneMatrix(const CPed* ped, std::int32_t boneId, HostMatrix* out) {
  if (!out) return false;
  void* h = pedHierarchy(ped);
  if (!h) return false;
  const std::int32_t node = host::hierarchyNodeIndex(h, boneId);
  if (node < 0) return false;
  const PedSlot* slot = findSlot(ped);
  // The pose counts only if it was made for the skeleton the ped has now, and only for nodes the
  // slot has room for; any other case falls through to the skeleton's own matrix.
  if (slot && slot->skeleton == h && slot->poseReady && node < kSlotNodes) {
    *out = slot->pose[node];
    return true;
  }
  const HostMatrix* mats = nodeMatrices(h);
  if (!mats) return false;
  *out = mats[node];
  return true;
}

// Since found is only ever set to true, a caller that passes it must clear it first.
vok::V3 bonePosition(const CPed* ped, std::int32_t boneId, bool* found) {
  const vok::V3 fallback = pedPosition(ped);
  void* h = pedHierarchy(ped);
  if (!h) return fallback;
  const std::uint8_t* info = host::hierarchyNodeInfo(h);
  if (!info) return fallback;
  const HostMatrix* mats = nodeMatrices(h);
  if (!mats) return fallback;
  const std::int32_t n = nodeLimit(host::hierarchyNodeCount(h));
  for (std::int32_t i = 0; i < n; ++i) {
    if (host::nodeInfoId(info, host::hierarchy::kNodeInfoStride, i) == boneId) {
      if (found) *found = true;
      return mats[i].pos;
    }
  }
  return fallback;
}

vok::V3 limbTarget(const CPed* ped, std::int32_t boneId) {
  if (boneId == host::bone::kLeftFoot || boneId == host::bone::kRightFoot) {
    // If the root bone is missing, bonePosition gives the ped's position, and that is what gets
    // raised.
    vok::V3 p = bonePosition(ped, host::bone::kRoot);
    p.z += kLimbTargetLift;
    return p;
  }
  return bonePosition(ped, host::bone::kNeck);
}

vok::V3 piecePosition(const CPed* ped, std::int32_t piece) {
  // The spine stands for the torso and for any piece number the switch does not list.
  std::int32_t boneId = host::bone::kSpine;
  switch (piece) {
    case host::piece::kPelvis: boneId = host::bone::kRoot; break;
    case host::piece::kLeftArm: boneId = host::bone::kLeftForearm; break;
    case host::piece::kRightArm: boneId = host::bone::kRightForearm; break;
    case host::piece::kLeftLeg: boneId = host::bone::kLeftCalf; break;
    case host::piece::kRightLeg: boneId = host::bone::kRightCalf; break;
    case host::piece::kHead: boneId = host::bone::kNeck; break;
    default: break;
  }
  return bonePosition(ped, boneId);
}

// t is not clamped: 0.5 is the midpoint, 1.5 lies beyond the far bone by half the segment.
vok::V3 pointAlongBones(const PedSlot& slot, const GoreCutDef& row, float t) {
  const vok::V3 fallback = pedPosition(slot.ped);
  void* h = slot.skeleton;
  // Tested before the cast to unsigned, which would turn a negative stride into a huge one.
  if (!h || slot.nodeStride <= 0) return fallback;
  const std::uint8_t* info = host::hierarchyNodeInfo(h);
  if (!info) return fallback;
  const std::uint32_t stride = static_cast<std::uint32_t>(slot.nodeStride);
  std::int32_t nearNode = -1, farNode = -1;
  const std::int32_t n = nodeLimit(slot.nodeCount);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t id = host::nodeInfoId(info, stride, i);
    // Two separate tests, so a row whose ids are equal finds both ends at one node. On duplicate
    // ids the last node wins here, whereas bonePosition takes the first.
    if (id == row.nearId) nearNode = i;
    if (id == row.farId) farNode = i;
  }
  if (nearNode < 0 || farNode < 0) return fallback;
  const HostMatrix* mats = slot.poseReady ? slot.pose : nodeMatrices(h);
  if (!mats) return fallback;
  const vok::V3 a = mats[nearNode].pos;
  const vok::V3 b = mats[farNode].pos;
  return a + (b - a) * t;
}

// Projects p onto the segment and clamps to its ends. With a = (0,0,0), b = (2,0,0) and p =
// (3,1,0), u is 6/4 = 1.5, clamped to 1, and the distance is about 1.41. With a bone missing, both
// ends are the ped's position, so the result is the distance to that.
float distToBoneSegment(const PedSlot& slot, const GoreCutDef& row, vok::V3 p) {
  const vok::V3 a = pointAlongBones(slot, row, 0.0f);
  const vok::V3 b = pointAlongBones(slot, row, 1.0f);
  const vok::V3 d = b - a;
  const float lengthSq = vok::dot(d, d);
  float u = 0.0f;
  // Keeps the division away from zero: a segment of 1 mm or less counts as the point a.
  if (lengthSq > kSegmentEps) {
    u = vok::dot(p - a, d) / lengthSq;
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  }
  return vecLength(a + d * u - p);
}

float nearestBoneDist(const CPed* ped, vok::V3 p) {
  const float toPed = vecLength(p - pedPosition(ped));
  void* h = pedHierarchy(ped);
  if (!h) return toPed;
  const std::int32_t n = nodeLimit(host::hierarchyNodeCount(h));
  if (n == 0) return kNoBoneDistance;
  const HostMatrix* mats = nodeMatrices(h);
  if (!mats) return toPed;
  float best = kNoBoneDistance;
  for (std::int32_t i = 0; i < n; ++i) {
    const float d = vecLength(mats[i].pos - p);
    if (d < best) best = d;
  }
  return best;
}

std::int32_t subtreeEnd(const void* hierarchy, std::int32_t a) {
  if (a < 0) return 0;
  // The answer for an empty subtree; INT32_MAX stays as it is because adding 1 would overflow.
  const std::int32_t empty = a == INT32_MAX ? a : a + 1;
  if (!hierarchy) return empty;
  const std::uint8_t* info = host::hierarchyNodeInfo(hierarchy);
  if (!info) return empty;
  const std::int32_t n = nodeLimit(host::hierarchyNodeCount(hierarchy));
  if (a >= n) return empty;

  constexpr std::int32_t kMax = host::hierarchy::kMaxNodes;
  std::int32_t parent[kMax];
  std::int32_t stack[kMax];
  std::int32_t depth = 0;
  std::int32_t current = -1;
  // Rebuilds the parents from the push and pop flags. With nodes 0 (none), 1 (push), 2 (pop), 3
  // (pop), the parents come out as -1, 0, 1, 0, so the subtree of node 1 ends at 3. The push must
  // precede the pop: a node with both flags is a leaf, and current stays on its parent for the
  // next sibling.
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t flags = host::nodeInfoFlags(info, i);
    if ((flags & host::hierarchy::kPushParent) && depth < kMax) stack[depth++] = current;
    parent[i] = current;
    if ((flags & host::hierarchy::kPopParent) && depth > 0) {
      current = stack[--depth];
    } else {
      current = i;
    }
  }
  // Every parent comes before its child, so each walk up ends at -1 within n steps.
  auto below = [&](std::int32_t node) {
    for (std::int32_t p = parent[node]; p >= 0; p = parent[p]) {
      if (p == a) return true;
    }
    return false;
  };
  std::int32_t i = a + 1;
  while (i < n && below(i)) ++i;
  return i;
}

void* LW_CDECL collectSkinHierarchies(void* atomic, void* data) {
  auto* c = static_cast<SkinHierarchyCollector*>(data);
  if (!atomic || !c) return atomic;
  // Counted before the skin test, so atomics without a skin are included.
  ++c->atomics;
  void* geometry = host::atomicGeometry(atomic);
  if (!geometry || host::geometrySkinWord(geometry) == 0) return atomic;
  void* h = host::atomicSkinHierarchy(atomic);
  if (!h || h == c->excluded) return atomic;
  // count is used as an index, so a value outside 0..8 is clamped first.
  const std::int32_t n = c->count < 0 ? 0 : (c->count > 8 ? 8 : c->count);
  for (std::int32_t i = 0; i < n; ++i) {
    if (c->hierarchies[i] == h) return atomic;
  }
  if (n < 8) {
    c->hierarchies[n] = h;
    c->count = n + 1;
  }
  return atomic;
}
