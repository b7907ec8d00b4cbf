// The fracture job on the worker: the skin round a broken bone is cut into rings across the
// bone near the break, the skin beyond the break is handed over to the next bone down the limb
// with a smooth blend, and the skin at the break bulges out toward the side the broken ends
// press on. It touches only the job's own copies and calls only the flesh library.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "flesh/mesh.h"
#include "gore/fractures.h"
#include "gore/gore_jobs.h"

namespace {

using flesh::V3;

constexpr float kShortestBone = 0.05f;  // m between the two joints
constexpr float kThighRadius = 0.13f, kCalfRadius = 0.1f, kLimbRadius = 0.085f;
constexpr float kCapsuleBefore = -0.02f, kCapsuleAfter = 1.02f;  // shares of the bone
// Rings across the bone: each pass cuts the skin along a plane this far from the break.
constexpr float kRingOffsets[] = {-0.05f, -0.017f, 0.017f, 0.05f};  // m
constexpr float kSplitWeight = 0.3f;  // a triangle is cut only where the broken bone carries this much
constexpr float kOnBone = 0.5f;       // a vertex with less on the broken bone stays as it is
constexpr float kBlendReach = 0.07f;  // m before and after the break
constexpr float kSpentSlot = 0.0001f;
constexpr float kPushReach = 0.075f;  // m along the bone
constexpr float kOnAxis = 0.001f;     // m: no way out from the axis itself
constexpr float kPushFacing = 0.15f;

float capsuleRadius(std::int32_t boneId) {
  switch (boneId) {
    case 41:
    case 51: return kThighRadius;
    case 42:
    case 52: return kCalfRadius;
    default: return kLimbRadius;
  }
}

struct Capsule {
  V3 P0, d;
  float L2, r;
  float param(V3 p) const { return flesh::dot(p - P0, d) / L2; }
  bool holds(V3 p) const {
    const float t = param(p);
    if (!(t >= kCapsuleBefore && t <= kCapsuleAfter)) return false;
    return flesh::length(p - (P0 + d * t)) < r;
  }
};

bool onBrokenBone(const flesh::Vert& v, int bone) {
  for (int s = 0; s < 4; ++s) {
    if (v.bone[s] == bone && v.weight[s] > kSplitWeight) return true;
  }
  return false;
}

flesh::Vert crossing(const flesh::Vert& p, const flesh::Vert& q, float f) {
  flesh::Vert m;
  m.rest = p.rest + (q.rest - p.rest) * f;
  m.pos = p.pos + (q.pos - p.pos) * f;
  m.uv = {p.uv.x + (q.uv.x - p.uv.x) * f, p.uv.y + (q.uv.y - p.uv.y) * f};
  m.nrm = flesh::norm(p.nrm + (q.nrm - p.nrm) * f);
  m.tag = p.tag;
  m.onCut = 0;
  flesh::detail::mergeWeights(p, q, f, m);
  return m;
}

// One ring: every triangle of the broken bone's skin that the plane crosses, cut in three.
void cutRing(flesh::Mesh& mesh, const Capsule& c, V3 Pb, V3 axis, float offset, int bone) {
  const std::size_t count = mesh.verts.size();
  std::vector<float> s(count);
  std::vector<std::uint8_t> inside(count);
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = flesh::dot(mesh.verts[i].pos - Pb, axis) - offset;
    inside[i] = c.holds(mesh.verts[i].pos) ? 1 : 0;
  }
  std::vector<flesh::Tri> tris;
  tris.reserve(mesh.tris.size() + 64);
  std::unordered_map<std::uint64_t, std::uint32_t> edges;
  auto cross = [&](std::uint32_t p, std::uint32_t q) {
    const std::uint64_t key =
        p < q ? (static_cast<std::uint64_t>(p) << 32) | q : (static_cast<std::uint64_t>(q) << 32) | p;
    const auto found = edges.find(key);
    if (found != edges.end()) return found->second;
    const float f = s[p] / (s[p] - s[q]);
    const flesh::Vert m = crossing(mesh.verts[p], mesh.verts[q], f);
    const auto index = static_cast<std::uint32_t>(mesh.verts.size());
    mesh.verts.push_back(m);
    s.push_back(0.0f);
    edges.emplace(key, index);
    return index;
  };
  for (const flesh::Tri& t : mesh.tris) {
    const std::uint32_t a = t.v[0], b = t.v[1], e = t.v[2];
    const bool split = a < count && b < count && e < count && inside[a] && inside[b] && inside[e] &&
                       (onBrokenBone(mesh.verts[a], bone) || onBrokenBone(mesh.verts[b], bone) ||
                        onBrokenBone(mesh.verts[e], bone)) &&
                       (s[a] > 0 || s[b] > 0 || s[e] > 0) && (s[a] < 0 || s[b] < 0 || s[e] < 0);
    if (!split) {
      tris.push_back(t);
      continue;
    }
    // The corner alone on its side, then the other two in the triangle's winding.
    int lone = 0;
    for (int k = 0; k < 3; ++k) {
      const bool up = s[t.v[k]] > 0;
      if (up != (s[t.v[(k + 1) % 3]] > 0) && up != (s[t.v[(k + 2) % 3]] > 0)) lone = k;
    }
    const std::uint32_t P = t.v[lone], A = t.v[(lone + 1) % 3], B = t.v[(lone + 2) % 3];
    const std::uint32_t M1 = cross(P, A), M2 = cross(P, B);
    tris.push_back({{P, M1, M2}, t.mat});
    tris.push_back({{M1, A, B}, t.mat});
    tris.push_back({{M1, B, M2}, t.mat});
  }
  mesh.tris = std::move(tris);
}

// Hands m of the vertex's broken-bone weight over to the child bone. Where no slot is free, the
// lightest is given to the child and its weight goes with it, so the weights still sum to one.
void handOver(flesh::Vert& v, int bone, int child, float m) {
  int childSlot = -1, freeSlot = -1;
  for (int s = 0; s < 4; ++s) {
    if (v.bone[s] == child) childSlot = s;
    if (freeSlot < 0 && !(v.weight[s] > 0.0f)) freeSlot = s;
  }
  float give = m;
  for (int s = 0; s < 4 && give > 0.0f; ++s) {
    if (v.bone[s] != bone) continue;
    const float g = std::fmin(v.weight[s], give);
    v.weight[s] -= g;
    give -= g;
    if (v.weight[s] <= kSpentSlot) {
      v.weight[s] = 0.0f;
      if (freeSlot < 0) freeSlot = s;
    }
  }
  if (childSlot >= 0) {
    v.weight[childSlot] += m;
  } else if (freeSlot >= 0) {
    v.bone[freeSlot] = static_cast<std::uint8_t>(child);
    v.weight[freeSlot] = m;
  } else {
    int lightest = 0;
    for (int s = 1; s < 4; ++s) {
      if (v.weight[s] < v.weight[lightest]) lightest = s;
    }
    const float lost = v.weight[lightest];
    v.bone[lightest] = static_cast<std::uint8_t>(child);
    v.weight[lightest] = m + lost;
  }
}

}  // namespace

void fractureJob(GoreJob& job) {
  const DWORD t0 = GetTickCount();
  job.ok = 0;
  const int bone = job.fracBone, child = job.fracChild;
  const int bones = static_cast<int>(job.skeleton.bones.size());
  const int mats = static_cast<int>(job.mats.size());
  if (bone < 0 || child < 0 || bone >= bones || child >= bones || bone >= mats || child >= mats) {
    job.report = "the broken bone is not in the copy";
    return;
  }
  const V3 P0 = posedBoneMatrix(job, bone).origin;
  const V3 d = posedBoneMatrix(job, child).origin - P0;
  const float L = flesh::length(d);
  if (!(L >= kShortestBone)) {
    job.report = "bone too short";
    return;
  }
  const Capsule capsule{P0, d, L * L, capsuleRadius(job.skeleton.bones[static_cast<std::size_t>(bone)].id)};
  const V3 axis = d * (1.0f / L);
  const V3 Pb = P0 + d * job.fracAlong;
  flesh::Mesh& mesh = job.src;
  for (const float offset : kRingOffsets) cutRing(mesh, capsule, Pb, axis, offset, bone);

  int moved = 0, pushed = 0;
  const float h = kBlendReach / L;
  const V3 out = job.fracDir;
  for (flesh::Vert& v : mesh.verts) {
    float w = 0.0f;
    for (int s = 0; s < 4; ++s) w += v.bone[s] == bone ? v.weight[s] : 0.0f;
    if (w < kOnBone || !capsule.holds(v.pos)) continue;
    const float t = capsule.param(v.pos);
    const float k = (t - (job.fracAlong - h)) / (2.0f * h);
    const float b = k <= 0.0f ? 0.0f : (k >= 1.0f ? 1.0f : (3.0f - 2.0f * k) * k * k);
    const V3 n = flesh::skinnedNormal(job.mats, v);
    if (b > 0.0f) {
      handOver(v, bone, child, w * b);
      ++moved;
    }
    bool pushedOut = false;
    const float dist = std::fabs(t - job.fracAlong) * L;
    if (dist < kPushReach) {
      const V3 rv = v.pos - (P0 + d * t);
      const float len = flesh::length(rv);
      if (len > kOnAxis) {
        const V3 u = rv * (1.0f / len);
        const float c = flesh::dot(u, out);
        if (c > kPushFacing) {
          v.pos += u * ((1.0f - dist / kPushReach) * job.fracWidth * c);
          ++pushed;
          pushedOut = true;
        }
      }
    }
    if (b > 0.0f || pushedOut) flesh::setRestPosed(job.mats, v, v.pos, n);
  }
  job.ok = moved > 0 ? 1 : 0;
  job.body = mesh;
  job.src = flesh::Mesh();
  char line[96];
  std::snprintf(line, sizeof line, "%d vertices onto the next bone, %d pushed out", moved, pushed);
  job.report = line;
  job.workerMs = GetTickCount() - t0;
}
