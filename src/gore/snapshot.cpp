/*
 * Follows the ped's clump to its atomic, geometry and skin and gives up at the first that is
 * missing or out of range, before the slot is touched. Then it builds the skinning matrices, poses
 * the vertices with them and copies triangles and materials. Two tests need the copied data and so
 * come late, the mesh's distance from the ped and the triangle corners; both empty the source mesh
 * before they refuse. The slot's state is not changed here, so it is still free when the function
 * returns.
 */
#include "gore/snapshot.h"

#include "core/host/access.h"
#include "core/log.h"
#include "core/perf.h"
#include "gore/gen_textures.h"
#include "gore/soft_tissue.h"
#include "reactions/slots.h"

int g_meshFarLogs = 0;

namespace {

constexpr float kFarFromPed = 2.5f;
constexpr int kFarLogs = 5;
constexpr int kMinFreeSlots = 2;  // one slot stays for the other kinds

// The skin of the head, the neck, the forearms and the hands is bare.
bool bareSkinBone(std::int32_t id) {
  return (id >= 4 && id <= 8) || (id >= 23 && id <= 26) || (id >= 33 && id <= 36);
}

flesh::V3 fv(const float* p) { return {p[0], p[1], p[2]}; }

// The pose the reaction writes into this skeleton, when it has one ready; else the skeleton's.
const HostMatrix* poseSource(CPed* ped, void* hierarchy) {
  // The ped's first active slot decides. If it is for another skeleton or its pose is not ready,
  // the search ends and the skeleton's own matrices are used.
  for (const PedSlot& s : g_pedSlots) {
    if (s.state == SlotState::none || s.ped != ped) continue;
    if (s.skeleton == hierarchy && s.poseReady) return s.pose;
    break;
  }
  return static_cast<const HostMatrix*>(host::hierarchyMatrices(hierarchy));
}

}  // namespace

flesh::Mat fleshMat(const HostMatrix& m) {
  flesh::Mat f;
  f.xAxis = {m.right.x, m.right.y, m.right.z};
  f.yAxis = {m.up.x, m.up.y, m.up.z};
  f.zAxis = {m.at.x, m.at.y, m.at.z};
  f.origin = {m.pos.x, m.pos.y, m.pos.z};
  return f;
}

GoreJob* takeJobSlot(CPed* ped) {
  PfScope scope(PerfSection::meshCopy);
  if (!ped || host::pedVehicle(ped)) return nullptr;
  void* clump = host::entityClump(host::asEntity(ped));
  // One job per ped at a time: a swap replaces the geometry, so a second copy taken before it
  // would fail jobStillFits afterwards.
  if (!clump || goreJobHolds(ped)) return nullptr;
  void* atomic = host::clumpSkinnedAtomic(clump);
  void* geometry = atomic ? host::atomicGeometry(atomic) : nullptr;
  void* skin = geometry ? host::geometrySkin(geometry) : nullptr;
  if (!skin) return nullptr;
  const std::int32_t vertexCount = host::geometryVertexCount(geometry);
  if (vertexCount > kSnapshotMaxVertices) return nullptr;
  const void* morph = host::geometryMorphTarget(geometry);
  const float* positions = morph ? host::morphPositions(morph) : nullptr;
  const std::uint16_t* triangles = host::geometryTriangles(geometry);
  const std::int32_t triangleCount = host::geometryTriangleCount(geometry);
  if (!positions || !triangles || vertexCount <= 0 || triangleCount <= 0) return nullptr;
  void* hierarchy = host::clumpHierarchy(clump);
  if (!hierarchy) return nullptr;
  const float* weights = host::skinWeights(skin);
  const std::uint32_t* indices = host::skinBoneIndices(skin);
  const HostMatrix* inverseBind = host::skinInverseMatrices(skin);
  const std::int32_t boneCount = host::skinBoneCount(skin);
  if (!weights || !indices || !inverseBind || boneCount != host::hierarchyNodeCount(hierarchy) ||
      boneCount > kJobMaxBones || boneCount <= 0)
    return nullptr;
  if (freeJobSlots() < kMinFreeSlots) return nullptr;
  GoreJob* job = nullptr;
  for (GoreJob& j : g_goreJobs) {
    if (j.loadState() == GoreJobState::free) {
      job = &j;
      break;
    }
  }
  const HostMatrix* pose = poseSource(ped, hierarchy);
  if (!job || !pose) return nullptr;

  const std::size_t bones = static_cast<std::size_t>(boneCount);
  job->src = flesh::Mesh();
  job->skeleton.bones.assign(bones, flesh::Bone());
  const std::uint8_t* info = host::hierarchyNodeInfo(hierarchy);
  for (std::size_t i = 0; i < bones; ++i) {
    flesh::Bone& b = job->skeleton.bones[i];
    b.invBind = fleshMat(inverseBind[i]);
    // Without node info the id is -1, which bareSkinBone does not count as bare.
    b.id = info ? host::nodeInfoId(info, host::hierarchy::kNodeInfoStride, static_cast<std::int32_t>(i)) : -1;
    job->bareBone[i] = bareSkinBone(b.id) ? 1 : 0;
  }
  job->mats.resize(bones);
  // Inverse bind first, then pose: the product takes a vertex from its rest position to its posed
  // place in one step.
  for (std::size_t i = 0; i < bones; ++i)
    job->mats[i] = flesh::mul(job->skeleton.bones[i].invBind, fleshMat(pose[i]));
  // Must run before the vertices are posed, so that a body whose soft bones sway is copied at rest
  // and not in mid-swing.
  softCopyMatrices(ped, job->mats);

  const float* normals = host::morphNormals(morph);
  const float* uvs = host::geometryTexCoords(geometry);
  const std::size_t n = static_cast<std::size_t>(vertexCount);
  // The jobs add vertices and triangles (a dent's refinement, bruise and blood; a wound's hole;
  // a cut's caps): room for as many again spares the worker a copy of the whole mesh into fresh
  // memory when it grows (a wound's two blood layers on a dense chest copy half the mesh's
  // vertices). Only the part used is ever touched.
  job->src.verts.reserve(2 * n);
  job->src.verts.resize(n);
  flesh::V3 sum{0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < n; ++k) {
    flesh::Vert& v = job->src.verts[k];
    v.rest = fv(positions + 3 * k);
    v.nrm = normals ? fv(normals + 3 * k) : flesh::V3{0.0f, 0.0f, 1.0f};
    v.uv = uvs ? flesh::V2{uvs[2 * k], uvs[2 * k + 1]} : flesh::V2{0.0f, 0.0f};
    const std::uint32_t word = indices[k];
    flesh::V3 posed{0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    for (int l = 0; l < 4; ++l) {
      // Four bone indices are packed in one word, lowest byte first: 0x00000503 gives bones 3, 5,
      // 0 and 0.
      v.bone[l] = static_cast<std::uint8_t>(word >> (8 * l));
      v.weight[l] = weights[4 * k + static_cast<std::size_t>(l)];
      // An index past the skeleton would read outside mats, so its weight is dropped. The division
      // by total below makes up for it in the posed position: remaining weights of 0.5 and 0.25
      // are divided by 0.75. The stored weights are not rescaled.
      if (v.bone[l] >= bones) {
        v.bone[l] = 0;
        v.weight[l] = 0.0f;
      }
      if (v.weight[l] > 0.0f) {
        posed += flesh::applyPoint(job->mats[v.bone[l]], v.rest) * v.weight[l];
        total += v.weight[l];
      }
    }
    v.pos = total > 0.0f ? posed * (1.0f / total) : v.rest;
    sum += v.pos;
  }

  // The mean of the posed vertices stands for the whole mesh in the distance test.
  const flesh::V3 centre = sum * (1.0f / static_cast<float>(n));
  const float* m = host::entityMatrix(host::asEntity(ped));
  // kPosition is a byte offset; divided by 4 it indexes floats.
  const flesh::V3 at = m ? fv(m + host::matrix::kPosition / 4) : flesh::V3{0.0f, 0.0f, 0.0f};
  const float dist = flesh::length(centre - at);
  if (dist > kFarFromPed) {
    // The counter runs on past the logging limit, so it counts each refusal.
    if (g_meshFarLogs++ < kFarLogs) {
      logLine("ped %p: wound: skinned mesh %.1f m from the ped (alive %d) - no hole", static_cast<void*>(ped),
              dist, host::pedHealth(ped) > 0.0f ? 1 : 0);
    }
    job->src = flesh::Mesh();
    return nullptr;
  }

  job->src.tris.reserve(static_cast<std::size_t>(triangleCount) * 3 / 2);
  job->src.tris.resize(static_cast<std::size_t>(triangleCount));
  for (std::size_t t = 0; t < job->src.tris.size(); ++t) {
    // Four 16-bit values a triangle: three corners, then the material index.
    const std::uint16_t* h = triangles + 4 * t;
    // A corner past the vertices would send the worker's surgery outside the copy.
    if (h[0] >= n || h[1] >= n || h[2] >= n) {
      job->src = flesh::Mesh();
      return nullptr;
    }
    flesh::Tri& tri = job->src.tris[t];
    tri.v[0] = h[0];
    tri.v[1] = h[1];
    tri.v[2] = h[2];
    tri.mat = static_cast<std::int16_t>(h[3]);
  }

  const std::int32_t materialCount = host::geometryMaterialCount(geometry);
  void* const* materials = host::geometryMaterials(geometry);
  flesh::Mesh& mesh = job->src;
  // The host's materials come first under their own indices, so the material numbers copied into
  // the triangles need no translation.
  mesh.matValue.assign(static_cast<std::size_t>(materialCount > 0 ? materialCount : 0), 0xFFFFFFFFu);
  mesh.matFlag.assign(mesh.matValue.size(), 0);
  mesh.matTexRef.assign(mesh.matValue.size(), -1);
  for (int k = 0; k < kSkinKindCount; ++k) {
    void* skinMat = skinMaterial(k);
    int found = -1;
    for (std::int32_t i = 0; skinMat && materials && i < materialCount; ++i) {
      if (materials[i] == skinMat) {
        found = i;
        break;
      }
    }
    // A kind whose material the geometry lacks gets a new entry after the host's. Its texture
    // reference is -k - 2, so kind 0 gives -2 and kind 1 gives -3, which keeps them apart from the
    // -1 of the host's materials.
    if (found < 0) {
      found = static_cast<int>(mesh.matValue.size());
      mesh.matValue.push_back(0xFFFFFFFFu);
      mesh.matFlag.push_back(255);
      mesh.matTexRef.push_back(-k - 2);
    }
    job->skinMat[k] = found;
  }

  // jobStillFits compares these pointers with the ped's current ones when the result comes back.
  job->ped = ped;
  job->clump = clump;
  job->atomic = atomic;
  job->geometry = geometry;
  job->skin = skin;
  job->boneCount = boneCount;
  return job;
}
