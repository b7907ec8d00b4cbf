/*
 * Turns a wish to cut a ped into a job for the worker. requestCut parks the wish while another job
 * holds the ped, and retryDeferredCuts tries it later; otherwise queueCut copies skin, bones and
 * posed vertices, lets cutPlan work out the plane and the bodies that come off, and fills a free
 * job slot. Copy and plans live in locals, so a refusal by either leaves the job table untouched.
 * headsUnderWheels makes requests of its own and restarts a corpse's ragdoll first, because a cut
 * needs a built ragdoll that drives the pose.
 */
#include "gore/cut_requests.h"

#include <cmath>
#include <cstdlib>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/request_spy.h"
#include "core/settings.h"
#include "core/skeleton.h"
#include "gore/blood_grow.h"
#include "gore/cut_defs.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"
#include "gore/ped_gore.h"
#include "gore/snapshot.h"
#include "gore/soft_tissue.h"
#include "ragdoll/ragdoll.h"
#include "reactions/car_scan.h"
#include "reactions/damage_hook.h"
#include "reactions/slots.h"
#include "reactions/start.h"

DeferredCut g_deferredCuts[kDeferredCutCount];

namespace {

using flesh::V3;

constexpr float kFarFromPed = 2.5f;
constexpr std::uint32_t kDeferredLifeMs = 4000;
constexpr std::uint32_t kWheelHeadLifeMs = 2000;
constexpr float kTrunkRadius = 0.28f, kLimbRadius = 0.16f;
// Keeps the cut away from the joints at both ends of the segment.
constexpr float kAlongMin = 0.15f, kAlongMax = 0.85f;
// Smallest cosine between a tear's direction and the segment; below it the plane is leaned towards
// the axis.
constexpr float kTearLean = 0.45f;
constexpr float kSideLean = 0.35f;
constexpr int kSoftFirstId = 201;
constexpr int kNeckRow = 2;  // the "neck" row of the cut definitions

V3 fv(vok::V3 v) { return {v.x, v.y, v.z}; }
V3 fv(const float* p) { return {p[0], p[1], p[2]}; }

// A body outside 0..15 has no bit.
bool inMask(std::uint16_t mask, std::int32_t body) { return body >= 0 && body < 16 && ((mask >> body) & 1u); }

// A number outside the table has parent -1, which ends the upward walks.
std::int32_t bodyParent(std::int32_t body) {
  return body >= 0 && body < vok::kBodyCount ? vok::g_bodyDefs[body].parent : -1;
}

// `ancestor` is `body` or lies on its way up to the root.
bool hangsFrom(std::int32_t body, std::int32_t ancestor) {
  // The guard bounds the walk by the number of bodies, should the parents ever form a loop.
  for (int guard = 0; body >= 0 && guard <= vok::kBodyCount; ++guard, body = bodyParent(body)) {
    if (body == ancestor) return true;
  }
  return false;
}

V3 normOr(V3 v, V3 fallback) {
  const float l = flesh::length(v);
  return l > 1e-9f ? v * (1.0f / l) : fallback;
}

// Host ids are not indices, so they are looked up here; -1 when no bone has the id.
int firstBone(const std::vector<flesh::Bone>& bones, std::int32_t id) {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (bones[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Rotation of v about the unit axis p by theta.
V3 rotate(V3 v, V3 p, float theta) {
  // Rodrigues' formula: the part of v along p is kept and the rest turns around it.
  const float c = std::cos(theta), s = std::sin(theta);
  return v * c + flesh::cross(p, v) * s + p * (flesh::dot(p, v) * (1.0f - c));
}

// Left and right bones share a number. cutPlan treats 1 to 4 as limbs and may mirror their cap's
// side axis; 0 is for an id without a case here.
std::int32_t regionOf(std::int32_t nearId) {
  switch (nearId) {
    case 41:
    case 51: return 1;
    case 42:
    case 52: return 2;
    case 22:
    case 32: return 3;
    case 23:
    case 33: return 4;
    case 4: return 5;
    case 2:
    case 201: return 6;
    case 3: return 7;
    case 5:
    case 8: return 8;
    case 1: return 9;
    default: return 0;
  }
}

SpyRequest spyOf(SpyKind kind, const PedSlot& slot, const GoreCutDef* cutDef, vok::V3 velocity,
                 const CutOptions& options) {
  SpyRequest q;
  q.kind = kind;
  q.ped = slot.ped;
  // The row number comes from pointer subtraction, so cutDef must point into g_goreCutDefs itself
  // and not at a copy of a row.
  q.index = cutDef ? static_cast<std::int32_t>(cutDef - g_goreCutDefs) : -1;
  q.d = velocity;
  q.p = options.hit;
  q.e = options.shotDir;
  q.flag = options.cause;
  q.flag2 = options.hitKnown;
  return q;
}

// The ped's copy as a cut needs it, made into locals; false when the ped cannot be cut.
struct CutCopy {
  void* clump = nullptr;
  void* atomic = nullptr;
  void* geometry = nullptr;
  void* skin = nullptr;
  std::int32_t boneCount = 0;
  flesh::Mesh mesh;
  flesh::Skeleton skeleton;
  std::vector<flesh::Mat> mats;
  // Borrowed from the slot's pose or from the hierarchy, not owned; the job is given mats instead.
  const HostMatrix* nodes = nullptr;
  std::int32_t skinMat[6] = {-1, -1, -1, -1, -1, -1};
};

// Rebuilds each bone's parent from the hierarchy's push (2) and pop (1) flags. Flags 0, 2, 1, 0
// give parents -1, 0, 1, 0: node 1 pushes its parent 0, node 2 pops it, and node 3 hangs from it
// again. Without node info the ids are -1 and the bones form one chain.
void readBones(const PedSlot& slot, const HostMatrix* inverseBind, CutCopy& c) {
  const std::size_t n = static_cast<std::size_t>(c.boneCount);
  c.skeleton.bones.assign(n, flesh::Bone());
  const std::uint8_t* info = host::hierarchyNodeInfo(slot.skeleton);
  const std::uint32_t stride = static_cast<std::uint32_t>(slot.nodeStride);
  std::int32_t current = -1;
  std::int32_t stack[kJobMaxBones];
  int depth = 0;
  for (std::size_t k = 0; k < n; ++k) {
    flesh::Bone& b = c.skeleton.bones[k];
    const std::int32_t node = static_cast<std::int32_t>(k);
    b.id = info ? host::nodeInfoId(info, stride, node) : -1;
    b.invBind = fleshMat(inverseBind[k]);
    b.parent = current;
    const std::int32_t flags = info ? host::nodeInfoFlagsAt(info, stride, node) : 0;
    if ((flags & 2) && depth < kJobMaxBones) stack[depth++] = current;
    current = node;
    // A pop on an empty stack makes the next node a root.
    if (flags & 1) current = depth > 0 ? stack[--depth] : -1;
  }
}

// A soft bone's target: the torso bone its weight goes back to before a cut.
std::int32_t softTarget(std::int32_t id) {
  if (id == kSoftFirstId) return 2;
  if (id == 301 || id == 302) return 3;
  return -1;
}

void readVertices(const float* positions, const float* normals, const float* uvs,
                  const std::uint32_t* indices, const float* weights, std::int32_t vertexCount, CutCopy& c) {
  const std::vector<flesh::Bone>& bones = c.skeleton.bones;
  const std::size_t nb = bones.size();
  c.mesh.verts.resize(static_cast<std::size_t>(vertexCount));
  for (std::size_t k = 0; k < c.mesh.verts.size(); ++k) {
    flesh::Vert& v = c.mesh.verts[k];
    v.rest = fv(positions + 3 * k);
    v.nrm = normals ? fv(normals + 3 * k) : V3{0.0f, 0.0f, 1.0f};
    v.uv = uvs ? flesh::V2{uvs[2 * k], uvs[2 * k + 1]} : flesh::V2{0.0f, 0.0f};
    for (int l = 0; l < 4; ++l) {
      // Four bone numbers are packed in one word, lowest byte first: 0x00000504 means bones 4, 5,
      // 0 and 0.
      v.bone[l] = static_cast<std::uint8_t>(indices[k] >> (8 * l));
      v.weight[l] = weights[4 * k + static_cast<std::size_t>(l)];
      if (v.bone[l] >= nb) {
        // A number past the bones is sent to bone 0 without weight, so later lookups in bones and
        // mats stay in range.
        v.bone[l] = 0;
        v.weight[l] = 0.0f;
      }
    }
    // The soft bones' jiggle must not be cut into the mesh: their weight goes back to the torso.
    for (int j = 0; j < 4; ++j) {
      if (!(v.weight[j] > 0.0f)) continue;
      const std::int32_t targetId = softTarget(bones[v.bone[j]].id);
      if (targetId < 0) continue;
      const int target = firstBone(bones, targetId);
      if (target < 0) continue;
      int holder = -1;
      for (int l = 0; l < 4; ++l) {
        if (l != j && v.weight[l] > 0.0f && v.bone[l] == target) holder = l;
      }
      // With 0.3 on the soft bone and 0.7 on its target, the target ends up with 1.0. If the
      // target is not among the weighted four, the influence is just given the target's number.
      if (holder >= 0) {
        v.weight[holder] += v.weight[j];
        v.weight[j] = 0.0f;
      } else {
        v.bone[j] = static_cast<std::uint8_t>(target);
      }
    }
    // Posing comes after the weights have moved; otherwise the position would still carry the soft
    // bone's matrix.
    V3 posed{0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    for (int l = 0; l < 4; ++l) {
      if (!(v.weight[l] > 0.0f)) continue;
      posed += flesh::applyPoint(c.mats[v.bone[l]], v.rest) * v.weight[l];
      total += v.weight[l];
    }
    // The weights need not sum to 1: dividing by the total stops a vertex from shrinking towards
    // the origin, and one without weight stays at its rest position.
    v.pos = total > 0.0f ? posed * (1.0f / total) : v.rest;
  }
}

// The stains spreading on this geometry, at their full size, so that the cut's copy keeps them.
void grownStains(void* geometry, flesh::Mesh& mesh) {
  for (const BloodGrow& e : g_bloodGrow) {
    if (e.geometry != geometry) continue;
    const flesh::BloodLayer& l = e.layer;
    for (std::size_t i = 0; i < l.verts.size() && i < l.planar.size(); ++i) {
      const std::uint32_t v = l.verts[i];
      if (v >= mesh.verts.size()) continue;
      const flesh::V2 p = l.planar[i];
      flesh::V2& uv = mesh.verts[v].uv;
      if (!l.bruise) {
        // The stain's origin lands on (0.5, 0.12). With r1 = 0.3 and r2 = 0.6, a point at (0.06,
        // 0.3) gets 0.2 + 0.5 = 0.7 and 0.5 + 0.12 = 0.62; with flip the first becomes 0.3.
        uv.x = (l.flip ? -p.x : p.x) / l.r1 + 0.5f;
        uv.y = p.y / l.r2 + 0.12f;
      } else {
        // Bruises use one of eight columns, chosen by the rounded stage and at most 7. Stage 2 at
        // the origin gives (0 + 2 + 0.5) / 8 = 0.3125, and the clamp to 0.47 keeps the bruise's
        // rim inside that column.
        const float s = std::fmin(std::floor(l.stage + 0.5f), 7.0f);
        uv.x = (std::fmin(std::fmax(0.5f * p.x, -0.47f), 0.47f) + s + 0.5f) / 8.0f;
        uv.y = std::fmin(std::fmax(0.5f * p.y, -0.47f), 0.47f) + 0.5f;
      }
    }
  }
}

bool copyForCut(PedSlot& slot, CutCopy& c) {
  CPed* ped = slot.ped;
  c.clump = host::entityClump(host::asEntity(ped));
  c.atomic = host::clumpSkinnedAtomic(c.clump);
  c.geometry = c.atomic ? host::atomicGeometry(c.atomic) : nullptr;
  if (!c.geometry) return false;
  c.skin = host::geometrySkin(c.geometry);
  if (!c.skin) {
    logLine("VOK Flesh: no skin");
    return false;
  }
  const void* morph = host::geometryMorphTarget(c.geometry);
  const float* positions = morph ? host::morphPositions(morph) : nullptr;
  const std::uint16_t* triangles = host::geometryTriangles(c.geometry);
  const std::int32_t vertexCount = host::geometryVertexCount(c.geometry);
  const std::int32_t triangleCount = host::geometryTriangleCount(c.geometry);
  if (!positions || !triangles || vertexCount < 1 || triangleCount < 1) {
    logLine("VOK Flesh: geometry data not available (verts %p tris %p)", static_cast<const void*>(positions),
            static_cast<const void*>(triangles));
    return false;
  }
  const std::uint32_t* indices = host::skinBoneIndices(c.skin);
  const float* weights = host::skinWeights(c.skin);
  const HostMatrix* inverseBind = host::skinInverseMatrices(c.skin);
  const std::int32_t skinBones = host::skinBoneCount(c.skin);
  const std::int32_t nodes = slot.skeleton ? host::hierarchyNodeCount(slot.skeleton) : 0;
  // Bones, inverse matrices and pose nodes are read with one index, so the counts must agree; the
  // fixed arrays of a job limit them to kJobMaxBones.
  if (!indices || !weights || !inverseBind || skinBones > kJobMaxBones || skinBones != nodes ||
      skinBones < 1) {
    logLine("VOK Flesh: skin %u bones vs %d nodes", static_cast<unsigned>(skinBones), nodes);
    return false;
  }
  c.boneCount = skinBones;
  c.nodes =
      slot.poseReady ? slot.pose : static_cast<const HostMatrix*>(host::hierarchyMatrices(slot.skeleton));
  if (!c.nodes) return false;
  readBones(slot, inverseBind, c);
  // Inverse bind first, then the node's pose: each matrix takes a rest position to its posed
  // place. softCopyMatrices has to run between this and readVertices, which poses the vertices
  // with the same matrices.
  c.mats.resize(static_cast<std::size_t>(c.boneCount));
  for (std::size_t k = 0; k < c.mats.size(); ++k)
    c.mats[k] = flesh::mul(c.skeleton.bones[k].invBind, fleshMat(c.nodes[k]));
  softCopyMatrices(ped, c.mats);
  readVertices(positions, host::morphNormals(morph), host::geometryTexCoords(c.geometry), indices, weights,
               vertexCount, c);

  const std::size_t n = c.mesh.verts.size();
  c.mesh.tris.resize(static_cast<std::size_t>(triangleCount));
  for (std::size_t t = 0; t < c.mesh.tris.size(); ++t) {
    // The host stores a triangle as four 16-bit values: three corners, then the material.
    const std::uint16_t* h = triangles + 4 * t;
    // A corner past the vertices would send the worker's surgery outside the copy.
    if (h[0] >= n || h[1] >= n || h[2] >= n) return false;
    flesh::Tri& tri = c.mesh.tris[t];
    tri.v[0] = h[0];
    tri.v[1] = h[1];
    tri.v[2] = h[2];
    tri.mat = static_cast<std::int16_t>(h[3]);
  }

  const std::int32_t materialCount = host::geometryMaterialCount(c.geometry);
  void* const* materials = host::geometryMaterials(c.geometry);
  flesh::Mesh& mesh = c.mesh;
  // The lists start with one entry per host material in the same order, so the triangles' material
  // numbers stay valid in the copy.
  mesh.matValue.assign(static_cast<std::size_t>(materialCount > 0 ? materialCount : 0), 0xFFFFFFFFu);
  mesh.matFlag.assign(mesh.matValue.size(), 0);
  mesh.matTexRef.assign(mesh.matValue.size(), -1);
  for (int k = 0; k < 3; ++k) {
    // The skin materials may already be among the geometry's own; then their places are reused.
    void* skinMat = skinMaterial(k);
    for (std::int32_t i = 0; skinMat && materials && i < materialCount; ++i) {
      if (materials[i] == skinMat) {
        c.skinMat[k] = i;
        break;
      }
    }
  }
  // The blood layers of a cut are laid with skin material 2, so it is appended when not found. Its
  // number is the old length of the list, for instance 5 after materials 0 to 4.
  if (c.skinMat[2] < 0) {
    c.skinMat[2] = static_cast<std::int32_t>(mesh.matValue.size());
    mesh.matValue.push_back(0xFFFFFFFFu);
    mesh.matFlag.push_back(255);
    mesh.matTexRef.push_back(-4);
  }
  grownStains(c.geometry, mesh);

  V3 sum{0.0f, 0.0f, 0.0f};
  for (const flesh::Vert& v : mesh.verts) sum += v.pos;
  const V3 centre = sum * (1.0f / static_cast<float>(n));
  const float* m = host::entityMatrix(host::asEntity(ped));
  // kPosition is a byte offset, hence the division by the size of a float.
  const V3 at = m ? fv(m + host::matrix::kPosition / 4) : V3{0.0f, 0.0f, 0.0f};
  const float d = flesh::length(centre - at);
  // The mean of the posed vertices should lie near the ped. More than 2.5 m away, the matrices
  // cannot be taken as world space, and a plane made from them could miss the mesh.
  if (d > kFarFromPed) {
    logLine("VOK Flesh: skinned mesh %.2f m from the ped - skinning space not understood, no cut", d);
    return false;
  }
  return true;
}

// A corpse whose head a wheel came down on moves again, limp, so that the head can be cut on a
// later frame; one without a pose, or when no reaction may start, lets the wheel go.
HostMatrix g_corpsePose[kSlotNodes];

// The points are read and the pose is copied before endReaction, because both come from the slot
// that it ends. On a restart the wheel's entry stays in its table, so that headsUnderWheels meets
// the ped again on a later call.
void restartCorpse(PedSlot& slot) {
  CPed* ped = slot.ped;
  if (!slot.poseReady || !canActivate()) {
    for (HeadUnderWheel& w : g_headUnderWheel) {
      if (w.ped == ped) w = HeadUnderWheel{};
    }
    return;
  }
  vok::V3 points[vok::kPointCount];
  for (int i = 0; i < vok::kPointCount; ++i) {
    const int node = slot.boneNodes[i];
    points[i] = node >= 0 && node < kSlotNodes ? slot.pose[node].pos : vok::V3{0.0f, 0.0f, 0.0f};
  }
  const int n = slot.nodeCount < kSlotNodes ? slot.nodeCount : kSlotNodes;
  for (int i = 0; i < n; ++i) g_corpsePose[i] = slot.pose[i];
  endReaction(slot, "VOK Flesh: head under a wheel");
  g_hitForceScale = 0.0f;
  PedSlot* s = startReaction(ped, nullptr, 49, 0, 9, true, true, points, g_corpsePose);
  if (!s) return;
  vok::Ragdoll& r = s->ragdoll;
  r.mode = vok::kModeLimp;
  r.modeTime = 0.0f;
  r.ignoreAnim = 1;
  r.startPhase = 0;
  r.stepFoot = -1;
  if (r.strength > 0.3f) r.strength = 0.3f;
}

// Looks only at slots in use; null when the ped has none.
const PedSlot* slotOf(const CPed* ped) {
  for (const PedSlot& s : g_pedSlots) {
    if (s.state != SlotState::none && s.ped == ped) return &s;
  }
  return nullptr;
}

}  // namespace

// One bit per body: if just 3 hangs from 2 and just 4 from 3, part 2 gives 0x1C, the bits 2, 3 and
// 4. A part out of range gives 0.
std::uint16_t bodiesFrom(std::int32_t part) {
  if (part < 0 || part >= vok::kBodyCount) return 0;
  std::uint16_t mask = 0;
  for (int j = 0; j < vok::kBodyCount; ++j) {
    if (hangsFrom(j, part)) mask = static_cast<std::uint16_t>(mask | (1u << j));
  }
  return mask;
}

// Works out where the plane lies, which bodies come off and which bone leads the piece. On false
// the outputs may be partly written and must not be used. Tilt sign, seed and a tear's place are
// drawn at random, so two calls can differ.
bool cutPlan(const CutContext& context, const GoreCutDef* cutDef, const CutOptions& options,
             flesh::CutSpec& spec, std::int32_t& part, std::uint16_t& mask, std::int32_t& root) {
  const std::vector<flesh::Bone>& bones = *context.bones;
  const PedSlot& slot = *context.slot;
  const HostMatrix* nodes = context.nodes;
  const int a = firstBone(bones, cutDef->nearId);
  const int b = firstBone(bones, cutDef->farId);
  if (a < 0 || b < 0) {
    logLine("VOK Flesh: bones %d/%d not in this skeleton", cutDef->nearId, cutDef->farId);
    return false;
  }
  part = slot.nodeBody[a];
  // When the near bone rides body 0, 1 or 11, the piece starts at the far bone's body instead.
  if (part == 0 || part == 1 || part == 11) part = slot.nodeBody[b];
  const PedGore* record = findPedGore(slot.ped);
  // Losses are recorded in two places, the slot and the ped's gore record; a body missing in
  // either counts as off.
  const std::uint16_t off = static_cast<std::uint16_t>(slot.partsOff | (record ? record->partsOff : 0));
  bool done = false;
  // Two walks up the parents: the segment is gone when the near bone's body, the piece's first
  // body or anything above them is off. Body 0 is refused as a piece as well.
  for (std::int32_t k = slot.nodeBody[a], guard = 0; k >= 0 && guard <= vok::kBodyCount;
       k = bodyParent(k), ++guard) {
    done = done || inMask(off, k);
  }
  bool ancestorOff = false;
  for (std::int32_t k = bodyParent(part), guard = 0; k >= 0 && guard <= vok::kBodyCount;
       k = bodyParent(k), ++guard) {
    ancestorOff = ancestorOff || inMask(off, k);
  }
  if (part <= 0 || part >= vok::kBodyCount || inMask(off, part) || ancestorOff || done) {
    if (S.Debug) logLine("VOK Flesh: %s already off", cutDef->name);
    return false;
  }
  mask = bodiesFrom(part);

  spec = flesh::CutSpec();
  spec.pieceBone = a;
  spec.farBone = b;
  // Of the rows, just the waist has a near id below 4 and gets the wider radius; the neck starts
  // at 4 and is handled like a limb.
  spec.radius = cutDef->nearId < 4 ? kTrunkRadius : kLimbRadius;
  spec.axisFrom = fv(nodes[a].pos);
  spec.axisTo = fv(nodes[b].pos);
  const V3 D = spec.axisTo - spec.axisFrom;
  const float d2 = flesh::dot(D, D);
  float h = cutDef->position;
  if (options.hitKnown) {
    // Projects the hit onto the segment: 0.12 m along a 0.4 m bone gives 0.048 / 0.16 = 0.3. With
    // both bones almost in one place the row's own position stays.
    if (d2 > 1e-6f) h = flesh::dot(fv(options.hit) - spec.axisFrom, D) / d2;
  } else if (options.tearing) {
    h = 0.3f + 0.4f * static_cast<float>(std::rand() % 1000) / 1000.0f;
  }
  // A hit beyond the far end, say at 1.2, is pulled back to 0.85.
  h = std::fmin(std::fmax(h, kAlongMin), kAlongMax);
  spec.planePoint = spec.axisFrom + D * h;

  const float dl = std::sqrt(d2);
  const bool axisDegenerate = !(dl > 1e-9f);
  const V3 axis = axisDegenerate ? V3{0.0f, 0.0f, 1.0f} : D * (1.0f / dl);
  // The cross product gives a hinge square to the axis, so a turn by theta leaves the normal
  // exactly theta away from the axis.
  V3 p = axisDegenerate ? normOr(V3{-0.52f, 0.31f, 0.0f}, V3{0.0f, 0.0f, 1.0f})
                        : normOr(flesh::cross(axis, V3{0.31f, 0.52f, 0.79f}), V3{0.0f, 0.0f, 1.0f});
  float theta = cutDef->tilt * 3.14159f / 180.0f;
  if (std::rand() % 2 == 0) theta = -theta;
  const V3 n = normOr(rotate(axis, p, theta), V3{0.0f, 0.0f, 1.0f});
  spec.planeNormal = n;
  spec.noiseAmp = cutDef->noise;
  if (options.tearing) {
    V3 t = normOr(fv(options.tearDir), V3{0.0f, 0.0f, 1.0f});
    // The normal has to point from the near bone towards the far one, as it does for the other
    // cuts.
    if (flesh::dot(t, axis) < 0.0f) t = t * -1.0f;
    const float ta = flesh::dot(t, axis);
    // A tear across the bone would give a plane running along it. At a cosine of 0.25, 0.4 of the
    // axis is added: the share along it rises to 0.65, about 0.56 after normalising.
    if (ta < kTearLean) t = normOr(t + axis * (2.0f * (kTearLean - ta)), V3{0.0f, 0.0f, 1.0f});
    spec.planeNormal = t;
    spec.noiseAmp = cutDef->noise * (options.cause == 2 ? 0.6f : 0.35f);
  } else if (options.hitKnown) {
    const V3 shot = fv(options.shotDir);
    // Only the part of the shot across the bone leans the plane, and it is scaled to 0.35 whatever
    // its length. A shot almost along the bone has too little of it and leaves the tilt alone.
    const V3 w = shot - axis * flesh::dot(shot, axis);
    const float wl = flesh::length(w);
    if (wl > 0.1f) spec.planeNormal = normOr(n + w * (kSideLean / wl), V3{0.0f, 0.0f, 1.0f});
  }
  spec.seed = static_cast<std::uint32_t>(std::rand());
  spec.region = regionOf(cutDef->nearId);
  spec.capTexMax = 256;
  spec.capTexSize = 32;

  // The cap's frame: y to the body's front, x away from its midline.
  const auto origin = [&](int id, bool* found) {
    const int k = firstBone(bones, id);
    *found = k >= 0;
    return k >= 0 ? fv(nodes[k].pos) : V3{0.0f, 0.0f, 0.0f};
  };
  bool f1, f4, f44, f43, f41, f51;
  const V3 o1 = origin(1, &f1), o4 = origin(4, &f4), o44 = origin(44, &f44), o43 = origin(43, &f43);
  const V3 o41 = origin(41, &f41), o51 = origin(51, &f51);
  const V3 P = f1 ? o1 : fv(nodes[0].pos);
  const V3 N = f4 ? o4 : fv(nodes[a].pos);
  const V3 up = normOr(N - P, V3{0.0f, 0.0f, 1.0f});
  V3 f = f44 && f43 ? o44 - o43 : D;
  // Taking out the part along up makes the front direction square to it.
  f = normOr(f - up * flesh::dot(f, up), V3{0.0f, 0.0f, 1.0f});
  spec.capRefU = f;
  V3 s = f41 && f51 ? normOr(o41 - o51, V3{0.0f, 0.0f, 1.0f}) : flesh::cross(up, f);
  // For limbs the side axis is turned to point from the midline to the cut, so left and right caps
  // mirror each other.
  if (spec.region >= 1 && spec.region <= 4 && flesh::dot(spec.planePoint - P, s) < 0.0f) s = s * -1.0f;
  spec.capRefV = s;

  // The piece's lead bone is the first one on a cut-off body whose parent is not on one; the
  // worker binds the piece's stray weights to it.
  root = -1;
  for (std::int32_t k = 0; k < context.boneCount; ++k) {
    if (!inMask(mask, slot.nodeBody[k])) continue;
    const std::int32_t parent = bones[static_cast<std::size_t>(k)].parent;
    if (parent < 0 || parent >= context.boneCount || !inMask(mask, slot.nodeBody[parent])) {
      root = k;
      break;
    }
  }
  if (root < 0) {
    logLine("VOK Flesh: no bone rides the cut-off body");
    return false;
  }
  return true;
}

bool queueCut(PedSlot& slot, const GoreCutDef* cutDef, vok::V3 velocity, const CutOptions* options,
              const std::vector<const GoreCutDef*>* extraDefs, std::uint8_t blast) {
  const CutOptions opts = options ? *options : CutOptions{};
  SpyRequest q = spyOf(SpyKind::queueCut, slot, cutDef, velocity, opts);
  for (std::size_t i = 0; extraDefs && i < extraDefs->size() && q.rowCount < 8; ++i) {
    const GoreCutDef* d = (*extraDefs)[i];
    q.rows[q.rowCount++] = d ? static_cast<std::int32_t>(d - g_goreCutDefs) : -1;
  }
  q.several = blast;
  const std::int32_t told = spyNote(q, kNoSpyAnswer);
  // An answer from the spy stands for the whole request: nothing is copied or queued.
  if (told != kNoSpyAnswer) return told != 0;

  CPed* ped = slot.ped;
  if (!cutDef || !ped) return false;
  if (!host::entityClump(host::asEntity(ped)) || !slot.bodyDrivenPose || !slot.ragdoll.built) {
    logLine("VOK Flesh: ped %p not ready (bind %d)", static_cast<void*>(ped), slot.bodyDrivenPose);
    return false;
  }
  const PedGore* record = findPedGore(ped);
  // Room for one more piece is needed, so a ped with kMaxPieces pieces listed is refused.
  if (record && record->pieceCount > kMaxPieces - 1) return false;
  if (goreJobHolds(ped)) return false;

  CutCopy c;
  if (!copyForCut(slot, c)) return false;

  CutContext context{&c.skeleton.bones, &slot, c.nodes, c.boneCount};
  flesh::CutSpec spec;
  std::int32_t part = 0, root = -1;
  std::uint16_t mask = 0;
  if (!cutPlan(context, cutDef, opts, spec, part, mask, root)) return false;

  std::vector<GoreJob::CutPart> parts;
  // The main cut claims all of its bodies, so an extra row that starts inside its piece is
  // dropped. An accepted extra claims just its own first body.
  std::uint16_t taken = mask;
  for (std::size_t i = 0; extraDefs && i < extraDefs->size(); ++i) {
    const GoreCutDef* def = (*extraDefs)[i];
    if (!def) continue;
    GoreJob::CutPart e;
    // Extra rows take over only the cause, not the main cut's hit or tear direction.
    CutOptions extra;
    extra.cause = opts.cause;
    if (!cutPlan(context, def, extra, e.spec, e.cutPart, e.pieceMask, e.pieceRoot)) continue;
    if (inMask(taken, e.cutPart)) continue;
    taken = static_cast<std::uint16_t>(taken | (1u << e.cutPart));
    e.cutDef = def;
    parts.push_back(std::move(e));
  }

  GoreJob* job = nullptr;
  for (GoreJob& j : g_goreJobs) {
    if (j.loadState() == GoreJobState::free) {
      job = &j;
      break;
    }
  }
  if (!job) return false;
  job->ped = ped;
  job->clump = c.clump;
  job->atomic = c.atomic;
  job->geometry = c.geometry;
  job->skin = c.skin;
  job->boneCount = c.boneCount;
  // The locals are moved out from here on. context points into them, so no further plan may be
  // made below.
  job->src = std::move(c.mesh);
  job->skeleton = std::move(c.skeleton);
  job->mats = std::move(c.mats);
  job->cut = spec;
  job->cutDef = cutDef;
  job->cutPart = part;
  job->pieceRoot = root;
  job->pieceMask = mask;
  // Bones past the skeleton get -1, no body, so nothing of an earlier job stays in the array.
  for (std::int32_t k = 0; k < kJobMaxBones; ++k)
    job->partOfBone[k] = k < c.boneCount ? slot.nodeBody[k] : -1;
  job->cutParts = std::move(parts);
  job->blast = blast;
  job->blastVelocity = job->cutVelocity = fv(velocity);
  job->kind = GoreJobKind::cut;
  job->cutCause = opts.cause;
  for (int k = 0; k < 6; ++k) job->skinMat[k] = c.skinMat[k];
  if (!submitJob(*job)) return false;
  if (S.Debug) logLine("ped %p: VOK Flesh: %s queued", static_cast<void*>(ped), cutDef->name);
  return true;
}

// Unless the spy answers, 1 means queued or parked and 0 refused; a parked cut can still be
// dropped later.
int requestCut(PedSlot& slot, const GoreCutDef* cutDef, vok::V3 velocity, const CutOptions* options) {
  const CutOptions opts = options ? *options : CutOptions{};
  const std::int32_t told = spyNote(spyOf(SpyKind::cut, slot, cutDef, velocity, opts), kNoSpyAnswer);
  if (told != kNoSpyAnswer) return told;
  if (goreJobHolds(slot.ped)) {
    for (DeferredCut& d : g_deferredCuts) {
      if (d.ped) continue;
      d = {slot.ped, cutDef, velocity, host::gameTimeMs(), opts};
      return 1;
    }
    // With every entry taken the request is refused and not kept.
    return 0;
  }
  return queueCut(slot, cutDef, velocity, &opts, nullptr, 0) ? 1 : 0;
}

void retryDeferredCuts() {
  const std::uint32_t now = host::gameTimeMs();
  for (DeferredCut& d : g_deferredCuts) {
    if (!d.ped) continue;
    // The unsigned difference stays right when the clock wraps around.
    if (now - d.timeMs > kDeferredLifeMs || !isPedValid(d.ped)) {
      d = DeferredCut{};
      continue;
    }
    if (goreJobHolds(d.ped)) continue;
    // The entry is emptied before the attempt: a parked cut gets one try, and a refusal by
    // queueCut is final.
    const DeferredCut copy = d;
    d = DeferredCut{};
    PedSlot* slot = const_cast<PedSlot*>(slotOf(copy.ped));
    if (slot && slot->ragdoll.built && slot->bodyDrivenPose)
      queueCut(*slot, copy.cutDef, copy.velocity, &copy.options, nullptr, 0);
  }
}

void headsUnderWheels() {
  const std::uint32_t now = host::gameTimeMs();
  const GoreCutDef* neck = &g_goreCutDefs[kNeckRow];
  for (HeadUnderWheel& w : g_headUnderWheel) {
    if (!w.ped) continue;
    PedSlot* slot = const_cast<PedSlot*>(isPedValid(w.ped) ? slotOf(w.ped) : nullptr);
    if (now - w.time > kWheelHeadLifeMs || !slot) {
      w = HeadUnderWheel{};
      continue;
    }
    // A corpse is set moving first and its entry kept; the cut itself is left to a later call that
    // finds the slot in physics.
    if (slot->state == SlotState::corpse) {
      restartCorpse(*slot);
      continue;
    }
    if (slot->state != SlotState::physics) continue;
    if (!slot->ragdoll.built || !slot->bodyDrivenPose || goreJobHolds(w.ped)) continue;
    // The entry is emptied before the request, so the head gets one try; the copy still supplies
    // the direction and the ped for the log.
    const HeadUnderWheel taken = w;
    w = HeadUnderWheel{};
    CutOptions options;
    options.hitKnown = 1;
    // A point 0.8 along the neck lies within the 0.15 to 0.85 that cutPlan allows, so the clamp
    // does not move it.
    options.hit = pointAlongBones(*slot, *neck, 0.8f);
    options.tearDir = taken.direction;
    options.cause = 6;
    if (requestCut(*slot, neck, taken.direction, &options))
      logLine("ped %p: head under a wheel: bursts", static_cast<void*>(taken.ped));
  }
}
