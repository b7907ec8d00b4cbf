// The mesh surgery's steps as they were first written, kept here unchanged as the reference
// that their faster forms must match to the bit: the local refinement round a point (holes and
// dents run it), the blood layer and the ray into the body.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flesh/blood_layer.h"
#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/seams.h"
#include "flesh/vecmath.h"

namespace reference {

using flesh::BloodLayer;
using flesh::BloodSpec;
using flesh::Mat;
using flesh::Mesh;
using flesh::Tri;
using flesh::V2;
using flesh::V3;
using flesh::Vert;

namespace detail {
using namespace flesh::detail;

// Key of the unordered vertex pair {a, b}: the lower index in the high half.
inline uint64_t localEdgeKey(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// True when no point of the triangle can lie within `reach` of c: all three corners are
// farther than that beyond c along one axis. The slack keeps the answer on the safe side of
// the rounding in distPointTri, so the box only saves work and never changes a result.
inline bool farApart(V3 c, V3 a, V3 b, V3 d, float reach) {
  const float r = reach * 1.001f + 1e-6f;
  return (a.x - c.x > r && b.x - c.x > r && d.x - c.x > r) ||
         (c.x - a.x > r && c.x - b.x > r && c.x - d.x > r) ||
         (a.y - c.y > r && b.y - c.y > r && d.y - c.y > r) ||
         (c.y - a.y > r && c.y - b.y > r && c.y - d.y > r) ||
         (a.z - c.z > r && b.z - c.z > r && d.z - c.z > r) ||
         (c.z - a.z > r && c.z - b.z > r && c.z - d.z > r);
}

// The vertex halfway between verts[lo] and verts[hi] (lo the lower index).
inline Vert midpointVert(std::vector<Vert> const& verts, uint32_t lo, uint32_t hi) {
  const Vert& a = verts[lo];
  const Vert& b = verts[hi];
  Vert m;
  m.rest = (a.rest + b.rest) * 0.5f;
  m.pos = (a.pos + b.pos) * 0.5f;
  m.nrm = norm((a.nrm + b.nrm) * 0.5f);
  m.uv = (a.uv + b.uv) * 0.5f;
  m.tag = a.tag;
  m.onCut = 0;
  mergeWeights(a, b, 0.5f, m);
  return m;
}

// Scratch of the refinement, kept across passes so that each pass reuses its storage.
struct RefineScratch {
  KeyMap edges{1024};
  std::vector<uint64_t> order;  // split edges in the order they were found
  std::vector<uint8_t> end;     // per vertex: an end of an edge split in this pass
  std::vector<Tri> rebuilt;     // the triangle list being built (the old one afterwards)
  bool everyTriangle = true;    // the first pass looks at every triangle
  std::vector<uint32_t> near;   // later passes: the triangles that can be near, ascending
  std::vector<uint32_t> keep;   // triangles of this pass whose pieces can be near
  SeamTwins twins;
  std::vector<uint32_t> twinOf;    // per entry of order: the entry it is the seam twin of, or kEmpty
  std::vector<uint32_t> boxVerts;  // near the first pass's triangles at rest, where two share a place
  std::vector<uint32_t> boxTris;   // the triangles with a corner among them, ascending
  std::vector<uint32_t> boxNext;   // their pieces, being numbered in this pass
  bool seams = true;               // two vertices share a place in the box
  // The triangles that can have a split edge in any pass, ascending: those with a corner of the
  // first pass's near triangles or of the box, and their pieces. Every split edge has its ends
  // there or at a vertex a pass made, so every other triangle stays as it is.
  std::vector<uint32_t> mayChange;
  std::vector<uint32_t> mayChangeNext;
};

// Appends triangle t, or its pieces when edges of it were split, to s.rebuilt, keeping its
// winding and material.
inline void splitTriangle(Tri const& t, RefineScratch& s) {
  const uint32_t a = t.v[0], b = t.v[1], c = t.v[2];
  // An edge can only be split when both its ends are ends of split edges.
  if (s.end[a] + s.end[b] + s.end[c] < 2) {
    s.rebuilt.push_back(t);
    return;
  }
  const uint32_t mab = s.end[a] && s.end[b] ? s.edges.find(localEdgeKey(a, b)) : KeyMap::kEmpty;
  const uint32_t mbc = s.end[b] && s.end[c] ? s.edges.find(localEdgeKey(b, c)) : KeyMap::kEmpty;
  const uint32_t mca = s.end[c] && s.end[a] ? s.edges.find(localEdgeKey(c, a)) : KeyMap::kEmpty;
  const bool sab = mab != KeyMap::kEmpty, sbc = mbc != KeyMap::kEmpty, sca = mca != KeyMap::kEmpty;
  auto emit = [&](uint32_t x, uint32_t y, uint32_t z) {
    Tri n;
    n.v[0] = x;
    n.v[1] = y;
    n.v[2] = z;
    n.mat = t.mat;
    s.rebuilt.push_back(n);
  };
  switch (int(sab) + int(sbc) + int(sca)) {
    case 0: s.rebuilt.push_back(t); break;
    case 1: {
      // Split edge (p, q) with midpoint m, o the corner across from it.
      uint32_t p, q, o, m;
      if (sab) {
        p = a;
        q = b;
        o = c;
        m = mab;
      } else if (sbc) {
        p = b;
        q = c;
        o = a;
        m = mbc;
      } else {
        p = c;
        q = a;
        o = b;
        m = mca;
      }
      emit(p, m, o);
      emit(m, q, o);
      break;
    }
    case 2: {
      // q is the corner both split edges share, p the one before it, r the one after.
      uint32_t p, q, r, m1, m2;
      if (sab && sbc) {
        p = a;
        q = b;
        r = c;
        m1 = mab;
        m2 = mbc;
      } else if (sbc && sca) {
        p = b;
        q = c;
        r = a;
        m1 = mbc;
        m2 = mca;
      } else {
        p = c;
        q = a;
        r = b;
        m1 = mca;
        m2 = mab;
      }
      emit(m1, q, m2);
      emit(p, m1, m2);
      emit(p, m2, r);
      break;
    }
    default:
      emit(a, mab, mca);
      emit(mab, b, mbc);
      emit(mca, mbc, c);
      emit(mab, mbc, mca);
  }
}

// One refinement pass: every edge longer than maxEdge (posed length) of a triangle whose posed
// distance to `centre` is not above `reach` is split once, edges taken triangle by triangle
// in the corner order (a, b), (b, c), (c, a). Returns the number of edges split; 0 leaves the
// mesh as it was. Successive passes with one scratch must use the same centre and reach.
inline std::size_t splitNear(Mesh& mesh, V3 centre, float reach, float maxEdge, RefineScratch& s) {
  std::vector<Vert>& verts = mesh.verts;
  std::vector<Tri>& tris = mesh.tris;
  s.edges.clear();
  s.order.clear();
  s.keep.clear();

  // Pieces of a triangle lie inside it, so only pieces of a near triangle can be near in the
  // next pass. The slack keeps that list on the safe side of rounding.
  const float keepReach = reach * 1.01f + 1e-5f;
  const uint32_t base = static_cast<uint32_t>(verts.size());
  const std::size_t candidates = s.everyTriangle ? tris.size() : s.near.size();
  for (std::size_t k = 0; k < candidates; ++k) {
    const uint32_t ti = s.everyTriangle ? static_cast<uint32_t>(k) : s.near[k];
    const Tri& t = tris[ti];
    const V3 a = verts[t.v[0]].pos, b = verts[t.v[1]].pos, c = verts[t.v[2]].pos;
    if (farApart(centre, a, b, c, keepReach)) continue;
    const float dist = distPointTri(centre, a, b, c);
    if (!(dist <= keepReach)) continue;
    s.keep.push_back(ti);
    if (!(dist <= reach)) continue;
    for (int e = 0; e < 3; ++e) {
      const uint32_t p = t.v[e], q = t.v[(e + 1) % 3];
      if (!(length(verts[q].pos - verts[p].pos) > maxEdge)) continue;
      const uint64_t key = localEdgeKey(p, q);
      const uint32_t next = base + static_cast<uint32_t>(s.order.size());
      if (s.edges.insert(key, next) == next) s.order.push_back(key);
    }
  }
  if (s.order.empty()) return 0;

  // Every split edge of every pass lies within the first pass's near triangles, and so do its
  // twins across a seam, at rest; and a twin has an end where two vertices share a place. Only
  // those vertices (and the vertices the passes make) and the triangles with one of them are
  // looked at for twins.
  if (s.everyTriangle) {
    V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (uint32_t ti : s.keep)
      for (uint32_t c : tris[ti].v) {
        const V3 p = verts[c].rest;
        lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
        hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
      }
    constexpr float kSlack = 1e-4f;  // two weld steps
    lo = lo - V3{kSlack, kSlack, kSlack};
    hi = hi + V3{kSlack, kSlack, kSlack};
    s.boxVerts.clear();
    s.end.assign(base, 0);  // here: at a place two vertices share
    KeyMap places(256);
    for (uint32_t v = 0; v < base; ++v) {
      const V3 p = verts[v].rest;
      if (!(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)) continue;
      uint64_t key;
      if (!weldKey(p, key)) continue;
      const uint32_t first = places.insert(key, v);
      if (first == v) continue;
      for (uint32_t w : {first, v})
        if (!s.end[w]) {
          s.end[w] = 1;
          s.boxVerts.push_back(w);
        }
    }
    s.seams = !s.boxVerts.empty();
    // Here: 1 at a place two vertices share, 2 at a corner of a near triangle.
    for (uint32_t ti : s.keep)
      for (uint32_t c : tris[ti].v) s.end[c] |= 2;
    s.boxTris.clear();
    s.mayChange.clear();
    for (std::size_t ti = 0; ti < tris.size(); ++ti) {
      const uint32_t* c = tris[ti].v;
      const uint8_t marks = s.end[c[0]] | s.end[c[1]] | s.end[c[2]];
      if (marks == 0) continue;
      s.mayChange.push_back(static_cast<uint32_t>(ti));
      if (marks & 1) s.boxTris.push_back(static_cast<uint32_t>(ti));
    }
  }

  // A split edge's twin across a seam is split with it, near or not.
  const std::size_t own = s.order.size();
  s.twinOf.assign(own, KeyMap::kEmpty);
  if (s.seams)
    for (const SeamTwins::Twin& t : s.twins.find(
             verts, tris, own, [&](std::size_t e) { return s.order[e]; },
             [&](uint64_t key) { return s.edges.find(key) != KeyMap::kEmpty; }, &s.boxVerts, &s.boxTris)) {
      const uint64_t key = localEdgeKey(t.lo, t.hi);
      s.edges.insert(key, base + static_cast<uint32_t>(s.order.size()));
      s.order.push_back(key);
      s.twinOf.push_back(t.of);
    }

  s.end.assign(base, 0);
  for (std::size_t e = 0; e < s.order.size(); ++e) {
    const uint64_t key = s.order[e];
    const uint32_t lo = static_cast<uint32_t>(key >> 32);
    const uint32_t hi = static_cast<uint32_t>(key & 0xFFFFFFFFu);
    Vert m = midpointVert(verts, lo, hi);
    if (s.twinOf[e] != KeyMap::kEmpty) {
      // At the very point of its twin's midpoint, so that both sides weld there.
      const Vert& made = verts[base + s.twinOf[e]];
      m.rest = made.rest;
      m.pos = made.pos;
    }
    if (s.seams) s.boxVerts.push_back(static_cast<uint32_t>(verts.size()));
    verts.push_back(m);
    s.end[lo] = s.end[hi] = 1;
  }

  s.rebuilt.clear();
  s.rebuilt.reserve(tris.size() + 2 * s.order.size());
  s.near.clear();
  std::size_t nextKeep = 0, nextBox = 0, from = 0;
  s.boxNext.clear();
  s.mayChangeNext.clear();
  const uint8_t* end = s.end.data();
  for (uint32_t ti : s.mayChange) {
    s.rebuilt.insert(s.rebuilt.end(), tris.begin() + static_cast<std::ptrdiff_t>(from),
                     tris.begin() + static_cast<std::ptrdiff_t>(ti));
    from = static_cast<std::size_t>(ti) + 1;
    const Tri& t = tris[ti];
    const std::size_t firstPiece = s.rebuilt.size();
    if (end[t.v[0]] + end[t.v[1]] + end[t.v[2]] < 2)
      s.rebuilt.push_back(t);
    else
      splitTriangle(t, s);
    for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p)
      s.mayChangeNext.push_back(static_cast<uint32_t>(p));
    if (nextKeep < s.keep.size() && s.keep[nextKeep] == ti) {
      ++nextKeep;
      for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p) s.near.push_back(static_cast<uint32_t>(p));
    }
    if (nextBox < s.boxTris.size() && s.boxTris[nextBox] == ti) {
      ++nextBox;
      for (std::size_t p = firstPiece; p < s.rebuilt.size(); ++p)
        s.boxNext.push_back(static_cast<uint32_t>(p));
    }
  }
  s.rebuilt.insert(s.rebuilt.end(), tris.begin() + static_cast<std::ptrdiff_t>(from), tris.end());
  s.mayChange.swap(s.mayChangeNext);
  s.boxTris.swap(s.boxNext);
  s.everyTriangle = false;
  tris.swap(s.rebuilt);
  return s.order.size();
}

}  // namespace detail

inline bool addBlood(Mesh& mesh, std::vector<Mat> const& mats, BloodSpec const& spec,
                     std::vector<bool> const& mask, float growth, BloodLayer& layer) {
  // Frame: v runs downhill in the skin's plane, u across.
  const V3 n = norm(spec.normal);
  const V3 down = -spec.up;
  V3 g = down - n * dot(down, n);
  // Skin facing almost straight up or down has no downhill: any direction in the plane will do.
  if (!(length(g) >= 0.15f))
    g = std::fabs(n.z) < 0.9f ? cross(n, {0.0f, 0.0f, 1.0f}) : cross(n, {1.0f, 0.0f, 0.0f});
  const V3 v = norm(g);
  const V3 u = cross(n, v);
  const float reach = 1.05f * std::fmax(spec.r1, spec.r2) + 0.05f;

  // Layer reset, keeping the vectors' storage.
  layer.r1 = spec.r1;
  layer.r2 = spec.r2;
  layer.flip = spec.flip;
  layer.verts.clear();
  layer.planar.clear();

  // Eligible vertices, their planar coordinates and where they fall in the full-size
  // stain (the selection test of step 5, worked out once per vertex).
  auto fullUv = [&](V2 p) {
    if (layer.bruise == 0) {
      const float du = p.x / layer.r1;
      return V2{layer.flip ? 0.5f - du : 0.5f + du, 0.12f + p.y / layer.r2};
    }
    // At full size a bruise is its stage's cell, which always lies inside the square.
    return flesh::bloodUv(layer, p, 1.0f);
  };
  const std::size_t vertCount = mesh.verts.size();
  std::vector<uint8_t> eligible(vertCount, 0);
  std::vector<V2> planar(vertCount);
  std::vector<V2> full(vertCount);
  for (std::size_t i = 0; i < vertCount; ++i) {
    const Vert& vert = mesh.verts[i];
    const V3 d = vert.pos - spec.point;
    if (!(length(d) <= reach)) continue;
    const float h = dot(n, d);
    if (!(h >= -0.22f && h <= 0.12f)) continue;
    if (!(dot(norm(flesh::skinnedNormal(mats, vert)), n) >= -0.35f)) continue;
    eligible[i] = 1;
    planar[i] = {dot(d, u), dot(d, v)};
    full[i] = fullUv(planar[i]);
  }

  // Triangles under the full-size stain.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  std::vector<uint32_t> copyOf(vertCount, kNone);
  auto layerVert = [&](uint32_t i) {
    if (copyOf[i] != kNone) return copyOf[i];
    Vert c = mesh.verts[i];
    c.rest = c.rest + norm(c.nrm) * 0.0022f;
    V3 p{0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int s = 0; s < 4; ++s)
      if (c.weight[s] > 0.0f) {
        p += flesh::applyPoint(mats[c.bone[s]], c.rest) * c.weight[s];
        sum += c.weight[s];
      }
    c.pos = sum > 0.0f ? p * (1.0f / sum) : c.rest;
    c.uv = {0.0f, 0.0f};
    c.onCut = 0;
    const uint32_t index = static_cast<uint32_t>(mesh.verts.size());
    mesh.verts.push_back(c);
    layer.verts.push_back(index);
    layer.planar.push_back(planar[i]);
    copyOf[i] = index;
    return index;
  };
  const std::size_t triCount = mesh.tris.size();
  for (std::size_t t = 0; t < triCount; ++t) {
    const Tri tri = mesh.tris[t];
    if (tri.mat >= 0 && static_cast<std::size_t>(tri.mat) < mask.size() &&
        mask[static_cast<std::size_t>(tri.mat)])
      continue;
    if (!eligible[tri.v[0]] || !eligible[tri.v[1]] || !eligible[tri.v[2]]) continue;
    const V2 a = full[tri.v[0]], b = full[tri.v[1]], c = full[tri.v[2]];
    // The corners' box overlaps the unit square.
    const bool overlaps =
        (a.x >= 0.0f || b.x >= 0.0f || c.x >= 0.0f) && (a.x <= 1.0f || b.x <= 1.0f || c.x <= 1.0f) &&
        (a.y >= 0.0f || b.y >= 0.0f || c.y >= 0.0f) && (a.y <= 1.0f || b.y <= 1.0f || c.y <= 1.0f);
    if (!overlaps) continue;
    Tri decal;
    decal.v[0] = layerVert(tri.v[0]);
    decal.v[1] = layerVert(tri.v[1]);
    decal.v[2] = layerVert(tri.v[2]);
    decal.mat = spec.mat;
    mesh.tris.push_back(decal);
  }

  // Texture coordinates for the growth asked for.
  for (std::size_t j = 0; j < layer.verts.size(); ++j)
    mesh.verts[layer.verts[j]].uv = flesh::bloodUv(layer, layer.planar[j], growth);
  return !layer.verts.empty();
}

struct RayHit {
  bool hit = false;
  V3 point;
  V3 normal;
  float t = 0;
};

inline RayHit rayBody(Mesh const& mesh, std::vector<Mat> const& mats, V3 origin, V3 dir, float tmin,
                      float tmax, bool front) {
  RayHit best;
  best.t = tmax;
  for (const Tri& tri : mesh.tris) {
    const V3 a = mesh.verts[tri.v[0]].pos;
    const V3 e1 = mesh.verts[tri.v[1]].pos - a;
    const V3 e2 = mesh.verts[tri.v[2]].pos - a;
    const V3 pv = cross(dir, e2);
    const float det = dot(e1, pv);
    // Written as "not inside" so that a NaN anywhere rejects the triangle.
    if (!(std::fabs(det) >= 1e-10f)) continue;
    const float inv = 1.0f / det;
    const V3 tv = origin - a;
    const float u = dot(tv, pv) * inv;
    if (!(u >= 0.0f && u <= 1.0f)) continue;
    const V3 qv = cross(tv, e1);
    const float v = dot(dir, qv) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f)) continue;
    const float t = dot(e2, qv) * inv;
    if (!(t > tmin) || !(t < best.t)) continue;
    const V3 n = flesh::triOut(mesh, mats, tri);
    const float facing = dot(dir, n);
    if (front ? facing > 0.0f : facing < 0.0f) continue;
    best.hit = true;
    best.t = t;
    best.point = origin + dir * t;
    best.normal = n;
  }
  return best;
}

}  // namespace reference
