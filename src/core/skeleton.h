#pragma once
// Reading a ped's skeleton: its bones' matrices and positions, points along the body segments
// that a cut follows, and the skin hierarchies of a clump. Every answer falls back softly: a
// missing clump, skeleton, node or matrix gives false or the ped's own position, never a fault.
#include <cstdint>

#include "core/host/callconv.h"
#include "core/host/types.h"
#include "core/math.h"

struct GoreCutDef;
struct PedSlot;

// The position row of the ped's matrix; (0, 0, 0) for a null ped or one without a matrix.
vok::V3 pedPosition(const CPed* ped);

// The 64-byte matrix of the ped's bone with that host bone id. While the ped's reaction slot
// has a pose written for this very skeleton, the matrix comes from that pose, otherwise from
// the skeleton. False without clump, skeleton, that bone or node matrices.
bool boneMatrix(const CPed* ped, std::int32_t boneId, HostMatrix* out);

// The position of the first of the skeleton's nodes (at most 96) with that bone id, from the
// skeleton's node matrices, and *found := true. Without it: the ped's position, *found
// untouched.
vok::V3 bonePosition(const CPed* ped, std::int32_t boneId, bool* found = nullptr);

// Where a hand reaches for a hurt limb: for the feet (43, 53) the root bone raised by 0.15 m,
// for everything else the neck.
vok::V3 limbTarget(const CPed* ped, std::int32_t boneId);

// The position of the bone that stands for a host body piece (3 torso .. 9 head).
vok::V3 piecePosition(const CPed* ped, std::int32_t piece);

// The point at t along the cut segment of `row` (0 its near bone, 1 its far bone) in the
// slot's skeleton, from the slot's pose when it is ready, else from the skeleton. When a bone
// is missing: the position of the slot's ped.
vok::V3 pointAlongBones(const PedSlot& slot, const GoreCutDef& row, float t);

// The distance from p to the cut segment of `row` in the slot's skeleton.
float distToBoneSegment(const PedSlot& slot, const GoreCutDef& row, vok::V3 p);

// The smallest distance from p to any of the skeleton's first 96 node positions: 1e9 when it
// reports no nodes, the distance to the ped's position without clump, skeleton or matrices.
float nearestBoneDist(const CPed* ped, vok::V3 p);

// The first node after node a's subtree: the nodes that follow a while a is among their
// ancestors. Only the first 96 nodes count (as everywhere), so a subtree is cut at 96. A node
// outside them has an empty subtree: the answer is a + 1 (0 for a negative a).
std::int32_t subtreeEnd(const void* hierarchy, std::int32_t a);

// The skin hierarchies found on a clump's atomics by collectSkinHierarchies.
struct SkinHierarchyCollector {
  void* excluded = nullptr;  // a hierarchy not to collect (the ped's own, say)
  void* hierarchies[8] = {};
  std::int32_t count = 0;
  std::int32_t atomics = 0;  // atomics seen
};

// The per-atomic callback of the host's walk over a clump's atomics, with a
// SkinHierarchyCollector as its data: counts the atomic and adds the hierarchy its skin
// follows, once and up to 8. Returns the atomic, so the walk goes on.
void* LW_CDECL collectSkinHierarchies(void* atomic, void* collector);
