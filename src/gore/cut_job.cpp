// The worker's side of a cut: the flesh library's cut of the job's copy with the caps, the
// further cuts of a tear-apart, the vertices put on the bones of their own side, and the blood
// running down from both cut edges. Only the job's copies are touched.
#include <algorithm>
#include <cstdlib>

#include "flesh/blood_layer.h"
#include "flesh/cut.h"
#include "gore/cut_requests.h"
#include "gore/gore_jobs.h"

namespace {

constexpr float kLayerGrowth = 0.05f;
constexpr std::size_t kMinEdge = 6;  // a cut edge of fewer vertices gets no blood
constexpr int kBodyLayers = 3, kPieceLayers = 2;

// Bones outside the skeleton or without a body belong to no piece. With mask 0x30 a bone on body 5
// gives true, one on body 3 false.
bool partOf(const GoreJob& job, std::uint16_t pieceMask, int bone) {
  if (bone < 0 || bone >= job.boneCount) return false;
  const std::int32_t body = job.partOfBone[bone];
  return body >= 0 && body < 16 && ((pieceMask >> body) & 1u);
}

bool hasTriangles(const flesh::Mesh& m) { return !m.tris.empty(); }

}  // namespace

// Leaves a vertex only bones of its own side, so that body and piece can move apart without
// stretching skin between them. On the body a weight climbs to the nearest parent outside the
// piece; on the piece a foreign weight goes to pieceRoot. A vertex with a moved weight becomes
// rigid on its strongest bone; the others stay as they are.
void rebindToKeptBones(const GoreJob& job, std::uint16_t pieceMask, std::int32_t pieceRoot, flesh::Mesh& mesh,
                       bool pieceSide) {
  const std::vector<flesh::Bone>& bones = job.skeleton.bones;
  const int count = std::min<int>(job.boneCount, kJobMaxBones);
  for (flesh::Vert& v : mesh.verts) {
    float sum[kJobMaxBones] = {};
    bool changed = false;
    for (int k = 0; k < 4; ++k) {
      if (!(v.weight[k] > 0.0f)) continue;
      int b = v.bone[k];
      if (!pieceSide) {
        for (int guard = 0; b >= 0 && b < count && partOf(job, pieceMask, b) && guard < kJobMaxBones; ++guard)
          b = bones[static_cast<std::size_t>(b)].parent;
        // A climb past the root ends on bone 0.
        if (b < 0) b = 0;
      } else if (b >= count || !partOf(job, pieceMask, b)) {
        b = pieceRoot;
      }
      if (b != v.bone[k]) changed = true;
      // Weights that land on one bone add up: with 0.4 on a kept bone, and 0.35 and 0.25 that both
      // climb to another, that other wins with 0.6.
      if (b >= 0 && b < count) sum[b] += v.weight[k];
    }
    if (!changed) continue;
    int best = 0;
    for (int b = 1; b < count; ++b) {
      if (sum[b] > sum[best]) best = b;
    }
    v.bone[0] = static_cast<std::uint8_t>(best);
    v.bone[1] = v.bone[2] = v.bone[3] = 0;
    v.weight[0] = 1.0f;
    v.weight[1] = v.weight[2] = v.weight[3] = 0.0f;
    // The rest position is worked back from the posed one through the inverse matrix, so the
    // vertex stays where it is in the current pose despite its new bone.
    if (static_cast<std::size_t>(best) < job.mats.size())
      v.rest = flesh::applyPoint(flesh::inverse(job.mats[static_cast<std::size_t>(best)]), v.pos);
  }
}

void addBloodLayers(const GoreJob& job, flesh::Mesh& mesh, std::vector<flesh::BloodLayer>& out, int count) {
  std::vector<std::uint32_t> edge;
  for (std::size_t i = 0; i < mesh.verts.size(); ++i) {
    if (mesh.verts[i].onCut) edge.push_back(static_cast<std::uint32_t>(i));
  }
  if (edge.size() < kMinEdge) return;
  // After the sort edge[0] is the lowest point of the edge and gets the first layer; further
  // layers start at random edge vertices.
  std::stable_sort(edge.begin(), edge.end(), [&](std::uint32_t a, std::uint32_t b) {
    return mesh.verts[a].pos.z < mesh.verts[b].pos.z;
  });
  const std::vector<bool> mask = noBloodMaterialMask(job, mesh);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t c = i == 0 ? edge[0] : edge[static_cast<std::size_t>(std::rand()) % edge.size()];
    const flesh::Vert& v = mesh.verts[c];
    flesh::V3 n{0.0f, 0.0f, 0.0f};
    // The stored normal belongs to the rest pose, so the weighted bone matrices turn it to match
    // the posed positions; a sum near zero falls back to straight up.
    for (int k = 0; k < 4; ++k) {
      if (v.weight[k] > 0.0f && v.bone[k] < job.mats.size())
        n += flesh::applyDir(job.mats[v.bone[k]], v.nrm) * v.weight[k];
    }
    const float l = flesh::length(n);
    n = l > 1e-9f ? n * (1.0f / l) : flesh::V3{0.0f, 0.0f, 1.0f};
    flesh::BloodSpec spec;
    spec.point = v.pos;
    spec.normal = n;
    spec.up = {0.0f, 0.0f, 1.0f};
    spec.r1 = 0.18f + 0.08f * static_cast<float>(std::rand() % 100) / 100.0f;
    spec.r2 = 0.45f + 0.25f * static_cast<float>(std::rand() % 100) / 100.0f;
    spec.flip = static_cast<std::uint8_t>(std::rand() & 1);
    spec.mat = static_cast<std::int16_t>(job.skinMat[2]);
    flesh::BloodLayer layer;
    layer.r1 = 0.3f;
    layer.r2 = 0.6f;
    layer.flip = 0;
    layer.bruise = 0;
    layer.stage = 7.0f;
    if (flesh::addBlood(mesh, job.mats, spec, mask, kLayerGrowth, layer)) out.push_back(std::move(layer));
  }
}

void cutJob(GoreJob& job) {
  flesh::CutResult r = flesh::cut(job.src, job.skeleton, job.mats, job.cut, {}, &job.cutScratch);
  job.body = std::move(r.body);
  job.piece = std::move(r.piece);
  job.bodyLoops = r.bodyLoops;
  job.pieceLoops = r.pieceLoops;
  job.splits = r.splits;
  job.cutReport = std::move(r.report);
  // A cut that leaves one side empty separated nothing; the job ends as not ok before any
  // rebinding or blood.
  if (!hasTriangles(job.body) || !hasTriangles(job.piece)) {
    job.ok = 0;
    return;
  }
  job.ok = 1;
  rebindToKeptBones(job, job.pieceMask, job.pieceRoot, job.body, false);
  rebindToKeptBones(job, job.pieceMask, job.pieceRoot, job.piece, true);
  for (GoreJob::CutPart& part : job.cutParts) {
    for (flesh::Vert& v : job.body.verts) v.onCut = 0;
    flesh::CutResult r2 = flesh::cut(job.body, job.skeleton, job.mats, part.spec, {}, &job.cutScratch);
    // A further cut that separates nothing is skipped: the body keeps its triangles and the part
    // is not marked valid. After a success the next cut works on the smaller body.
    if (!hasTriangles(r2.body) || !hasTriangles(r2.piece)) continue;
    rebindToKeptBones(job, part.pieceMask, part.pieceRoot, r2.body, false);
    rebindToKeptBones(job, part.pieceMask, part.pieceRoot, r2.piece, true);
    job.body = std::move(r2.body);
    part.mesh = std::move(r2.piece);
    part.valid = 1;
    job.bodyLoops += r2.bodyLoops;
  }
  addBloodLayers(job, job.body, job.bodyLayers, kBodyLayers);
  addBloodLayers(job, job.piece, job.pieceLayers, kPieceLayers);
}
