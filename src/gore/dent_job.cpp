// The dent job on the worker: a blow or a weight pressed into the copy, a bruise laid over the
// bare skin round it, blood on a split scalp, or the whole body pressed flat. It touches only the
// job's own copies and calls only the flesh library.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "flesh/blood_layer.h"
#include "flesh/dent.h"
#include "flesh/punch.h"
#include "gore/dents.h"
#include "gore/gen_textures.h"
#include "gore/gore_jobs.h"

namespace {

using flesh::V2;
using flesh::V3;

// The blow's line, from in front of the skin through it.
constexpr float kRayBack = 0.7f, kRayLength = 1.4f;
// A flattened body: the ground keeps this much of it, and less than kFlatAlready above that is
// flat enough.
constexpr float kFlatFloor = 0.045f, kFlatAlready = 0.03f;
constexpr float kFlatHalf = 1.3f, kFlatCrush = 0.87f;
// The blood of a split scalp.
constexpr float kScalpWidth = 0.1f, kScalpRun = 0.26f, kScalpGrowth = 0.05f;
// The bruise: its reach round the blow and the strip's cells.
constexpr float kBruiseAlongU = 1.35f, kBruiseAlongV = 1.45f;
// Least cosine between a vertex's skinned normal and the blow's normal: -0.2 still admits skin
// turned about 101 degrees away.
constexpr float kBackFacing = -0.2f;
// Limit on either planar coordinate, where 1 is the rim of the bruise's ellipse; one corner beyond
// it drops the triangle.
constexpr float kOutside = 1.6f;
constexpr float kStripScale = 1.44f, kStripEdge = 0.47f;
constexpr float kBruiseWidth = 0.3f, kBruiseRun = 0.6f;
// The face of a head: bruises lie on its front, not in the hair.
constexpr float kFaceLift = 0.06f, kFaceMargin = 0.012f, kFaceFront = 0.25f, kFaceFrameMin = 0.004f;
constexpr std::int32_t kSkinScalp = 2, kSkinBruise = 5;

// The fallback comes back as given, so callers pass a unit vector; it also keeps a zero vector
// from dividing by zero.
V3 unitOr(V3 v, V3 fallback) {
  const float len = flesh::length(v);
  return len > 1e-9f ? v * (1.0f / len) : fallback;
}

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Returns an index into the skeleton's bones, not an id. The scan runs to the end, so the last of
// several bones with one id wins; -1 when none has it.
int lastBoneWithId(const GoreJob& job, std::int32_t id) {
  int found = -1;
  for (std::size_t i = 0; i < job.skeleton.bones.size(); ++i) {
    if (job.skeleton.bones[i].id == id) found = static_cast<int>(i);
  }
  return found;
}

// The front of the head: where a blow may bruise the face rather than the scalp.
struct FaceFrame {
  // While false, bruiseOverlay skips its face test and a bruise may lie anywhere on the head.
  bool valid = false;
  int headBone = -1;
  V3 n1, E, g;
  float depth0 = 0.0f;
};

// Builds the frame from posed bone origins: n1 runs from neck to head, E lies kFaceLift along it
// from the head, and g points to the front at right angles to n1. A missing bone leaves the frame
// invalid.
FaceFrame faceFrame(const GoreJob& job) {
  FaceFrame f;
  const int head = lastBoneWithId(job, 5), brow = lastBoneWithId(job, 6), jaw = lastBoneWithId(job, 7);
  const int neck = lastBoneWithId(job, 4), top = lastBoneWithId(job, 8);
  if (head < 0 || brow < 0 || jaw < 0 || neck < 0 || top < 0) return f;
  const V3 A = posedBoneMatrix(job, head).origin, B = posedBoneMatrix(job, jaw).origin;
  const V3 C = posedBoneMatrix(job, brow).origin, N4 = posedBoneMatrix(job, neck).origin;
  const V3 F = posedBoneMatrix(job, top).origin;
  const V3 mid = (B + C) * 0.5f;
  f.n1 = unitOr(A - N4, {0, 0, 1});
  f.E = A + f.n1 * kFaceLift;
  V3 g = (F - A) + (mid - A);
  // Taking out the part along n1 leaves g square to it, so the later angle test measures only the
  // turn round the head's axis.
  g = g - f.n1 * flesh::dot(g, f.n1);
  f.depth0 = flesh::dot(mid - f.E, f.n1);
  f.headBone = head;
  if (flesh::length(g) >= kFaceFrameMin) {
    f.valid = true;
    f.g = g * (1.0f / flesh::length(g));
  }
  return f;
}

// Copies of source vertices lifted off the skin for the bruise, each made once.
struct Lifted {
  flesh::Mesh& mesh;
  const std::vector<flesh::Mat>& mats;
  float lift;
  flesh::BloodLayer& layer;
  const std::vector<V2>& planar;
  std::vector<std::uint32_t>& copies;  // per source vertex: its copy, or kNoCopy

  static constexpr std::uint32_t kNoCopy = 0xFFFFFFFFu;

  // Expects a source vertex index, since copies and planar have no entries for the vertices
  // appended here.
  std::uint32_t dupVertex(std::uint32_t i) {
    if (copies[i] != kNoCopy) return copies[i];
    // Copied by value, because the push_back below may move the vertex array.
    flesh::Vert v = mesh.verts[i];
    const float len = flesh::length(v.nrm);
    // The lift is made in the rest pose and the posed position is skinned again from it, so both
    // stay in step.
    v.rest += (len > 1e-9f ? v.nrm * (1.0f / len) : V3{0, 0, 1}) * lift;
    V3 sum{0, 0, 0};
    float w = 0.0f;
    for (int s = 0; s < 4; ++s) {
      if (!(v.weight[s] > 0.0f) || v.bone[s] >= mats.size()) continue;
      sum += flesh::applyPoint(mats[v.bone[s]], v.rest) * v.weight[s];
      w += v.weight[s];
    }
    // Dividing by the weight used makes up for skipped slots: with usable weights 0.5 and 0.3 the
    // sum is divided by 0.8. With none, the rest position stands in.
    v.pos = w > 0.0f ? sum * (1.0f / w) : v.rest;
    v.onCut = 0;
    const auto index = static_cast<std::uint32_t>(mesh.verts.size());
    mesh.verts.push_back(v);
    copies[i] = index;
    layer.verts.push_back(index);
    layer.planar.push_back(planar[i]);
    return index;
  }
};

// The bruise over the bare skin round the blow; true when it holds a vertex.
bool bruiseOverlay(GoreJob& job, const flesh::DentSpec& s, V3 at) {
  flesh::Mesh& mesh = job.src;
  const std::vector<bool> mask = noBloodMaterialMask(job, mesh);
  const FaceFrame face = faceFrame(job);

  const V3 N = unitOr(s.dir, {0, 0, 1});
  // The dent's own axis is laid into the plane across N. If it nearly runs along N, too little is
  // left, and a world axis not parallel to N replaces it.
  V3 u = s.axisU - N * flesh::dot(s.axisU, N);
  if (flesh::length(u) < 0.1f)
    u = std::fabs(N.z) < 0.9f ? flesh::cross(N, {0, 0, 1}) : flesh::cross(N, {1, 0, 0});
  u = unitOr(u, {0, 0, 1});
  const V3 v = flesh::cross(N, u);
  const float r = std::fmax(kBruiseAlongV * s.halfV, kBruiseAlongU * s.halfU);
  // The search radius covers the longer stretched half extent with some slack: halfU 0.1 and halfV
  // 0.05 give r 0.135 and R 0.182.
  const float R = 1.2f * r + 0.02f;

  // Taken before any copy is appended; the per-vertex arrays below cover source vertices only.
  const std::size_t count = mesh.verts.size();
  std::vector<std::uint8_t> inside(count, 0);
  std::vector<V2> planar(count);
  for (std::size_t i = 0; i < count; ++i) {
    const flesh::Vert& vert = mesh.verts[i];
    const V3 d = vert.pos - at;
    if (!(flesh::length(d) <= R)) continue;
    if (!(flesh::dot(flesh::norm(flesh::skinnedNormal(job.mats, vert)), N) >= kBackFacing)) continue;
    // Drops vertices too far behind the blow along N, which the radius alone would let in, such as
    // the far side of a thin part.
    if (!(flesh::dot(d, N) >= -0.9f * r - 0.02f)) continue;
    inside[i] = 1;
    planar[i] = {flesh::dot(d, u) / (kBruiseAlongU * s.halfU), flesh::dot(d, v) / (kBruiseAlongV * s.halfV)};
  }

  flesh::BloodLayer layer;
  layer.r1 = kBruiseWidth;
  layer.r2 = kBruiseRun;
  layer.flip = 0;
  layer.bruise = 1;
  layer.stage = job.bruiseStage;
  std::vector<std::uint32_t> copies(count, Lifted::kNoCopy);
  Lifted lifted{mesh, job.mats, job.bruiseLift, layer, planar, copies};
  // Fixed before the loop appends triangles; otherwise it would reach its own copies, whose vertex
  // indices lie past the end of inside.
  const std::size_t tris = mesh.tris.size();
  const auto bruiseMat = static_cast<std::int16_t>(job.skinMat[kSkinBruise]);
  for (std::size_t t = 0; t < tris; ++t) {
    const flesh::Tri tri = mesh.tris[t];
    // Most triangles lie outside the bruise: that is known from three bytes.
    if (!inside[tri.v[0]] || !inside[tri.v[1]] || !inside[tri.v[2]]) continue;
    if (tri.mat >= 0 && static_cast<std::size_t>(tri.mat) < mask.size() &&
        mask[static_cast<std::size_t>(tri.mat)])
      continue;
    // This reference holds only until dupVertex grows the array. The first corner's heaviest bone
    // decides for the whole triangle.
    const flesh::Vert& first = mesh.verts[tri.v[0]];
    const int b = first.bone[flesh::heaviestSlot(first)];
    if (b >= kJobMaxBones || !job.bareBone[b]) continue;
    if (face.valid && b == face.headBone) {
      V3 c =
          (mesh.verts[tri.v[0]].pos + mesh.verts[tri.v[1]].pos + mesh.verts[tri.v[2]].pos) * (1.0f / 3.0f) -
          face.E;
      // On the head, the triangle's centre may lie no further along n1 than depth0 plus a margin,
      // and must then lie within about 75 degrees of g.
      if (flesh::dot(c, face.n1) > face.depth0 + kFaceMargin) continue;
      c = c - face.n1 * flesh::dot(c, face.n1);
      if (flesh::length(c) < 1e-4f || flesh::dot(c * (1.0f / flesh::length(c)), face.g) < kFaceFront)
        continue;
    }
    // A triangle needs one corner inside the unit ellipse and none past kOutside: a corner at
    // (0.9, 0) qualifies it, another at (1.7, 0) still drops it.
    bool core = false, out = false;
    for (std::uint32_t corner : tri.v) {
      const V2 p = planar[corner];
      core = core || p.x * p.x + p.y * p.y < 1.0f;
      out = out || std::fabs(p.x) > kOutside || std::fabs(p.y) > kOutside;
    }
    if (!core || out) continue;
    flesh::Tri copy;
    // Triangles that share a corner get the same copy, so the overlay stays joined.
    for (int k = 0; k < 3; ++k) copy.v[k] = lifted.dupVertex(tri.v[k]);
    copy.mat = bruiseMat;
    mesh.tris.push_back(copy);
  }
  if (layer.verts.empty()) return false;
  for (std::size_t k = 0; k < layer.verts.size(); ++k) {
    const V2 p = layer.planar[k];
    flesh::Vert& vert = mesh.verts[layer.verts[k]];
    // Across, the strip fills the first eighth of the texture, and the clamp keeps it off the
    // borders: p.x 0.72 gives 0.5, clamped to 0.47, so u is 0.97 / 8 = 0.121.
    vert.uv.x = (clampf(p.x / kStripScale, -kStripEdge, kStripEdge) + 0.5f) / 8.0f;
    vert.uv.y = clampf(p.y / kStripScale, -kStripEdge, kStripEdge) + 0.5f;
  }
  job.bodyLayers.push_back(std::move(layer));
  return true;
}

// Blood running from a split scalp; ok in any case, since the dent went in.
void scalpBlood(GoreJob& job, const flesh::DentSpec& s, V3 at, bool bruised) {
  const std::vector<bool> mask = noBloodMaterialMask(job, job.src);
  flesh::BloodSpec spec;
  spec.point = at;
  spec.normal = s.dir;
  spec.up = {0, 0, 1};
  spec.r1 = kScalpWidth;
  spec.r2 = kScalpRun;
  spec.flip = static_cast<std::uint8_t>(std::rand() & 1);
  spec.mat = static_cast<std::int16_t>(job.skinMat[kSkinScalp]);
  flesh::BloodLayer layer;
  layer.bruise = 0;
  layer.stage = 7.0f;
  if (flesh::addBlood(job.src, job.mats, spec, mask, kScalpGrowth, layer)) {
    job.bodyLayers.push_back(std::move(layer));
    job.report += "scalp bleeds\n";
  }
  job.ok = 1;
  if (bruised) job.report += "bruise\n";
}

// Presses the body down from its highest vertex, with the dent's axes turned to how the vertices
// spread on the ground plane. An empty mesh returns with ok still 0, before the means would divide
// by zero.
void flatten(GoreJob& job, flesh::DentSpec& s) {
  const std::vector<flesh::Vert>& verts = job.src.verts;
  if (verts.empty()) return;
  double zMax = -1e300, zMin = 1e300, mx = 0.0, my = 0.0;
  for (const flesh::Vert& v : verts) {
    zMax = std::fmax(zMax, static_cast<double>(v.pos.z));
    zMin = std::fmin(zMin, static_cast<double>(v.pos.z));
    mx += v.pos.x;
    my += v.pos.y;
  }
  mx /= static_cast<double>(verts.size());
  my /= static_cast<double>(verts.size());
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (const flesh::Vert& v : verts) {
    const double dx = v.pos.x - mx, dy = v.pos.y - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Twice the angle of the longest spread. axisU is set across that direction: a body lying along
  // x gives a = 0 and axisU (0, -1, 0).
  const double a = std::atan2(2.0 * sxy, sxx - syy);
  // How far the top must sink: from 0.3 above the lowest vertex that is 0.255, while a top at 0.07
  // leaves 0.025 and counts as flat already.
  const double h = zMax - (zMin + kFlatFloor);
  if (h < kFlatAlready) {
    job.report = "flat already";
    return;
  }
  s.centre = {static_cast<float>(mx), static_cast<float>(my), static_cast<float>(zMax)};
  s.dir = {0, 0, 1};
  s.inward = {0, 0, -1};
  s.axisU = {static_cast<float>(std::sin(a / 2.0)), static_cast<float>(-std::cos(a / 2.0)), 0.0f};
  s.halfU = s.halfV = kFlatHalf;
  s.depth = static_cast<float>(h);
  s.crushed = 1;
  s.crush = kFlatCrush;
  job.ok = flesh::dent(job.src, job.mats, s, &job.report, &job.dentScratch) > 0 ? 1 : 0;
}

// Finds the skin with a ray from 0.7 before the given centre to 0.7 past it, then dents, bruises
// or bleeds there. A miss leaves ok at 0.
void blow(GoreJob& job, flesh::DentSpec& s) {
  const V3 d = unitOr(s.inward, {0, 0, 1});
  const flesh::RayHit ray =
      flesh::rayBody(job.src, job.mats, s.centre - d * kRayBack, d, 0.0f, kRayLength, true);
  if (!ray.hit) {
    job.report += "the blow's line misses the mesh\n";
    return;
  }
  s.centre = ray.point;
  // A crushing weight is taken to face straight against its push; any other blow takes the normal
  // of the skin it met.
  s.dir = s.crushed ? d * -1.0f : ray.normal;
  // Stays 0 when there is no depth, so a bruise alone can still make the job succeed.
  int n = 0;
  if (s.depth > 0.0f) {
    n = flesh::dent(job.src, job.mats, s, &job.report, &job.dentScratch);
    if (!job.bruise) {
      if (s.bumps > 0.0f && n > 0)
        scalpBlood(job, s, ray.point, false);
      else
        job.ok = n > 0 ? 1 : 0;
      return;
    }
  } else if (!job.bruise) {
    return;
  }
  // Laid after the dent, because it picks and copies vertices from job.src as the dent left them.
  const bool bruised = bruiseOverlay(job, s, ray.point);
  if (s.bumps > 0.0f && n > 0) {
    scalpBlood(job, s, ray.point, bruised);
    return;
  }
  job.ok = n > 0 || bruised ? 1 : 0;
  if (bruised) job.report += "bruise\n";
}

}  // namespace

// Works on its own copy of the dent's description, since both paths rewrite centre and direction.
// The worked mesh replaces job.body only on success, and job.src is then moved from and must not
// be read.
void dentJob(GoreJob& job) {
  job.ok = 0;
  flesh::DentSpec s = job.dent;
  if (job.flattened)
    flatten(job, s);
  else
    blow(job, s);
  if (job.ok) job.body = std::move(job.src);
}
